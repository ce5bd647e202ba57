// Events on the real bus: order, exactly-once delivery, re-entrance from callbacks and threads,
// and destruction while events flow.
#include <gmock/gmock.h>

#include <thread>

#include "ei_sim/BusDisconnect.h"
#include "ei_test/HostFixture.h"
#include "valk/lang/DbC.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using ::testing::ElementsAreArray;

using AHostOnTheBus = AHost;

/** The states 0 .. count-1 without 9, which no host hears. */
std::vector<std::string> expectedStates(int count) {
    std::vector<std::string> expected;
    for (int state = 0; state < count; ++state) {
        if (state != 9) {
            expected.push_back("state " + std::to_string(state % 256));
        }
    }
    return expected;
}

TEST_F(AHostOnTheBus, HearsEveryPublishedEventOnceAndInOrder) {
    Heard second;
    RecordingStateObserver another(second);
    const ClientGoesFirst leave(client);
    client->attachStateObserver(another);
    constexpr int count = 200;
    for (int state = 0; state < count; ++state) {
        lor->publishEngineState(static_cast<std::uint8_t>(state));
    }
    const std::vector<std::string> expected = expectedStates(count);
    ASSERT_TRUE(second.waitForCount(expected.size()));
    ASSERT_TRUE(heard.waitForCount(expected.size()));
    EXPECT_THAT(second.events(), ElementsAreArray(expected));
    EXPECT_THAT(heard.events(), ElementsAreArray(expected));
}

TEST_F(AHostOnTheBus, HearsTheInitialUpdateItemsWithTheirIdentifiersAndValues) {
    lor->publishInitialUpdate();
    ASSERT_TRUE(heard.waitForCount(2));
    EXPECT_THAT(heard.events(), ::testing::ElementsAre("item engine/boiler temperature 20 21",
                                                       "item engine/pump pressure 3"));
}

TEST_F(AHostOnTheBus, TellsEveryStateObserverOfADisconnectAndStillSendsRequests) {
    Heard second;
    RecordingStateObserver another(second);
    const ClientGoesFirst leave(client);
    client->attachStateObserver(another);
    ei::sim::publishBusDisconnect();
    ASSERT_TRUE(heard.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));
    EXPECT_EQ(heard.events().front(), "disconnected");
    EXPECT_EQ(second.events().front(), "disconnected");

    client->startConfiguration();
    EXPECT_TRUE(lor->waitForRequests(1, BOUND));
    EXPECT_TRUE(lor->configuring());
}

TEST_F(AHostOnTheBus, LetsObserversAttachAndDetachFromCallbacksAndThreadsWhileEventsFlow) {
    Heard toggled;
    RecordingStateObserver flickering(toggled);
    Heard fromCallback;
    RecordingStateObserver attachedInCallback(fromCallback);
    const ClientGoesFirst leave(client);
    std::atomic<bool> attachedOnce{false};
    states.onState = [&](unsigned char state) {
        // Attaching and detaching from a callback must not block on the client's monitor.
        if (state == 50 && !attachedOnce.exchange(true)) {
            client->attachStateObserver(attachedInCallback);
        }
        if (state == 150) {
            client->detachStateObserver(attachedInCallback);
        }
    };
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        while (!done.load()) {
            client->attachStateObserver(flickering);
            client->detachStateObserver(flickering);
        }
    });
    constexpr int count = 250;
    for (int state = 0; state < count; ++state) {
        lor->publishEngineState(static_cast<std::uint8_t>(state));
    }
    const std::vector<std::string> expected = expectedStates(count);
    const bool allHeard = heard.waitForCount(expected.size());
    done.store(true);
    toggler.join();
    ASSERT_TRUE(allHeard);
    EXPECT_THAT(heard.events(), ElementsAreArray(expected));

    // The one attached from a callback heard from the next event on until it was detached.
    const std::vector<std::string> late = fromCallback.events();
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.front(), "state 51");
    EXPECT_EQ(late.back(), "state 150");
    // The flickering one heard some events, each once and in order.
    std::vector<int> seen;
    for (const std::string& event : toggled.events()) {
        seen.push_back(std::stoi(event.substr(6)));
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST_F(AHostOnTheBus, CallsNoObserverOnceItsClientIsDestroyedWhileEventsFlow) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> calledAfterDestruction{false};
    states.onState = [&](unsigned char) {
        if (destroyed.load()) {
            calledAfterDestruction.store(true);
        }
    };
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        std::uint8_t state = 0;
        while (!done.load()) {
            lor->publishEngineState(state = static_cast<std::uint8_t>(state == 8 ? 10 : state + 1));
        }
    });
    ASSERT_TRUE(heard.waitForCount(20));
    client.reset();
    destroyed.store(true);
    const std::size_t heardAtDestruction = heard.size();
    // More events after the destruction, and then a client made anew hears them.
    Heard renewed;
    RecordingStateObserver fresh(renewed);
    client = std::make_unique<com_valk::si::ruv::EIClient>(0, 300);
    client->attachStateObserver(fresh);
    EXPECT_TRUE(renewed.waitForCount(20));
    done.store(true);
    publisher.join();
    client.reset();  // before `fresh`, which it calls, goes out of scope
    EXPECT_FALSE(calledAfterDestruction.load());
    EXPECT_EQ(heard.size(), heardAtDestruction);
}

using AHostOnTheBusDeathTest = AHost;

// The destructor's stop cannot wait for the callback that it runs in, and the client's next event
// would reach the freed client: the bus ends the process at once, saying why.
TEST_F(AHostOnTheBusDeathTest, EndsAtOnceWhenAnObserverDestroysItsOwnClient) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the bus's threads run in this process
    EXPECT_DEATH(
        {
            states.onState = [&](unsigned char) { client.reset(); };
            lor->publishEngineState(1);
            lor->publishEngineState(2);
            static_cast<void>(heard.waitForCount(2));
        },
        "FATAL \\[ZIN\\] .*: zin_stop_client of client 301 from its own callback");
}

// A host that destroys its client while another thread waits inside one of its requests would
// have that thread go on in freed memory: the destructor sees the request and ends the process.
TEST_F(AHostOnTheBusDeathTest, EndsAtOnceWhenTheClientIsDestroyedDuringAnotherThreadsRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            lor->planReplies({ei::sim::ReplyPlan{std::nullopt, std::chrono::seconds(5), true}});
            std::thread requester([&] { client->startConfiguration(); });
            static_cast<void>(lor->waitForRequests(1, std::chrono::seconds(10)));
            client.reset();  // the process ends here
            requester.join();
        },
        "FATAL \\[RUV\\] .*EIClient::~EIClient: LOR: destroyed while other threads were inside its "
        "requests \\(1 in flight\\)");
}

// One client per module and process: the second one's construction fails, and the bus's trace
// line, written by default, names the id in use.
TEST_F(AHostOnTheBusDeathTest, SaysWhichClientIdIsInUseWhenASecondClientJoinsForItsModule) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            valk::lang::DbC::setEnabled(true);
            const com_valk::si::ruv::EIClient second(0, 300);
        },
        "\\[ZIN\\] .*: client id 302 is in use");
}

}  // namespace
}  // namespace ei::test
