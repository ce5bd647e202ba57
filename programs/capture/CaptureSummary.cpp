/*
 * Sums up captured messages while they pass, turns that summary into bytes, and reads such bytes
 * back with checks. SummaryTally::add() groups messages by where they belong and by what
 * commandAndItem() finds in the frame, while offerIndex() collects places to start reading from;
 * summary() then copies both out. The order of the tally's map carries through summaryBytes() into
 * the stored counts, and readSummary() insists on it. Writer and reader share one little-endian
 * layout, so a change to a field's place or size must be made in both.
 */
#include "CaptureSummary.h"

#include <cstring>

#include "LittleEndian.h"
#include "ei/EICodes.h"

namespace ei::capture {
namespace {

// Fixed part, then the counts, then the index entries: 3 counts and 2 entries take 40 + 96 + 48 =
// 184 bytes.
constexpr std::size_t FIXED_SIZE = 40;
constexpr std::size_t COUNT_SIZE = 32;
constexpr std::size_t ENTRY_SIZE = 24;

/** The bytes of one value of a wire-format field kind (1 to 4); 0 for another kind. */
std::size_t valueSize(std::uint8_t kind) {
    // Kind 0 has size 0 too, so callers need only test for 0 to turn down a kind.
    static constexpr std::size_t SIZES[] = {0, 1, 2, 4, 4};
    return kind < 5 ? SIZES[kind] : 0;
}

}  // namespace

// Both results are set only after the whole frame has been walked; a frame that fails any check
// gives command 0 and no item, even if an item was met on the way.
void commandAndItem(const std::uint8_t* frame, std::size_t length, std::uint32_t& command,
                    std::optional<std::uint32_t>& item) {
    command = 0;
    item.reset();
    // The wire format's header and runs (zin/zin_wire.h), read only as far as a summary needs.
    // Version 2 has a 16-byte token after the 16 bytes of version 1's header.
    constexpr std::size_t RUN = 9;
    if (length < 16 || std::memcmp(frame, "ZIN", 3) != 0 || frame[3] < 1 || frame[3] > 2) {
        return;
    }
    const std::size_t HEAD = frame[3] == 1 ? 16 : 32;
    // Keeps the unsigned length - HEAD below from wrapping.
    if (length < HEAD) {
        return;
    }
    const std::uint64_t runs = getLittle(frame + 12, 4);
    // Dividing the room that is left bounds the run table before anything in it is read, so at
    // starts no greater than length.
    if (runs > (length - HEAD) / RUN) {
        return;
    }
    std::uint64_t at = HEAD + runs * RUN;  // the first run's values
    std::optional<std::uint32_t> found;
    for (std::uint64_t r = 0; r < runs; ++r) {
        // A run is 9 bytes: first tag, number of values, kind. The values of all runs follow the
        // whole table, which is why at moves separately from r.
        const std::uint8_t* const run = frame + HEAD + r * RUN;
        const std::uint64_t first = getLittle(run, 4);
        const std::uint64_t count = getLittle(run + 4, 4);
        const std::size_t size = valueSize(run[8]);
        // Since at never passes length, the subtraction cannot wrap, and a 32-bit count times at
        // most 4 fits in 64 bits.
        if (count == 0 || size == 0 || count * size > length - at) {
            return;
        }
        constexpr std::uint64_t ITEM = com_valk::si::ruv::EI_TAG_ITEM_ID;
        // A run covers the tags from first to first + count - 1. With first = ITEM - 2 and count =
        // 5, the item is the third value, 8 bytes past at. If several runs cover the tag, the last
        // one wins.
        if (run[8] == 3 && first <= ITEM && ITEM - first < count) {
            found = static_cast<std::uint32_t>(getLittle(frame + at + (ITEM - first) * 4, 4));
        }
        at += count * size;
    }
    // Bytes left over after the last run also make the frame count as unreadable.
    if (at != length) {
        return;
    }
    command = static_cast<std::uint32_t>(getLittle(frame + 4, 4));
    item = found;
}

void SummaryTally::add(const CapturedMessage& address, const std::uint8_t* frame,
                       std::size_t length) {
    std::uint32_t command = 0;
    std::optional<std::uint32_t> item;
    commandAndItem(frame, length, command, item);
    // A notification is counted under the command of its address, whatever the frame says; an item
    // found in the frame is still used.
    if (address.kind == CapturedMessage::Kind::NOTIFICATION) {
        command = address.command;
    }
    // Whether there is an item is a part of the key of its own, so item 0 and no item are counted
    // apart.
    Totals& totals = mCounts[Key(static_cast<std::uint8_t>(address.kind), address.server,
                                 address.instance, command, item.has_value(), item.value_or(0))];
    ++totals.messages;
    totals.frameBytes += length;
    // Must come before mMessages is raised, as the count of 0 is what marks the first message. A
    // time of 0 could not, being a possible value.
    if (mMessages == 0) {
        mFirstNs = address.timeNs;
    }
    mLastNs = address.timeNs;
    ++mMessages;
    mFrameBytes += length;
}

// Keeps at most MAX_INDEX entries however long the capture grows, by spacing them wider. Offers
// whose offset does not advance are passed over, which keeps the offsets strictly rising as
// readSummary() demands.
void SummaryTally::offerIndex(std::uint64_t timeNs, std::uint64_t offset,
                              std::uint64_t messagesBefore, std::uint64_t position) {
    if (position < mNextIndexAt || (!mIndex.empty() && offset <= mIndex.back().offset)) {
        return;
    }
    // When full, every second entry goes and the stride doubles. Entry 0 always stays, so the
    // index still starts at the first one taken. With a stride of 100 and the last entry at 700,
    // an offer at 800 now falls short of 900 and is dropped.
    if (mIndex.size() == MAX_INDEX) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < mIndex.size(); i += 2) {
            mIndex[kept++] = mIndex[i];
        }
        mIndex.resize(kept);
        mStride *= 2;
        mNextIndexAt = mLastPosition + mStride;
        if (position < mNextIndexAt) {
            return;
        }
    }
    mIndex.push_back({timeNs, offset, messagesBefore});
    mLastPosition = position;
    mNextIndexAt = position + mStride;
}

