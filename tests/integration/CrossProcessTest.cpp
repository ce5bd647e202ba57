// A host with EIClient in this process, ei-sim's modules in another, one nats-server between them
// (the tests' fixture, on subjects of this process's own root, which the children inherit with
// ZIN_BUS_URL). What ei-sim says on standard error is read as the test goes.
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ei_programs/ModelFile.h"
#include "ei_test/ChildProcess.h"
#include "ei_test/HostFixture.h"
#include "ei_test/NatsTestBus.h"
#include "ei_test/TestModel.h"
#include "ei_test/TestNames.h"
#include "ei_test/TraceCapture.h"
#include "resource_model/Mri.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::ruv::EIClient;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto WAIT = std::chrono::duration_cast<std::chrono::milliseconds>(BOUND);

/** What a host hears of LOR's initial update from the built-in model, and its state after. */
std::vector<std::string> lorUpdateThen(const std::string& state) {
    return {"item engine/boiler temperature 20 21", "item engine/boiler setpoint 80",
            "item engine/pump pressure 3", state};
}

/** Whether @p events hold @p run, one after the other. */
bool holdsRun(const std::vector<std::string>& events, const std::vector<std::string>& run) {
    return std::search(events.begin(), events.end(), run.begin(), run.end()) != events.end();
}

/** ei-sim in a process of its own, serving once this returns (or the test failed). */
std::unique_ptr<ChildProcess> startSim(const std::vector<std::string>& arguments) {
    auto sim = startProgram(EI_SIM_PROGRAM, arguments);
    EXPECT_TRUE(sim->waitForOutput("ei-sim: published the initial update", WAIT)) << sim->output();
    return sim;
}

/** The demo's model in the translator (ei-sim's default), trace lines caught, one client. */
class AHostOfEiSim : public ::testing::Test {
protected:
    ~AHostOfEiSim() override {
        client.reset();
        zin_bus_shutdown();
    }

    /** @brief Makes the client of @p module, with the recording observers attached. */
    void follow(std::uint16_t module) {
        client = std::make_unique<EIClient>(0, module);
        client->attachStateObserver(states);
        client->attachInformationObserver(items);
    }

    LoadedModel model{ei::programs::builtinModelText()};
    TraceCapture trace{1};
    Heard heard;
    RecordingStateObserver states{heard};
    RecordingItemObserver items{heard};
    std::unique_ptr<EIClient> client;  // after the observers: it goes before them
};

TEST_F(AHostOfEiSim, HearsTheInitialUpdateAndTheEngineStateOfAModuleThatStartsAfterIt) {
    follow(300);
    const auto sim = startSim({"--engine-state", "3"});
    EXPECT_THAT(sim->output(), HasSubstr("ei-sim: connected to " + natsTestUrl() +
                                         " (subject root " + natsTestRoot() + ")\n"));
    EXPECT_THAT(sim->output(), HasSubstr("ei-sim: serving 300 (LOR, 3 items), 400 (WEF, 2 items) "
                                         "from the built-in model\n"));
    ASSERT_TRUE(heard.waitForCount(4)) << sim->output();
    EXPECT_EQ(heard.events(), lorUpdateThen("state 3"));
    EXPECT_THAT(trace.messages(),
                Contains("LOR: NotifyHandler: Received Initial update EI_ALL_INFORMATION_DATA"));
}

TEST_F(AHostOfEiSim, ChangesWhatTheHostHearsWithItsRequestsAndRefusesAnItemItDoesNotHold) {
    follow(300);
    const auto sim = startSim({});
    ASSERT_TRUE(heard.waitForCount(4)) << sim->output();

    client->setEngineState(5);
    client->setInformationItem(Mri(TARGET_LOR, "engine/boiler"), "setpoint", std::vector<int>{85});
    client->setInformationItem(Mri(TARGET_LOR, "engine/fan"), "speed", std::vector<int>{1});
    client->setEngineState(6);  // heard next: the refused write published nothing

    ASSERT_TRUE(heard.waitForCount(7)) << sim->output();
    const std::vector<std::string> events = heard.events();
    EXPECT_THAT(std::vector<std::string>(events.begin() + 4, events.end()),
                ElementsAre("state 5", "item engine/boiler setpoint 85", "state 6"));
    EXPECT_THAT(trace.messages(), Contains("LOR: ERROR setInformationItem reply [51]"));
}

TEST_F(AHostOfEiSim, MeetsOnlyTheModulesThatItIsGiven) {
    follow(300);
    const auto sim = startSim({"--modules", "WEF"});
    EXPECT_THAT(sim->output(), HasSubstr("ei-sim: serving 400 (WEF, 2 items) from"));
    client->setEngineState(4);
    EXPECT_THAT(trace.messages(), Contains("ERROR setEngineState request [e08]"));

    follow(400);
    client->setEngineState(2);
    ASSERT_TRUE(heard.waitForCount(1)) << sim->output();
    EXPECT_EQ(heard.events(), std::vector<std::string>{"state 2"});
}

