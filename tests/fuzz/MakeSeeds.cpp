// Writes the fuzzers' seed corpus: one input per message layout of the protocol, spelt in the
// fuzz input form, so every decoding path is a short mutation away.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMessageBuilder.h"
#include "zin/zin_wire.h"
#if defined(EI_SEEDS_WITH_CAPTURE)
#include "CaptureFormat.h"
#include "CaptureWriter.h"
#endif

namespace {

using namespace ei::fuzz;

// Writes the three leading bytes in the order in which decode() reads them: flags, command
// selector, source selector.
ByteWriter header(std::uint8_t flags, CommandSelector command, SourceSelector source) {
    ByteWriter out;
    out.u8(flags).u8(command).u8(source);
    return out;
}

// The trailing 0 is the update kind. decode() reads it straight after the source because the flag
// is set, and turns 0 into EI_UPDATE_KIND_MARKER.
ByteWriter marker(CommandSelector command, SourceSelector source) {
    return header(UPDATE_KIND, command, source).u8(0);
}

/** An item with @p ids and @p values in the order a module sends them. */
ByteWriter item(std::uint8_t flags, SourceSelector source, const std::vector<std::uint16_t>& ids,
                const std::vector<std::uint32_t>& values) {
    ByteWriter out = header(flags, COMMAND_ALL_INFORMATION, source);
    out.field(ZIN_KIND_UDWORD, TAG_ITEM_ID, 5);
    // The count is a field of its own that a mutation can change without touching the list, which
    // gives messages whose count and entries disagree.
    out.field(ZIN_KIND_UWORD, TAG_ID_COUNT, static_cast<std::uint32_t>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The loop index travels as the 16-bit offset that tagOf() adds to the list's base tag, so
        // ids {2, 10} end up at base + 0 and base + 1.
        out.field(ZIN_KIND_UWORD, TAG_ID_AT, ids[i], static_cast<std::uint16_t>(i));
    }
    out.field(ZIN_KIND_UWORD, TAG_VALUE_COUNT, static_cast<std::uint32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are written as raw 32 bits under a signed kind: 0xFFFFFFFF is read back as -1.
        out.field(ZIN_KIND_DWORD, TAG_VALUE_AT, values[i], static_cast<std::uint16_t>(i));
    }
    return out;
}

// field() returns a reference to the temporary that header() made; returning by value copies it
// before the temporary ends.
ByteWriter state(std::uint8_t flags, std::uint8_t value) {
    return header(flags, COMMAND_ENGINE_STATE, SOURCE_LOR)
        .field(ZIN_KIND_UBYTE, TAG_ENGINE_STATE, value);
}

// A failed open leaves the stream in a failed state, so the one test at the end covers opening and
// writing. The directory must exist already, as a file stream does not create it.
bool write(const std::string& path, const ByteWriter& input) {
    std::ofstream out(path, std::ios::binary);
    const auto& bytes = input.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

/** The wire frame of the message that @p input builds; empty when it cannot be made. */
std::vector<std::uint8_t> frameOf(const ByteWriter& input) {
    const auto& bytes = input.bytes();
    // Goes through the same decode() and build() as a fuzzed input, so a frame holds just what the
    // message accepted; a field that it refused is missing here too.
    const OwnedMessage msg = build(decode(bytes.data(), bytes.size()));
    std::vector<std::uint8_t> frame(zin_wire_size(msg.get()));
    std::uint32_t written = 0;
    if (msg == nullptr || frame.empty() ||
        zin_wire_encode(msg.get(), frame.data(), static_cast<std::uint32_t>(frame.size()),
                        &written) != ZIN_NO_ERROR) {
        return {};
    }
    // Cuts the buffer to the length that the encoder reported, so no unused bytes trail the frame.
    frame.resize(written);
    return frame;
}

/** The frame of @p input, for the wire decoder's corpus. */
bool writeFrame(const std::string& path, const std::vector<std::uint8_t>& frame) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
    return !frame.empty() && static_cast<bool>(out);
}

#if defined(EI_SEEDS_WITH_CAPTURE)
/**
 * A capture of @p frames, each a record of its own kind in turn, for the capture reader: closed
 * (with its summary and index) and in zstd blocks as @p flags say, or cut short before its summary
 * when @p closed is false.
 */
bool writeCapture(const std::string& path, const std::vector<std::vector<std::uint8_t>>& frames,
                  std::uint16_t flags, bool closed) {
    using ei::capture::CapturedMessage;
    std::remove(path.c_str());
    std::string error;
    auto writer = ei::capture::CaptureWriter::create(
        path, {ei::capture::CAPTURE_VERSION, 1766545200000000000, flags}, error);
    if (writer == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CapturedMessage message;
        message.timeNs = time += 1000 * i;
        message.kind = static_cast<CapturedMessage::Kind>(1 + i % 3);
        message.server = 300;
        message.client = message.kind == CapturedMessage::Kind::NOTIFICATION ? 0 : 302;
        message.command = message.kind == CapturedMessage::Kind::NOTIFICATION ? 0x40000078u : 0;
        message.frame = frames[i];
        const auto record = ei::capture::recordBytes(message);
        if (!writer->append(record.data(), record.size(), error)) {
            return false;
        }
    }
    const auto records = static_cast<off_t>(writer->size());
    // Not closed: as after a crash, the file ends without its summary.
    return writer->close(error) && (closed || ::truncate(path.c_str(), records) == 0);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Every folder is required: with one left out, its fuzzer would start from nothing, and a
    // fuzzer that finds nothing from nothing looks the same as one that found nothing.
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s NOTIFICATION_DIR REPLY_DIR WIRE_DIR CAPTURE_DIR\n"
                     "(%d folders given; each fuzzer's seeds go to a folder of its own)\n",
                     argv[0], argc - 1);
        return 2;
    }
    const std::string notifications = argv[1];
    const std::string replies = argv[2];
    const std::string wire = argv[3];
    const std::vector<std::pair<std::string, ByteWriter>> seeds{
        {notifications + "/initial-marker", marker(COMMAND_ALL_INFORMATION, SOURCE_LOR)},
        {notifications + "/ready-marker", marker(COMMAND_READY, SOURCE_WEF)},
        {notifications + "/disconnect", marker(COMMAND_DISCONNECTED, SOURCE_SYSTEM)},
        {notifications + "/state", state(0, 3)},
        {notifications + "/hidden-state", state(THROWING_OBSERVER, 9)},
        {notifications + "/item-plain", item(0, SOURCE_LOR, {1, 10, 11}, {20, 0xFFFFFFFFu})},
        {notifications + "/item-translated", item(TRANSLATED_CLIENT, SOURCE_WEF, {2, 10}, {7})},
        {notifications + "/item-observers",
         item(TRANSLATED_CLIENT | THROWING_OBSERVER | DETACHING_OBSERVER, SOURCE_LOR, {10}, {1})},
        {notifications + "/item-unknown-server", item(TRANSLATED_CLIENT, SOURCE_RAW, {}, {})},
        {notifications + "/unknown-command", header(0, COMMAND_RAW, SOURCE_LOR).u32(0x1234)},
        {notifications + "/null-user", state(NULL_USER, 1)},
        {replies + "/reply", header(0, COMMAND_RAW, SOURCE_LOR).u32(100)},
        {replies + "/null-reply", header(NULL_MESSAGE, COMMAND_RAW, SOURCE_LOR).u32(104)},
        {replies + "/null-user", header(NULL_USER, COMMAND_RAW, SOURCE_LOR).u32(101)},
    };
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& [path, input] : seeds) {
        frames.push_back(frameOf(input));
        if (!write(path, input)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // The same messages as frames: each one a valid frame a mutation away from the faults.
        const std::string frame =
            wire + "/" + path.substr(path.rfind('/') + 1) + "-" +
            (path.compare(0, replies.size(), replies) == 0 ? "reply" : "notice");
        if (!writeFrame(frame, frames.back())) {
            std::fprintf(stderr, "cannot write %s\n", frame.c_str());
            return 1;
        }
    }
#if defined(EI_SEEDS_WITH_CAPTURE)
    // Captures of every frame (closed, cut before its summary, compressed) and one of a single
    // message: a mutation of the last reaches the end of a capture quickly.
    const std::string captures = argv[4];
    const std::uint16_t zstd = ei::capture::CAPTURE_FLAG_ZSTD;
    if (!writeCapture(captures + "/all-frames", frames, 0, true) ||
        !writeCapture(captures + "/all-frames-cut", frames, 0, false) ||
        !writeCapture(captures + "/one-message", {frames.front()}, 0, true) ||
        !writeCapture(captures + "/all-frames-zstd", frames, zstd, true)) {
        std::fprintf(stderr, "cannot write the captures in %s\n", captures.c_str());
        return 1;
    }
    std::printf("%zu seeds, %zu frames and 4 captures written\n", seeds.size(), frames.size());
#else
    std::fprintf(stderr, "this build has no capture library: no capture seeds for %s\n", argv[4]);
    return 1;
#endif
    return 0;
}
