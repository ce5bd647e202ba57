// A cluster of three servers (routes between them): a module process on the first, a host in
// this process on the third. What a rig's host meets when a server goes: on loopback ports, where
// the host's server is killed, and, where the machine allows it, with each server on a test host
// of its own whose link is cut, as a pulled cable cuts it, without closing anything.
#include <gmock/gmock.h>

#include <memory>

#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/TestNames.h"
#include "ei_test/TestNetwork.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

/** Where the cluster's servers run, and how the host's server is lost. */
struct Placement {
    const char* name;
    bool ownHosts;  ///< on test hosts of their own, the host's link cut; else killed on loopback
};

class ACluster : public ::testing::TestWithParam<Placement> {
protected:
    void SetUp() override {
        if (GetParam().ownHosts) {
            network = std::make_unique<TestNetwork>(3);
            if (!network->ready()) {
#if defined(EI_REQUIRE_TEST_HOSTS)
                FAIL() << network->why() << " (EI_REQUIRE_ALL_PARTS is ON)";
#else
                GTEST_SKIP() << network->why();
#endif
            }
        }
        first = start("first", 1, "");
        middle = start("middle", 2, first->route());
        third = start("third", 3, first->route());
        for (const auto* server : {&first, &middle, &third}) {
            ASSERT_TRUE((*server)->started()) << (*server)->error();
        }
        ASSERT_FALSE(first->route().empty());
    }

    /** Server @p k, on its own host or on loopback, joining the cluster at @p routeTo. */
    std::unique_ptr<NatsServer> start(const char* name, int k, const std::string& routeTo) {
        const std::string address = network ? network->address(k) : "127.0.0.1";
        std::vector<std::string> options{"--cluster_name", "ei-test", "--cluster",
                                         "nats://" + address + ":-1"};
        if (!routeTo.empty()) {
            options.insert(options.end(), {"--routes", routeTo});
        }
        return std::make_unique<NatsServer>(
            name, options,
            network ? network->serverEnvironment(k) : std::map<std::string, std::string>{});
    }

    /** The host's server goes: killed, or its host's link cut. */
    void loseTheHostsServer() {
        if (network) {
            ASSERT_TRUE(network->cut(3));
        } else {
            third->kill();
        }
    }

    std::unique_ptr<TestNetwork> network;  // first: it outlives the servers in it
    std::unique_ptr<NatsServer> first;
    std::unique_ptr<NatsServer> middle;
    std::unique_ptr<NatsServer> third;
};

TEST_P(ACluster, CarriesAModuleToAHostLosesNothingAndServesANewClientAfterTheHostsServerGoes) {
    // The host knows two servers: libnats goes on with the next when the first is lost.
    useBus({{"ZIN_BUS_URL", third->url() + "," + first->url()}});
    const HostModel model;
    ModuleProcess lor(300, {{"ZIN_BUS_URL", first->url()}});
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower before(300);

    // The host's interest reaches the first server over the routes in its own time: the
    // module says its state until the host hears it.
    const auto heardState1 = [](const std::vector<std::string>& events) { return !events.empty(); };
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_BOUND;
    while (!before.heard.waitUntil(heardState1, 100ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host never heard the module";
        ASSERT_EQ(lor.command("state 1"), ZIN_NO_ERROR);
    }
    // Every "state 1" on its way has come once the next state has.
    ASSERT_EQ(lor.command("state 2"), ZIN_NO_ERROR);
    ASSERT_TRUE(before.heard.waitUntil(
        [](const std::vector<std::string>& events) { return events.back() == "state 2"; }));
    std::vector<std::string> expected = before.heard.events();

    // The middle server stops while the module publishes: nothing is lost.
    ASSERT_TRUE(lor.send("states 10 60"));
    EXPECT_TRUE(middle->stop());
    ASSERT_EQ(lor.done(), ZIN_NO_ERROR);
    for (int state = 10; state < 60; ++state) {
        expected.push_back("state " + std::to_string(state));
    }
    ASSERT_TRUE(before.heard.waitForCount(expected.size()));

    // The host's server goes: its client is told; a new client on the next server hears the
    // module's items, and the old one heard nothing twice.
    loseTheHostsServer();
    expected.push_back("disconnected");
    ASSERT_TRUE(before.heard.waitForCount(expected.size()));
    EXPECT_THAT(before.heard.events(), ElementsAreArray(expected));
    before.client.reset();

    Follower after(300);
    ASSERT_EQ(lor.command("initial"), ZIN_NO_ERROR);
    ASSERT_TRUE(after.heard.waitForCount(2));
    EXPECT_THAT(after.heard.events(),
                ElementsAre("item engine/boiler temperature 20 21", "item engine/pump pressure 3"));
    EXPECT_EQ(before.heard.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Placements, ACluster,
                         ::testing::Values(Placement{"loopback", false},
                                           Placement{"own_hosts", true}),
                         NameMember());

}  // namespace
}  // namespace ei::test
