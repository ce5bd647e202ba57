/**
 * @file
 * @brief The capture file of `ei-bus record` and `ei-bus replay`: the messages that crossed a bus,
 * each with the time it arrived, its address and its frame in the bus's wire format
 * (zin/zin_wire.h). docs/capture-format.md describes the same bytes for readers in other
 * languages.
 *
 * All numbers are little-endian. A capture is a header, then records, appended one at a time:
 *
 * | Header bytes | What                                                                  |
 * |--------------|-----------------------------------------------------------------------|
 * | 0..7         | the magic "EIBUSCAP"                                                  |
 * | 8..9         | the format's version, CAPTURE_VERSION                                 |
 * | 10..11       | flags, 0 (a reader refuses any other)                                 |
 * | 12..19       | when recording began: nanoseconds since 1970-01-01 UTC                |
 *
 * | Record bytes | What                                                                  |
 * |--------------|-----------------------------------------------------------------------|
 * | 0..3         | F, the frame's length, at most CAPTURE_MAX_FRAME                      |
 * | 4..11        | when it arrived: ns since recording began, never before the last one  |
 * | 12           | kind: 1 notification, 2 request, 3 reply outside a request, 4 reply   |
 * | 13           | 0                                                                     |
 * | 14..15       | server id                                                             |
 * | 16..17       | server instance                                                       |
 * | 18..19       | client id (requests and replies; 0 for a notification)                |
 * | 20..23       | command (notifications: the command of the subject; 0 otherwise)      |
 * | 24..24+F-1   | the frame, as it crossed the bus                                      |
 * | then 4 bytes | CRC-32 (ISO-HDLC, as zlib's crc32) of the record's bytes before it    |
 *
 * The address is what the message's subject said (the bus tells a sender by the subject, never
 * by the frame), without the bus's subject root, so that a capture replays onto a bus of any
 * root. A reply to a request travels on the requester's own reply subject, which says nothing of
 * the bus; its address is that of the request it answers (server, instance, client). The frame is
 * kept as it crossed the bus, even one that the wire format refuses; the record's checksum, not the
 * frame, says whether the capture itself is intact.
 */
#ifndef EI_CAPTURE_FORMAT_H
#define EI_CAPTURE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ei::capture {

constexpr char CAPTURE_MAGIC[8] = {'E', 'I', 'B', 'U', 'S', 'C', 'A', 'P'};
constexpr std::uint16_t CAPTURE_VERSION = 1;
constexpr std::size_t CAPTURE_HEADER_SIZE = 20;
constexpr std::size_t RECORD_HEADER_SIZE = 24;
constexpr std::size_t RECORD_CHECKSUM_SIZE = 4;
/** NATS's own ceiling for a message's payload: no bus message is larger. */
constexpr std::uint32_t CAPTURE_MAX_FRAME = 64u * 1024u * 1024u;

/** One message of a capture. */
struct CapturedMessage {
    enum class Kind : std::uint8_t { NOTIFICATION = 1, REQUEST = 2, REPLY = 3, REQUEST_REPLY = 4 };
    std::uint64_t timeNs = 0;  ///< since recording began
    Kind kind = Kind::NOTIFICATION;
    std::uint16_t server = 0;
    std::uint16_t instance = 0;
    std::uint16_t client = 0;   ///< requests and replies of both kinds
    std::uint32_t command = 0;  ///< notifications
    std::vector<std::uint8_t> frame;
};

/** What a capture's header holds. */
struct CaptureHeader {
    std::uint16_t version = CAPTURE_VERSION;
    std::int64_t startedNs = 0;  ///< since 1970-01-01 UTC
};

/** @brief CRC-32 (ISO-HDLC, zlib's) of @p length bytes at @p data: a record's checksum. */
std::uint32_t checksum(const std::uint8_t* data, std::size_t length);

/** @brief The header's bytes. */
std::vector<std::uint8_t> headerBytes(const CaptureHeader& header);

/** @brief The record of @p message: its bytes, checksum and all, written at once when recording. */
std::vector<std::uint8_t> recordBytes(const CapturedMessage& message);

/**
 * @brief The same record written into @p out (replacing what it held), of @p address's address and
 * time (its own frame unused) and the @p length bytes at @p frame: a recorder copies each frame
 * once, from the bus into the record.
 */
void recordBytes(const CapturedMessage& address, const std::uint8_t* frame, std::size_t length,
                 std::string& out);

}  // namespace ei::capture

#endif
