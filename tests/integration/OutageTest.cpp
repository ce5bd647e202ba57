// A host that does what a host is told to do on a disconnect, make a new client, through long
// outages of its server: each new client is made while no server can be reached, and hears its
// module once the server is back, with the contract checks on (a failed registration would end
// the process) and off (it would leave a client that hears nothing).
#include <gmock/gmock.h>

#include <thread>

#include "ei_test/ContractSwitch.h"
#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int OUTAGES = 10;
/**
 * Longer than every bound of the bus's own that an outage could run into: the 5 s that a
 * subscription waits for its server's confirmation, and the 5 s send time-out.
 */
constexpr auto OUTAGE = 8s;

bool lastIs(const Heard& heard, const std::string& event) {
    return heard.waitUntil([&](const std::vector<std::string>& events) {
        return !events.empty() && events.back() == event;
    });
}

class AHostThatMakesANewClientOnEveryDisconnect : public ::testing::TestWithParam<bool> {};

TEST_P(AHostThatMakesANewClientOnEveryDisconnect, HearsItsModuleAfterEachOfTenLongOutages) {
    const ContractSwitch checks(GetParam());
    auto server = std::make_unique<NatsServer>("server", std::vector<std::string>{});
    ASSERT_TRUE(server->started()) << server->error();
    const std::string port = server->port();
    const BusSettings settings{{"ZIN_BUS_URL", server->url()}};
    useBus(settings);
    const HostModel model;
    ModuleProcess lor(300, settings);
    ASSERT_TRUE(lor.ready()) << lor.output();
    auto host = std::make_unique<Follower>(300);
    ASSERT_TRUE(hearsItsModule(lor, *host, 1));

    for (int outage = 1; outage <= OUTAGES; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage));
        server->kill();
        const auto back = Clock::now() + OUTAGE;
        ASSERT_TRUE(lastIs(host->heard, "disconnected"))
            << ::testing::PrintToString(host->heard.events());
        host.reset();
        host = std::make_unique<Follower>(300);  // in the outage, as a host on its disconnect
        std::this_thread::sleep_until(back);     // the outage itself: nothing to wait for
        server = std::make_unique<NatsServer>("server-" + std::to_string(outage),
                                              std::vector<std::string>{"-p", port});
        ASSERT_TRUE(server->started()) << server->error();
        ASSERT_TRUE(hearsItsModule(lor, *host, 20 + outage))  // not 9, which a host never hears
            << ::testing::PrintToString(host->heard.events()) << lor.output();
    }
}

INSTANTIATE_TEST_SUITE_P(ContractChecks, AHostThatMakesANewClientOnEveryDisconnect,
                         ::testing::Bool(),
                         [](const auto& param) { return std::string(param.param ? "on" : "off"); });

}  // namespace
}  // namespace ei::test
