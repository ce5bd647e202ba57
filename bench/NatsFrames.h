// The bytes of the NATS benchmarks: the item, the request and its reply as frames of the bus's
// wire format (zin/zin_wire.h), made once, and the marks that show two processes sent the same.
#ifndef EI_BENCH_NATS_FRAMES_H
#define EI_BENCH_NATS_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zin/zin_bus.h"

namespace ei::bench {

/** A frame's length and FNV-1a hash: equal marks, equal bytes (for a benchmark's purpose). */
struct FrameMark {
    std::uint32_t bytes = 0;
    std::uint64_t hash = 0;

    bool operator==(const FrameMark& other) const {
        return bytes == other.bytes && hash == other.hash;
    }
    bool operator!=(const FrameMark& other) const { return !(*this == other); }
    /** "N bytes, hash H", for a message that says two frames differ. */
    std::string text() const;
};

/** The frame of @p msg (which stays the caller's); empty when it has none. */
std::vector<std::uint8_t> frameOf(const zin_msg_tag* msg);
FrameMark markOf(const std::uint8_t* data, std::size_t length);
FrameMark markOf(const std::vector<std::uint8_t>& frame);

/**
 * The frame of the item that module 300 publishes: ids engine/boiler/pump, the item
 * "temperature", values 1 ... @p valueCount (what ControlModule::publishItem sends for it).
 */
std::vector<std::uint8_t> itemFrame(std::size_t valueCount);
/** The frame of setInformationItem of that item with values 1 ... 8, as EIClient sends it. */
std::vector<std::uint8_t> requestFrame();
/** The frame of the module's reply to it: the request's command, result 0, no fields. */
std::vector<std::uint8_t> replyFrame();

/**
 * Adds every value of a frame to @p sum, each read at its width from its run: what a raw
 * subscriber must do at least to use an item. False, and @p sum as it was, for bytes that are
 * not a whole frame (a short header, runs that pass its end): they come from the network.
 */
bool sumFrameValues(const std::uint8_t* frame, std::size_t length, std::int64_t& sum);

}  // namespace ei::bench

#endif
