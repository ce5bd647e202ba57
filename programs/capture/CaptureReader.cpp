/*
 * Reads a capture from a stream, one verified message at a time, and can read its summary first,
 * jump to a time or resume after damage. Control runs from next() to readRecord(), which checks a
 * record's header and hands blocks to readBlock(), a summary to readEnd() and message bodies to
 * readBody(). All of them take bytes through readBytes(), which reads from the file or from the
 * currently open uncompressed block and moves the matching offset. A failure ends reading with a
 * problem text, until resync() finds a later sound record. readHeader() comes before the rest, and
 * seek() needs a successful readSummary() and no message read yet.
 */
#include "CaptureReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "LittleEndian.h"

#if defined(EI_CAPTURE_WITH_ZSTD)
#include <zstd.h>
#endif

namespace ei::capture {
namespace {

/** What a frame is read in: memory then grows only as the bytes arrive. */
constexpr std::size_t FRAME_CHUNK = 64 * 1024;

// Compares the key fields and the totals, since agrees() pairs counts by position: the same counts
// in another order do not agree.
bool sameCounts(const CaptureCount& a, const CaptureCount& b) {
    return a.kind == b.kind && a.server == b.server && a.instance == b.instance &&
           a.command == b.command && a.item == b.item && a.messages == b.messages &&
           a.frameBytes == b.frameBytes;
}

/** Whether @p stored says what @p read found, its index aside. */
bool agrees(const CaptureSummary& stored, const CaptureSummary& read) {
    // std::equal gets both ends of both lists, so a summary with one count too few or too many is
    // refused instead of being compared over the shorter length.
    return stored.messages == read.messages && stored.firstNs == read.firstNs &&
           stored.lastNs == read.lastNs && stored.frameBytes == read.frameBytes &&
           std::equal(stored.counts.begin(), stored.counts.end(), read.counts.begin(),
                      read.counts.end(), sameCounts);
}

// Covers the first 8 bytes, the summary's offset; the checksum itself follows at byte 8, and the
// magic at byte 12 is compared separately.
std::uint32_t trailerChecksum(const std::uint8_t* trailer) {
    return checksum(trailer, 8);
}

}  // namespace

// Returns how many bytes arrived, which is less than count when the source ends; callers compare
// the two to tell a clean end from a cut. It is the one place that advances mOffset or
// mBlockOffset, so code that reads mIn directly has to restore the position or set mOffset itself.
std::size_t CaptureReader::readBytes(std::uint8_t* out, std::size_t count) {
    std::istream& from = mInBlock ? static_cast<std::istream&>(mBlock) : mIn;
    from.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::size_t>(from.gcount());
    (mInBlock ? mBlockOffset : mOffset) += got;
    return got;
}

// Records the problem, ends reading and returns DAMAGED, so that a caller can return the call
// itself. The position counts from the file's start, or from the uncompressed block's start while
// one is open. With 7 messages read and a block at byte 24, a fault at byte 100 of its contents
// reads "message 8 in the block at byte 24, at its byte 100: ...".
CaptureReader::Next CaptureReader::refuse(std::uint64_t at, const std::string& why) {
    const std::string what =
        mInSummary ? std::string("the summary") : "message " + std::to_string(mMessages + 1);
    mProblem = what +
               (mInBlock ? " in the block at byte " + std::to_string(mRecordStart) +
                               ", at its byte " + std::to_string(at)
                         : " at byte " + std::to_string(at)) +
               ": " + why;
    mEnded = true;
    return Next::DAMAGED;
}

bool CaptureReader::readHeader() {
    std::uint8_t bytes[CAPTURE_HEADER_SIZE];
    // Version 1 ends after these 20 bytes and its first record follows at once, so the 4 checksum
    // bytes of version 2 may be read only when the version is known.
    std::size_t got = readBytes(bytes, CAPTURE_HEADER_SIZE_V1);
    if (got < sizeof CAPTURE_MAGIC ||
        std::memcmp(bytes, CAPTURE_MAGIC, sizeof CAPTURE_MAGIC) != 0) {
        mProblem = "byte 0: not an ei-bus capture (it does not start with \"EIBUSCAP\")";
        return false;
    }
    // With fewer than 10 bytes the version field is incomplete; 0 then stands in, skips the
    // version check below and ends in "the header is cut short".
    const auto version = static_cast<std::uint16_t>(got >= 10 ? getLittle(bytes + 8, 2) : 0);
    if (got >= 10 && version != CAPTURE_VERSION && version != CAPTURE_VERSION_1) {
        mProblem = "byte 8: a capture of version " + std::to_string(version) +
                   "; this ei-bus reads versions 1 and 2";
        return false;
    }
    if (got == CAPTURE_HEADER_SIZE_V1 && version == CAPTURE_VERSION) {
        got += readBytes(bytes + got, CAPTURE_HEADER_SIZE - got);
    }
    if (got < headerSize(version)) {
        mProblem = "byte " + std::to_string(got) + ": the header is cut short";
        return false;
    }
    if (version == CAPTURE_VERSION &&
        getLittle(bytes + CAPTURE_HEADER_SIZE_V1, 4) != checksum(bytes, CAPTURE_HEADER_SIZE_V1)) {
        mProblem = "byte 20: the header's checksum does not match: its fields are damaged";
        return false;
    }
    const auto flags = static_cast<std::uint16_t>(getLittle(bytes + 10, 2));
    // Version 1 defines no flags, so any set bit is refused there; version 2 accepts the zstd bit
    // alone.
    const std::uint16_t known = version == CAPTURE_VERSION ? CAPTURE_FLAG_ZSTD : 0;
    if ((flags & ~known) != 0) {
        mProblem = "byte 10: flags " + std::to_string(flags) + " that this version does not define";
        return false;
    }
#if !defined(EI_CAPTURE_WITH_ZSTD)
    if ((flags & CAPTURE_FLAG_ZSTD) != 0) {
        mProblem = "byte 10: a capture in zstd blocks, and this build has no zstd";
        return false;
    }
#endif
    mHeader.version = version;
    mHeader.flags = flags;
    mHeader.startedNs = static_cast<std::int64_t>(getLittle(bytes + 12, 8));
    // The first record starts right behind the header: at byte 20 in version 1, at byte 24 in
    // version 2.
    mRecordStart = mOffset;
    return true;
}

CaptureReader::Next CaptureReader::next(CapturedMessage& message) {
    // Once reading has ended, each further call gives the same answer without touching the stream:
    // DAMAGED if a problem was recorded, END otherwise.
    if (mEnded) {
        return mProblem.empty() ? Next::END : Next::DAMAGED;
    }
    for (;;) {
        const Next read = readRecord(message);
        if (read != Next::MESSAGE) {
            mEnded = true;
            return read;
        }
        // After a seek(), messages earlier than the time asked for are still read, checked and
        // counted, but not returned; message is overwritten by each of them.
        if (message.timeNs >= mSkipBeforeNs) {
            return read;
        }
    }
}

// Completes record with the header already read and the frame, then checks the checksum that
// follows, which covers both. The checksum itself is not appended, so the frame is everything from
// RECORD_HEADER_SIZE to the end. Messages, blocks and the summary all pass through here, after
// readRecord() has limited the length.
CaptureReader::Next CaptureReader::readBody(const std::uint8_t* head, std::uint32_t length,
                                            std::string& record) {
    record.assign(reinterpret_cast<const char*>(head), RECORD_HEADER_SIZE);
    // The header has already been consumed, so inside a block the record's start lies one header
    // size behind the current offset.
    const std::uint64_t start = mInBlock ? mBlockOffset - RECORD_HEADER_SIZE : mRecordStart;
    while (record.size() < RECORD_HEADER_SIZE + std::size_t{length}) {
        // A frame of 100000 bytes is read as 65536 and then 34464; a false length in a short file
        // costs at most one chunk beyond what really arrives.
        const std::size_t part = std::min(FRAME_CHUNK, RECORD_HEADER_SIZE + length - record.size());
        const std::size_t before = record.size();
        record.resize(before + part);
        const std::size_t read =
            readBytes(reinterpret_cast<std::uint8_t*>(record.data()) + before, part);
        if (read < part) {
            // before + read counts the header too, so its size is taken off to tell how much of
            // the frame arrived.
            return refuse(start, "cut short: the capture ends " +
                                     std::to_string(before + read - RECORD_HEADER_SIZE) +
                                     " bytes into a frame of " + std::to_string(length));
        }
    }
    std::uint8_t sum[RECORD_CHECKSUM_SIZE];
    if (readBytes(sum, sizeof sum) < sizeof sum) {
        return refuse(start, "cut short: the capture ends in the record's checksum");
    }
    if (getLittle(sum, 4) !=
        checksum(reinterpret_cast<const std::uint8_t*>(record.data()), record.size())) {
        return refuse(start, "its checksum does not match: the record is damaged");
    }
    return Next::MESSAGE;
}

CaptureReader::Next CaptureReader::readRecord(CapturedMessage& message) {
    for (;;) {
        // An exhausted block is left before any position is taken, so the next record is read from
        // the file at mOffset, just past the block's record. A loop is needed since a block yields
        // messages only on the next round.
        if (mInBlock && mBlock.peek() == std::char_traits<char>::eof()) {
            mInBlock = false;
        }
        if (!mInBlock) {
            // Not moved while a block is open: it keeps pointing at the block's own record, which
            // refuse() names and from which resync() searches on.
            mRecordStart = mOffset;
        }
        const std::uint64_t start = mInBlock ? mBlockOffset : mOffset;
        std::uint8_t head[RECORD_HEADER_SIZE];
        const std::size_t got = readBytes(head, sizeof head);
        // Ending exactly between two records is a normal end, as in a capture that was never
        // closed; mWhole then stays unset.
        if (got == 0) {
            return Next::END;
        }
        if (got < sizeof head) {
            return refuse(start, "cut short: the capture ends " + std::to_string(got) +
                                     " bytes into the record's header");
        }
        const auto frameLength = static_cast<std::uint32_t>(getLittle(head, 4));
        if (frameLength > CAPTURE_MAX_FRAME) {
            return refuse(start, "a frame of " + std::to_string(frameLength) +
                                     " bytes, more than " + std::to_string(CAPTURE_MAX_FRAME));
        }
        const std::uint64_t timeNs = getLittle(head + 4, 8);
        // Equal times are allowed, going back is not. The check comes before the kinds are told
        // apart, so it holds for blocks and the summary as well.
        if (timeNs < mLastTimeNs) {
            return refuse(start + 4, "its time goes back, before the message's before it");
        }
        const std::uint8_t kind = head[12];
        // Blocks and summaries count only at the top level of a version 2 capture. Inside a block,
        // kinds 16 and 32 fall through to the check below and are refused, so blocks cannot nest.
        const bool second = mHeader.version == CAPTURE_VERSION && !mInBlock;
        if (second && kind == RECORD_KIND_BLOCK) {
            if (readBlock(head, timeNs) != Next::MESSAGE) {
                return Next::DAMAGED;
            }
            // The block is now the source of bytes; the next round reads its first message.
            continue;
        }
        if (second && kind == RECORD_KIND_SUMMARY) {
            return readEnd(head, timeNs);
        }
        if (kind < 1 || kind > 4) {
            return refuse(start + 12, "kind " + std::to_string(kind) +
                                          (second ? " is none of 1 to 4, 16 (a block) or 32 "
                                                    "(the summary)"
                                                  : " is none of 1 to 4"));
        }
        if (head[13] != 0) {
            return refuse(start + 13, "a byte that must be 0 is not");
        }
        const auto client = static_cast<std::uint16_t>(getLittle(head + 18, 2));
        const auto command = static_cast<std::uint32_t>(getLittle(head + 20, 4));
        const auto typed = static_cast<CapturedMessage::Kind>(kind);
        if (typed == CapturedMessage::Kind::NOTIFICATION && client != 0) {
            return refuse(start + 18, "a notification with a client id");
        }
        if (typed != CapturedMessage::Kind::NOTIFICATION && command != 0) {
            return refuse(start + 20, "a command in the address of a request or a reply");
        }
        std::string record;
        // message is filled in only after the checksum has matched, so a damaged record leaves no
        // half-written fields in it.
        if (readBody(head, frameLength, record) != Next::MESSAGE) {
            return Next::DAMAGED;
        }
        message.timeNs = timeNs;
        message.kind = typed;
        message.server = static_cast<std::uint16_t>(getLittle(head + 14, 2));
        message.instance = static_cast<std::uint16_t>(getLittle(head + 16, 2));
        message.client = client;
        message.command = command;
        message.frame.assign(record.begin() + RECORD_HEADER_SIZE, record.end());
        // The tally grows with each message read, so that readEnd() can compare it with the stored
        // summary.
        mTally.add(message, message.frame.data(), message.frame.size());
        mLastTimeNs = timeNs;
        ++mMessages;
        return Next::MESSAGE;
    }
}

// Uncompresses a block into mBlock and makes it the source for readBytes(). MESSAGE here means
// that the block is open, not that a message was read; readRecord() goes on to fetch one.
CaptureReader::Next CaptureReader::readBlock(const std::uint8_t* head, std::uint64_t timeNs) {
    const std::uint64_t start = mRecordStart;
    if ((mHeader.flags & CAPTURE_FLAG_ZSTD) == 0) {
        return refuse(start + 12, "a block in a capture whose header does not say compressed");
    }
    const auto compressed = static_cast<std::uint32_t>(getLittle(head, 4));
    // In a block record the command field holds the uncompressed length; server, instance and
    // client, the 6 bytes from byte 14, must be 0.
    const auto plain = static_cast<std::uint32_t>(getLittle(head + 20, 4));
    if (head[13] != 0 || getLittle(head + 14, 6) != 0) {
        return refuse(start + 13, "a byte that must be 0 is not");
    }
    // The uncompressed length is limited before the buffer of that size is made.
    if (compressed == 0 || plain == 0 || plain > CAPTURE_MAX_BLOCK) {
        return refuse(start + 20, "a block of " + std::to_string(compressed) + " bytes for " +
                                      std::to_string(plain) + " (1 to " +
                                      std::to_string(CAPTURE_MAX_BLOCK) + " once uncompressed)");
    }
    std::string record;
    if (readBody(head, compressed, record) != Next::MESSAGE) {
        return Next::DAMAGED;
    }
#if defined(EI_CAPTURE_WITH_ZSTD)
    std::string records(plain, '\0');
    const std::size_t made = ZSTD_decompress(records.data(), records.size(),
                                             record.data() + RECORD_HEADER_SIZE, compressed);
    // The block must fill its declared length exactly: one that declares 5000 bytes and yields
    // 4999 is refused, though zstd reports no error.
    if (ZSTD_isError(made) != 0 || made != plain) {
        return refuse(start + RECORD_HEADER_SIZE,
                      std::string("the block does not uncompress into its ") +
                          std::to_string(plain) + " bytes" +
                          (ZSTD_isError(made) != 0 ? std::string(": ") + ZSTD_getErrorName(made)
                                                   : std::string()));
    }
    // Peeking at the end of the previous block set the stream's end flag, and str() does not reset
    // it; without this, reads from the new block would fail.
    mBlock.clear();
    mBlock.str(std::move(records));
    mInBlock = true;
    mBlockOffset = 0;
    // The block's time becomes the lower limit for its messages, so its first message may not be
    // earlier than the block says.
    mLastTimeNs = timeNs;
    return Next::MESSAGE;
#else
    (void)timeNs;
    return refuse(start, "a block, and this build has no zstd");
#endif
}

// Checks the summary, then the trailer, then that nothing follows. END with mWhole set means that
// all of it held; each failure gives DAMAGED.
CaptureReader::Next CaptureReader::readEnd(const std::uint8_t* head, std::uint64_t timeNs) {
    const std::uint64_t start = mRecordStart;
    // Does what refuse() does, but names the summary's start as well as the byte at fault.
    const auto at = [&](std::uint64_t byte, const std::string& why) {
        mProblem = "the summary at byte " + std::to_string(start) + ": byte " +
                   std::to_string(byte) + ": " + why;
        mEnded = true;
        return Next::DAMAGED;
    };
    if (head[13] != 0 || getLittle(head + 14, 6) != 0 || getLittle(head + 20, 4) != 0) {
        return at(start + 13, "a byte that must be 0 is not");
    }
    std::string record;
    // Set before readBody(), whose refuse() would otherwise blame a further message.
    mInSummary = true;
    if (readBody(head, static_cast<std::uint32_t>(getLittle(head, 4)), record) != Next::MESSAGE) {
        return Next::DAMAGED;
    }
    CaptureSummary stored;
    std::string why;
    const auto* const frame = reinterpret_cast<const std::uint8_t*>(record.data());
    if (!ei::capture::readSummary(frame + RECORD_HEADER_SIZE, record.size() - RECORD_HEADER_SIZE,
                                  stored, why)) {
        return at(start + RECORD_HEADER_SIZE, why);
    }
    // The summary record carries the time of the last message, so its header and its contents must
    // agree.
    if (stored.lastNs != timeNs) {
        return at(start + 4, "its time is not its last message's");
    }
    // After seek() or resync() the tally covers only part of the messages, and an honest summary
    // would not match it.
    if (!mSeeked && !agrees(stored, mTally.summary())) {
        return at(start + RECORD_HEADER_SIZE,
                  "it does not sum up the " + std::to_string(mMessages) + " messages before it");
    }
    for (const CaptureIndexEntry& entry : stored.index) {
        // An index entry has to point behind the header and before the summary.
        if (entry.offset < headerSize(mHeader.version) || entry.offset >= start) {
            return at(start + RECORD_HEADER_SIZE, "an index entry outside the records");
        }
    }
    std::uint8_t trailer[CAPTURE_TRAILER_SIZE];
    if (readBytes(trailer, sizeof trailer) < sizeof trailer) {
        return at(mOffset, "cut short: the capture ends in the trailer");
    }
    // The trailer is the offset (bytes 0 to 7), its checksum (8 to 11) and the magic (12 to 19);
    // the offset must be that of the summary just read.
    if (std::memcmp(trailer + 12, CAPTURE_TRAILER_MAGIC, sizeof CAPTURE_TRAILER_MAGIC) != 0 ||
        getLittle(trailer, 8) != start || getLittle(trailer + 8, 4) != trailerChecksum(trailer)) {
        return at(mOffset - CAPTURE_TRAILER_SIZE, "the trailer does not point at the summary");
    }
    std::uint8_t after = 0;
    // Asks for one byte more, which must not be there.
    if (readBytes(&after, 1) != 0) {
        return at(mOffset - 1, "bytes after the trailer");
    }
    mWhole = true;
    return Next::END;
}

// Fetches the summary from the end of the file without reading the messages, then puts the stream
// back where it was. It bypasses readBytes(), so mOffset stays valid. False leaves the reason in
// mSummaryProblem, not in mProblem: the messages can still be read in order.
bool CaptureReader::readSummary() {
    mSummary.reset();
    const auto refused = [&](const std::string& why) {
        mSummaryProblem = why;
        mIn.clear();
        return false;
    };
    const std::istream::pos_type was = mIn.tellg();
    // A stream that cannot seek, such as a pipe, stops here.
    if (was == std::istream::pos_type(-1) || !mIn.seekg(0, std::ios::end)) {
        return refused("the capture cannot be read out of order");
    }
    mFileSize = static_cast<std::uint64_t>(mIn.tellg());
    if (mHeader.version == CAPTURE_VERSION_1) {
        mIn.seekg(was);
        return refused("a capture of version 1 has no summary");
    }
    // Run as a lambda so that each way out, good or bad, passes the lines after it that restore
    // the stream.
    const bool read = [&] {
        // Header 24, a record with a 40-byte frame 68, trailer 20: 112 bytes. The size is tested
        // first below, so that subtracting the trailer's size cannot wrap.
        const std::size_t least = CAPTURE_HEADER_SIZE + recordSize(40) + CAPTURE_TRAILER_SIZE;
        std::uint8_t trailer[CAPTURE_TRAILER_SIZE];
        if (mFileSize < least ||
            !mIn.seekg(static_cast<std::streamoff>(mFileSize - sizeof trailer)) ||
            !mIn.read(reinterpret_cast<char*>(trailer), sizeof trailer) ||
            std::memcmp(trailer + 12, CAPTURE_TRAILER_MAGIC, sizeof CAPTURE_TRAILER_MAGIC) != 0 ||
            getLittle(trailer + 8, 4) != trailerChecksum(trailer)) {
            mSummaryProblem = "no summary at its end: it was cut short, or not closed";
            return false;
        }
        const std::uint64_t offset = getLittle(trailer, 8);
        // The upper limit leaves room for that 68-byte record and the trailer. In a file of 1000
        // bytes the offset may be at most 1000 - 112 + 24 = 912.
        if (offset < CAPTURE_HEADER_SIZE || offset > mFileSize - least + CAPTURE_HEADER_SIZE) {
            mSummaryProblem = "the trailer points outside the file";
            return false;
        }
        // The summary must fill the space up to the trailer: in a file of 1000 bytes with the
        // summary at 900, the frame is 1000 - 20 - 900 - 28 = 52 bytes. The record's own length
        // field has to say the same.
        const std::uint64_t length = mFileSize - CAPTURE_TRAILER_SIZE - offset - recordSize(0);
        std::string record(recordSize(length), '\0');
        auto* const bytes = reinterpret_cast<std::uint8_t*>(record.data());
        if (length > CAPTURE_MAX_FRAME || !mIn.seekg(static_cast<std::streamoff>(offset)) ||
            !mIn.read(record.data(), static_cast<std::streamsize>(record.size())) ||
            getLittle(bytes, 4) != length || bytes[12] != RECORD_KIND_SUMMARY ||
            getLittle(bytes + RECORD_HEADER_SIZE + length, 4) !=
                checksum(bytes, RECORD_HEADER_SIZE + length)) {
            mSummaryProblem = "the summary at byte " + std::to_string(offset) + " is damaged";
            return false;
        }
        CaptureSummary summary;
        std::string why;
        if (!ei::capture::readSummary(bytes + RECORD_HEADER_SIZE, length, summary, why)) {
            mSummaryProblem = "the summary at byte " + std::to_string(offset) + ": " + why;
            return false;
        }
        for (const CaptureIndexEntry& entry : summary.index) {
            if (entry.offset < CAPTURE_HEADER_SIZE || entry.offset >= offset) {
                mSummaryProblem = "the summary at byte " + std::to_string(offset) +
                                  ": an index entry outside the records";
                return false;
            }
        }
        mSummary = std::move(summary);
        mSummaryOffset = offset;
        return true;
    }();
    // A failed read leaves error flags that would make the seek back fail.
    mIn.clear();
    mIn.seekg(was);
    if (read) {
        mSummaryProblem.clear();
    }
    return read;
}

// Tells whether a whole record with a matching checksum starts at offset and ends by end. It
// changes no state but the position of mIn, which the caller has to set again.
bool CaptureReader::soundRecordAt(std::uint64_t offset, std::uint64_t end) {
    std::uint8_t head[RECORD_HEADER_SIZE];
    mIn.clear();
    if (!mIn.seekg(static_cast<std::streamoff>(offset)) ||
        !mIn.read(reinterpret_cast<char*>(head), sizeof head)) {
        return false;
    }
    const std::uint8_t kind = head[12];
    const bool second = mHeader.version == CAPTURE_VERSION;
    // A block counts only if the header announced compression, as readBlock() would refuse it
    // otherwise.
    const bool known =
        (kind >= 1 && kind <= 4) || (second && kind == RECORD_KIND_SUMMARY) ||
        (second && kind == RECORD_KIND_BLOCK && (mHeader.flags & CAPTURE_FLAG_ZSTD) != 0);
    const std::uint64_t length = getLittle(head, 4);
    // Checked before anything is allocated: a damaged length cannot make it take 64 MiB.
    if (!known || head[13] != 0 || length > CAPTURE_MAX_FRAME ||
        offset + recordSize(length) > end || getLittle(head + 4, 8) < mLastTimeNs) {
        return false;
    }
    std::string record(reinterpret_cast<const char*>(head), sizeof head);
    record.resize(recordSize(length));
    if (!mIn.read(record.data() + sizeof head,
                  static_cast<std::streamsize>(record.size() - sizeof head))) {
        return false;
    }
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    return getLittle(bytes + RECORD_HEADER_SIZE + length, 4) ==
           checksum(bytes, RECORD_HEADER_SIZE + length);
}

// Resumes after damage at the next sound record in the file, and returns false when there is none
// or when reading did not end in a problem; the problem then stands.
bool CaptureReader::resync() {
    if (!mEnded || mProblem.empty()) {
        return false;
    }
    mIn.clear();
    if (!mIn.seekg(0, std::ios::end)) {
        return false;
    }
    const auto end = static_cast<std::uint64_t>(mIn.tellg());
    // Tries every byte, as a damaged length says nothing of where the next record begins. For
    // damage at 100 the search starts at 101, so repeated calls always move forward. If the damage
    // was inside a block, mRecordStart is the block's, and the rest of that block is given up.
    for (std::uint64_t at = mRecordStart + 1; at + recordSize(0) <= end; ++at) {
        if (soundRecordAt(at, end)) {
            mIn.clear();
            mIn.seekg(static_cast<std::streamoff>(at));
            mOffset = at;
            mRecordStart = at;
            mInBlock = false;
            mInSummary = false;
            mEnded = false;
            mSeeked = true;  // the summary, if one follows, sums up messages that were lost
            mProblem.clear();
            return true;
        }
    }
    mIn.clear();
    return false;
}

// Moves to the last indexed place before timeNs and lets next() drop what is still too early. It
// works only with a summary and before the first message.
bool CaptureReader::seek(std::uint64_t timeNs) {
    if (!mSummary || mMessages != 0 || mInBlock) {
        return false;
    }
    mSkipBeforeNs = timeNs;
    const auto& index = mSummary->index;
    // The last entry before the time: every message before it is earlier still.
    const auto after = std::lower_bound(
        index.begin(), index.end(), timeNs,
        [](const CaptureIndexEntry& entry, std::uint64_t time) { return entry.timeNs < time; });
    // No entry is earlier than the time: reading goes on from the current place, and next() does
    // the skipping.
    if (after == index.begin()) {
        return true;
    }
    // With entries at times 0, 500 and 1000, a seek to 700 starts at 500. A seek to 500 starts at
    // 0, because messages just before the entry at 500 may carry the same time.
    const CaptureIndexEntry& entry = *(after - 1);
    mIn.clear();
    if (!mIn.seekg(static_cast<std::streamoff>(entry.offset))) {
        return false;
    }
    mOffset = entry.offset;
    // Takes over the count and time for that place, so that problem texts number messages from the
    // capture's start and the check for times going back still holds.
    mMessages = entry.messagesBefore;
    mLastTimeNs = entry.timeNs;
    mSeeked = true;
    return true;
}

}  // namespace ei::capture