CaptureSummary SummaryTally::summary() const {
    CaptureSummary summary;
    summary.messages = mMessages;
    summary.firstNs = mFirstNs;
    summary.lastNs = mLastNs;
    summary.frameBytes = mFrameBytes;
    // The map yields its keys in ascending order, so the counts come out sorted and without
    // duplicates.
    for (const auto& [key, totals] : mCounts) {
        CaptureCount count;
        count.kind = static_cast<CapturedMessage::Kind>(std::get<0>(key));
        count.server = std::get<1>(key);
        count.instance = std::get<2>(key);
        count.command = std::get<3>(key);
        if (std::get<4>(key)) {
            count.item = std::get<5>(key);
        }
        count.messages = totals.messages;
        count.frameBytes = totals.frameBytes;
        summary.counts.push_back(count);
    }
    summary.index = mIndex;
    return summary;
}

std::vector<std::uint8_t> summaryBytes(const CaptureSummary& summary) {
    std::vector<std::uint8_t> bytes(FIXED_SIZE + COUNT_SIZE * summary.counts.size() +
                                    ENTRY_SIZE * summary.index.size());
    std::uint8_t* at = bytes.data();
    putLittle(at, summary.messages, 8);
    putLittle(at + 8, summary.firstNs, 8);
    putLittle(at + 16, summary.lastNs, 8);
    putLittle(at + 24, summary.frameBytes, 8);
    putLittle(at + 32, summary.counts.size(), 4);
    putLittle(at + 36, summary.index.size(), 4);
    at += FIXED_SIZE;
    for (const CaptureCount& count : summary.counts) {
        at[0] = static_cast<std::uint8_t>(count.kind);
        // This flag tells an item of 0 from no item; without one the value field is written as 0,
        // which the reader checks.
        at[1] = count.item ? 1 : 0;
        putLittle(at + 2, 0, 2);
        putLittle(at + 4, count.server, 2);
        putLittle(at + 6, count.instance, 2);
        putLittle(at + 8, count.command, 4);
        putLittle(at + 12, count.item.value_or(0), 4);
        putLittle(at + 16, count.messages, 8);
        putLittle(at + 24, count.frameBytes, 8);
        at += COUNT_SIZE;
    }
    for (const CaptureIndexEntry& entry : summary.index) {
        putLittle(at, entry.timeNs, 8);
        putLittle(at + 8, entry.offset, 8);
        putLittle(at + 16, entry.messagesBefore, 8);
        at += ENTRY_SIZE;
    }
    return bytes;
}

namespace {

// Always returns false, so a check can set the reason and leave in one statement. The byte is
// counted from the summary's start, not the file's.
bool refused(std::size_t at, const std::string& what, std::string& why) {
    why = "byte " + std::to_string(at) + " of the summary: " + what;
    return false;
}

/** The key that orders the counts, as the tally's map orders them. */
std::tuple<int, int, int, std::uint32_t, bool, std::uint32_t> keyOf(const CaptureCount& count) {
    return {static_cast<int>(count.kind), count.server,          count.instance, count.command,
            count.item.has_value(),       count.item.value_or(0)};
}

}  // namespace

