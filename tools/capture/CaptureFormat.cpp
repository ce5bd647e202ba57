#include "CaptureFormat.h"

#include <zlib.h>

#include <cstring>

#include "LittleEndian.h"

namespace ei::capture {

std::vector<std::uint8_t> headerBytes(const CaptureHeader& header) {
    std::vector<std::uint8_t> bytes(CAPTURE_HEADER_SIZE);
    std::memcpy(bytes.data(), CAPTURE_MAGIC, sizeof CAPTURE_MAGIC);
    putLittle(bytes.data() + 8, header.version, 2);
    putLittle(bytes.data() + 10, 0, 2);
    putLittle(bytes.data() + 12, static_cast<std::uint64_t>(header.startedNs), 8);
    return bytes;
}

std::vector<std::uint8_t> recordBytes(const CapturedMessage& message) {
    const std::size_t frame = message.frame.size();
    std::vector<std::uint8_t> bytes(RECORD_HEADER_SIZE + frame + RECORD_CHECKSUM_SIZE);
    std::uint8_t* const out = bytes.data();
    putLittle(out, frame, 4);
    putLittle(out + 4, message.timeNs, 8);
    out[12] = static_cast<std::uint8_t>(message.kind);
    out[13] = 0;
    putLittle(out + 14, message.server, 2);
    putLittle(out + 16, message.instance, 2);
    putLittle(out + 18, message.client, 2);
    putLittle(out + 20, message.command, 4);
    if (frame != 0) {
        std::memcpy(out + RECORD_HEADER_SIZE, message.frame.data(), frame);
    }
    putLittle(out + RECORD_HEADER_SIZE + frame, checksum(out, RECORD_HEADER_SIZE + frame), 4);
    return bytes;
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
