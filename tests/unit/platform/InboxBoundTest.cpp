// A client's inbox is bounded: a client that falls behind its bound is cut off and hears the
// system server's disconnect, and nothing after it; a client that keeps up loses nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "BusTestKit.h"
#include "ei_test/TestNames.h"
#include "ei_test/TraceCapture.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

constexpr std::uint16_t SERVER_ID = 310;
constexpr std::uint16_t INSTANCE = 1;
constexpr std::uint16_t SLOW_ID = 411;
constexpr std::uint16_t FAST_ID = 412;
constexpr std::uint32_t ITEM = 0x40000301u;
constexpr std::uint32_t FENCE = 0x40000302u;
constexpr std::uint32_t DISCONNECTED = 0x6000000Eu;
constexpr std::uint16_t SYSTEM_SERVER = 50;
/** The fences' values, beyond every item's. */
constexpr std::uint32_t FIRST_FENCE = 1000001;
constexpr std::uint32_t SECOND_FENCE = 1000002;
constexpr std::uint32_t THIRD_FENCE = 1000003;

/** The least bound there is: the tests' floods pass it soon. */
constexpr std::uint32_t BOUND_MESSAGES = 4096;
constexpr std::uint64_t BOUND_BYTES = std::uint64_t{4} << 20;

zin_result answerNothing(void*, const zin_msg_tag*, zin_msg_tag*) {
    return ZIN_REPLY_NONE;
}

/** An item of @p value, with @p extra values more (a large item, for the bound in bytes). */
Message item(std::uint32_t value, std::uint32_t extra) {
    Message msg = valueMessage(ITEM, value);
    if (extra != 0) {
        const std::vector<std::int32_t> values(extra, 7);
        EXPECT_EQ(zin_msg_add_dword_list(msg.get(), values.data(), extra, 0x00010000u),
                  ZIN_NO_ERROR);
    }
    return msg;
}

class AnInbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zin_set_inbox_bound(BOUND_MESSAGES, BOUND_BYTES), ZIN_NO_ERROR);
        ASSERT_EQ(zin_register_server(&server, SERVER_ID, INSTANCE, &answerNothing, nullptr),
                  ZIN_NO_ERROR);
    }

    void TearDown() override {
        zin_bus_shutdown();
        zin_set_inbox_bound(65536, std::uint64_t{64} << 20);
    }

    /** Registers, subscribes (to the items, the fence and the disconnect) and starts a client. */
    static zin_handle start(std::uint16_t clientId, Receiver& receiver) {
        zin_handle handle = 0;
        EXPECT_EQ(zin_register_client(&handle, clientId, nullptr, &Receiver::notify), ZIN_NO_ERROR);
        EXPECT_EQ(zin_subscribe(handle, ITEM, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
        EXPECT_EQ(zin_subscribe(handle, FENCE, SERVER_ID, INSTANCE), ZIN_NO_ERROR);
        EXPECT_EQ(zin_subscribe(handle, DISCONNECTED, SYSTEM_SERVER, 0), ZIN_NO_ERROR);
        EXPECT_EQ(zin_run_client(handle, &receiver, 0), ZIN_NO_ERROR);
        return handle;
    }

    void publish(std::uint32_t value, std::uint32_t extra = 0) const {
        EXPECT_EQ(zin_publish(server, item(value, extra).release()), ZIN_NO_ERROR);
    }

    void publishFence(std::uint32_t value) const {
        EXPECT_EQ(zin_publish(server, valueMessage(FENCE, value).release()), ZIN_NO_ERROR);
    }

    static std::size_t disconnectsIn(const Receiver& receiver) {
        std::size_t count = 0;
        for (const Seen& seen : receiver.seen.get()) {
            count += seen.command == DISCONNECTED ? 1 : 0;
        }
        return count;
    }

    zin_server_handle server = 0;
    // Members outlive TearDown's shut-down, so no callback finds them gone.
    Receiver slow;
    Receiver fast;
    Event release;
};

struct Flood {
    const char* name;
    std::uint32_t items;
    std::uint32_t extraValues;  // per item: 0 floods the bound in messages, more the one in bytes
    std::uint32_t pace;         // items between waits for the client that keeps up
};

void PrintTo(const Flood& c, std::ostream* out) {
    *out << c.name;
}

class AFloodedInbox : public AnInbox, public ::testing::WithParamInterface<Flood> {};

TEST_P(AFloodedInbox, CutsOffItsSlowClientWhichHearsADisconnectAndNothingAfter) {
    const Flood& c = GetParam();
    const TraceCapture trace(1);
    // The slow client's first callback waits until the flood is over: everything else waits.
    slow.onMessage = [this](zin_msg_tag*, bool) { EXPECT_TRUE(release.wait()); };
    const zin_handle slowClient = start(SLOW_ID, slow);
    start(FAST_ID, fast);  // keeps up beside it, and tells when the flood has passed
    for (std::uint32_t i = 1; i <= c.items; ++i) {
        publish(i, c.extraValues);
        if (i % c.pace == 0) {
            // Paced only for the client that keeps up, which must lose nothing here.
            ASSERT_TRUE(fast.waitForValue(i)) << "the fast client fell behind at " << i;
        }
    }
    publishFence(FIRST_FENCE);
    ASSERT_TRUE(fast.waitForValue(FIRST_FENCE));
    release.raise();
    ASSERT_TRUE(slow.seen.waitUntil([](const std::vector<Seen>& all) {
        return !all.empty() && all.back().command == DISCONNECTED;
    })) << "the slow client heard no disconnect";

    // Nothing after the disconnect: not the rest of the flood, not what comes later.
    publishFence(SECOND_FENCE);
    ASSERT_TRUE(fast.waitForValue(SECOND_FENCE));
    const std::vector<Seen> heard = slow.seen.get();
    EXPECT_LT(heard.size(), 3u) << "the first item, then only the disconnect";
    EXPECT_EQ(disconnectsIn(slow), 1u);
    const Seen marker = heard.back();
    EXPECT_EQ(marker.serverId, SYSTEM_SERVER);
    EXPECT_EQ(marker.serverInstance, 0u);
    // Stopped and started again, it is still cut off: only a new client hears again.
    ASSERT_EQ(zin_stop_client(slowClient), ZIN_NO_ERROR);
    ASSERT_EQ(zin_run_client(slowClient, &slow, 0), ZIN_NO_ERROR);
    publishFence(THIRD_FENCE);
    ASSERT_TRUE(fast.waitForValue(THIRD_FENCE));
    EXPECT_EQ(slow.count(), heard.size());

    // The client that kept up heard every item and both fences, in order, and no disconnect.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 1; i <= c.items; ++i) {
        expected.push_back(i);
    }
    expected.push_back(FIRST_FENCE);
    expected.push_back(SECOND_FENCE);
    expected.push_back(THIRD_FENCE);
    EXPECT_EQ(disconnectsIn(fast), 0u);
    EXPECT_EQ(fast.count(), expected.size());
    EXPECT_EQ(fast.values(), expected);

    // One line, before the disconnect was heard, naming the client, the bound and the loss.
    std::vector<std::string> cuts;
    for (const std::string& line : trace.messages()) {
        if (line.find("inbox's bound") != std::string::npos) {
            cuts.push_back(line);
        }
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_THAT(cuts[0], ::testing::StartsWith("client 411 fell behind its inbox's bound of 4096 "
                                               "messages and 4194304 bytes: up to "));
    EXPECT_THAT(cuts[0], ::testing::HasSubstr("it hears a disconnect and nothing after it"));
}

INSTANTIATE_TEST_SUITE_P(ByBound, AFloodedInbox,
                         ::testing::Values(Flood{"messages", 6000, 0, 512},
                                           Flood{"bytes", 100, 20000, 4}),
                         ei::test::NameMember());

TEST_F(AnInbox, LosesNothingOfBurstsLongerThanItsRingWhenItsClientKeepsUp) {
    // Each burst outruns the client (the ring takes 2048) and is then caught up with: over the
    // bound in all, never at once.
    constexpr std::uint32_t BURST = 3000;
    constexpr std::uint32_t BURSTS = 6;
    start(FAST_ID, fast);
    std::atomic<bool> slowStart{true};
    fast.onMessage = [&](zin_msg_tag*, bool) {
        if (slowStart.exchange(false)) {
            EXPECT_TRUE(release.wait());  // the first burst piles up behind the first item
        }
    };
    std::uint32_t next = 1;
    for (std::uint32_t burst = 0; burst < BURSTS; ++burst) {
        for (std::uint32_t i = 0; i < BURST; ++i) {
            publish(next++);
        }
        release.raise();
        ASSERT_TRUE(fast.waitForValue(next - 1)) << "burst " << burst;
    }
    const std::vector<std::uint32_t> values = fast.values();
    ASSERT_EQ(values.size(), BURST * BURSTS);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], i + 1);
    }
    EXPECT_EQ(disconnectsIn(fast), 0u);
}

TEST_F(AnInbox, RefusesABoundBelowItsLeastOrAboveItsMost) {
    EXPECT_EQ(zin_set_inbox_bound(BOUND_MESSAGES - 1, BOUND_BYTES), ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(zin_set_inbox_bound(BOUND_MESSAGES, BOUND_BYTES - 1), ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(zin_set_inbox_bound((1u << 24) + 1, BOUND_BYTES), ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(zin_set_inbox_bound(BOUND_MESSAGES, (std::uint64_t{1} << 40) + 1),
              ZIN_E_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ei::test
