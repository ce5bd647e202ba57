// A client's inbox as its delivery thread empties it: what publishers queued behind a full ring
// comes after every claim of the ring, even one whose publisher has not yet filled it; wakes held
// over a burst are made, at its end or at their bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientDelivery.h"
#include "zin/zin_msg.h"

namespace {

using zin::detail::Client;
using zin::detail::Delivery;
using zin::detail::DeliveryRing;

constexpr std::uint32_t TAG = 1;
constexpr auto BOUND = std::chrono::seconds(10);

/** The numbers of the messages that the client's callback heard, in order. */
class Heard {
public:
    static void record(zin_msg_tag* msg, void* user) {
        std::uint32_t number = 0;
        zin_msg_get_udword(msg, &number, TAG);
        auto* const heard = static_cast<Heard*>(user);
        {
            const std::lock_guard<std::mutex> lock(heard->mMutex);
            heard->mNumbers.push_back(number);
        }
        heard->mChanged.notify_all();
    }

    /** Waits at most @p bound until @p count numbers have come; all of them so far. */
    std::vector<std::uint32_t> waitFor(std::size_t count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, bound, [&] { return mNumbers.size() >= count; });
        return mNumbers;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::uint32_t> mNumbers;
};

Delivery numbered(std::uint32_t number) {
    zin_msg_tag* msg = nullptr;
    EXPECT_EQ(zin_msg_create(&msg, 7), ZIN_NO_ERROR);
    EXPECT_EQ(zin_msg_add_udword(msg, number, TAG), ZIN_NO_ERROR);
    return Delivery{msg, false};
}

TEST(AClientsDelivery, KeepsAPublishersOrderBehindAClaimNotYetFilled) {
    const auto client = std::make_shared<Client>();
    client->notifyCallback = &Heard::record;
    Heard heard;
    ASSERT_EQ(zin::detail::startDelivery(client, &heard), ZIN_NO_ERROR);

    // One publisher claims the first cell and is held before it fills it (here: the test waits);
    // another fills the rest of the ring and queues what follows into the locked inbox.
    DeliveryRing::Claim held;
    ASSERT_EQ(client->ring.claim(held), DeliveryRing::Push::QUEUED);
    constexpr std::uint32_t MORE = DeliveryRing::CAPACITY + 16;
    for (std::uint32_t number = 1; number <= MORE; ++number) {
        ASSERT_EQ(zin::detail::queueDelivery(*client, numbered(number)), ZIN_NO_ERROR);
    }
    // The inbox's deliveries came after every claim of the ring: nothing may pass the held one.
    EXPECT_TRUE(heard.waitFor(1, std::chrono::milliseconds(300)).empty())
        << "a delivery overtook a claimed cell";

    client->ring.fill(held, numbered(0));
    const std::vector<std::uint32_t> numbers = heard.waitFor(MORE + 1, BOUND);
    zin::detail::stopDelivery(*client, "the test");
    ASSERT_EQ(numbers.size(), MORE + 1);
    for (std::uint32_t i = 0; i <= MORE; ++i) {
        ASSERT_EQ(numbers[i], i) << "delivery " << i;
    }
}

/** Waits (bounded) until @p client's delivery thread sleeps, its inbox empty. */
bool asleep(const Client& client) {
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (!client.sleeping.load()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AThreadThatHoldsItsWakes, WakesASleepingClientWhenItReleasesThemOrOnceItsBoundIsQueued) {
    const auto client = std::make_shared<Client>();
    client->notifyCallback = &Heard::record;
    zin::detail::setInboxBound(*client, zin::detail::DEFAULT_INBOX_BOUND);  // into the ring
    Heard heard;
    ASSERT_EQ(zin::detail::startDelivery(client, &heard), ZIN_NO_ERROR);
    ASSERT_TRUE(asleep(*client));

    zin::detail::holdWakes();
    ASSERT_EQ(zin::detail::queueDelivery(*client, numbered(1)), ZIN_NO_ERROR);
    EXPECT_TRUE(heard.waitFor(1, std::chrono::milliseconds(200)).empty())
        << "the wake was not held";
    zin::detail::releaseWakes();
    EXPECT_EQ(heard.waitFor(1, BOUND).size(), 1u) << "the released wake was not made";

    // A burst longer than the bound is not held to its end: its first messages go meanwhile.
    ASSERT_TRUE(asleep(*client));
    zin::detail::holdWakes();
    for (std::uint32_t number = 2; number < 2 + zin::detail::HELD_DELIVERIES; ++number) {
        ASSERT_EQ(zin::detail::queueDelivery(*client, numbered(number)), ZIN_NO_ERROR);
    }
    const std::size_t heardInTheBurst =
        heard.waitFor(1 + zin::detail::HELD_DELIVERIES, BOUND).size();
    zin::detail::releaseWakes();
    zin::detail::stopDelivery(*client, "the test");
    EXPECT_EQ(heardInTheBurst, 1 + zin::detail::HELD_DELIVERIES);
}

}  // namespace
