// The guide's test of a host against the simulated module: a host class under test, a real
// client, a real bus in the process, and a module that the test scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

namespace {
/** Skips every test where ZIN_BUS_URL is set: the fixture serves its own module (OwnModules.h). */
class OwnModulesOnly : public ::testing::Environment {
public:
    void SetUp() override {
        if (besideAnotherBus("TestingWithSim")) {
            GTEST_SKIP();
        }
    }
};
[[maybe_unused]] ::testing::Environment* const OWN_MODULES_ONLY =
    ::testing::AddGlobalTestEnvironment(new OwnModulesOnly);
}  // namespace

// [guide]
/** The host code under test: raises an alarm when the boiler runs above 90 degrees. */
class BoilerAlarm : public ruv::IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override {
        const std::lock_guard<std::mutex> lock(mMutex);
        ++mItems;
        mRaised = mRaised || (item.getName() == "temperature" && !values.empty() && values[0] > 90);
        mChanged.notify_all();
    }
    bool raised() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mRaised;
    }
    /** For the test: waits, with a bound, until @p count items were heard. */
    bool waitForItems(int count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [&] { return mItems >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mItems = 0;
    bool mRaised = false;
};

class ABoilerAlarm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::istringstream text(
            "segment 1 LOR\nsegment 10 engine\nitem 5 temperature\n"
            "entry LOR engine temperature 20\n");
        std::string error;
        ASSERT_TRUE(modular_protocol::ResourceModel::parse(text, model(), error)) << error;
        modular_protocol::ResourceModelZINTranslator::load(model());
    }
    static modular_protocol::ResourceModel& model() {
        static modular_protocol::ResourceModel instance;
        return instance;
    }
    void SetUp() override { client.attachInformationObserver(alarm); }

    ei::sim::ControlModule lor{ruv::LOR_SERVER_ID, 0, model()};
    BoilerAlarm alarm;  // before the client: destroyed after it
    ruv::EIClient client{0, ruv::LOR_SERVER_ID};
};

TEST_F(ABoilerAlarm, IsRaisedByAHotBoiler) {
    ASSERT_EQ(lor.publishItem(0, {95}), ZIN_NO_ERROR);
    ASSERT_TRUE(alarm.waitForItems(1));
    EXPECT_TRUE(alarm.raised());
}

TEST_F(ABoilerAlarm, StaysQuietWhileTheBoilerIsCool) {
    ASSERT_EQ(lor.publishItem(0, {60}), ZIN_NO_ERROR);
    ASSERT_TRUE(alarm.waitForItems(1));
    EXPECT_FALSE(alarm.raised());
}
// [/guide]
