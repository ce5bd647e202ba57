/*
 * Encodes messages into wire frames, reduces frames to a length and hash that two processes can
 * compare, and adds up the values inside a frame. The ready-made item, request and reply frames
 * each begin as a message that is encoded and then released, so callers own plain bytes.
 * sumFrameValues() goes the other way and walks the bytes by itself, checking each run before it
 * reads it. Nothing is kept between calls.
 */
#include "NatsFrames.h"

#include <cstdio>

#include "BenchModel.h"
#include "ei/EICodes.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace ei::bench {
namespace {

using namespace com_valk::si::ruv;  // the protocol's codes

// The raw subscriber reads the layout of zin/zin_wire.h by itself, as a program without our
// codec would: these few helpers are its own, not the codec's.
constexpr std::uint32_t RUN_HEADER_BYTES = 9;  // first tag, length, kind

std::uint32_t read32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

/** Bytes per value of a run's kind; 0 for a kind that does not exist. */
std::uint32_t widthOf(std::uint8_t kind) {
    switch (kind) {
        case ZIN_KIND_UBYTE:
            return 1;
        case ZIN_KIND_UWORD:
            return 2;
        case ZIN_KIND_UDWORD:
        case ZIN_KIND_DWORD:
            return 4;
        default:
            return 0;
    }
}

/** Takes over @p msg: its frame, and the message released. */
std::vector<std::uint8_t> frameOfOwned(zin_msg_tag* msg) {
    std::vector<std::uint8_t> frame = frameOf(msg);
    zin_msg_release(msg);
    return frame;
}

}  // namespace

std::string FrameMark::text() const {
    char line[64];
    std::snprintf(line, sizeof line, "%u bytes, hash %016llx", bytes,
                  static_cast<unsigned long long>(hash));
    return line;
}

std::vector<std::uint8_t> frameOf(const zin_msg_tag* msg) {
    // The size only allocates the buffer; the frame is then cut to the bytes written, so a hash
    // covers nothing else. A size of 0 and a failed encode both give an empty vector.
    std::vector<std::uint8_t> frame(zin_wire_size(msg));
    std::uint32_t written = 0;
    if (frame.empty() ||
        zin_wire_encode(msg, frame.data(), static_cast<std::uint32_t>(frame.size()), &written) !=
            ZIN_NO_ERROR) {
        return {};
    }
    frame.resize(written);
    return frame;
}

FrameMark markOf(const std::uint8_t* data, std::size_t length) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    // The xor comes before the multiplication, which wraps modulo 2^64. No bytes give length 0
    // with the starting hash, which still differs from a default FrameMark, whose hash is 0.
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    }
    return FrameMark{static_cast<std::uint32_t>(length), hash};
}

FrameMark markOf(const std::vector<std::uint8_t>& frame) {
    return markOf(frame.data(), frame.size());
}

std::vector<std::uint8_t> itemFrame(std::size_t valueCount) {
    return frameOfOwned(makeItemMessage(LOR_SERVER_ID, valuesOf(valueCount)));
}

std::vector<std::uint8_t> requestFrame() {
    return frameOfOwned(makeItemMessage(LOR_SERVER_ID, valuesOf(8), EI_SET_INFORMATION_ITEM));
}

std::vector<std::uint8_t> replyFrame() {
    zin_msg_tag* reply = nullptr;
    zin_msg_create(&reply, EI_SET_INFORMATION_ITEM);
    return frameOfOwned(reply);
}

bool sumFrameValues(const std::uint8_t* frame, std::size_t length, std::int64_t& sum) {
    if (length < ZIN_WIRE_HEADER_SIZE) {
        return false;
    }
    const std::uint32_t runs = read32(frame + 12);
    // Multiplied in 64 bits: in 32 bits, 477218589 runs of 9 bytes would wrap to 5 and pass. The
    // length check above keeps the subtraction from wrapping.
    if (std::uint64_t{runs} * RUN_HEADER_BYTES > length - ZIN_WIRE_HEADER_SIZE) {
        return false;
    }
    const std::uint8_t* header = frame + ZIN_WIRE_HEADER_SIZE;
    // The run headers stand together before all the values, so two pointers advance side by side.
    const std::uint8_t* values = header + std::size_t{runs} * RUN_HEADER_BYTES;
    const std::uint8_t* const end = frame + length;
    std::int64_t total = 0;
    for (std::uint32_t r = 0; r < runs; ++r, header += RUN_HEADER_BYTES) {
        const std::uint32_t count = read32(header + 4);
        const std::uint8_t kind = header[8];
        const std::uint32_t width = widthOf(kind);
        if (width == 0 || std::uint64_t{count} * width > static_cast<std::uint64_t>(end - values)) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i, values += width) {
            const std::uint32_t bits =
                width == 4   ? read32(values)
                : width == 2 ? std::uint32_t{values[0]} | (std::uint32_t{values[1]} << 8)
                             : values[0];
            // The bits 0xFFFFFFFF add -1 in a DWORD run but 4294967295 in a UDWORD run.
            total += kind == ZIN_KIND_DWORD ? std::int64_t{static_cast<std::int32_t>(bits)}
                                            : std::int64_t{bits};
        }
    }
    sum += total;
    return true;
}

}  // namespace ei::bench
