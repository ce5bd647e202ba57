// A cluster of three servers (routes between them): a module process on the first, a host in
// this process on the third. What a rig's host meets when a server goes.
#include <gmock/gmock.h>

#include "CrossProcess.h"
#include "ei_test/NatsServer.h"

namespace ei::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> clusterOptions(const std::string& routeTo) {
    std::vector<std::string> options{"--cluster_name", "ei-test", "--cluster",
                                     "nats://127.0.0.1:-1"};
    if (!routeTo.empty()) {
        options.insert(options.end(), {"--routes", routeTo});
    }
    return options;
}

class ACluster : public ::testing::Test {
protected:
    void SetUp() override {
        for (const NatsServer* server : {&first, &middle, &third}) {
            ASSERT_TRUE(server->started()) << server->error();
        }
        ASSERT_FALSE(first.route().empty());
    }

    NatsServer first{"first", clusterOptions("")};
    NatsServer middle{"middle", clusterOptions(first.route())};
    NatsServer third{"third", clusterOptions(first.route())};
};

TEST_F(ACluster, CarriesAModuleToAHostLosesNothingAndServesANewClientAfterTheHostsServerGoes) {
    // The host knows two servers: libnats goes on with the next when the first is lost.
    useBus({{"ZIN_BUS_URL", third.url() + "," + first.url()}});
    const HostModel model;
    ModuleProcess lor(300, {{"ZIN_BUS_URL", first.url()}});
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
    EXPECT_TRUE(middle.stop());
    ASSERT_EQ(lor.done(), ZIN_NO_ERROR);
    for (int state = 10; state < 60; ++state) {
        expected.push_back("state " + std::to_string(state));
    }
    ASSERT_TRUE(before.heard.waitForCount(expected.size()));

    // The host's server goes: its client is told; a new client on the next server hears the
    // module's items, and the old one heard nothing twice.
    third.kill();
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

}  // namespace
}  // namespace ei::test
