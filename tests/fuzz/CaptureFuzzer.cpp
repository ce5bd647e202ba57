// Fuzzes the capture reader: one input is one capture file as `ei-bus replay` would open it. The
// reader stops with a reason that names the message and byte, or it hands out messages whose own
// records are exactly the bytes read (the writer's form is canonical), each frame then read as
// `replay --list` reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CaptureReader.h"
#include "zin/zin_wire.h"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    ei::capture::CaptureReader reader(in);
    if (!reader.readHeader()) {
        require(reader.problem().rfind("byte ", 0) == 0);
        return 0;
    }
    std::size_t offset = ei::capture::CAPTURE_HEADER_SIZE;
    ei::capture::CapturedMessage message;
    for (;;) {
        const auto next = reader.next(message);
        if (next == ei::capture::CaptureReader::Next::END) {
            require(offset == size);
            return 0;
        }
        if (next == ei::capture::CaptureReader::Next::DAMAGED) {
            require(reader.problem().rfind(
                        "message " + std::to_string(reader.messages() + 1) + " at byte ", 0) == 0);
            return 0;
        }
        const auto record = ei::capture::recordBytes(message);
        require(offset + record.size() <= size);
        require(bytes.compare(offset, record.size(), std::string(record.begin(), record.end())) ==
                0);
        offset += record.size();
        zin_msg_tag* msg = nullptr;
        if (zin_wire_decode(message.frame.data(), message.frame.size(), &msg, nullptr) ==
            ZIN_NO_ERROR) {
            zin_msg_release(msg);
        }
    }
}
