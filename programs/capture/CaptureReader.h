/**
 * @file
 * @brief CaptureReader: a capture read back one message at a time, as untrusted input: every
 * field is checked, memory grows only with the bytes that are really there (a compressed block
 * takes at most CAPTURE_MAX_BLOCK), and where reading stops it says which message and byte, and
 * why. It reads versions 1 and 2; a capture of version 2 that was closed ends with its summary,
 * which the reader checks against what it read.
 */
#ifndef EI_CAPTURE_READER_H
#define EI_CAPTURE_READER_H

#include <cstdint>
#include <istream>
#include <optional>
#include <sstream>
#include <string>

#include "CaptureFormat.h"
#include "CaptureSummary.h"

namespace ei::capture {

class CaptureReader {
public:
    /** What next() came to. */
    enum class Next {
        MESSAGE,  ///< @p message holds the next message
        END,      ///< the capture ended after its last whole record (or its summary)
        DAMAGED,  ///< reading stopped; problem() says where and why
    };

    /** @brief Reads from @p in (opened in binary), which outlives the reader. */
    explicit CaptureReader(std::istream& in) : mIn(in) {}

    /** @brief Reads the header; false (problem() says why) when this is not a capture we read. */
    bool readHeader();
    const CaptureHeader& header() const { return mHeader; }

    /** @brief The next message, after readHeader() succeeded. */
    Next next(CapturedMessage& message);

    /** @brief Messages read whole so far (with those before a seek()). */
    std::uint64_t messages() const { return mMessages; }

    /**
     * @brief Where and why reading stopped: "message 7 at byte 1234: cut short: ...", "the
     * summary at byte 5678: ...", or "byte 0: ..." for the header.
     */
    const std::string& problem() const { return mProblem; }

    /** @brief After END: whether the capture ended with its summary (a version 2 that was closed).
     */
    bool whole() const { return mWhole; }

    /** @brief The byte of the file where the record that next() read or refused last began. */
    std::uint64_t recordOffset() const { return mRecordStart; }

    /** @brief What was read so far, summed up as a summary would (its index empty). */
    const SummaryTally& tally() const { return mTally; }

    /**
     * @brief After readHeader(), on a stream that can seek: reads the summary from the end of the
     * file without reading the messages, and goes back to where reading was. False, with
     * summaryProblem() saying why, when the capture has none (version 1, or cut short) or it is
     * damaged.
     */
    bool readSummary();
    const std::optional<CaptureSummary>& summary() const { return mSummary; }
    const std::string& summaryProblem() const { return mSummaryProblem; }
    /** @brief The file's size, once readSummary() looked. */
    std::uint64_t fileSize() const { return mFileSize; }

    /**
     * @brief After readSummary() succeeded, before the first next(): goes through the index to
     * the last place before @p timeNs, so that next() gives the messages from the first at or
     * after @p timeNs on (those before it in the same stretch are read and passed over).
     */
    bool seek(std::uint64_t timeNs);

    /**
     * @brief After next() said DAMAGED, on a stream that can seek: looks for the next byte after
     * the damaged record's start at which a sound record (its fields in range, its checksum
     * matching, its time not before the last message's) begins, and goes on reading there. False
     * when there is none before the end of the file. recordOffset() then says where it resumed.
     */
    bool resync();

private:
    /** Whether a sound record starts at @p offset of the file, which ends at @p end. */
    bool soundRecordAt(std::uint64_t offset, std::uint64_t end);
    Next readRecord(CapturedMessage& message);
    Next readBlock(const std::uint8_t* head, std::uint64_t timeNs);
    Next readEnd(const std::uint8_t* head, std::uint64_t timeNs);
    /** Reads up to @p count bytes into @p out from the file or the open block; the number read. */
    std::size_t readBytes(std::uint8_t* out, std::size_t count);
    /** Reads @p length bytes after the record's header @p head into @p record, and its checksum. */
    Next readBody(const std::uint8_t* head, std::uint32_t length, std::string& record);
    Next refuse(std::uint64_t at, const std::string& why);

    std::istream& mIn;
    CaptureHeader mHeader;
    std::uint64_t mOffset = 0;
    std::uint64_t mRecordStart = 0;
    std::uint64_t mMessages = 0;
    std::uint64_t mLastTimeNs = 0;
    std::uint64_t mSkipBeforeNs = 0;
    bool mSeeked = false;
    bool mEnded = false;
    bool mWhole = false;
    bool mInSummary = false;
    /** The open block's records, and where in them reading is. */
    std::istringstream mBlock;
    bool mInBlock = false;
    std::uint64_t mBlockOffset = 0;
    SummaryTally mTally;
    std::optional<CaptureSummary> mSummary;
    std::uint64_t mSummaryOffset = 0;
    std::uint64_t mFileSize = 0;
    std::string mProblem;
    std::string mSummaryProblem;
};

}  // namespace ei::capture

#endif
