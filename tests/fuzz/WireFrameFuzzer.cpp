// Fuzzes the wire format's decoder: one input is one frame as it would come from the network.
// A frame is refused with a reason inside the frame, or it is one message whose own frame reads
// back as the same message, with the same token, and is written again byte for byte (the
// encoder's form is canonical).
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

bool noToken(const zin_wire_token& token) {
    for (const std::uint8_t byte : token.bytes) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> encode(const zin_msg_tag* msg, const zin_wire_token& token) {
    std::vector<std::uint8_t> frame(zin_wire_size(msg) +
                                    (noToken(token) ? 0 : ZIN_WIRE_TOKEN_SIZE));
    std::uint32_t written = 0;
    require(zin_wire_size(msg) != 0);
    require(zin_wire_encode_with_token(msg, &token, frame.data(),
                                       static_cast<std::uint32_t>(frame.size()),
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
    zin_wire_token token{};
    const zin_result result = zin_wire_decode_with_token(data, size, &msg, &token, &refusal);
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
    const std::vector<std::uint8_t> frame = encode(msg, token);
    zin_msg_tag* again = nullptr;
    zin_wire_token tokenAgain{};
    require(zin_wire_decode_with_token(frame.data(), frame.size(), &again, &tokenAgain, nullptr) ==
            ZIN_NO_ERROR);
    require(sameMessage(msg, again));
    require(std::memcmp(token.bytes, tokenAgain.bytes, ZIN_WIRE_TOKEN_SIZE) == 0);
    require(encode(again, tokenAgain) == frame);
    zin_msg_release(again);
    zin_msg_release(msg);
    return 0;
}
