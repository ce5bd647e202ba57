// A process whose servers are not up yet: it registers all the same, says that it waits, fails a
// request at once, and hears its module once a server comes; a server that then refuses it is
// said once and never asked again.
#include <gmock/gmock.h>

#include <fstream>
#include <memory>
#include <thread>

#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/TestNames.h"
#include "ei_test/TraceCapture.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

/** The messages that hold @p text. */
std::vector<std::string> holding(const TraceCapture& trace, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& message : trace.messages()) {
        if (message.find(text) != std::string::npos) {
            found.push_back(message);
        }
    }
    return found;
}

/** Waits until a trace line holds @p text, at most PROCESS_BOUND. */
bool waitForTrace(const TraceCapture& trace, const std::string& text) {
    const auto deadline = Clock::now() + PROCESS_BOUND;
    while (holding(trace, text).empty()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);  // polls the condition
    }
    return true;
}

TEST(AProcessWhoseServerIsNotUpYet, RegistersWaitsFailsRequestsAtOnceAndHearsItsModuleLater) {
    const std::string port = freeLoopbackPort();
    const std::string url = "nats://127.0.0.1:" + port;
    const std::string password = randomPassword();
    const BusSettings settings{
        {"ZIN_BUS_URL", url}, {"ZIN_BUS_USER", "rig"}, {"ZIN_BUS_PASSWORD", password}};
    useBus(settings);
    const TraceCapture trace(1);
    const HostModel model;
    ModuleProcess lor(300, settings);
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower host(300);  // contract checks on: a failed registration would end the process

    const auto asked = Clock::now();
    host.client->setEngineState(5);
    EXPECT_LT(Clock::now() - asked, 1s) << "a request while no server can be reached waits";
    EXPECT_EQ(holding(trace, "ERROR setEngineState request [e0d]").size(), 1u)
        << ::testing::PrintToString(trace.messages());
    const std::vector<std::string> waiting = holding(trace, "waiting for the servers");
    ASSERT_EQ(waiting.size(), 1u) << ::testing::PrintToString(trace.messages());
    EXPECT_THAT(waiting[0], HasSubstr(url));
    EXPECT_THAT(waiting[0], Not(HasSubstr(password)));
    EXPECT_TRUE(lor.traced("waiting for the servers")) << lor.output();

    const NatsServer server("server", {"-p", port, "--user", "rig", "--pass", password});
    ASSERT_TRUE(server.started()) << server.error();
    ASSERT_TRUE(waitForTrace(trace, "connected to " + url))
        << ::testing::PrintToString(trace.messages());
    EXPECT_TRUE(hearsItsModule(lor, host, 2)) << ::testing::PrintToString(host.heard.events());
    EXPECT_EQ(holding(trace, "connected to").size(), 1u);
    EXPECT_THAT(host.heard.events(), Not(::testing::Contains("disconnected")));
}

/** A server that comes up and refuses the waiting process: what it starts with, and why. */
struct Refusal {
    const char* name;
    std::vector<std::string> serverOptions;  // after -p PORT; $CERTS is the test's certificates
    zin_result result;
    const char* says;
};

class AServerThatComesAndRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(AServerThatComesAndRefuses, IsSaidOnceTellsTheClientsAndIsNeverAskedAgain) {
    const std::string port = freeLoopbackPort();
    const std::string url = "nats://127.0.0.1:" + port;
    const std::string certs = natsWorkDir() + "/certs";
    ASSERT_TRUE(makeCertificates(certs));
    useBus({{"ZIN_BUS_URL", url}, {"ZIN_BUS_USER", "rig"}, {"ZIN_BUS_PASSWORD", "wrong"}});
    const TraceCapture trace(1);
    const HostModel model;
    Follower host(300);

