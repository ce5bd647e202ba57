#include "CaptureFormat.h"

#include <zlib.h>

#include <cstring>

#include "LittleEndian.h"

namespace ei::capture {

std::vector<std::uint8_t> headerBytes(const CaptureHeader& header) {
    std::vector<std::uint8_t> bytes(headerSize(header.version));
    std::memcpy(bytes.data(), CAPTURE_MAGIC, sizeof CAPTURE_MAGIC);
    putLittle(bytes.data() + 8, header.version, 2);
    putLittle(bytes.data() + 10, header.version == CAPTURE_VERSION_1 ? 0 : header.flags, 2);
    putLittle(bytes.data() + 12, static_cast<std::uint64_t>(header.startedNs), 8);
    if (header.version != CAPTURE_VERSION_1) {
        putLittle(bytes.data() + CAPTURE_HEADER_SIZE_V1,
                  checksum(bytes.data(), CAPTURE_HEADER_SIZE_V1), 4);
    }
    return bytes;
}

namespace {

/** Writes the record of @p message's address and time, with @p length bytes of @p frame, at
 * @p out, which has room for recordSize(length) bytes. */
void writeRecord(const CapturedMessage& message, const std::uint8_t* frame, std::size_t length,
                 std::uint8_t* out) {
    putLittle(out, length, 4);
    putLittle(out + 4, message.timeNs, 8);
    out[12] = static_cast<std::uint8_t>(message.kind);
    out[13] = 0;
    putLittle(out + 14, message.server, 2);
    putLittle(out + 16, message.instance, 2);
    putLittle(out + 18, message.client, 2);
    putLittle(out + 20, message.command, 4);
    if (length != 0) {
        std::memcpy(out + RECORD_HEADER_SIZE, frame, length);
    }
    putLittle(out + RECORD_HEADER_SIZE + length, checksum(out, RECORD_HEADER_SIZE + length), 4);
}

}  // namespace

std::vector<std::uint8_t> recordBytes(const CapturedMessage& message) {
    std::vector<std::uint8_t> bytes(recordSize(message.frame.size()));
    writeRecord(message, message.frame.data(), message.frame.size(), bytes.data());
    return bytes;
}

void recordBytes(const CapturedMessage& address, const std::uint8_t* frame, std::size_t length,
                 std::string& out) {
    out.resize(recordSize(length));
    writeRecord(address, frame, length, reinterpret_cast<std::uint8_t*>(out.data()));
}

std::uint32_t checksum(const std::uint8_t* data, std::size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a uInt at a time: a frame may be longer than one call takes on some platforms.
    while (length > 0) {
        const uInt part = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, data, part);
        data += part;
        length -= part;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace ei::capture
