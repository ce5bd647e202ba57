/**
 * @file
 * @brief Messages to frames and back (the layout is in zin/zin_wire.h).
 *
 * A frame is written from the message's own runs and values (MessageLayout.h, of this library):
 * one pass over the few runs and one over the values, where a walk of the field listing cost a
 * run search and an exported call per field, five times over (95 % of the instructions of a
 * thread publishing 250-value items over NATS). It is read back through the same adds that any
 * message is built with, so a decoded message keeps every rule a built one keeps (no duplicate
 * field, lookup in constant time).
 */
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "MessageLayout.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace {

constexpr std::uint8_t MAGIC[3] = {'Z', 'I', 'N'};
constexpr std::uint32_t RUN_SIZE = 9;

/**
 * The bytes of one value of the kind with code @p kind, or 0 when no kind has that code. Takes the
 * code, not the enumeration: a frame's byte may be any value, and only the enumeration's own
 * values may be held in it.
 */
std::uint32_t widthOf(std::uint32_t kind) {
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

/** Frames are little-endian: on such a host a value's bytes are copied as they are. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool HOST_IS_LITTLE_ENDIAN = true;
#else
constexpr bool HOST_IS_LITTLE_ENDIAN = false;
#endif

void put32(std::uint8_t* out, std::uint32_t value) {
    if (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(out, &value, sizeof value);
        return;
    }
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t get32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

std::uint32_t getValue(const std::uint8_t* in, std::uint32_t width) {
    switch (width) {
        case 1:
            return in[0];
        case 2:
            return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8);
        default:
            return get32(in);
    }
}

/** A run of a frame: fields of one kind under consecutive tags, at consecutive positions. */
struct FrameRun {
    std::uint32_t firstTag;
    std::uint32_t length;
    std::uint32_t firstPosition;
    zin_field_kind kind;
};

/**
 * Walks a message's fields as a frame's runs, in position order, as a walk of the field listing
 * would find them: consecutive fields of one kind under consecutive tags. The message keeps its
 * fields as such runs already, but a kept run may go on from tag 0xFFFFFFFF to tag 0, which a
 * frame's run never does (the decoder refuses it): such a run is cut there. Kept runs that go on
 * from one another are joined, so the frame never depends on how the message kept its fields.
 */
template <typename Visit>
void forEachRun(const zin_msg_tag* msg, Visit&& visit) {
    FrameRun current{};
    const auto take = [&](const FrameRun& piece) {
        const bool goesOn = current.length != 0 && current.kind == piece.kind &&
                            std::uint64_t{current.firstTag} + current.length == piece.firstTag &&
                            current.firstPosition + current.length == piece.firstPosition;
        if (goesOn) {
            current.length += piece.length;
            return;
        }
        if (current.length != 0) {
            visit(current);
        }
        current = piece;
    };
    for (std::uint32_t r = 0; r < msg->runCount; ++r) {
        const zin_msg_tag::Run& kept = msg->runs[r];
        if (kept.length == 0) {
            continue;
        }
        // The tags up to the top; the rest of a run that goes over it start again at tag 0.
        const std::uint64_t upToTop = std::uint64_t{0x100000000u} - kept.firstTag;
        if (kept.length <= upToTop) {
            take(FrameRun{kept.firstTag, kept.length, kept.firstPosition, kept.kind});
        } else {
            const auto below = static_cast<std::uint32_t>(upToTop);
            take(FrameRun{kept.firstTag, below, kept.firstPosition, kept.kind});
            take(FrameRun{0, kept.length - below, kept.firstPosition + below, kept.kind});
        }
    }
    if (current.length != 0) {
        visit(current);
    }
}

bool isNone(const zin_wire_token& token) {
    for (const std::uint8_t byte : token.bytes) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

/** The size of @p msg's frame without a token (more than 32 bits may hold), and its runs. */
std::uint64_t frameSize(const zin_msg_tag* msg, std::uint32_t& runs) {
    std::uint64_t size = ZIN_WIRE_HEADER_SIZE;
    runs = 0;
    forEachRun(msg, [&](const FrameRun& run) {
        size += RUN_SIZE + std::uint64_t{run.length} * widthOf(run.kind);
        ++runs;
    });
    return size;
}

/** Writes @p count values of @p width bytes each. */
std::uint8_t* putValues(std::uint8_t* out, const std::uint32_t* bits, std::uint32_t count,
                        std::uint32_t width) {
    if (width == 4 && HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(out, bits, std::size_t{count} * 4);
        return out + std::size_t{count} * 4;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t b = 0; b < width; ++b) {
            *out++ = static_cast<std::uint8_t>(bits[i] >> (8 * b));
        }
    }
    return out;
}

#if defined(__GNUC__)
#define ZIN_WIRE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZIN_WIRE_PRINTF(f, a)
#endif

/** Fills @p out (when given) with where and why a frame is refused; ZIN_E_BAD_FRAME. */
zin_result refuse(zin_wire_refusal* out, std::size_t offset, const char* format, ...)
    ZIN_WIRE_PRINTF(3, 4);

zin_result refuse(zin_wire_refusal* out, std::size_t offset, const char* format, ...) {
    if (out != nullptr) {
        out->offset = static_cast<std::uint32_t>(offset);
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(out->reason, sizeof out->reason, format, args);
        va_end(args);
    }
    return ZIN_E_BAD_FRAME;
}

struct RunHeader {
    std::uint32_t firstTag;
    std::uint32_t length;
    zin_field_kind kind;
    std::uint32_t width;
};

/** Adds one run's values, read from @p in, a chunk at a time through the list adds. */
zin_result addRun(zin_msg_tag* msg, const RunHeader& run, const std::uint8_t* in) {
    constexpr std::uint32_t CHUNK = 256;
    for (std::uint32_t done = 0; done < run.length;) {
        const std::uint32_t n = run.length - done < CHUNK ? run.length - done : CHUNK;
        const std::uint32_t tag = run.firstTag + done;
        const std::uint8_t* const at = in + std::size_t{done} * run.width;
        zin_result added = ZIN_NO_ERROR;
        if (run.kind == ZIN_KIND_DWORD) {
            std::int32_t values[CHUNK];
            for (std::uint32_t i = 0; i < n; ++i) {
                values[i] = static_cast<std::int32_t>(get32(at + 4 * i));
            }
            added = zin_msg_add_dword_list(msg, values, n, tag);
        } else if (run.kind == ZIN_KIND_UWORD) {
            std::uint16_t values[CHUNK];
            for (std::uint32_t i = 0; i < n; ++i) {
                values[i] = static_cast<std::uint16_t>(getValue(at + 2 * i, 2));
            }
            added = zin_msg_add_uword_list(msg, values, n, tag);
        } else {
            for (std::uint32_t i = 0; i < n && added == ZIN_NO_ERROR; ++i) {
                const std::uint32_t bits = getValue(at + std::size_t{i} * run.width, run.width);
                added = run.kind == ZIN_KIND_UBYTE
                            ? zin_msg_add_ubyte(msg, static_cast<std::uint8_t>(bits), tag + i)
                            : zin_msg_add_udword(msg, bits, tag + i);
            }
        }
        if (added != ZIN_NO_ERROR) {
            return added;
        }
        done += n;
    }
    return ZIN_NO_ERROR;
}

}  // namespace

