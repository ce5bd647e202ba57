// The lock-free part of a client's inbox alone: order, its bound, and positions that come round.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "DeliveryRing.h"

namespace {

using zin::detail::Delivery;
using zin::detail::DeliveryRing;

/** A delivery whose message pointer is only a number: the ring never reads a message. */
Delivery numbered(std::size_t n) {
    return Delivery{reinterpret_cast<zin_msg_tag*>((n + 1) * alignof(std::max_align_t)),
                    n % 2 == 0};
}

/** Fills the ring up to its bound, checks that it refuses one more, then empties it in order. */
void fillAndEmpty(DeliveryRing& ring, std::size_t from) {
    for (std::size_t i = 0; i < DeliveryRing::CAPACITY; ++i) {
        ASSERT_TRUE(ring.push(numbered(from + i))) << "push " << i;
    }
    EXPECT_FALSE(ring.push(numbered(0))) << "a full ring takes nothing more";
    for (std::size_t i = 0; i < DeliveryRing::CAPACITY; ++i) {
        Delivery out{nullptr, false};
        ASSERT_TRUE(ring.pop(out)) << "pop " << i;
        EXPECT_EQ(out.msg, numbered(from + i).msg) << "pop " << i;
        EXPECT_EQ(out.isReply, numbered(from + i).isReply) << "pop " << i;
    }
    EXPECT_TRUE(ring.empty());
}

TEST(DeliveryRingTest, GivesBackWhatItTookInOrderUpToItsBoundLapAfterLap) {
    DeliveryRing ring;
    Delivery out{nullptr, false};
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.pop(out));
    fillAndEmpty(ring, 0);
    fillAndEmpty(ring, 10000);  // the second lap over the same cells
}

TEST(DeliveryRingTest, KeepsItsBoundAndOrderWhereThePositionsComeRound) {
    // A 32-bit size_t comes round after 2^32 deliveries: a few minutes of a flood.
    DeliveryRing ring(std::numeric_limits<std::size_t>::max() - DeliveryRing::CAPACITY / 2);
    fillAndEmpty(ring, 0);
    fillAndEmpty(ring, 5000);
}

}  // namespace
