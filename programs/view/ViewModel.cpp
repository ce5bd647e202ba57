/*
 * Keeps recent messages in a ring bounded by bytes and derives from them the modules, the items
 * with their values and rates, and the pairs of request and reply. add() stores a message, lets
 * track() and pair() update the tables, then trims the oldest entries. Pages read through a
 * PageCursor: snapshot() gives the whole state, changes() what is newer than the cursor, and
 * logSince() and plot() serve single requests. Items and pending requests name entries by sequence
 * number, not by pointer. There is no lock here, so callers must serialize their calls.
 */
#include "ViewModel.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>

#include "ei_programs/CommandNames.h"

namespace ei::bustool::view {
namespace {

using nlohmann::json;

constexpr std::uint64_t SECOND_NS = 1000000000u;
/** The most series a plot draws: one per index of the item's values. */
constexpr std::size_t MAX_SERIES = 256;

// Puts the server in the upper 16 bits and the instance in the lower, so no two pairs share a key:
// 300 and 1 give 19660801.
std::uint32_t moduleKey(std::uint16_t server, std::uint16_t instance) {
    return std::uint32_t{server} << 16 | instance;
}

std::string idList(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (const std::int64_t id : ids) {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return "[" + text + "]";
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

/** What the heap gives for a request of @p bytes: a chunk with its header, in 16-byte steps. */
constexpr std::size_t heapChunk(std::size_t bytes) {
    // With 8-byte pointers 100 bytes cost 112: 100 + 8 + 15 is 123, rounded down to a multiple of
    // 16. The least chunk is 32 bytes, and a request for nothing costs nothing.
    return bytes == 0 ? 0
                      : std::max<std::size_t>(32, (bytes + sizeof(void*) + 15) & ~std::size_t{15});
}

std::size_t heapOf(const std::string& text) {
    // A short string lives in the object itself; a longer one in a chunk of its own.
    return text.capacity() > std::string().capacity() ? heapChunk(text.capacity() + 1) : 0;
}

template <typename T>
std::size_t heapOf(const std::vector<T>& list) {
    return heapChunk(list.capacity() * sizeof(T));
}

/** The share of a deque's blocks (512 bytes, or one element) that one element of @p size has. */
constexpr std::size_t inDeque(std::size_t size) {
    const std::size_t perBlock = size < 512 ? 512 / size : 1;
    // The block's chunk is shared out and rounded up: for 200-byte elements a block holds 2, its
    // 400 bytes take a chunk of 416, and each element counts 208.
    return (heapChunk(perBlock * size) + perBlock - 1) / perBlock;
}

/** The bytes that an entry holds as the heap sees them: the history's bound is of those. */
std::size_t bytesOf(const std::string& item, const BusMessage& message,
                    const std::vector<std::int64_t>& values, std::size_t entrySize) {
    return inDeque(entrySize) + heapOf(message.subject) + heapOf(message.badFrame) +
           heapOf(message.fields) + heapOf(item) + heapOf(values) +
           (item.empty() ? 0 : inDeque(sizeof(std::uint64_t)));  // its seq among the item's points
}

}  // namespace

std::string moduleLabel(std::uint16_t server) {
    return server == 300 ? "LOR" : server == 400 ? "WEF" : "server " + std::to_string(server);
}

ViewModel::ViewModel(MessageNames names, std::size_t historyBytes)
    : mNames(std::move(names))
    , mBound(std::clamp(historyBytes, MIN_HISTORY_BYTES, MAX_HISTORY_BYTES)) {}

void ViewModel::add(std::uint64_t timeNs, BusMessage message) {
    // Time does not run backwards here: a message stamped earlier than mNow is given mNow. The
    // subtractions in pair() and updateRates() rely on it, being unsigned.
    mNow = std::max(mNow, timeNs);
    mRing.emplace_back();
    Entry& added = mRing.back();
    // Numbers are consecutive within the ring, which lets entry() turn one into an index.
    added.seq = mNextSeq++;
    added.timeNs = mNow;
    added.message = std::move(message);
    const bool readable =
        added.message.kind != BusMessage::Kind::OTHER && added.message.badFrame.empty();
    const Decoded decoded = readable ? decode(added.message) : Decoded();
    track(added, decoded);
    // Measured after track(), which fills item and values. trim() later subtracts this stored
    // number, so mUsed stays the sum over the ring.
    added.bytes = bytesOf(added.item, added.message, added.values, sizeof(Entry));
    mUsed += added.bytes;
    ++mVersion;
    if (added.message.kind == BusMessage::Kind::REQUEST) {
        // One queue per module and client: the server sits from bit 32 up, the instance from bit
        // 16 and the client below. pair() builds the same key, so both must change together.
        std::deque<std::uint64_t>& waiting =
            mPending[std::uint64_t{moduleKey(added.message.server, added.message.instance)} << 16 |
                     added.message.client];
        waiting.push_back(added.seq);
        if (waiting.size() > PENDING_BOUND) {
            waiting.pop_front();  // never answered: a time-out
        }
    } else if (added.message.toRequest) {
        pair(added);
    }
    // trim() may drop even the entry just added when it alone exceeds the bound, so added must not
    // be used after this.
    trim();
    updateRates();
}

void ViewModel::track(Entry& added, const Decoded& decoded) {
    const BusMessage& message = added.message;
    if (message.kind == BusMessage::Kind::OTHER) {
        return;
    }
    const std::uint32_t key = moduleKey(message.server, message.instance);
    auto found = mModules.find(key);
    if (found == mModules.end()) {
        // Known modules go on being tracked when the table is full; messages of further ones are
        // counted in mUntracked and appear in the log only.
        if (mModules.size() >= MAX_MODULES) {
            ++mUntracked;
            return;
        }
        found = mModules.emplace(key, Module()).first;
        found->second.server = message.server;
        found->second.instance = message.instance;
    }
    Module& module = found->second;
    module.lastNs = added.timeNs;
    ++module.messages;
    // add() raises mVersion to this very number once track() is done, so a cursor that has seen
    // the current version finds the module newer.
    module.version = mVersion + 1;
    // What the module says of itself: its notifications and its replies.
    const bool fromModule = message.kind != BusMessage::Kind::REQUEST;
    // The lane records changes only: states 2, 2, 3 leave two steps, one at the first message and
    // one at the third.
    if (decoded.hasState && fromModule && (!module.hasState || module.state != decoded.state)) {
        module.hasState = true;
        module.state = decoded.state;
        module.lane.emplace_back(added.timeNs, decoded.state);
        if (module.lane.size() > LANE_BOUND) {
            module.lane.pop_front();
        }
    }
    // A request only asks for a value, so it does not count as one the item had.
    if (!decoded.hasItem || !fromModule) {
        return;
    }
    // Reads like 300.1:[4,2]:17 for server, instance, path and item; plot requests and log rows
    // name items by it.
    const std::string itemKey = std::to_string(message.server) + '.' +
                                std::to_string(message.instance) + ':' + idList(decoded.path) +
                                ':' + std::to_string(decoded.item);
    auto item = mItems.find(itemKey);
    if (item == mItems.end()) {
        // Returning here leaves added.item empty, so the entry passes no glob filter and trim()
        // looks for no point of it.
        if (mItems.size() >= MAX_ITEMS) {
            ++mUntracked;
            return;
        }
        item = mItems.emplace(itemKey, Item()).first;
        Item& made = item->second;
        made.key = itemKey;
        made.server = message.server;
        made.instance = message.instance;
        const std::string resource = mNames.path(decoded.path);
        made.resource = resource.empty() ? idList(decoded.path) : resource;
        const std::string name = mNames.item(decoded.item);
        made.name = name.empty() ? hex(decoded.item) : name;
        made.rateMarkNs = added.timeNs;
    }
    Item& tracked = item->second;
    // previous keeps the last values that differed: after 5, 5, 7 it holds 5, and changedNs is the
    // time of the 7. The first message sets changedNs but no previous, as nothing came before it.
    if (tracked.count > 0 && tracked.values != decoded.values) {
        tracked.previous = tracked.values;
        tracked.changedNs = added.timeNs;
    } else if (tracked.count == 0) {
        tracked.changedNs = added.timeNs;
    }
    tracked.values = decoded.values;
    ++tracked.count;
    tracked.lastNs = added.timeNs;
    tracked.version = mVersion + 1;
    // Pushed in rising order, which trim() needs to find the oldest in front and points() needs
    // for its binary search.
    tracked.points.push_back(added.seq);
    added.item = itemKey;
    added.values = decoded.values;
}

void ViewModel::pair(Entry& reply) {
    const BusMessage& message = reply.message;
    const auto waiting = mPending.find(
        std::uint64_t{moduleKey(message.server, message.instance)} << 16 | message.client);
    if (waiting == mPending.end() || waiting->second.empty()) {
        return;  // its request came before the history began, or before the view did
    }
    // Replies are matched in the order of the requests: with 10 and 12 waiting from one client,
    // the next reply is taken to answer 10.
    const std::uint64_t requestSeq = waiting->second.front();
    waiting->second.pop_front();
    if (waiting->second.empty()) {
        mPending.erase(waiting);
    }
    reply.pairedSeq = requestSeq;
    Entry* const request = entry(requestSeq);
    if (request == nullptr) {
        return;  // dropped from the history meanwhile
    }
    reply.roundTripNs = reply.timeNs - request->timeNs;
    request->pairedSeq = reply.seq;
    request->roundTripNs = reply.roundTripNs;
    request->replyResult = message.result;
    reply.replyResult = message.result;
    // A page may have had the request's row long before the reply came. This list lets changes()
    // send it the result alone; the running number tells which answers a cursor has not seen.
    mAnswers.push_back({requestSeq, reply.seq, message.result, reply.roundTripNs, ++mAnswerCount});
    if (mAnswers.size() > LOG_ROWS) {
        mAnswers.pop_front();
    }
}

void ViewModel::trim() {
    while (mUsed > mBound && !mRing.empty()) {
        const Entry& oldest = mRing.front();
        if (!oldest.item.empty()) {
            const auto item = mItems.find(oldest.item);
            // The entry's point leaves with it, because points() looks up each number an item
            // holds and relies on the entry being there. Both lists run oldest first, so the point
            // can only be in front.
            if (item != mItems.end() && !item->second.points.empty() &&
                item->second.points.front() == oldest.seq) {
                item->second.points.pop_front();
            }
        }
        mUsed -= oldest.bytes;
        ++mDropped;
        mRing.pop_front();
    }
}

// Moves the clock on when no message comes, so that rates sink in silence. mVersion stays put
// unless a rate changes, so the passing of time alone makes no changes() message.
void ViewModel::advance(std::uint64_t nowNs) {
    if (nowNs > mNow) {
        mNow = nowNs;
        updateRates();
    }
}

void ViewModel::updateRates() {
    if (mNow - mRateMarkNs < SECOND_NS) {
        return;
    }
    for (auto& [key, item] : mItems) {
        const std::uint64_t span = mNow - item.rateMarkNs;
        // An item first seen in this very instant has no span to divide by yet; its turn comes
        // with the next pass.
        if (span == 0) {
            continue;
        }
        // Messages since the last mark, per second: 30 within 1.5 s make 20.
        const double rate = static_cast<double>(item.count - item.rateMarkCount) *
                            static_cast<double>(SECOND_NS) / static_cast<double>(span);
        // Only a new rate counts as a change, so an item gone silent is sent once with rate 0 and
        // then left out.
        if (rate != item.rate) {
            item.rate = rate;
            item.version = ++mVersion;
        }
        item.rateMarkNs = mNow;
        item.rateMarkCount = item.count;
    }
    mRateMarkNs = mNow;
}

// Empties the history and the tables but lets mNextSeq and mAnswerCount run on, so that a number
// seen before the reset is not given to another message. The bound stays, and the raised mEpoch
// sets older cursors apart.
void ViewModel::reset() {
    mRing.clear();
    mModules.clear();
    mItems.clear();
    mPending.clear();
    mAnswers.clear();
    mUsed = 0;
    mDropped = 0;
    mUntracked = 0;
    mNow = 0;
    mRateMarkNs = 0;
    ++mEpoch;
    ++mVersion;
}

void ViewModel::setHistoryBytes(std::size_t bytes) {
    mBound = std::clamp(bytes, MIN_HISTORY_BYTES, MAX_HISTORY_BYTES);
    trim();
    // Raised even when nothing was dropped, so that pages get the new bound with their next
    // changes.
    ++mVersion;
}

const ViewModel::Entry* ViewModel::entry(std::uint64_t seq) const {
    if (mRing.empty() || seq < mRing.front().seq || seq > mRing.back().seq) {
        return nullptr;
    }
    // With 41 in front, 43 is at index 2; this holds because entries are added at the back and
    // trimmed at the front.
    return &mRing[seq - mRing.front().seq];
}

ViewModel::Entry* ViewModel::entry(std::uint64_t seq) {
    return const_cast<Entry*>(static_cast<const ViewModel&>(*this).entry(seq));
}

bool ViewModel::passes(const LogFilter& filter, const Entry& entry) const {
    const BusMessage& message = entry.message;
    if (filter.kind && message.kind != *filter.kind) {
        return false;
    }
    if (filter.server &&
        (message.kind == BusMessage::Kind::OTHER || message.server != *filter.server)) {
        return false;
    }
    if (filter.itemGlob.empty()) {
        return true;
    }
    // Requests have no tracked item, as track() returns before setting it, so a glob hides them
    // along with other messages without one.
    const auto item = entry.item.empty() ? mItems.end() : mItems.find(entry.item);
    if (item == mItems.end()) {
        return false;
    }
    const std::string name = item->second.resource + '/' + item->second.name;
    return fnmatch(filter.itemGlob.c_str(), name.c_str(), 0) == 0;
}

json ViewModel::row(const Entry& entry) const {
    const BusMessage& message = entry.message;
    json row{{"seq", entry.seq},
             {"t", entry.timeNs},
             {"kind", kindName(message.kind)},
             {"text", messageText(message, mNames)}};
    if (message.kind != BusMessage::Kind::OTHER) {
        row["server"] = message.server;
        row["module"] = moduleLabel(message.server);
        const char* const name = ei::programs::commandName(message.command);
        row["command"] = name != nullptr ? std::string(name) : hex(message.command);
    }
    if (!entry.item.empty()) {
        row["item"] = entry.item;
    }
    if (entry.pairedSeq != 0) {
        row["paired"] = entry.pairedSeq;
        row["rtt_ns"] = entry.roundTripNs;
        row["reply_result"] = entry.replyResult;
    }
    return row;
}

json ViewModel::moduleJson(const Module& module) const {
    json lane = json::array();
    for (const auto& [time, state] : module.lane) {
        lane.push_back({time, state});
    }
    return {{"key", std::to_string(module.server) + '.' + std::to_string(module.instance)},
            {"server", module.server},
            {"instance", module.instance},
            {"name", moduleLabel(module.server)},
            {"state", module.hasState ? json(module.state) : json()},
            {"last_ns", module.lastNs},
            {"messages", module.messages},
            {"lane", std::move(lane)}};
}

json ViewModel::itemJson(const Item& item) const {
    return {{"key", item.key},
            {"server", item.server},
            {"instance", item.instance},
            {"module", moduleLabel(item.server)},
            {"resource", item.resource},
            {"name", item.name},
            {"values", item.values},
            {"previous", item.previous},
            {"count", item.count},
            {"last_ns", item.lastNs},
            {"changed_ns", item.changedNs},
            {"rate", item.rate}};
}

json ViewModel::historyJson() const {
    return {{"bound", mBound},          {"used", mUsed},
            {"messages", mRing.size()}, {"dropped", mDropped},
            {"untracked", mUntracked},  {"oldest_ns", mRing.empty() ? mNow : mRing.front().timeNs}};
}

json ViewModel::snapshot(PageCursor& cursor) const {
    json modules = json::array();
    for (const auto& [key, module] : mModules) {
        modules.push_back(moduleJson(module));
    }
    json items = json::array();
    for (const auto& [key, item] : mItems) {
        items.push_back(itemJson(item));
    }
    const json log = recentLog(cursor);
    cursor.epoch = mEpoch;
    cursor.version = mVersion;
    cursor.logSeq = mNextSeq - 1;
    cursor.answers = mAnswerCount;
    // The page starts afresh and has to ask for its plot again.
    cursor.plotItem.clear();
    return {{"type", "snapshot"}, {"now", mNow},    {"history", historyJson()},
            {"modules", modules}, {"items", items}, {"log", log}};
}

// Searches from the newest back, so that the limit cuts the oldest, then turns the rows round: the
// page gets them oldest first.
json ViewModel::recentLog(const PageCursor& cursor) const {
    std::vector<const Entry*> newest;
    for (auto at = mRing.rbegin(); at != mRing.rend() && newest.size() < LOG_ROWS; ++at) {
        if (passes(cursor.filter, *at)) {
            newest.push_back(&*at);
        }
    }
    json log = json::array();
    for (auto at = newest.rbegin(); at != newest.rend(); ++at) {
        log.push_back(row(**at));
    }
    return log;
}

json ViewModel::changes(PageCursor& cursor) const {
    // The null tells ViewHub::tick() that there is nothing to send; the cursor is left as it was.
    if (needsSnapshot(cursor) || cursor.version == mVersion) {
        return json();
    }
    json modules = json::array();
    for (const auto& [key, module] : mModules) {
        if (module.version > cursor.version) {
            modules.push_back(moduleJson(module));
        }
    }
    json items = json::array();
    for (const auto& [key, item] : mItems) {
        if (item.version > cursor.version) {
            items.push_back(itemJson(item));
        }
    }
    // The newest rows that pass, at most LOG_ROWS; the others are counted, and stay in the
    // history for logSince().
    std::vector<const Entry*> newest;
    std::uint64_t skipped = 0;
    for (auto at = mRing.rbegin(); at != mRing.rend() && at->seq > cursor.logSeq; ++at) {
        if (passes(cursor.filter, *at)) {
            if (newest.size() < LOG_ROWS) {
                newest.push_back(&*at);
            } else {
                ++skipped;
            }
        }
    }
    json log = json::array();
    for (auto at = newest.rbegin(); at != newest.rend(); ++at) {
        log.push_back(row(**at));
    }
    json answers = json::array();
    for (const Answer& answer : mAnswers) {
        if (answer.number > cursor.answers) {
            answers.push_back({{"request", answer.requestSeq},
                               {"reply", answer.replySeq},
                               {"result", answer.result},
                               {"rtt_ns", answer.roundTripNs}});
        }
    }
    json changed{{"type", "changes"},  {"now", mNow},       {"history", historyJson()},
                 {"modules", modules}, {"items", items},    {"log", log},
                 {"skipped", skipped}, {"answers", answers}};
    if (!cursor.plotItem.empty()) {
        const auto item = mItems.find(cursor.plotItem);
        if (item != mItems.end()) {
            std::uint64_t last = cursor.plotSeq;
            // Thinned with the bucket width that plot() chose, so the new points line up with
            // those drawn. last starts at plotSeq and stays there when the item has no new points.
            json added = points(item->second, cursor.plotSeq, cursor.plotBucketNs, last);
            cursor.plotSeq = last;
            if (!added["t"].empty()) {
                added["item"] = cursor.plotItem;
                changed["plot"] = std::move(added);
            }
        }
    }
    cursor.version = mVersion;
    cursor.logSeq = mNextSeq - 1;
    cursor.answers = mAnswerCount;
    return changed;
}

json ViewModel::logSince(const PageCursor& cursor, std::uint64_t sinceSeq) const {
    json log = json::array();
    bool more = false;
    const std::uint64_t first = mRing.empty() ? 0 : mRing.front().seq;
    for (std::uint64_t seq = std::max(sinceSeq + 1, first); seq < mNextSeq; ++seq) {
        const Entry& at = *entry(seq);
        if (!passes(cursor.filter, at)) {
            continue;
        }
        // Tested before adding, so more is true only when a further passing row is known to exist.
        if (log.size() == LOG_ROWS) {
            more = true;
            break;
        }
        log.push_back(row(at));
    }
    return {{"type", "log"}, {"since", sinceSeq}, {"log", log}, {"more", more}};
}

json ViewModel::plot(PageCursor& cursor, const std::string& item, std::size_t width) const {
    const auto found = mItems.find(item);
    if (found == mItems.end() || width == 0 || width > MAX_PLOT_WIDTH) {
        return json();
    }
    const Item& plotted = found->second;
    const Entry* const first = plotted.points.empty() ? nullptr : entry(plotted.points.front());
    // An item whose points have all been dropped has a span of 0 and gets the least bucket of 1000
    // ns. Otherwise the width divides the span and 1 is added: 10 s over 1000 pixels make buckets
    // of 10000001 ns.
    const std::uint64_t from = first != nullptr ? first->timeNs : mNow;
    // One bucket per pixel of the span so far, never below a microsecond.
    const std::uint64_t bucketNs = std::max<std::uint64_t>(1000, (mNow - from) / width + 1);
    std::uint64_t last = 0;
    json plot = points(plotted, 0, bucketNs, last);
    cursor.plotItem = item;
    cursor.plotSeq = last;
    cursor.plotBucketNs = bucketNs;
    plot["type"] = "plot";
    plot["item"] = item;
    plot["bucket_ns"] = bucketNs;
    plot["count"] = plotted.points.size();
    return plot;
}

json ViewModel::points(const Item& item, std::uint64_t afterSeq, std::uint64_t bucketNs,
                       std::uint64_t& lastSeq) const {
    // The longest value list among the points asked for sets the number of series, up to
    // MAX_SERIES; shorter lists are filled up with null.
    std::size_t series = 0;
    for (auto at = item.points.rbegin(); at != item.points.rend() && *at > afterSeq; ++at) {
        series = std::max(series, entry(*at)->values.size());
    }
    series = std::min(series, MAX_SERIES);
    json times = json::array();
    json values = json::array();
    for (std::size_t s = 0; s < series; ++s) {
        values.push_back(json::array());
    }
    const auto put = [&](std::uint64_t time, const auto& valueOf) {
        times.push_back(time);
        for (std::size_t s = 0; s < series; ++s) {
            values[s].push_back(valueOf(s));
        }
    };
    // Per bucket (a pixel's time): its points as they are when it has one or two, else each
    // series' lowest then highest, at the bucket's start and middle. A peak survives thinning,
    // and a bucket adds at most two points to any series, however many series there are.
    std::vector<const Entry*> inBucket;
    std::vector<std::optional<std::int64_t>> low(series);
    std::vector<std::optional<std::int64_t>> high(series);
    std::uint64_t bucket = 0;
    const auto flush = [&]() {
        if (inBucket.size() <= 2) {
            for (const Entry* const point : inBucket) {
                put(point->timeNs, [&](std::size_t s) {
                    return s < point->values.size() ? json(point->values[s]) : json();
                });
            }
        } else {
            // Times stay within the points seen: for 1000 ns buckets and points at 5100, 5300 and
            // 5900, the low goes to 5100 and the high to 5500.
            const std::uint64_t start = std::max(bucket * bucketNs, inBucket.front()->timeNs);
            const std::uint64_t middle =
                std::min(bucket * bucketNs + bucketNs / 2, inBucket.back()->timeNs);
            put(start, [&](std::size_t s) { return low[s] ? json(*low[s]) : json(); });
            // When all points lie in the second half, as 5600, 5700 and 5900, the middle 5500
            // comes before the start 5600; the larger is taken so that times do not run backwards.
            put(std::max(start, middle),
                [&](std::size_t s) { return high[s] ? json(*high[s]) : json(); });
        }
        inBucket.clear();
        std::fill(low.begin(), low.end(), std::nullopt);
        std::fill(high.begin(), high.end(), std::nullopt);
    };
    const auto start = std::upper_bound(item.points.begin(), item.points.end(), afterSeq);
    for (auto at = start; at != item.points.end(); ++at) {
        const Entry* const point = entry(*at);
        const std::uint64_t its = point->timeNs / bucketNs;
        // flush() reads bucket, so it must run before the new number is stored.
        if (!inBucket.empty() && its != bucket) {
            flush();
        }
        bucket = its;
        inBucket.push_back(point);
        for (std::size_t s = 0; s < series && s < point->values.size(); ++s) {
            const std::int64_t value = point->values[s];
            low[s] = low[s] ? std::min(*low[s], value) : value;
            high[s] = high[s] ? std::max(*high[s], value) : value;
        }
        lastSeq = *at;
    }
    // The last bucket has no later point to close it. It may be only part full; later points of
    // the same bucket are then written by the next call on their own.
    flush();
    return {{"t", std::move(times)}, {"series", std::move(values)}};
}

}  // namespace ei::bustool::view