extern "C" {

uint32_t zin_wire_size(const zin_msg_tag* msg) {
    if (msg == nullptr) {
        return 0;
    }
    std::uint32_t runs = 0;
    const std::uint64_t size = frameSize(msg, runs);
    return size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

zin_result zin_wire_encode(const zin_msg_tag* msg, uint8_t* out, uint32_t capacity,
                           uint32_t* written) {
    return zin_wire_encode_with_token(msg, nullptr, out, capacity, written);
}

zin_result zin_wire_encode_with_token(const zin_msg_tag* msg, const zin_wire_token* token,
                                      uint8_t* out, uint32_t capacity, uint32_t* written) {
    const bool tokened = token != nullptr && !isNone(*token);
    std::uint32_t runs = 0;
    const std::uint64_t size =
        msg == nullptr ? 0 : frameSize(msg, runs) + (tokened ? ZIN_WIRE_TOKEN_SIZE : 0);
    if (size == 0 || size > 0xFFFFFFFFu || out == nullptr || written == nullptr ||
        capacity < size) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    std::memcpy(out, MAGIC, sizeof MAGIC);
    out[3] = tokened ? ZIN_WIRE_VERSION : ZIN_WIRE_VERSION_NO_TOKEN;
    put32(out + 4, msg->command);
    put32(out + 8, msg->result);
    put32(out + 12, runs);
    std::uint8_t* header = out + ZIN_WIRE_HEADER_SIZE;
    if (tokened) {
        std::memcpy(header, token->bytes, ZIN_WIRE_TOKEN_SIZE);
        header += ZIN_WIRE_TOKEN_SIZE;
    }
    std::uint8_t* values = header + std::size_t{runs} * RUN_SIZE;
    forEachRun(msg, [&](const FrameRun& run) {
        put32(header, run.firstTag);
        put32(header + 4, run.length);
        header[8] = static_cast<std::uint8_t>(run.kind);
        header += RUN_SIZE;
        values = putValues(values, msg->values + run.firstPosition, run.length, widthOf(run.kind));
    });
    *written = static_cast<std::uint32_t>(size);
    return ZIN_NO_ERROR;
}

zin_result zin_wire_decode(const uint8_t* frame, size_t length, zin_msg_tag** msg,
                           zin_wire_refusal* refusal) {
    return zin_wire_decode_with_token(frame, length, msg, nullptr, refusal);
}

zin_result zin_wire_decode_with_token(const uint8_t* frame, size_t length, zin_msg_tag** msg,
                                      zin_wire_token* token, zin_wire_refusal* refusal) {
    if (msg == nullptr || (frame == nullptr && length != 0)) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    if (length < ZIN_WIRE_HEADER_SIZE) {
        return refuse(refusal, length, "frame of %llu bytes, shorter than its %u-byte header",
                      static_cast<unsigned long long>(length), ZIN_WIRE_HEADER_SIZE);
    }
    if (std::memcmp(frame, MAGIC, sizeof MAGIC) != 0) {
        return refuse(refusal, 0, "no \"ZIN\" magic: not a bus frame");
    }
    if (frame[3] != ZIN_WIRE_VERSION_NO_TOKEN && frame[3] != ZIN_WIRE_VERSION) {
        return refuse(refusal, 3, "frame of version %u; this bus reads versions %u and %u",
                      unsigned{frame[3]}, ZIN_WIRE_VERSION_NO_TOKEN, ZIN_WIRE_VERSION);
    }
    const std::size_t runsStart =
        ZIN_WIRE_HEADER_SIZE + (frame[3] == ZIN_WIRE_VERSION ? ZIN_WIRE_TOKEN_SIZE : 0);
    if (length < runsStart) {
        return refuse(refusal, length, "frame of %llu bytes, shorter than its header and token",
                      static_cast<unsigned long long>(length));
    }
    const std::uint32_t runCount = get32(frame + 12);
    // Checked against the length before anything is read or made: each run takes 9 bytes of
    // header and at least one value byte.
    if (std::uint64_t{runCount} * (RUN_SIZE + 1) > length - runsStart) {
        return refuse(refusal, 12, "%u runs do not fit in a frame of %llu bytes", runCount,
                      static_cast<unsigned long long>(length));
    }
    std::uint64_t fields = 0;
    std::uint64_t valueBytes = 0;
    const std::uint8_t* header = frame + runsStart;
    for (std::uint32_t r = 0; r < runCount; ++r, header += RUN_SIZE) {
        const std::size_t at = static_cast<std::size_t>(header - frame);
        const std::uint32_t firstTag = get32(header);
        const std::uint32_t runLength = get32(header + 4);
        const std::uint32_t width = widthOf(header[8]);
        if (runLength == 0) {
            return refuse(refusal, at + 4, "run %u has no fields", r);
        }
        if (width == 0) {
            return refuse(refusal, at + 8, "run %u has the kind %u, which does not exist", r,
                          unsigned{header[8]});
        }
        if (std::uint64_t{firstTag} + runLength - 1 > 0xFFFFFFFFu) {
            return refuse(refusal, at, "run %u of %u fields from tag 0x%X passes tag 0xFFFFFFFF", r,
                          runLength, firstTag);
        }
        fields += runLength;
        valueBytes += std::uint64_t{runLength} * width;
    }
    const std::uint64_t expected = runsStart + std::uint64_t{runCount} * RUN_SIZE + valueBytes;
    if (expected != length) {
        // The first byte that disagrees: where the frame ends early, or the first one too many.
        return refuse(refusal, expected < length ? static_cast<std::size_t>(expected) : length,
                      "frame of %llu bytes, its runs describe %llu",
                      static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(expected));
    }

    zin_msg_tag* decoded = nullptr;
    zin_result result = zin_msg_create(&decoded, get32(frame + 4));
    if (result != ZIN_NO_ERROR) {
        return result;
    }
    zin_msg_set_result(decoded, get32(frame + 8));
    result = zin_msg_reserve(decoded, static_cast<std::uint32_t>(fields));
    header = frame + runsStart;
    const std::uint8_t* values = header + std::size_t{runCount} * RUN_SIZE;
    for (std::uint32_t r = 0; r < runCount && result == ZIN_NO_ERROR; ++r, header += RUN_SIZE) {
        const auto kind = static_cast<zin_field_kind>(header[8]);
        const RunHeader run{get32(header), get32(header + 4), kind, widthOf(kind)};
        result = addRun(decoded, run, values);
        if (result == ZIN_E_DUPLICATE_TAG) {
            zin_msg_release(decoded);
            return refuse(refusal, static_cast<std::size_t>(header - frame),
                          "run %u repeats a field of its kind under a tag from 0x%X", r,
                          run.firstTag);
        }
        values += std::size_t{run.length} * run.width;
    }
    if (result != ZIN_NO_ERROR) {
        zin_msg_release(decoded);
        return result;
    }
    if (token != nullptr) {
        *token = zin_wire_token{};
        if (runsStart > ZIN_WIRE_HEADER_SIZE) {
            std::memcpy(token->bytes, frame + ZIN_WIRE_HEADER_SIZE, ZIN_WIRE_TOKEN_SIZE);
        }
    }
    *msg = decoded;
    return ZIN_NO_ERROR;
}

}  // extern "C"
