/**
 * @file
 * @brief The capture file of `ei-bus record` and `ei-bus replay`: the messages that crossed a bus,
 * each with the time it arrived, its address and its frame in the bus's wire format
 * (zin/zin_wire.h). docs/capture-format.md describes the same bytes for readers in other
 * languages.
 *
 * All numbers are little-endian. A capture is a header, then records appended one at a time, then
 * (once the capture was closed) a summary record and a trailer. docs/capture-format.md gives every
 * byte; in short:
 *
 * - header: "EIBUSCAP", version (2), flags (CAPTURE_FLAG_ZSTD or 0), start time in ns since
 *   1970, and a CRC-32 of those 20 bytes (version 1 has no checksum);
 * - record: frame length F, time since the start, kind, 0, server, instance, client, command,
 *   the F bytes of the frame, CRC-32 of the record's bytes before it;
 * - a block record (kind 16, compressed captures only): the frame is one zstd frame of message
 *   records; its command field holds their length;
 * - the summary record (kind 32): counts per kind, server, instance, command and item, first
 *   and last times and an index of (time, offset) for seeking, then the 20-byte trailer that
 *   points at it from the end of the file. A capture cut short has none and is read in full.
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
/** The version that the writer writes; the reader also reads CAPTURE_VERSION_1. */
constexpr std::uint16_t CAPTURE_VERSION = 2;
constexpr std::uint16_t CAPTURE_VERSION_1 = 1;
/** The header of CAPTURE_VERSION: its fields and their checksum. */
constexpr std::size_t CAPTURE_HEADER_SIZE = 24;
constexpr std::size_t CAPTURE_HEADER_SIZE_V1 = 20;
/** Header flag: the messages are in zstd-compressed blocks. */
constexpr std::uint16_t CAPTURE_FLAG_ZSTD = 1;
/** Record kinds past the messages' own (version 2 only). */
constexpr std::uint8_t RECORD_KIND_BLOCK = 16;
constexpr std::uint8_t RECORD_KIND_SUMMARY = 32;
/** The most that one block holds once uncompressed: a reader allocates no more. */
constexpr std::uint32_t CAPTURE_MAX_BLOCK = 16u * 1024u * 1024u;
/** The trailer after the summary: its offset, that offset's CRC-32, CAPTURE_TRAILER_MAGIC. */
constexpr std::size_t CAPTURE_TRAILER_SIZE = 20;
constexpr char CAPTURE_TRAILER_MAGIC[8] = {'E', 'I', 'B', 'U', 'S', 'E', 'N', 'D'};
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
    std::uint16_t flags = 0;     ///< CAPTURE_FLAG_ZSTD or 0 (version 2)
};

/** @brief The header's size in a capture of @p version (1 or 2). */
constexpr std::size_t headerSize(std::uint16_t version) {
    return version == CAPTURE_VERSION_1 ? CAPTURE_HEADER_SIZE_V1 : CAPTURE_HEADER_SIZE;
}

/** @brief A record's size for a frame of @p frame bytes. */
constexpr std::size_t recordSize(std::size_t frame) {
    return RECORD_HEADER_SIZE + frame + RECORD_CHECKSUM_SIZE;
}

/** @brief CRC-32 (ISO-HDLC, zlib's) of @p length bytes at @p data: a record's checksum. */
std::uint32_t checksum(const std::uint8_t* data, std::size_t length);

/** @brief The header's bytes, in the form of its version (1: without a checksum). */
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
