// Requests on the real bus: round trips through the module, requests from callbacks, requests
// that cross notifications, and modules that do not answer or do not exist.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "ei_test/HostFixture.h"
#include "ei_test/TraceCapture.h"
#include "resource_model/Mri.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::TARGET_LOR;
using ::testing::Contains;
using ::testing::ElementsAre;

using AHostSendingRequests = AHost;

TEST_F(AHostSendingRequests, SeesItsOwnWritesComeBackThroughItsObservers) {
    lor->publishInitialUpdate();
    ASSERT_TRUE(heard.waitForCount(2));
    const auto item = items.last();  // engine/pump pressure
    ASSERT_NE(item, nullptr);

    client->startConfiguration();
    // The identifier decoded from the notification, sent back, names the same item.
    client->setInformationItem(item->getMri(), item->getName(), std::vector<int>{7, -8});
    client->setEngineState(4);
    client->stopConfiguration();

    ASSERT_TRUE(heard.waitForCount(4));
    EXPECT_THAT(heard.events(),
                ElementsAre("item engine/boiler temperature 20 21", "item engine/pump pressure 3",
                            "item engine/pump pressure 7 -8", "state 4"));
    EXPECT_EQ(lor->engineState(), 4);
    EXPECT_FALSE(lor->configuring());
    ASSERT_EQ(lor->requests().size(), 4u);
}

TEST_F(AHostSendingRequests, CompletesARequestWhileTheDeliveryThreadWaitsForTheMonitor) {
    // The module publishes the new state before it answers and takes its time to answer: the
    // delivery thread reaches the fan-out while the request still holds the client's monitor.
    lor->planReplies({ei::sim::ReplyPlan{std::nullopt, std::chrono::milliseconds(100), true}});
    auto request = std::async(std::launch::async, [&] { client->setEngineState(3); });
    ASSERT_EQ(request.wait_for(BOUND), std::future_status::ready);
    ASSERT_TRUE(heard.waitForCount(1));
    EXPECT_EQ(heard.events().front(), "state 3");
}

TEST_F(AHostSendingRequests, GetsTheReplyToARequestSentFromInsideACallback) {
    std::promise<void> answered;
    states.onState = [&](unsigned char state) {
        if (state == 1) {
            client->setEngineState(2);  // runs, and waits, on the delivery thread
            answered.set_value();
        }
    };
    lor->publishEngineState(1);
    ASSERT_EQ(answered.get_future().wait_for(BOUND), std::future_status::ready);
    ASSERT_TRUE(heard.waitForCount(2));
    EXPECT_THAT(heard.events(), ElementsAre("state 1", "state 2"));
}

TEST_F(AHostSendingRequests, TracesTheTimeOutOfAModuleThatNeverAnswers) {
    const TraceCapture trace(1);
    zin_set_send_timeout(50);
    lor->planReplies({ei::sim::ReplyPlan{std::nullopt, std::chrono::milliseconds(0), false}});
    client->startConfiguration();
    EXPECT_THAT(trace.messages(), ElementsAre("LOR: startConfiguration",
                                              "LOR: ERROR startConfiguration request [e09]"));
    // The next request is answered as usual.
    client->stopConfiguration();
    EXPECT_EQ(lor->requests().size(), 2u);
}

TEST_F(AHostSendingRequests, TracesTheRefusalOfAnItemTheModuleDoesNotHave) {
    const TraceCapture trace(1);
    client->setInformationItem(Mri(TARGET_LOR, "engine/boiler"), "pressure", 1);
    EXPECT_THAT(trace.messages(), ElementsAre("LOR: ERROR setInformationItem reply [51]"));
}

// On the in-process bus each such request also says that the bus reaches no other process: the
// module of a host that forgot ZIN_BUS_URL runs elsewhere.
TEST(AHostWithoutItsModule, TracesThatThereIsNoSuchServerAndThatZinBusUrlIsNotSet) {
    const TraceCapture trace(1);
    {
        com_valk::si::ruv::EIClient wef(0, 400);
        wef.startConfiguration();
        wef.setEngineState(1);
    }
    zin_bus_shutdown();
    const char* const hint =
        "no module 400/0 on the in-process bus, which reaches no other process: ZIN_BUS_URL is "
        "not set";
    EXPECT_THAT(trace.messages(), ElementsAre("WEF: startConfiguration", hint,
                                              "WEF: ERROR startConfiguration request [e08]", hint,
                                              "ERROR setEngineState request [e08]"));
}

// A trace line names its source file by its path in the tree, wherever the tree was built.
TEST(ATraceLine, NamesItsSourceFileByItsPathInTheTree) {
    const TraceCapture trace(1);
    {
        com_valk::si::ruv::EIClient wef(0, 400);
        wef.startConfiguration();
    }
    zin_bus_shutdown();
    std::vector<std::string> files;
    for (const TraceLine& line : trace.lines()) {
        files.push_back(line.file);
    }
    EXPECT_THAT(files, ElementsAre("ei/src/EIClientRequests.cpp", "platform/bus/Reports.cpp",
                                   "ei/src/EIClientRequests.cpp"));
}

}  // namespace
}  // namespace ei::test
