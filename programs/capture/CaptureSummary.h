/**
 * @file
 * @brief The summary that closes a capture of version 2: what it holds, counted per kind, server,
 * instance, command and item, its first and last times, and an index of offsets for seeking by
 * time. The writer keeps one as it appends; a reader keeps one as it reads, so that a capture
 * without a summary (one cut short) is summed up by a scan of it.
 */
#ifndef EI_CAPTURE_SUMMARY_H
#define EI_CAPTURE_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CaptureFormat.h"

namespace ei::capture {

/** The messages of one kind, server, instance, command and item. */
struct CaptureCount {
    CapturedMessage::Kind kind = CapturedMessage::Kind::NOTIFICATION;
    std::uint16_t server = 0;
    std::uint16_t instance = 0;
    /** A notification's: its subject's; the others': their frame's (0 for a frame not read). */
    std::uint32_t command = 0;
    /** The engine information's item id, where the frame names one. */
    std::optional<std::uint32_t> item;
    std::uint64_t messages = 0;
    std::uint64_t frameBytes = 0;
};

/** Where reading may start: the record (or block) at @p offset, its first message's time. */
struct CaptureIndexEntry {
    std::uint64_t timeNs = 0;
    std::uint64_t offset = 0;
    std::uint64_t messagesBefore = 0;
};

struct CaptureSummary {
    std::uint64_t messages = 0;
    std::uint64_t firstNs = 0;  ///< 0 when there are no messages
    std::uint64_t lastNs = 0;
    std::uint64_t frameBytes = 0;
    /** In the order of their keys (kind, server, instance, command, item), each key once. */
    std::vector<CaptureCount> counts;
    /** Offsets and times rising. */
    std::vector<CaptureIndexEntry> index;
};

/** @brief The summary record's frame. */
std::vector<std::uint8_t> summaryBytes(const CaptureSummary& summary);

/**
 * @brief Reads a summary record's frame of @p length bytes; false with @p why ("byte N of the
 * summary: ...") when it is not one that summaryBytes() writes.
 */
bool readSummary(const std::uint8_t* frame, std::size_t length, CaptureSummary& summary,
                 std::string& why);

/**
 * @brief The command and item id of the frame of a message of @p kind, as a summary counts them;
 * a frame that is not one of the wire format gives command 0 and no item.
 */
void commandAndItem(const std::uint8_t* frame, std::size_t length, std::uint32_t& command,
                    std::optional<std::uint32_t>& item);

/** A summary kept up as messages come. */
class SummaryTally {
public:
    /** @brief Counts one message: @p address's kind, address and time, its frame. */
    void add(const CapturedMessage& address, const std::uint8_t* frame, std::size_t length);

    /**
     * @brief Offers the record or block at @p offset, whose first message has @p timeNs and
     * follows @p position bytes of records (uncompressed), to the index: one entry each
     * INDEX_STRIDE bytes of records or more, so that a seek reads about as much in a compressed
     * capture as in a plain one; at most MAX_INDEX entries (the stride doubles when they would
     * pass it).
     */
    void offerIndex(std::uint64_t timeNs, std::uint64_t offset, std::uint64_t messagesBefore,
                    std::uint64_t position);

    /** @brief The summary so far. */
    CaptureSummary summary() const;
    std::uint64_t messages() const { return mMessages; }

    static constexpr std::uint64_t INDEX_STRIDE = 64 * 1024;
    static constexpr std::size_t MAX_INDEX = 1u << 20;

private:
    using Key =
        std::tuple<std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t, bool, std::uint32_t>;
    struct Totals {
        std::uint64_t messages = 0;
        std::uint64_t frameBytes = 0;
    };
    std::map<Key, Totals> mCounts;
    std::uint64_t mMessages = 0;
    std::uint64_t mFirstNs = 0;
    std::uint64_t mLastNs = 0;
    std::uint64_t mFrameBytes = 0;
    std::vector<CaptureIndexEntry> mIndex;
    std::uint64_t mStride = INDEX_STRIDE;
    std::uint64_t mNextIndexAt = 0;
    std::uint64_t mLastPosition = 0;
};

}  // namespace ei::capture

#endif
