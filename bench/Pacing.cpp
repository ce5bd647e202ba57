/*
 * Converts a pacing request to and from its 12 raw bytes, shifting byte by byte so that the result
 * does not depend on the machine's byte order.
 */
#include "Pacing.h"

namespace ei::bench {
namespace {

// Lowest byte first: 2000, which is 0x7D0, becomes D0 07 00 00.
void put32(std::uint8_t* out, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) {
        out[b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

std::uint32_t get32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

}  // namespace

std::array<std::uint8_t, RawPace::BYTES> RawPace::encode() const {
    std::array<std::uint8_t, BYTES> bytes{};
    put32(bytes.data(), static_cast<std::uint32_t>(op));
    put32(bytes.data() + 4, count);
    put32(bytes.data() + 8, values);
    return bytes;
}

bool RawPace::decode(const std::uint8_t* data, std::size_t length, RawPace& pace) {
    if (length != BYTES) {
        return false;
    }
    const std::uint32_t op = get32(data);
    // The range check relies on PaceOp running from 1 to 4 without gaps. It comes before any
    // assignment, so a rejected message leaves the caller's pace unchanged.
    if (op < static_cast<std::uint32_t>(PaceOp::PUBLISH) ||
        op > static_cast<std::uint32_t>(PaceOp::PROBE_END)) {
        return false;
    }
    pace.op = static_cast<PaceOp>(op);
    pace.count = get32(data + 4);
    pace.values = get32(data + 8);
    return true;
}

}  // namespace ei::bench