/** A way to ask ei-sim for its initial update again: an option, or a signal. */
struct Republishing {
    const char* name;
    std::vector<std::string> arguments;
    int signal;  ///< sent once the host follows; 0: none
};

class AHostThatStartsLater : public AHostOfEiSim,
                             public ::testing::WithParamInterface<Republishing> {};

TEST_P(AHostThatStartsLater, HearsTheInitialUpdateAgain) {
    const auto sim = startSim(GetParam().arguments);
    follow(300);
    if (GetParam().signal != 0) {
        ASSERT_TRUE(sim->signal(GetParam().signal));
    }
    // A period may begin before the client follows: what counts is one whole update heard.
    EXPECT_TRUE(heard.waitUntil([](const std::vector<std::string>& events) {
        return holdsRun(events, lorUpdateThen("state 0"));
    })) << sim->output();
}

INSTANTIATE_TEST_SUITE_P(Ways, AHostThatStartsLater,
                         ::testing::Values(Republishing{"every_200_ms", {"--republish", "0.2"}, 0},
                                           Republishing{"on_SIGUSR1", {}, SIGUSR1}),
                         NameMember());

/** A signal that stops ei-sim. */
struct Stop {
    const char* name;
    int signal;
};

class AStoppedEiSim : public AHostOfEiSim, public ::testing::WithParamInterface<Stop> {};

TEST_P(AStoppedEiSim, EndsWithStatus0AndIsGoneFromTheBus) {
    follow(300);
    auto sim = startSim({});
    ASSERT_TRUE(heard.waitForCount(4)) << sim->output();

    ASSERT_TRUE(sim->signal(GetParam().signal));
    EXPECT_EQ(sim->waitForExit(WAIT), exitedWith(0)) << sim->output();
    EXPECT_THAT(sim->output(),
                HasSubstr(std::string("ei-sim: stopped by ") + GetParam().name + "\n"));
    client->setEngineState(7);
    EXPECT_THAT(trace.messages(), Contains("ERROR setEngineState request [e08]"));
    // Whatever it had published came before its end, and before the failed request's answer.
    EXPECT_EQ(heard.events(), lorUpdateThen("state 0"));
}

INSTANTIATE_TEST_SUITE_P(Signals, AStoppedEiSim,
                         ::testing::Values(Stop{"SIGTERM", SIGTERM}, Stop{"SIGINT", SIGINT}),
                         NameMember());

/** A run of ei-sim that ends at once: its arguments, environment, status and what it says. */
struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    std::string says;
};

class AnEiSimThatCannotServe : public ::testing::TestWithParam<Refusal> {};

TEST_P(AnEiSimThatCannotServe, ExitsWithItsStatusAndSaysWhy) {
    const auto sim = startProgram(EI_SIM_PROGRAM, GetParam().arguments,
                                  ChildOptions::withEnvironment(GetParam().environment));
    ASSERT_TRUE(sim->started()) << sim->error();
    EXPECT_EQ(sim->waitForExit(WAIT), exitedWith(GetParam().status)) << sim->output();
    EXPECT_THAT(sim->output(), HasSubstr(GetParam().says));
    EXPECT_THAT(sim->output(), Not(HasSubstr("secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnEiSimThatCannotServe,
    ::testing::Values(
        Refusal{"help", {"--help"}, {}, 0, "Exit status: 0 stopped by SIGINT or SIGTERM"},
        Refusal{"no_bus",
                {},
                {{"ZIN_BUS_URL", ""}},
                2,
                "ei-sim: no bus between processes: set ZIN_BUS_URL or give --bus URL"},
        Refusal{"unknown_option", {"--frobnicate"}, {}, 2, "--frobnicate\nTry 'ei-sim --help'."},
        Refusal{"unknown_module", {"--modules", "300,500"}, {}, 2, "--modules: 500 not in"},
        Refusal{"state_out_of_range",
                {"--engine-state", "256"},
                {},
                2,
                "--engine-state: '256' is not a number from 0 to 255"},
        Refusal{"missing_model",
                {"--model", "no-such-model.txt"},
                {},
                2,
                "ei-sim: no-such-model.txt: cannot be read: No such file or directory"},
        Refusal{"credential_in_the_url",
                {"--bus", "nats://user:secret@127.0.0.1:1"},
                {},
                2,
                "ei-sim: the bus at nats://127.0.0.1:1 refused ei-sim: e11"}),
    NameMember());

TEST(TheDemoAsAHostOnly, PlaysItsScenarioAgainstTheModulesOfEiSim) {
    const auto sim = startSim({});
    const auto demo = startProgram(
        EI_DEMO_PROGRAM, {"--host-only", "--scenario", EI_DEMO_SCENARIOS "/host-only.txt"});
    ASSERT_TRUE(demo->started()) << demo->error();
    EXPECT_EQ(demo->waitForExit(WAIT), exitedWith(0)) << demo->output();
    EXPECT_THAT(demo->output(),
                HasSubstr("host-only.txt ran as expected: 13 steps, 6 expectations"));
}

}  // namespace
}  // namespace ei::test
