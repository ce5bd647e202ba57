// The programs of the bus started before their server, as the README's block pasted at once
// starts them: each says that it waits, and does its work once the server is up.
#include <gmock/gmock.h>
#include <signal.h>

#include "ei_test/ChildProcess.h"
#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"

namespace ei::test {
namespace {

using ::testing::HasSubstr;

/** A program of the bus, on the bus of @p url only (and @p more), its errors in its output. */
std::unique_ptr<ChildProcess> startOnBus(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::string& url,
                                         std::map<std::string, std::string> more = {}) {
    more["ZIN_BUS_URL"] = url;
    ChildOptions options = ChildOptions::withEnvironment(more);
    options.withoutBusSettings = true;
    auto child = startProgram(program, arguments, options);
    EXPECT_TRUE(child->started()) << child->error();
    return child;
}

TEST(TheProgramsOfTheBus, WaitForAServerStartedLastAndThenDoTheirWork) {
    const std::string port = freeLoopbackPort();
    const std::string url = "nats://127.0.0.1:" + port;
    const auto sim = startOnBus(EI_SIM_PROGRAM, {}, url);
    // The demo's own modules, on a root of their own: they answer nothing meant for ei-sim's.
    const auto tour = startOnBus(EI_DEMO_PROGRAM, {"--no-time"}, url, {{"ZIN_BUS_ROOT", "tour"}});
    ASSERT_TRUE(sim->waitForOutput("ei-sim: waiting for the bus at " + url, PROCESS_BOUND))
        << sim->output();
    ASSERT_TRUE(tour->waitForOutput("ei-demo: waiting for the bus at " + url, PROCESS_BOUND))
        << tour->output();
#if defined(EI_BUS_PROGRAM)
    const auto watch = startOnBus(EI_BUS_PROGRAM, {"watch", "LOR", "--count", "1"}, url);
    const auto monitor = startOnBus(EI_BUS_PROGRAM, {"monitor", "--count", "1"}, url);
    ASSERT_TRUE(watch->waitForOutput("ei-bus: watch: waiting for the bus at " + url, PROCESS_BOUND))
        << watch->output();
    ASSERT_TRUE(
        monitor->waitForOutput("ei-bus: monitor: waiting for the bus at " + url, PROCESS_BOUND))
        << monitor->output();
#endif

    const NatsServer server("server", {"-p", port});
    ASSERT_TRUE(server.started()) << server.error();
    EXPECT_TRUE(sim->waitForOutput("ei-sim: published the initial update", PROCESS_BOUND))
        << sim->output();
    EXPECT_EQ(tour->waitForExit(PROCESS_BOUND), exitedWith(0)) << tour->output();
    EXPECT_THAT(tour->output(), HasSubstr("built-in tour ran as expected"));
#if defined(EI_BUS_PROGRAM)
    ASSERT_TRUE(watch->waitForOutput("ei-bus: watching 300", PROCESS_BOUND)) << watch->output();
    ASSERT_TRUE(monitor->waitForOutput("ei-bus: monitoring", PROCESS_BOUND)) << monitor->output();
    ASSERT_TRUE(sim->signal(SIGUSR1));  // its initial update again, for both to hear
    EXPECT_EQ(watch->waitForExit(PROCESS_BOUND), exitedWith(0)) << watch->output();
    EXPECT_EQ(monitor->waitForExit(PROCESS_BOUND), exitedWith(0)) << monitor->output();
#endif

    // The block's host, against ei-sim's modules.
    const auto host = startOnBus(
        EI_DEMO_PROGRAM, {"--host-only", "--scenario", EI_DEMO_SCENARIOS "/host-only.txt"}, url);
    EXPECT_EQ(host->waitForExit(PROCESS_BOUND), exitedWith(0)) << host->output();
    EXPECT_THAT(host->output(), HasSubstr("host-only.txt ran as expected: 13 steps"));
    ASSERT_TRUE(sim->signal(SIGTERM));
    EXPECT_EQ(sim->waitForExit(PROCESS_BOUND), exitedWith(0)) << sim->output();
}

TEST(ACallOfTheBus, WaitsForItsServersAtMostItsWait) {
    const std::string url = "nats://127.0.0.1:" + freeLoopbackPort();
    // A stop signal in the wait ends it at once, as a shell expects.
    const auto call =
        startOnBus(EI_BUS_PROGRAM, {"call", "LOR", "start-configuration", "--wait", "3600"}, url);
    ASSERT_TRUE(call->waitForOutput(
        "ei-bus: call: waiting for the bus at " + url + " (at most 3600 s)", PROCESS_BOUND))
        << call->output();
    ASSERT_TRUE(call->signal(SIGTERM));
    EXPECT_EQ(call->waitForExit(PROCESS_BOUND), exitedWith(128 + SIGTERM)) << call->output();
}

}  // namespace
}  // namespace ei::test