    std::vector<std::string> options{"-p", port};
    for (const std::string& option : GetParam().serverOptions) {
        options.push_back(option.rfind("$CERTS", 0) == 0 ? certs + option.substr(6) : option);
    }
    const NatsServer server("server", options);
    ASSERT_TRUE(server.started()) << server.error();
    ASSERT_TRUE(waitForTrace(trace, "gave the servers up"))
        << ::testing::PrintToString(trace.messages());
    const std::vector<std::string> said = holding(trace, "gave the servers up");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_THAT(said[0], HasSubstr(url));
    EXPECT_THAT(said[0], HasSubstr(GetParam().says));
    EXPECT_THAT(said[0], HasSubstr("not tried again"));
    EXPECT_THAT(said[0], Not(HasSubstr("wrong")));
    EXPECT_TRUE(host.heard.waitUntil([](const std::vector<std::string>& events) {
        return events.size() == 1 && events[0] == "disconnected";
    })) << ::testing::PrintToString(host.heard.events());

    // Final: a new registration is refused at once, with no second line and no new attempt.
    const auto attempts = [&] {
        std::ifstream log(server.dir() + "/log");
        std::size_t errors = 0;
        for (std::string line; std::getline(log, line);) {
            errors += line.find("[ERR]") != std::string::npos ? 1u : 0u;
        }
        return errors;
    };
    const std::size_t before = attempts();
    zin_handle handle = 0;
    EXPECT_EQ(zin_register_client(&handle, 900, nullptr, nullptr), GetParam().result);
    // A time in which a client that tries again every 250 ms would have come back four times;
    // the server may still be writing the line of the last attempt.
    std::this_thread::sleep_for(1s);
    EXPECT_LE(attempts(), before + 1) << "the process tried the server again";
    EXPECT_EQ(holding(trace, "gave the servers up").size(), 1u);
    EXPECT_EQ(holding(trace, "not tried again").size(), 1u)
        << ::testing::PrintToString(trace.messages());
}

INSTANTIATE_TEST_SUITE_P(Cases, AServerThatComesAndRefuses,
                         ::testing::Values(Refusal{"credentials",
                                                   {"--user", "rig", "--pass", "right"},
                                                   ZIN_E_NOT_AUTHORIZED,
                                                   "Authorization Violation"},
                                           Refusal{"tls",
                                                   {"--tls", "--tlscert", "$CERTS/server.pem",
                                                    "--tlskey", "$CERTS/server-key.pem"},
                                                   ZIN_E_BAD_SETTINGS,
                                                   "(TLS: "}),
                         NameMember());

TEST(AServerThatRefusesAfterAnOutage, IsToldOnceToEachClientAlsoToOneMadeInTheOutage) {
    const std::string port = freeLoopbackPort();
    useBus({{"ZIN_BUS_URL", "nats://127.0.0.1:" + port},
            {"ZIN_BUS_USER", "rig"},
            {"ZIN_BUS_PASSWORD", "old"}});
    const TraceCapture trace(1);
    const HostModel model;
    const auto serve = [&port](const char* password) {
        return std::make_unique<NatsServer>(
            "server", std::vector<std::string>{"-p", port, "--user", "rig", "--pass", password});
    };
    auto server = serve("old");
    ASSERT_TRUE(server->started()) << server->error();
    Follower through(300);
    ASSERT_TRUE(server->stop());
    const auto once = [](const std::vector<std::string>& events) {
        return events == std::vector<std::string>{"disconnected"};
    };
    ASSERT_TRUE(through.heard.waitUntil(once)) << ::testing::PrintToString(through.heard.events());

    // The servers come back with other credentials, which end the wait for good; libnats
    // reports that as a second loss, with no connection between.
    Follower during(310);
    server = serve("new");
    ASSERT_TRUE(server->started()) << server->error();
    ASSERT_TRUE(waitForTrace(trace, "gave the servers up"))
        << ::testing::PrintToString(trace.messages());
    EXPECT_TRUE(during.heard.waitUntil(once)) << ::testing::PrintToString(during.heard.events());
    EXPECT_EQ(through.heard.events(), std::vector<std::string>{"disconnected"})
        << ::testing::PrintToString(trace.messages());
}

}  // namespace
}  // namespace ei::test
