// How a host asks its module process for work, in batches that it then waits for: the pacer's
// messages over our bus, and over raw NATS.
#ifndef EI_BENCH_PACING_H
#define EI_BENCH_PACING_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ei::bench {

/** Items a host asks for at a time, and waits for before it asks again. */
constexpr std::uint32_t BATCH = 2000;

/**
 * How long a module or host process waits for its parent's next word before it ends by itself:
 * its parent stops it long before, unless the parent is gone.
 */
constexpr std::chrono::minutes IDLE_BOUND{10};

/** What a host asks its module process to do. */
enum class PaceOp : std::uint32_t {
    PUBLISH = 1,          ///< publish COUNT items of VALUES values, on the module's own thread
    FORGET_REQUESTS = 2,  ///< let the simulated module forget the requests it recorded
    PROBE_START = 3,      ///< note the frames of the next item and reply that the module sends
    PROBE_END = 4         ///< stop noting; the reply carries what was noted
};

/** @name The pacer over our bus: a server beside the module and the client that asks it.
 * @{ */
constexpr std::uint16_t PACER_SERVER_ID = 900;
constexpr std::uint16_t PACER_CLIENT_ID = 950;
constexpr std::uint32_t PACE_COMMAND = 0x7E0000B1u;
constexpr std::uint32_t PACE_TAG_OP = 1;      ///< udword: a PaceOp
constexpr std::uint32_t PACE_TAG_COUNT = 2;   ///< udword: items to publish
constexpr std::uint32_t PACE_TAG_VALUES = 3;  ///< udword: values per item
/** PROBE_END's reply: per frame (item, reply) its length and its hash's low and high words. */
constexpr std::uint32_t PACE_TAG_ITEM_MARK = 10;
constexpr std::uint32_t PACE_TAG_REPLY_MARK = 20;
/** @} */

/** A pacing message over raw NATS: op, count and values, four bytes each, little-endian. */
struct RawPace {
    static constexpr std::size_t BYTES = 12;
    PaceOp op = PaceOp::PUBLISH;
    std::uint32_t count = 0;
    std::uint32_t values = 0;

    std::array<std::uint8_t, BYTES> encode() const;
    /** False for bytes that are no pacing message. */
    static bool decode(const std::uint8_t* data, std::size_t length, RawPace& pace);
};

}  // namespace ei::bench

#endif
