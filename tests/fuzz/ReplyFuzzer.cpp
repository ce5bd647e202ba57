// Fuzzes the client's reply callback: one input is one reply, or none, that the bus hands over.
#include <cstddef>
#include <cstdint>

#include "FuzzHost.h"
#include "FuzzMessageBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ei::fuzz::FuzzMessage input = ei::fuzz::decode(data, size);
    ei::fuzz::OwnedMessage msg = ei::fuzz::build(input);
    ei::fuzz::FuzzHost::instance().deliverReply(input, msg.get());
    return 0;
}
