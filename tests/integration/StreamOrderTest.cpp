// A module process that streams: its connection gathers the stream's notifications into few
// writes while the replies to a host's requests leave at once, on another thread, through the same
// socket. The host hears every notification once, in the order published, whatever cut in.
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"

namespace ei::test {
namespace {

using ::testing::ElementsAreArray;

/** The stream's states, one round: never 9 (a host never hears it), below the requests' own. */
constexpr int FIRST_STREAMED = 10;
constexpr int END_STREAMED = 240;
constexpr int ROUNDS = 6;
/** The host's requests set these states, which the module republishes in between. */
constexpr int FIRST_REQUESTED = 240;
constexpr int REQUESTED_STATES = 16;

/** The states a host heard, by their number, in the order heard. */
std::vector<int> statesOf(const std::vector<std::string>& events) {
    std::vector<int> states;
    for (const std::string& event : events) {
        if (event.rfind("state ", 0) == 0) {
            states.push_back(std::stoi(event.substr(6)));
        }
    }
    return states;
}

TEST(AStreamingModule, IsHeardInItsOrderWhileRepliesToAHostCutIn) {
    const NatsServer server("server", {});
    ASSERT_TRUE(server.started()) << server.error();
    useBus({{"ZIN_BUS_URL", server.url()}});
    const HostModel model;
    ModuleProcess lor(300, {{"ZIN_BUS_URL", server.url()}});
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower host(300);
    ASSERT_TRUE(hearsItsModule(lor, host, 1)) << lor.output();
    const std::size_t before = host.heard.size();

    // Requests all along the stream: each reply is written at once, with the part of the stream
    // that was gathered before it.
    std::atomic<bool> streaming{true};
    int requested = 0;
    std::thread requests([&] {
        while (streaming.load()) {
            host.client->setEngineState(
                static_cast<unsigned char>(FIRST_REQUESTED + requested % REQUESTED_STATES));
            ++requested;
        }
    });
    std::vector<int> expected;
    bool published = true;
    for (int round = 0; round < ROUNDS && published; ++round) {
        published = lor.command("states " + std::to_string(FIRST_STREAMED) + " " +
                                std::to_string(END_STREAMED)) == 0;
        for (int state = FIRST_STREAMED; state < END_STREAMED; ++state) {
            expected.push_back(state);
        }
    }
    streaming.store(false);
    requests.join();
    ASSERT_TRUE(published) << lor.output();
    ASSERT_GT(requested, 0);

    // Every republished request and the whole stream, then nothing more.
    ASSERT_TRUE(
        host.heard.waitForCount(before + expected.size() + static_cast<std::size_t>(requested)))
        << lor.output();
    std::vector<int> streamed;
    int cutIn = 0;
    const std::vector<std::string> events = host.heard.events();
    for (const int state : statesOf(
             std::vector<std::string>(events.begin() + static_cast<long>(before), events.end()))) {
        if (state >= FIRST_REQUESTED) {
            ++cutIn;
        } else {
            streamed.push_back(state);
        }
    }
    EXPECT_THAT(streamed, ElementsAreArray(expected));
    EXPECT_EQ(cutIn, requested);
}

}  // namespace
}  // namespace ei::test
