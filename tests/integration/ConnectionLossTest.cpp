// The loss of the process's server, and what follows: every subscriber of the system server's
// disconnect marker hears it within the documented bound, requests answer ZIN_E_CONNECTION_LOST,
// and once libnats is connected again the clients hear on, nothing twice.
#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <utility>

#include "ei/EICodes.h"
#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/TraceCapture.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;
using com_valk::si::ruv::ZIN_DISCONNECTED;
using com_valk::si::ruv::ZIN_SYSTEM_SERVER_ID;

/**
 * A closed socket is noticed at once; a server that no longer answers after the second ping
 * goes unanswered: pings every 1 s, 2 outstanding (NatsConnection.cpp). The slack is for a
 * loaded machine (sanitizers, 2 cores).
 */
constexpr auto CLOSED_BOUND = 1s;
constexpr auto SILENT_BOUND = 3s + 1s;

enum class Loss { KILLED, FROZEN };

/** Counts the disconnect markers that a raw bus client hears. */
class MarkerCounter {
public:
    MarkerCounter() {
        EXPECT_EQ(zin_register_client(&mHandle, 900, nullptr, &onMarker), ZIN_NO_ERROR);
        EXPECT_EQ(zin_subscribe(mHandle, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0), ZIN_NO_ERROR);
        EXPECT_EQ(zin_run_client(mHandle, &mHeard, 0), ZIN_NO_ERROR);
    }
    ~MarkerCounter() { zin_unregister_client(mHandle); }
    MarkerCounter(const MarkerCounter&) = delete;
    MarkerCounter& operator=(const MarkerCounter&) = delete;

    Heard& heard() { return mHeard; }

private:
    static void onMarker(zin_msg_tag* msg, void* user) {
        std::uint32_t command = 0;
        zin_msg_get_command(msg, &command);
        static_cast<Heard*>(user)->add(command == ZIN_DISCONNECTED ? "disconnected" : "other");
    }

    zin_handle mHandle = 0;
    Heard mHeard;
};

/** A thread that is joined however the test leaves: an assertion may return early. */
class JoinedThread {
public:
    template <typename Body>
    explicit JoinedThread(Body body) : mThread(std::move(body)) {}
    ~JoinedThread() { join(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    void join() {
        if (mThread.joinable()) {
            mThread.join();
        }
    }

private:
    std::thread mThread;
};

/** Waits until a trace line holds @p text, at most PROCESS_BOUND. */
bool waitForTrace(const TraceCapture& trace, const std::string& text) {
    const auto deadline = Clock::now() + PROCESS_BOUND;
    for (;;) {
        for (const std::string& message : trace.messages()) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);  // polls the condition
    }
}

std::size_t count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class TheProcessesServer : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override { ASSERT_TRUE(server->started()) << server->error(); }

    std::unique_ptr<NatsServer> server =
        std::make_unique<NatsServer>("server", std::vector<std::string>{});
};

