// Fuzzes the wire format's decoder: one input is one frame as it would come from the network.
// A frame is refused with a reason inside the frame, or it is one message whose own frame reads
// back as the same message and is written again byte for byte (the encoder's form is canonical).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::vector<std::uint8_t> encode(const zin_msg_tag* msg) {
    std::vector<std::uint8_t> frame(zin_wire_size(msg));
    std::uint32_t written = 0;
    require(!frame.empty());
    require(zin_wire_encode(msg, frame.data(), static_cast<std::uint32_t>(frame.size()),
                            &written) == ZIN_NO_ERROR);
    require(written == frame.size());
    return frame;
}

bool sameMessage(const zin_msg_tag* a, const zin_msg_tag* b) {
    std::uint32_t commandA = 0;
    std::uint32_t commandB = 0;
    zin_msg_get_command(a, &commandA);
    zin_msg_get_command(b, &commandB);
    if (commandA != commandB || zin_msg_get_result(a) != zin_msg_get_result(b) ||
        zin_msg_field_count(a) != zin_msg_field_count(b)) {
        return false;
    }
    for (std::uint32_t i = 0; i < zin_msg_field_count(a); ++i) {
        zin_field fieldA{};
        zin_field fieldB{};
        zin_msg_field_at(a, i, &fieldA);
        zin_msg_field_at(b, i, &fieldB);
        if (fieldA.tag != fieldB.tag || fieldA.kind != fieldB.kind || fieldA.bits != fieldB.bits) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zin_msg_tag* msg = nullptr;
    zin_wire_refusal refusal{};
    const zin_result result = zin_wire_decode(data, size, &msg, &refusal);
    if (result == ZIN_E_BAD_FRAME) {
        require(msg == nullptr);
        require(refusal.offset <= size);
        require(std::memchr(refusal.reason, '\0', sizeof refusal.reason) != nullptr);
        require(refusal.reason[0] != '\0');
        return 0;
    }
    if (result != ZIN_NO_ERROR) {
        require(msg == nullptr);  // out of memory: nothing half made
        return 0;
    }
    const std::vector<std::uint8_t> frame = encode(msg);
    zin_msg_tag* again = nullptr;
    require(zin_wire_decode(frame.data(), frame.size(), &again, nullptr) == ZIN_NO_ERROR);
    require(sameMessage(msg, again));
    require(encode(again) == frame);
    zin_msg_release(again);
    zin_msg_release(msg);
    return 0;
}
