/**
 * @file
 * @brief Messages to frames and back (the layout is in zin/zin_wire.h).
 *
 * Written on the message functions alone: a frame is made from the field listing and read back
 * through the same adds that any message is built with, so a decoded message keeps every rule a
 * built one keeps (no duplicate field, lookup in constant time).
 */
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace {

constexpr std::uint8_t MAGIC[3] = {'Z', 'I', 'N'};
constexpr std::uint32_t RUN_SIZE = 9;

std::uint32_t widthOf(zin_field_kind kind) {
    switch (kind) {
        case ZIN_KIND_UBYTE:
            return 1;
        case ZIN_KIND_UWORD:
            return 2;
        case ZIN_KIND_UDWORD:
        case ZIN_KIND_DWORD:
            return 4;
    }
    return 0;  // not a kind
}

void put32(std::uint8_t* out, std::uint32_t value) {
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

/** Walks a message's fields as runs: consecutive fields of one kind under consecutive tags. */
template <typename Visit>
void forEachRun(const zin_msg_tag* msg, Visit&& visit) {
    const std::uint32_t count = zin_msg_field_count(msg);
    std::uint32_t start = 0;
    zin_field first{};
    zin_field previous{};
    for (std::uint32_t i = 0; i < count; ++i) {
        zin_field field{};
        zin_msg_field_at(msg, i, &field);
        if (i == 0) {
            first = field;
        } else if (field.kind != previous.kind || field.tag != previous.tag + 1 ||
                   previous.tag == 0xFFFFFFFFu) {
            visit(first, start, i - start);
            first = field;
            start = i;
        }
        previous = field;
    }
    if (count != 0) {
        visit(first, start, count - start);
    }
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
    std::uint64_t size = ZIN_WIRE_HEADER_SIZE;
    forEachRun(msg, [&](const zin_field& first, std::uint32_t, std::uint32_t length) {
        size += RUN_SIZE + std::uint64_t{length} * widthOf(first.kind);
    });
    return size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

zin_result zin_wire_encode(const zin_msg_tag* msg, uint8_t* out, uint32_t capacity,
                           uint32_t* written) {
    const std::uint32_t size = zin_wire_size(msg);
    if (size == 0 || out == nullptr || written == nullptr || capacity < size) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    std::memcpy(out, MAGIC, sizeof MAGIC);
    out[3] = ZIN_WIRE_VERSION;
    put32(out + 4, command);
    put32(out + 8, zin_msg_get_result(msg));
    std::uint32_t runs = 0;
    forEachRun(msg, [&](const zin_field&, std::uint32_t, std::uint32_t) { ++runs; });
    put32(out + 12, runs);
    std::uint8_t* header = out + ZIN_WIRE_HEADER_SIZE;
    std::uint8_t* values = header + std::size_t{runs} * RUN_SIZE;
    forEachRun(msg, [&](const zin_field& first, std::uint32_t start, std::uint32_t length) {
        put32(header, first.tag);
        put32(header + 4, length);
        header[8] = static_cast<std::uint8_t>(first.kind);
        header += RUN_SIZE;
        const std::uint32_t width = widthOf(first.kind);
        for (std::uint32_t i = 0; i < length; ++i) {
            zin_field field{};
            zin_msg_field_at(msg, start + i, &field);
            for (std::uint32_t b = 0; b < width; ++b) {
                *values++ = static_cast<std::uint8_t>(field.bits >> (8 * b));
            }
        }
    });
    *written = size;
    return ZIN_NO_ERROR;
}

zin_result zin_wire_decode(const uint8_t* frame, size_t length, zin_msg_tag** msg,
                           zin_wire_refusal* refusal) {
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
    if (frame[3] != ZIN_WIRE_VERSION) {
        return refuse(refusal, 3, "frame of version %u; this bus reads version %u",
                      unsigned{frame[3]}, ZIN_WIRE_VERSION);
    }
    const std::uint32_t runCount = get32(frame + 12);
    // Checked against the length before anything is read or made: each run takes 9 bytes of
    // header and at least one value byte.
    if (std::uint64_t{runCount} * (RUN_SIZE + 1) > length - ZIN_WIRE_HEADER_SIZE) {
        return refuse(refusal, 12, "%u runs do not fit in a frame of %llu bytes", runCount,
                      static_cast<unsigned long long>(length));
    }
    std::uint64_t fields = 0;
    std::uint64_t valueBytes = 0;
    const std::uint8_t* header = frame + ZIN_WIRE_HEADER_SIZE;
    for (std::uint32_t r = 0; r < runCount; ++r, header += RUN_SIZE) {
        const std::size_t at = static_cast<std::size_t>(header - frame);
        const std::uint32_t firstTag = get32(header);
        const std::uint32_t runLength = get32(header + 4);
        const std::uint32_t width = widthOf(static_cast<zin_field_kind>(header[8]));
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
    const std::uint64_t expected =
        ZIN_WIRE_HEADER_SIZE + std::uint64_t{runCount} * RUN_SIZE + valueBytes;
    if (expected != length) {
        // The smaller of the two is at most length, a size_t: no bits lost on 32-bit targets.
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
    header = frame + ZIN_WIRE_HEADER_SIZE;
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
    *msg = decoded;
    return ZIN_NO_ERROR;
}

}  // extern "C"