// On failure the summary may be left partly filled, so it is only to be used after true.
bool readSummary(const std::uint8_t* frame, std::size_t length, CaptureSummary& summary,
                 std::string& why) {
    if (length < FIXED_SIZE) {
        return refused(length, "cut short", why);
    }
    summary = CaptureSummary();
    summary.messages = getLittle(frame, 8);
    summary.firstNs = getLittle(frame + 8, 8);
    summary.lastNs = getLittle(frame + 16, 8);
    summary.frameBytes = getLittle(frame + 24, 8);
    const std::uint64_t counts = getLittle(frame + 32, 4);
    const std::uint64_t entries = getLittle(frame + 36, 4);
    // Both numbers come from 32-bit fields, so the 64-bit sum cannot overflow. An exact match here
    // is what lets the loops below read without further length checks.
    if (FIXED_SIZE + COUNT_SIZE * counts + ENTRY_SIZE * entries != length) {
        return refused(32,
                       std::to_string(counts) + " counts and " + std::to_string(entries) +
                           " index entries do not fill its " + std::to_string(length) + " bytes",
                       why);
    }
    if (summary.firstNs > summary.lastNs) {
        return refused(8, "its first time is after its last", why);
    }
    // The first time needs no test, as it is already known not to exceed the last. Frame bytes
    // without messages are caught when the sums are compared.
    if (summary.messages == 0 && (summary.lastNs != 0 || counts != 0 || entries != 0)) {
        return refused(0, "no messages, yet times, counts or an index", why);
    }
    if (summary.messages != 0 && entries == 0) {
        return refused(36, "messages without an index", why);
    }
    const std::uint8_t* at = frame + FIXED_SIZE;
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < counts; ++i, at += COUNT_SIZE) {
        const auto offset = static_cast<std::size_t>(at - frame);
        CaptureCount count;
        if (at[0] < 1 || at[0] > 4) {
            return refused(offset, "a count of kind " + std::to_string(at[0]), why);
        }
        if (at[1] > 1 || getLittle(at + 2, 2) != 0 || (at[1] == 0 && getLittle(at + 12, 4) != 0)) {
            return refused(offset + 1, "a byte that must be 0 is not", why);
        }
        count.kind = static_cast<CapturedMessage::Kind>(at[0]);
        count.server = static_cast<std::uint16_t>(getLittle(at + 4, 2));
        count.instance = static_cast<std::uint16_t>(getLittle(at + 6, 2));
        count.command = static_cast<std::uint32_t>(getLittle(at + 8, 4));
        if (at[1] == 1) {
            count.item = static_cast<std::uint32_t>(getLittle(at + 12, 4));
        }
        count.messages = getLittle(at + 16, 8);
        count.frameBytes = getLittle(at + 24, 8);
        if (count.messages == 0) {
            return refused(offset + 16, "a count of no messages", why);
        }
        // Strictly less, so a repeated key is refused as well as a wrong order.
        if (!summary.counts.empty() && !(keyOf(summary.counts.back()) < keyOf(count))) {
            return refused(offset, "counts out of order", why);
        }
        // A wrapped sum could otherwise happen to equal the stated total.
        if (__builtin_add_overflow(messages, count.messages, &messages) ||
            __builtin_add_overflow(bytes, count.frameBytes, &bytes)) {
            return refused(offset + 16, "counts past 2^64", why);
        }
        summary.counts.push_back(count);
    }
    if (messages != summary.messages || bytes != summary.frameBytes) {
        return refused(0, "its counts do not add up to its totals", why);
    }
    // Here at already stands behind the last count, where the index begins.
    for (std::uint64_t i = 0; i < entries; ++i, at += ENTRY_SIZE) {
        const auto offset = static_cast<std::size_t>(at - frame);
        const CaptureIndexEntry entry{getLittle(at, 8), getLittle(at + 8, 8),
                                      getLittle(at + 16, 8)};
        const bool first = summary.index.empty();
        // The first entry must stand before message 0 and carry the first time. Later ones must
        // advance in offset and message number, but may share a time.
        const bool inOrder = first ? entry.messagesBefore == 0 && entry.timeNs == summary.firstNs
                                   : entry.offset > summary.index.back().offset &&
                                         entry.timeNs >= summary.index.back().timeNs &&
                                         entry.messagesBefore > summary.index.back().messagesBefore;
        // An entry needs a message after it: of 10 messages, 9 before it is the most allowed.
        if (!inOrder || entry.timeNs > summary.lastNs || entry.messagesBefore >= summary.messages) {
            return refused(offset, "an index entry out of order", why);
        }
        summary.index.push_back(entry);
    }
    return true;
}

}  // namespace ei::capture