TEST_P(TheProcessesServer, LostIsToldToEverySubscriberWithinTheBoundAndNothingComesTwice) {
    const std::string url = server->url();
    const std::string port = server->port();
    useBus({{"ZIN_BUS_URL", url}});
    const HostModel model;
    ei::sim::ControlModule lor(300, 0, model.model());
    ei::sim::ControlModule wef(400, 0, model.model());
    ASSERT_TRUE(lor.registered() && wef.registered());
    Follower ofLor(300);
    Follower ofWef(400);
    MarkerCounter raw;
    const TraceCapture trace(1);

    ASSERT_EQ(lor.publishInitialUpdate(), ZIN_NO_ERROR);
    ASSERT_TRUE(ofLor.heard.waitForCount(2));
    // A request on its way when the server goes: the module never answers it.
    wef.planReplies({ei::sim::ReplyPlan{std::nullopt, 0ms, false}});
    JoinedThread inFlight([&] { ofWef.client->startConfiguration(); });
    ASSERT_TRUE(wef.waitForRequests(1, PROCESS_BOUND));

    const Clock::time_point lost = Clock::now();
    if (GetParam() == Loss::KILLED) {
        server->kill();
    } else {
        server->freeze();
    }
    const auto disconnected = [](const std::vector<std::string>& events) {
        return !events.empty() && events.back() == "disconnected";
    };
    ASSERT_TRUE(ofLor.heard.waitUntil(disconnected));
    ASSERT_TRUE(ofWef.heard.waitUntil(disconnected));
    ASSERT_TRUE(raw.heard().waitUntil(disconnected));
    const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost);
    RecordProperty("disconnect_ms", static_cast<int>(told.count()));
    std::cout << "every subscriber was told within " << told.count() << " ms\n";
    const auto bound = GetParam() == Loss::KILLED ? CLOSED_BOUND : SILENT_BOUND;
    EXPECT_LE(told.count(), std::chrono::milliseconds(bound).count());
    inFlight.join();

    // While the connection is down a request fails at once, as the one in flight did.
    ofLor.client->setEngineState(6);
    EXPECT_EQ(count(trace.messages(), "WEF: ERROR startConfiguration request [e0f]"), 1u)
        << ::testing::PrintToString(trace.messages());
    EXPECT_EQ(count(trace.messages(), "ERROR setEngineState request [e0f]"), 1u)
        << ::testing::PrintToString(trace.messages());

    // A notification meanwhile waits in libnats for the connection.
    EXPECT_EQ(lor.publishEngineState(8), ZIN_NO_ERROR);

    if (GetParam() == Loss::KILLED) {
        server = std::make_unique<NatsServer>("server-again", std::vector<std::string>{"-p", port});
        ASSERT_TRUE(server->started()) << server->error();
    } else {
        server->thaw();
    }
    ASSERT_TRUE(waitForTrace(trace, "connected again"))
        << ::testing::PrintToString(trace.messages());
    ASSERT_EQ(lor.publishEngineState(7), ZIN_NO_ERROR);
    ASSERT_TRUE(ofLor.heard.waitForCount(5));
    EXPECT_THAT(ofLor.heard.events(),
                ElementsAre("item engine/boiler temperature 20 21", "item engine/pump pressure 3",
                            "disconnected", "state 8", "state 7"));
    EXPECT_THAT(ofWef.heard.events(), ElementsAre("disconnected"));
    EXPECT_THAT(raw.heard().events(), ElementsAre("disconnected"));
}

TEST(AFrozenServer, HoldsARequestOnlyForThePingBoundThatTheSettingSets) {
    NatsServer server("server", {});
    ASSERT_TRUE(server.started()) << server.error();
    useBus({{"ZIN_BUS_URL", server.url()}, {"ZIN_BUS_PING_MS", "200"}});
    const HostModel model;
    ei::sim::ControlModule lor(300, 0, model.model());
    ASSERT_TRUE(lor.registered());
    Follower host(300);
    const TraceCapture trace(1);

    server.freeze();
    // The signal stops the server soon, not at once: a request may still be answered before.
    std::chrono::milliseconds waited{0};
    for (int tries = 0; tries < 5 && count(trace.messages(), "request [e0f]") == 0; ++tries) {
        const Clock::time_point asked = Clock::now();
        host.client->setEngineState(4);  // waits for its reply until the loss is known
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    }
    server.thaw();
    std::cout << "a request to a frozen server failed after " << waited.count() << " ms\n";
    EXPECT_EQ(count(trace.messages(), "ERROR setEngineState request [e0f]"), 1u)
        << ::testing::PrintToString(trace.messages());
    // 2 to 3 intervals of 200 ms, and slack for a loaded machine; by default it is 2 to 3 s.
    EXPECT_LT(waited.count(), 1200);
}

INSTANTIATE_TEST_SUITE_P(Losses, TheProcessesServer, ::testing::Values(Loss::KILLED, Loss::FROZEN),
                         [](const auto& param) {
                             return std::string(param.param == Loss::KILLED ? "killed" : "frozen");
                         });

}  // namespace
}  // namespace ei::test
