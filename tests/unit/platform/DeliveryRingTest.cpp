// The lock-free part of a client's inbox alone: order, its bound, positions that come round, and
// the states in which it refuses pushes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "DeliveryRing.h"

namespace {

using zin::detail::Delivery;
using zin::detail::DeliveryRing;
using Push = DeliveryRing::Push;

/** A delivery whose message pointer is only a number: the ring never reads a message. */
Delivery numbered(std::size_t n) {
    return Delivery{reinterpret_cast<zin_msg_tag*>((n + 1) * alignof(std::max_align_t)),
                    n % 2 == 0};
}

/** Fills the ring up to its bound, checks that it refuses one more, then empties it in order. */
void fillAndEmpty(DeliveryRing& ring, std::size_t from) {
    for (std::size_t i = 0; i < DeliveryRing::CAPACITY; ++i) {
        ASSERT_EQ(ring.push(numbered(from + i)), Push::QUEUED) << "push " << i;
    }
    EXPECT_FALSE(ring.idle());
    EXPECT_EQ(ring.push(numbered(0)), Push::FULL) << "a full ring takes nothing more";
    for (std::size_t i = 0; i < DeliveryRing::CAPACITY; ++i) {
        const Delivery* const next = ring.peek();
        ASSERT_NE(next, nullptr) << "peek " << i;
        EXPECT_EQ(next->msg, numbered(from + i).msg) << "peek " << i;
        Delivery out{nullptr, false};
        ASSERT_TRUE(ring.pop(out)) << "pop " << i;
        EXPECT_EQ(out.msg, numbered(from + i).msg) << "pop " << i;
        EXPECT_EQ(out.isReply, numbered(from + i).isReply) << "pop " << i;
    }
    EXPECT_TRUE(ring.idle());
    EXPECT_FALSE(ring.ready());
    EXPECT_EQ(ring.peek(), nullptr);
}

TEST(DeliveryRingTest, GivesBackWhatItTookInOrderUpToItsBoundLapAfterLap) {
    DeliveryRing ring;
    Delivery out{nullptr, false};
    EXPECT_TRUE(ring.idle());
    EXPECT_FALSE(ring.pop(out));
    fillAndEmpty(ring, 0);
    fillAndEmpty(ring, 10000);  // the second lap over the same cells
}

TEST(DeliveryRingTest, KeepsItsBoundAndOrderWhereThePositionsComeRound) {
    // A 32-bit size_t comes round after 2^32 deliveries: a few minutes of a flood.
    DeliveryRing ring(DeliveryRing::State::OPEN,
                      std::numeric_limits<std::size_t>::max() - DeliveryRing::CAPACITY / 2);
    fillAndEmpty(ring, 0);
    fillAndEmpty(ring, 5000);
}

TEST(DeliveryRingTest, RefusesPushesWhileClosedOrOverflowingAndKeepsWhatItHeld) {
    // Each state refuses the next push, keeps the consumer awake (a closed ring is being stopped,
    // an overflowing one has deliveries in the locked inbox) and, left, takes pushes again.
    struct Case {
        const char* name;
        void (*enter)(DeliveryRing&);
        void (*leave)(DeliveryRing&);
        bool overflowing;
    };
    const Case cases[] = {
        {"closed", [](DeliveryRing& r) { r.setOpen(false); },
         [](DeliveryRing& r) { r.setOpen(true); }, false},
        {"overflowing", [](DeliveryRing& r) { r.setOverflowing(true); },
         [](DeliveryRing& r) { r.setOverflowing(false); }, true},
        {"closed and overflowing",
         [](DeliveryRing& r) {
             r.setOverflowing(true);
             r.setOpen(false);
         },
         [](DeliveryRing& r) {
             r.setOpen(true);
             r.setOverflowing(false);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryRing ring(DeliveryRing::State::OPEN, 7);
        ASSERT_EQ(ring.push(numbered(1)), Push::QUEUED);
        c.enter(ring);
        EXPECT_EQ(ring.push(numbered(2)), Push::REFUSED);
        EXPECT_EQ(ring.overflowing(), c.overflowing);
        Delivery out{nullptr, false};
        ASSERT_TRUE(ring.pop(out)) << "what was queued before stays";
        EXPECT_EQ(out.msg, numbered(1).msg);
        EXPECT_FALSE(ring.idle()) << "the consumer must not sleep through the state";
        c.leave(ring);
        EXPECT_TRUE(ring.idle());
        EXPECT_FALSE(ring.overflowing());
        ASSERT_EQ(ring.push(numbered(3)), Push::QUEUED);
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out.msg, numbered(3).msg) << "the refused push left nothing behind";
    }
}

TEST(DeliveryRingTest, DrainHandsOverEveryClaimOfAClosedRingInOrder) {
    DeliveryRing ring(DeliveryRing::State::CLOSED);
    EXPECT_EQ(ring.push(numbered(0)), Push::REFUSED) << "a ring made closed takes nothing";
    ring.setOpen(true);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(ring.push(numbered(i)), Push::QUEUED);
    }
    Delivery out{nullptr, false};
    ASSERT_TRUE(ring.pop(out));  // the consumer took the first before the ring closed
    ring.setOpen(false);
    std::vector<zin_msg_tag*> drained;
    ring.drain([&](const Delivery& delivery) { drained.push_back(delivery.msg); });
    const std::vector<zin_msg_tag*> expected{numbered(1).msg, numbered(2).msg, numbered(3).msg,
                                             numbered(4).msg};
    EXPECT_EQ(drained, expected);
    ring.setOpen(true);
    EXPECT_TRUE(ring.idle());
}

}  // namespace
