// ei-bus as a person or a script runs it: processes against the fixture's nats-server, with
// ei-sim as the module, on subjects of this process's own root (the children inherit it with
// ZIN_BUS_URL).
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <nats/nats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "CaptureFormat.h"
#include "CaptureWriter.h"
#include "ei_test/ChildProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/NatsTestBus.h"
#include "ei_test/TestNames.h"

namespace ei::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One bound of 10 s serves the waits on a child's output or exit and the polling loops, so a child
// that hangs fails its test instead of blocking the run. It must stay in milliseconds: its bare
// count() goes to natsSubscription_NextMsg(), which takes that unit. Tests that must show an end
// "at once" give ei-bus a --timeout of 3600000 ms, an hour, so that running into that time-out
// can't pass for the behaviour under test.
constexpr auto WAIT = std::chrono::milliseconds(10000);

/** Trace lines off: what a watch writes on standard output is then all that shares its pipe. */
const std::map<std::string, std::string> QUIET{{"HOF_TRACE_LEVEL", "0"}};

/** What LOR publishes of the built-in model at ei-sim's start, as a watch prints it. */
const std::vector<std::string> LOR_UPDATE{"LOR item engine/boiler temperature 20 21",
                                          "LOR item engine/boiler setpoint 80",
                                          "LOR item engine/pump pressure 3", "LOR state 0"};

/** @p program in a process of its own, once it has written @p ready (or the test failed). */
std::unique_ptr<ChildProcess> startUntil(const char* program,
                                         const std::vector<std::string>& arguments,
                                         const std::string& ready) {
    // A non-fatal expectation, because a fatal one returns without a value and can't be used in a
    // function that returns the process. The caller gets the child even when the ready text never
    // came, and its own later waits then fail with the output at hand.
    auto run = startProgram(program, arguments, ChildOptions::withEnvironment(QUIET));
    EXPECT_TRUE(run->waitForOutput(ready, WAIT)) << run->output();
    return run;
}

// Returns once ei-sim says that its initial update is out. NATS keeps no published message for a
// later subscriber, so a test that wants to see that update has to start its watch or monitor
// before calling this.
std::unique_ptr<ChildProcess> startSim(const std::vector<std::string>& arguments = {}) {
    return startUntil(EI_SIM_PROGRAM, arguments, "ei-sim: published the initial update");
}

/** `ei-bus SUBCOMMAND ARGUMENTS`, once it says that it is listening. */
std::unique_ptr<ChildProcess> startBusTool(const char* subcommand,
                                           const std::vector<std::string>& arguments) {
    // The subcommand goes first and its own arguments after it. The ready text handed on below is
    // the end of the line that names the stop signals. What a test publishes, or which signal it
    // sends, after this returns therefore meets a tool that is already listening.
    std::vector<std::string> all{subcommand};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return startUntil(EI_BUS_PROGRAM, all, "; SIGINT or SIGTERM stops\n");
}

// The tests that watch need this order: watch, then whatever publishes. For a watch with --count
// the reverse order would lose events and leave it waiting for a number that never comes.
std::unique_ptr<ChildProcess> startWatch(const std::vector<std::string>& arguments) {
    return startBusTool("watch", arguments);
}

/** The lines of @p output that are not ei-bus's own words on standard error. */
std::vector<std::string> printedLines(const std::string& output) {
    // A child's output holds both its standard output and its standard error, so the tool's own
    // remarks have to be taken out before events are compared line by line.
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // rfind() with position 0 can match at the start of the line and nowhere else, which makes
        // it a prefix test. "ei-bus: stopped by SIGINT after 6 events" is dropped, while an event
        // line that merely mentions ei-bus further on would stay.
        if (line.rfind("ei-bus: ", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

/** One run of an ei-bus subcommand to its end: the status and what it wrote. */
Finished runBusTool(const char* subcommand, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment) {
    // runToEnd() takes the whole command in one vector, so the program's path is its first
    // element, unlike startProgram(), which takes the path apart from the arguments.
    std::vector<std::string> all{EI_BUS_PROGRAM, subcommand};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The wait bounds the whole run. A tool that did not start or did not end in time has no
    // status, and the expectation below reports that here, before the caller compares the status
    // with a number.
    const Finished run = runToEnd(all, ChildOptions::withEnvironment(environment), WAIT);
    EXPECT_TRUE(run.status.has_value()) << run.output;  // started, and ended within the wait
    return run;
}

// Sends no trace setting of its own, unlike the watches, which run with QUIET. Its callers look
// for substrings in the output and never compare it whole, so further lines in it do no harm.
Finished call(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {}) {
    return runBusTool("call", arguments, environment);
}

// The order of the steps carries this test: the watch listens before ei-sim publishes, both calls
// end before the stop signal, and the waits in between fix the order of the events that are
// compared at the end.
TEST(TheWatchOfAModule, PrintsWhatEiSimPublishesAndWhatCallsChangeUntilSigint) {
    const auto watch = startWatch({"LOR"});
    const auto sim = startSim();
    // "state 0" is the last line of LOR_UPDATE. Waiting for it puts the four initial events ahead
    // of what the calls below cause, so the expected list can simply be the update followed by the
    // changes.
    ASSERT_TRUE(watch->waitForOutput("LOR state 0\n", WAIT)) << watch->output();

    const Finished state = call({"LOR", "set-engine-state", "4"});
    EXPECT_EQ(state.status, exitedWith(0)) << state.output;
    EXPECT_THAT(state.output, HasSubstr("LOR set-engine-state 4: done\n"));
    // The value is given in hexadecimal with a sign and comes back in decimal: -0x10 is printed as
    // -16.
    const Finished item = call({"LOR", "set-item", "engine/boiler", "setpoint", "85", "-0x10"});
    EXPECT_EQ(item.status, exitedWith(0)) << item.output;
    // The call's own end does not show that the watch has printed the change yet. Without this
    // wait the signal below could stop the watch one event short of the six expected.
    ASSERT_TRUE(watch->waitForOutput("LOR item engine/boiler setpoint 85 -16\n", WAIT))
        << watch->output();

    ASSERT_TRUE(watch->signal(SIGINT));
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(0)) << watch->output();
    // Four lines of the initial update and one for each of the two calls make the 6 events that
    // the closing message counts. The whole list is compared, so an extra or repeated event fails
    // too.
    std::vector<std::string> expected = LOR_UPDATE;
    expected.insert(expected.end(), {"LOR state 4", "LOR item engine/boiler setpoint 85 -16"});
    EXPECT_THAT(printedLines(watch->output()), ElementsAreArray(expected));
    EXPECT_THAT(watch->output(), HasSubstr("ei-bus: stopped by SIGINT after 6 events\n"));
}

// The count of 4 is exactly the size of LOR's initial update, so the watch ends by itself and
// needs no signal. A missing event would leave it running and show up as a failed wait for its
// exit.
TEST(TheJsonWatchOfAModule, PrintsOneObjectALineWithTheDocumentedFieldsAndStopsAtItsCount) {
    const auto watch = startWatch({"LOR", "--json", "--count", "4"});
    const auto sim = startSim();
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(0)) << watch->output();

    std::vector<nlohmann::json> objects;
    for (const std::string& line : printedLines(watch->output())) {
        // Throws, and so fails the test, on a line that is not one JSON value.
        objects.push_back(nlohmann::json::parse(line));
    }
    // Builds the expected object for one item event. The objects are compared whole: the order in
    // which the fields are written doesn't matter, but a field too many or too few in the tool's
    // output fails the comparison.
    const auto item = [](const char* resource, const char* name, std::vector<int> values) {
        return nlohmann::json{{"module", "LOR"},      {"server", 300}, {"event", "item"},
                              {"resource", resource}, {"item", name},  {"values", values}};
    };
    EXPECT_THAT(
        objects,
        ElementsAre(
            item("engine/boiler", "temperature", {20, 21}), item("engine/boiler", "setpoint", {80}),
            item("engine/pump", "pressure", {3}),
            nlohmann::json{{"module", "LOR"}, {"server", 300}, {"event", "state"}, {"state", 0}}));
}

/** A monitor's JSON line in short: kind, command, and what the engine information decodes. */
std::string summary(const nlohmann::json& line) {
    // Adds a part only when the line has that field, so the text also shows what was not decoded.
    // An item of two values gives "notification EI_ALL_INFORMATION_DATA values=[20,21]", and a
    // reply without engine information is left as "reply EI_SET_ENGINE_STATE".
    std::string text =
        line.at("kind").get<std::string>() + ' ' + line.at("command_name").get<std::string>();
    if (line.contains("marker")) {
        text += line.at("marker").get<bool>() ? " marker" : " not-a-marker";
    }
    if (line.contains("values")) {
        text += " values=" + line.at("values").dump();
    }
    if (line.contains("state")) {
        text += " state=" + line.at("state").dump();
    }
    return text;
}

TEST(TheMonitorOfTheBus, PrintsEveryMessageOfItsServerAsOneDecodedJsonObject) {
    // Nine messages are due: the opening marker, three items, the ready marker and the state at
    // the start, then the request, the notification it causes and its reply. With --count at 9 the
    // monitor ends after the reply.
    const auto monitor = startBusTool(
        "monitor", {"--json", "--server", "300", "--count", "9", "--model", EI_DEMO_MODEL});
    const auto sim = startSim();
    // The state notification is the last of the start-up messages. Waiting for it before the call
    // fixes the request at index 6 and the reply at index 8, which the checks below rely on.
    ASSERT_TRUE(monitor->waitForOutput("EI_ENGINE_STATE_DATA", WAIT)) << monitor->output();
    const Finished state = call({"LOR", "set-engine-state", "4"});
    ASSERT_EQ(state.status, exitedWith(0)) << state.output;
    EXPECT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();

    std::vector<nlohmann::json> lines;
    std::vector<std::string> summaries;
    for (const std::string& line : printedLines(monitor->output())) {
        lines.push_back(nlohmann::json::parse(line));  // throws on a line that is not JSON
        summaries.push_back(summary(lines.back()));
    }
    // 400's messages pass the monitor too, and --server leaves them out.
    EXPECT_THAT(
        summaries,
        ElementsAre("notification EI_ALL_INFORMATION_DATA marker",
                    "notification EI_ALL_INFORMATION_DATA values=[20,21]",
                    "notification EI_ALL_INFORMATION_DATA values=[80]",
                    "notification EI_ALL_INFORMATION_DATA values=[3]",
                    "notification EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA marker",
                    "notification EI_ENGINE_STATE_DATA state=0",
                    "request EI_SET_ENGINE_STATE state=4",
                    "notification EI_ENGINE_STATE_DATA state=4", "reply EI_SET_ENGINE_STATE"));
    // Fatal, because the lines are indexed up to 8 below.
    ASSERT_EQ(lines.size(), 9U);
    const nlohmann::json& request = lines[6];
    // The request's subject is the root, "r", the server, the instance and the client. The client
    // number is taken from the line itself, so the test checks that subject and decoded field
    // agree without knowing the number beforehand.
    EXPECT_EQ(request.at("subject"),
              natsTestRoot() + ".r.300.0." + std::to_string(request.at("client").get<int>()));
    EXPECT_EQ(request.at("server"), 300);
    EXPECT_EQ(request.at("instance"), 0);
    EXPECT_EQ(request.at("command"), 102);
    EXPECT_EQ(request.at("result"), 0);
    EXPECT_EQ(request.at("fields"),
              nlohmann::json::parse(R"([{"tag":2148663336,"kind":"ubyte","value":4}])"));
    // The request's reply, on the requester's own reply subject, told by the request it answers.
    const nlohmann::json& reply = lines[8];
    // The reply's subject is an inbox, which names neither module nor client. That the line still
    // shows the request's client is what proves that the monitor matched the reply to its request.
    EXPECT_EQ(reply.at("to_request"), true);
    EXPECT_EQ(reply.at("client"), request.at("client"));
    EXPECT_EQ(reply.at("result"), 0);
    EXPECT_THAT(reply.at("subject").get<std::string>(), StartsWith("_INBOX."));
    // The last part of a notification's subject is its command in hexadecimal without a prefix:
    // 0x40000078 becomes 40000078.
    EXPECT_EQ(lines[0].at("subject"), natsTestRoot() + ".n.300.0.40000078");
    // --model names what the model names.
    EXPECT_EQ(lines[1].at("resource"), "engine/boiler");
    EXPECT_EQ(lines[1].at("item_name"), "temperature");
}

/** A libnats connection of the test's own, for frames that no process of the bus would send. */
class RawPublisher {
public:
    // A constructor can't return the status, so it is kept, and publish() gives false when the
    // connection was never made. A test therefore needs to check no more than publish().
    RawPublisher() { mStatus = natsConnection_ConnectTo(&mConnection, natsTestUrl().c_str()); }
    ~RawPublisher() { natsConnection_Destroy(mConnection); }
    // The object owns its connection and destroys it once. A copy would destroy the same handle a
    // second time.
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;

    // The steps are chained so that nothing is sent after a failure. The data goes out with its
    // length, so frames may contain zero bytes. The flush waits for the server's answer, so when
    // this returns true the server has already taken the message, ahead of whatever the test does
    // next.
    bool publish(const std::string& subject, const std::string& data) {
        return mStatus == NATS_OK &&
               natsConnection_Publish(mConnection, subject.c_str(), data.data(),
                                      static_cast<int>(data.size())) == NATS_OK &&
               natsConnection_Flush(mConnection) == NATS_OK;
    }

private:
    natsConnection* mConnection = nullptr;
    natsStatus mStatus = NATS_ERR;
};

TEST(TheMonitorOfTheBus, SaysWhereAFrameBrokeAndNamesASubjectThatIsNotTheBuses) {
    const auto monitor = startBusTool("monitor", {"--json", "--count", "2"});
    RawPublisher nats;
    // The first three bytes are the "ZIN" that the frames in this file begin with. Byte 3, counted
    // from 0, is 7 where those frames have 1, and that is the byte which the reason has to name.
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.300.0.40000078", "ZIN\x07 not a frame"));
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.300.00.40000078", "x"));  // a leading zero
    EXPECT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();

    std::vector<nlohmann::json> lines;
    for (const std::string& line : printedLines(monitor->output())) {
        lines.push_back(nlohmann::json::parse(line));
    }
    // A frame that can't be decoded is still a message of the bus: its subject gives kind and
    // server, and the reason takes the place of the fields. Of a subject that is not in the bus's
    // own form nothing is interpreted, so the second object holds just the subject and the number
    // of bytes, here the 1 of "x".
    ASSERT_EQ(lines.size(), 2U) << monitor->output();
    EXPECT_EQ(lines[0].at("kind"), "notification");
    EXPECT_EQ(lines[0].at("server"), 300);
    EXPECT_THAT(lines[0].at("bad_frame").get<std::string>(), ::testing::StartsWith("byte 3: "));
    EXPECT_FALSE(lines[0].contains("fields"));
    EXPECT_EQ(lines[1], (nlohmann::json{{"kind", "other"},
                                        {"subject", natsTestRoot() + ".n.300.00.40000078"},
                                        {"bytes", 1}}));
}

/** A way that a watch is ended or ends by itself: its arguments, a signal sent (0: none). */
struct Ending {
    const char* name;
    std::vector<std::string> arguments;
    int signal;
    int status;
    std::string says;
};

class AWatchThatEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(AWatchThatEnds, ExitsWithItsDocumentedStatus) {
    const auto watch = startWatch(GetParam().arguments);
    // Signal 0 stands for "send none": the watch then has to end through its own arguments. When a
    // signal is sent, startWatch() has already seen the line that names the signals, so it can't
    // arrive before the tool is ready for it.
    if (GetParam().signal != 0) {
        ASSERT_TRUE(watch->signal(GetParam().signal));
    }
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(GetParam().status)) << watch->output();
    EXPECT_THAT(watch->output(), HasSubstr(GetParam().says));
}

// No module runs in these cases, hence the 0 events. Being stopped by a signal is a normal end
// with status 0, while a --timeout that passes before --count is reached has a status of its own,
// 4, by which a script can tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Ways, AWatchThatEnds,
    ::testing::Values(
        Ending{"SIGTERM", {"LOR"}, SIGTERM, 0, "ei-bus: stopped by SIGTERM after 0 events\n"},
        Ending{"timeout_before_the_count",
               {"LOR", "--count", "1", "--timeout", "1"},
               0,
               4,
               "ei-bus: --timeout passed after 0 events\n"}),
    NameMember());

TEST(TheWatchOfAModule, EndsWithStatus3OnTheDisconnectWhenItsServerGoesAway) {
    NatsServer server("server", {});  // its own: the fixture's server serves the other tests
    ASSERT_TRUE(server.started()) << server.error();
    // The watch is given the private server with --bus, so killing that server ends this watch and
    // no other test's connection. The watch must be listening before the kill, which startWatch()
    // sees to.
    const auto watch = startWatch({"WEF", "--bus", server.url()});
    server.kill();
    // Losing the server has status 3, unlike the 0 of a stop signal and the 4 of a time-out. The
    // disconnect is also printed as an event, the one line left once the tool's own words are
    // taken out.
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(3)) << watch->output();
    EXPECT_THAT(printedLines(watch->output()), ElementsAre("WEF disconnected"));
}

/** One call against ei-sim serving LOR only: its arguments, environment, status and words. */
struct Outcome {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    std::string says;
};

class ACallOfEiSim : public ::testing::TestWithParam<Outcome> {};

TEST_P(ACallOfEiSim, ExitsWithItsDocumentedStatusAndSaysWhy) {
    // ei-sim serves LOR alone, which makes WEF a module that nobody answers for. startSim() has
    // waited for the initial update, so a failure of a LOR call isn't due to a simulator that is
    // still starting.
    const auto sim = startSim({"--modules", "LOR"});
    const Finished run = call(GetParam().arguments, GetParam().environment);
    EXPECT_EQ(run.status, exitedWith(GetParam().status)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().says)) << run.output;
}

// Status 0 is a request done, 1 one that was refused or could not be delivered, 2 a command line
// or a setting that allows no request. The two wrong items show the border: engine/fan speed
// reaches the module, which refuses it with 51, while the misspelt segment boilr is found against
// the model and ends with 2. Likewise state 256 is turned away by the tool, one above the top of
// its range from 0 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ACallOfEiSim,
    ::testing::Values(
        Outcome{"done", {"LOR", "start-configuration"}, {}, 0, "LOR start-configuration: done\n"},
        Outcome{"refused_item",
                {"LOR", "set-item", "engine/fan", "speed", "1"},
                {},
                1,
                "ei-bus: LOR: ERROR setInformationItem reply [51]\n"
                "LOR set-item engine/fan speed 1: refused: 51\n"},
        // At once, not after the time-out: the call's own bound is far beyond the test's wait.
        Outcome{"absent_module",
                {"WEF", "set-engine-state", "1", "--timeout", "3600000"},
                {},
                1,
                "WEF set-engine-state 1: failed: e08 ZIN_E_NO_SUCH_SERVER\n"},
        Outcome{"state_out_of_range",
                {"LOR", "set-engine-state", "256"},
                {},
                2,
                "ei-bus: call: set-engine-state: '256' is not a state from 0 to 255"},
        Outcome{"segment_not_in_the_model",
                {"LOR", "set-item", "engine/boilr", "setpoint", "1"},
                {},
                2,
                "the model defines no segment 'boilr' (in the path 'engine/boilr')"},
        Outcome{"unknown_request", {"LOR", "reboot"}, {}, 2, "REQUEST: reboot not in"},
        Outcome{"no_bus",
                {"LOR", "start-configuration"},
                {{"ZIN_BUS_URL", ""}},
                2,
                "ei-bus: no bus between processes: set ZIN_BUS_URL or give --bus URL"},
        Outcome{"no_server",
                {"--bus", "nats://127.0.0.1:1", "LOR", "start-configuration", "--wait", "1"},
                {},
                1,
                "ei-bus: call: waiting for the bus at nats://127.0.0.1:1 (at most 1 s)\n"
                "ei-bus: call: the bus at nats://127.0.0.1:1 could not be reached within 1 s\n"}),
    NameMember());

/** A command line that is wrong before any bus: it is named, whatever the bus settings say. */
struct WrongLine {
    const char* name;
    const char* subcommand;
    std::vector<std::string> arguments;
    int status;
    std::string says;
};

class AWrongCommandLine : public ::testing::TestWithParam<WrongLine> {};

TEST_P(AWrongCommandLine, IsNamedBeforeTheBusIsLookedFor) {
    // The same environment makes a well-formed call end in "no bus between processes", as the
    // no_bus case of ACallOfEiSim shows. That those words are missing here proves that the command
    // line is checked before the bus is looked for.
    const Finished run =
        runBusTool(GetParam().subcommand, GetParam().arguments, {{"ZIN_BUS_URL", ""}});
    EXPECT_EQ(run.status, exitedWith(GetParam().status)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().says)) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("no bus between processes"))) << run.output;
}

// In the second case "--bus" stands in the place of the subcommand, so the line run is "ei-bus
// --bus URL frob" and the tool has to find the subcommand behind the option. Errors in the line
// itself end with 2. The capture that doesn't exist ends with 1, because there the line is well
// formed and the file is what fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, AWrongCommandLine,
    ::testing::Values(WrongLine{"unknown_subcommand",
                                "frob",
                                {},
                                2,
                                "ei-bus: unknown subcommand 'frob': call, watch, monitor, record, "
                                "replay, info, cat, cut, "
                                "recover, export, view or test\n"},
                      WrongLine{"unknown_subcommand_after_the_bus",
                                "--bus",
                                {"nats://127.0.0.1:1", "frob"},
                                2,
                                "ei-bus: unknown subcommand 'frob'"},
                      WrongLine{"test_without_a_host",
                                "test",
                                {"rig.cap", "--golden", "host.golden"},
                                2,
                                "ei-bus: test: the host's command line follows '--'"},
                      WrongLine{"a_host_after_another_subcommand",
                                "monitor",
                                {"--", "./host"},
                                2,
                                "ei-bus: only test takes a command line after '--'\n"},
                      WrongLine{"replay_of_a_missing_capture",
                                "replay",
                                {"no-such.cap"},
                                1,
                                "ei-bus: replay: no-such.cap: No such file or directory\n"}),
    NameMember());

/** A module that takes every request on the bus and never answers, through plain libnats. */
class SilentModule {
public:
    // Each step runs only if the one before it succeeded, so mStatus keeps the first failure for
    // listening(). The subject ends in ">", which in NATS matches whatever follows, so requests to
    // any server of this root arrive here. The flush makes sure that the server knows the
    // subscription before a call is started; otherwise that call could fail for want of a server
    // instead of waiting.
    SilentModule() {
        mStatus = natsConnection_ConnectTo(&mConnection, natsTestUrl().c_str());
        if (mStatus == NATS_OK) {
            mStatus = natsConnection_SubscribeSync(&mRequests, mConnection,
                                                   (natsTestRoot() + ".r.>").c_str());
        }
        if (mStatus == NATS_OK) {
            mStatus = natsConnection_Flush(mConnection);
        }
    }
    // The subscription belongs to the connection and is therefore destroyed first.
    ~SilentModule() {
        natsSubscription_Destroy(mRequests);
        natsConnection_Destroy(mConnection);
    }
    SilentModule(const SilentModule&) = delete;
    SilentModule& operator=(const SilentModule&) = delete;

    bool listening() const { return mStatus == NATS_OK; }
    /** Whether a request came within the wait. */
    bool tookARequest() {
        // Waits up to WAIT for one request, then drops it without an answer, which is what keeps
        // the caller waiting for its reply. On a time-out msg is still null, which
        // natsMsg_Destroy() accepts.
        natsMsg* msg = nullptr;
        const bool took = natsSubscription_NextMsg(&msg, mRequests, WAIT.count()) == NATS_OK;
        natsMsg_Destroy(msg);
        return took;
    }

private:
    natsConnection* mConnection = nullptr;
    natsSubscription* mRequests = nullptr;
    natsStatus mStatus = NATS_ERR;
};

/** A stop signal, and what a call that waits for its reply does on it. */
struct CallStop {
    // Doubles as the signal's name in the expected "stopped by" message, so it has to be spelt as
    // ei-bus prints it.
    const char* name;
    int signal;
    int status;
};

class ACallWaitingForItsReply : public ::testing::TestWithParam<CallStop> {};

TEST_P(ACallWaitingForItsReply, EndsAtOnceOnAStopSignalWithItsShellStatus) {
    SilentModule module;
    ASSERT_TRUE(module.listening());
    const auto run = startProgram(EI_BUS_PROGRAM,
                                  {"call", "LOR", "set-engine-state", "1", "--timeout", "3600000"},
                                  ChildOptions::withEnvironment(QUIET));
    // The request's arrival is the proof that the call has sent it and now waits for the reply. A
    // signal sent any earlier could hit the program while it starts, and the test would then say
    // nothing about a waiting call.
    ASSERT_TRUE(module.tookARequest()) << run->output();
    ASSERT_TRUE(run->signal(GetParam().signal));
    // The call's own time-out is an hour, so an exit within the 10 s of WAIT can come from the
    // signal but not from that time-out.
    EXPECT_EQ(run->waitForExit(WAIT), exitedWith(GetParam().status)) << run->output();
    EXPECT_THAT(run->output(),
                HasSubstr(std::string("ei-bus: call: stopped by ") + GetParam().name + "\n"));
    EXPECT_THAT(run->output(), Not(HasSubstr(": done")));
}

// The statuses follow the shell's rule of 128 plus the signal's number: 128 + 2 = 130 for SIGINT
// and 128 + 15 = 143 for SIGTERM. A call that was cut off is thus not a success, whereas a watch
// stopped by the same signals ends with 0.
INSTANTIATE_TEST_SUITE_P(Signals, ACallWaitingForItsReply,
                         ::testing::Values(CallStop{"SIGINT", SIGINT, 130},
                                           CallStop{"SIGTERM", SIGTERM, 143}),
                         NameMember());

/** A capture file of the test's own, removed at the end. */
class CaptureFile {
public:
    // The process number in the name keeps test processes that run side by side apart; within one
    // test the names have to differ. The file is also removed here at the start, so that a file
    // left under the same name by an earlier run can't be taken for this test's result.
    explicit CaptureFile(const char* name, const char* suffix = ".cap")
        : mPath(::testing::TempDir() + name + "-" + std::to_string(::getpid()) + suffix) {
        std::remove(mPath.c_str());
    }
    ~CaptureFile() { std::remove(mPath.c_str()); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

/**
 * The events that the tour's own host heard of @p module, as `ei-bus watch` prints them, from
 * the demo's rows ("   7  LOR     state      4"); its disconnect rows are left out: the tour's
 * disconnect is its own process's, and no other process hears it.
 */
std::vector<std::string> heardInTheTour(const std::string& rows, const std::string& module) {
    std::vector<std::string> events;
    std::istringstream in(rows);
    for (std::string row; std::getline(in, row);) {
        std::istringstream words(row);
        std::vector<std::string> word;
        for (std::string w; words >> w;) {
            word.push_back(w);
        }
        // The size is tested first because the other conditions read the words up to index 2. A
        // row counts when its first word is made of digits alone, which drops headings and other
        // text that the tour prints.
        if (word.size() < 3 || word[0].find_first_not_of("0123456789") != std::string::npos ||
            word[1] != module || word[2] == "disconnected") {
            continue;
        }
        // Joins the words from the module on with single blanks, which removes the row number and
        // the table's padding: "   7  LOR     state      4" becomes "LOR state 4", the form in
        // which a watch prints the same event.
        std::string event = word[1];
        for (std::size_t i = 2; i < word.size(); ++i) {
            event += ' ' + word[i];
        }
        events.push_back(event);
    }
    return events;
}

Finished replay(const std::vector<std::string>& arguments) {
    return runBusTool("replay", arguments, QUIET);
}

/** Records the built-in tour into @p path; what the tour printed. */
std::string recordTheTour(const std::string& path) {
    // The record must be listening before the tour starts, or the capture would lack the first
    // messages. The failures in here are non-fatal, as the function returns a value, so the caller
    // has to ask HasFailure() before it uses the capture.
    const auto record = startBusTool("record", {path});
    const auto tour =
        startProgram(EI_DEMO_PROGRAM, {"--no-time"}, ChildOptions::withEnvironment(QUIET));
    EXPECT_EQ(tour->waitForExit(WAIT), exitedWith(0)) << tour->output();
    // The tour's last notification is WEF's state 8: once the capture holds it, it holds all.
    bool whole = false;
    // The end of the tour's process does not show that the record has written the last message, so
    // the capture is listed again and again until that message is in it. The file is still being
    // written meanwhile, which is why the listing's text is searched and its status left alone.
    for (const auto until = std::chrono::steady_clock::now() + WAIT;
         !whole && std::chrono::steady_clock::now() < until;) {
        whole = replay({"--list", path})
                    .output.find("notification 400.0 EI_ENGINE_STATE_DATA state=8\n") !=
                std::string::npos;
        if (!whole) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between two polls
        }
    }
    // The listing streamed here is made only if the expectation fails, so a good run does not pay
    // for another process.
    EXPECT_TRUE(whole) << replay({"--list", path}).output;
    // Stopped only after the capture was seen to be whole. A signal straight after the tour's end
    // could cut off messages still on their way.
    EXPECT_TRUE(record->signal(SIGINT));
    EXPECT_EQ(record->waitForExit(WAIT), exitedWith(0)) << record->output();
    return tour->output();
}

TEST(ARecordOfTheTour, ReplayedToAHostMakesItHearEventByEventWhatTheToursHostHeard) {
    const CaptureFile capture("tour");
    const std::string toured = recordTheTour(capture.path());
    // Ends the test here if recording failed, since the comparisons below would only report the
    // same trouble again in a less clear form.
    ASSERT_FALSE(::testing::Test::HasFailure());

    for (const char* module : {"LOR", "WEF"}) {
        SCOPED_TRACE(module);
        const std::vector<std::string> heard = heardInTheTour(toured, module);
        // Guards against a comparison of nothing with nothing: if the tour's table changed its
        // form, heardInTheTour() would find no rows and the rest would prove little. The number
        // found is also the watch's --count, by which the watch knows when to end.
        ASSERT_GE(heard.size(), 4U) << toured;
        const auto watch = startWatch({module, "--count", std::to_string(heard.size())});
        const Finished played = replay({capture.path(), "--fast"});
        EXPECT_EQ(played.status, exitedWith(0)) << played.output;
        EXPECT_THAT(played.output, HasSubstr("requests of hosts and their replies left out"));
        EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(0)) << watch->output();
        EXPECT_THAT(printedLines(watch->output()), ElementsAreArray(heard));
    }
}

// The system server's notifications are each process's own: what comes on its subjects from the
// network is no message of the bus, and a record never holds it (nor could a replay carry it).
TEST(ARecord, LeavesOutWhatComesOnTheSystemServersSubjects) {
    const CaptureFile capture("system-server");
    const auto record = startBusTool("record", {capture.path()});
    RawPublisher nats;
    // The length is given because the frame contains zero bytes, at the first of which a plain C
    // string would end. 29 bytes are the 16 of the frame's head, 9 for one field's entry and 4 for
    // its value.
    const std::string marker(
        "ZIN\x01\x0e\x00\x00\x60\x00\x00\x00\x00\x01\x00\x00\x00"
        "\xf2\xff\x46\x80\x01\x00\x00\x00\x03\xff\xff\xff\xff",
        29);
    // The third message is a fence. It is sent last on the same connection, so once the record
    // holds it, the two before it have been dealt with, and their absence means that they were
    // left out and not that they are late.
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.50.0.6000000e", marker));
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".c.301.50.0", marker));
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.300.0.40000078", "after"));
    bool after = false;
    std::string listing;
    for (const auto until = std::chrono::steady_clock::now() + WAIT;
         !after && std::chrono::steady_clock::now() < until;) {
        listing = replay({"--list", capture.path()}).output;
        after = listing.find("notification 300.0") != std::string::npos;
        if (!after) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between two polls
        }
    }
    ASSERT_TRUE(after) << listing;
    ASSERT_TRUE(record->signal(SIGINT));
    ASSERT_EQ(record->waitForExit(WAIT), exitedWith(0)) << record->output();
    // Listed once more after the record has ended, so that the checks below look at the finished
    // capture and not at the state it had during the last poll.
    listing = replay({"--list", capture.path()}).output;
    EXPECT_THAT(listing, Not(HasSubstr("50.0"))) << listing;
    EXPECT_THAT(listing, Not(HasSubstr("ZIN_DISCONNECTED"))) << listing;
}

// A message whose head is good and whose frame is not: 11 bytes, shorter than the 16 with which a
// frame starts. The capture tests add this 11 to the size of a record to work out byte positions,
// so the text can't change without them.
ei::capture::CapturedMessage notANotification() {
    ei::capture::CapturedMessage message;
    message.server = 300;
    message.command = 0x40000078u;
    message.frame = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e'};
    return message;
}

/** Writes a capture of one notification of LOR with a frame that is none, and @p then's bytes. */
void writeCapture(const std::string& path, const std::vector<std::uint8_t>& then = {}) {
    // The bytes are put together here and not by CaptureWriter, so that what follows the first
    // record may be anything, even half a record. The stream closes when the function returns, so
    // the whole file is there for the tool that is run next.
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](const std::vector<std::uint8_t>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    put(ei::capture::headerBytes({}));
    put(ei::capture::recordBytes(notANotification()));
    put(then);
}

TEST(ACaptureCutShort, IsListedUpToTheCutWhichReplayNamesByMessageAndByte) {
    const CaptureFile capture("cut");
    ei::capture::CapturedMessage message = notANotification();
    message.timeNs = 1500000;
    std::vector<std::uint8_t> second = ei::capture::recordBytes(message);
    // A record ends with its checksum, so taking one byte off leaves the frame complete and cuts
    // the checksum, the part that the message below has to name.
    second.resize(second.size() - 1);  // a crash in the middle of the last write
    writeCapture(capture.path(), second);

    const Finished listed = replay({"--list", capture.path()});
    EXPECT_EQ(listed.status, exitedWith(6)) << listed.output;
    // The first record is sound as a record, so it is listed although its frame is not one. The
    // frame's 11 bytes end before a frame's head is complete, hence a reason given at byte 11.
    EXPECT_THAT(printedLines(listed.output),
                ElementsAre(StartsWith("+0.000000 notification 300.0 bad frame: byte 11: ")));
    // The second message starts after the file's header and the first record: 24 bytes before the
    // frame, the frame's 11 and 4 of checksum, 39 together. The status is 6, so a script can tell
    // a capture that was cut from one that was read to its end.
    EXPECT_THAT(listed.output,
                HasSubstr("ei-bus: replay: " + capture.path() + ": message 2 at byte " +
                          std::to_string(ei::capture::CAPTURE_HEADER_SIZE + 24 + 11 + 4) +
                          ": cut short: the capture ends in the record's checksum; stopped "
                          "reading there, after 1 messages\n"));
}

TEST(APacedReplay, WaitsOutItsGapThroughSigusr1AndStopsAtSigint) {
    const CaptureFile capture("paced");
    ei::capture::CapturedMessage later = notANotification();
    later.timeNs = 3600ull * 1000000000ull;  // an hour after the first
    writeCapture(capture.path(), ei::capture::recordBytes(later));
    const auto monitor = startBusTool("monitor", {"--count", "1"});
    const auto played =
        startUntil(EI_BUS_PROGRAM, {"replay", capture.path()}, "SIGINT or SIGTERM stops");
    // The monitor ends after one message, which shows that the first is out and that the replay
    // has its hour's gap ahead of it. The signals below are meant to arrive during that wait.
    ASSERT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();  // the first is out
    // SIGUSR1 ends a process that does not provide for it, so the replay has to handle the signal
    // and go on waiting. "After 1 messages" below then shows both things: SIGUSR1 did not make it
    // play the second message early, and SIGINT ended the wait without playing it.
    ASSERT_TRUE(played->signal(SIGUSR1));  // ei-sim's signal to publish again: no hurry here
    ASSERT_TRUE(played->signal(SIGINT));
    EXPECT_EQ(played->waitForExit(WAIT), exitedWith(0)) << played->output();
    EXPECT_THAT(played->output(), HasSubstr("ei-bus: stopped by SIGINT after 1 messages\n"));
}

/** How a listing is printed: on a terminal or not, its options, NO_COLOR; whether in colour. */
struct Colouring {
    const char* name;
    bool terminal;
    std::vector<std::string> options;
    std::string noColor;
    bool coloured;
};

class AListing : public ::testing::TestWithParam<Colouring> {};

TEST_P(AListing, IsInColourOnlyOnATerminalWithoutJsonOrNoColor) {
    const CaptureFile capture("colour");
    writeCapture(capture.path());
    // The command is one string because in both cases it is run through "-c", by script(1) or by
    // the shell. The two runs then differ in whether the output is a terminal and in nothing else.
    std::string command = std::string(EI_BUS_PROGRAM) + " replay --list " + capture.path();
    for (const std::string& option : GetParam().options) {
        command += ' ' + option;
    }
    // script(1) gives the listing a terminal of its own; "-e": its exit status.
    const std::vector<std::string> arguments =
        GetParam().terminal ? std::vector<std::string>{"-q", "-e", "-c", command, "/dev/null"}
                            : std::vector<std::string>{"-c", command};
    const auto run =
        startProgram(GetParam().terminal ? "/usr/bin/script" : "/bin/sh", arguments,
                     ChildOptions::withEnvironment({{"NO_COLOR", GetParam().noColor}}));
    ASSERT_EQ(run->waitForExit(WAIT), exitedWith(0)) << run->output();
    EXPECT_THAT(run->output(), HasSubstr("300.0"));
    // ESC and "[" open a terminal's colour sequence. Comparing the result of the search with the
    // expected flag tests both directions: colour must be there when it is wanted and must be
    // wholly absent when it is not.
    EXPECT_EQ(run->output().find("\033[") != std::string::npos, GetParam().coloured)
        << run->output();
}

// One case is in colour, and the three others each take away one of its conditions: NO_COLOR is
// set, the output is JSON, or there is no terminal.
INSTANTIATE_TEST_SUITE_P(Ways, AListing,
                         ::testing::Values(Colouring{"terminal", true, {}, "", true},
                                           Colouring{"no_color", true, {}, "1", false},
                                           Colouring{"json", true, {"--json"}, "", false},
                                           Colouring{"pipe", false, {}, "", false}),
                         NameMember());

/** The file's bytes. */
std::string bytesOf(const std::string& path) {
    // Reads through stream buffer iterators, which skip no white space, from a file opened as
    // binary, so the string has the file's exact size. Tests cut the result at byte positions and
    // depend on that.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ACompressedRecordOfTheTour, IsSummedUpByInfoFromItsSummaryAndByAScanOnceCutShort) {
    const CaptureFile capture("tour-zstd");
    const auto record = startBusTool("record", {capture.path(), "--compress"});
    const auto tour =
        startProgram(EI_DEMO_PROGRAM, {"--no-time"}, ChildOptions::withEnvironment(QUIET));
    ASSERT_EQ(tour->waitForExit(WAIT), exitedWith(0)) << tour->output();
    // Whatever record heard by the stop, info's counts are cat's.
    ASSERT_TRUE(record->signal(SIGINT));
    ASSERT_EQ(record->waitForExit(WAIT), exitedWith(0)) << record->output();

    const Finished cat = runBusTool("cat", {capture.path(), "--json"}, QUIET);
    ASSERT_EQ(cat.status, exitedWith(0)) << cat.output;
    std::map<std::string, std::uint64_t> listed;  // "kind server.instance" -> messages
    std::uint64_t messages = 0;
    // Counts the messages one by one from cat's listing, to have figures to hold against info's
    // that don't come from the capture's summary. A key reads, for example, "notification 300".
    for (const std::string& line : printedLines(cat.output)) {
        const auto object = nlohmann::json::parse(line);
        ++listed[object["kind"].get<std::string>() + " " +
                 std::to_string(object["server"].get<int>())];
        ++messages;
    }
    // The counts below would also agree for a nearly empty capture, so the tour has to have left
    // more than 10 messages in it.
    ASSERT_GT(messages, 10u) << cat.output;

    const Finished info = runBusTool("info", {capture.path(), "--json"}, QUIET);
    ASSERT_EQ(info.status, exitedWith(0)) << info.output;
    const auto summary = nlohmann::json::parse(printedLines(info.output).at(0));
    EXPECT_EQ(summary["whole"], true);
    EXPECT_EQ(summary["from_summary"], true);
    EXPECT_EQ(summary["compressed"], true);
    EXPECT_EQ(summary["messages"], messages);
    std::map<std::string, std::uint64_t> counted;
    for (const auto& count : summary["counts"]) {
        // A reply to a request is listed as a reply; info names it apart.
        const std::string kind = count["kind"] == "request-reply" ? "reply" : count["kind"];
        // Adds instead of assigning, because two of info's kinds can end up under the same key:
        // its "request-reply" and its "reply" for one server both count as "reply".
        counted[kind + " " + std::to_string(count["server"].get<int>())] +=
            count["messages"].get<std::uint64_t>();
    }
    EXPECT_EQ(counted, listed);

    // Cut short before its summary, as by a crash: info reads every message, and says so.
    const std::string whole = bytesOf(capture.path());
    const CaptureFile cut("tour-cut");
    // Takes 30 bytes off the end, which damages the summary and leaves the messages; the last
    // check confirms that by finding the same number again. The stream is a temporary and closes
    // at the end of the statement, so the file is complete before info runs.
    std::ofstream(cut.path(), std::ios::binary) << whole.substr(0, whole.size() - 30);
    const Finished scanned = runBusTool("info", {cut.path()}, QUIET);
    // Status 6 as for any capture cut short, even though the figures could still be worked out.
    EXPECT_EQ(scanned.status, exitedWith(6)) << scanned.output;
    EXPECT_THAT(scanned.output, HasSubstr("no summary at its end: it was cut short, or not closed; "
                                          "reading every message"));
    EXPECT_THAT(scanned.output, HasSubstr("read from: a scan of every message"));
    EXPECT_THAT(scanned.output, HasSubstr("messages:  " + std::to_string(messages) + ","));
}

TEST(ACaptureWithANotificationOfTheSystemServer, SkipsItSayingSoAndNeverPlaysIt) {
    const CaptureFile capture("system");
    ei::capture::CapturedMessage disconnect;
    disconnect.server = 50;
    disconnect.command = 0x6000000Eu;
    // A frame of 16 bytes with no fields. The command follows "ZIN" and the 1, lowest byte first:
    // 0x6000000E is stored as 0e 00 00 60.
    disconnect.frame = {'Z', 'I', 'N', 1, 0x0e, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0};
    writeCapture(capture.path(), ei::capture::recordBytes(disconnect));

    const Finished listed = replay({"--list", capture.path()});
    // Leaving out such a message is not an error, so the status stays 0. writeCapture() has put a
    // notification of 300 in front of it, which makes it message 2 and leaves exactly one line in
    // the listing.
    EXPECT_EQ(listed.status, exitedWith(0)) << listed.output;
    EXPECT_THAT(printedLines(listed.output), ElementsAre(HasSubstr("notification 300.0")));
    const std::string said = "ei-bus: replay: " + capture.path() +
                             ": message 2: a notification of the system server (50.0), which "
                             "each process makes for itself: skipped\n";
    EXPECT_THAT(listed.output, HasSubstr(said));

    // Runs without --count, since the point is that nothing more arrives. It has to listen before
    // the replay begins.
    const auto monitor = startBusTool("monitor", {"--json"});
    const Finished played = replay({capture.path(), "--fast"});
    EXPECT_EQ(played.status, exitedWith(0)) << played.output;
    EXPECT_THAT(played.output, HasSubstr(said));
    EXPECT_THAT(played.output, HasSubstr("replayed 1 messages"));
    // The monitor hears the module's notification; after it, nothing of the system server.
    ASSERT_TRUE(monitor->waitForOutput("\"server\":300", WAIT)) << monitor->output();
    ASSERT_TRUE(monitor->signal(SIGINT));
    ASSERT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();
    EXPECT_THAT(monitor->output(), Not(HasSubstr("\"server\":50")));
}

/** The frame of an engine-information notification of item @p item whose state field is @p n. */
std::vector<std::uint8_t> itemFrame(std::uint32_t item, std::uint8_t n) {
    std::vector<std::uint8_t> frame{'Z', 'I', 'N', 1};
    // Appends the lowest bytes first, as many as asked for: 0x40000078 in 4 bytes becomes 78 00 00
    // 40.
    const auto put = [&frame](std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            frame.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(0x40000078u, 4);  // EI_ALL_INFORMATION_DATA
    put(0, 4);
    put(2, 4);
    put(0x80120028u, 4);  // the engine state: n, so that each message is told apart
    put(1, 4);
    put(1, 1);
    put(0x80460014u, 4);  // the item id
    put(1, 4);
    put(3, 1);
    put(n, 1);
    put(item, 4);
    return frame;
}

/** 2026-12-30T20:00:00Z: when the test's captures began. */
constexpr std::int64_t STARTED_NS = 1798660800ll * 1000000000ll;

/**
 * A closed capture of @p count notifications 100 ms apart: message i is LOR's (even i) or WEF's,
 * of item 5 or 8 in turn every two, its state field i; and a request of LOR's host last.
 */
void writeSeries(const std::string& path, std::size_t count, std::uint16_t flags) {
    std::string error;
    // Uses the real writer, unlike writeCapture(), so the capture is properly closed when the
    // writer goes out of scope at the end of the function. Only then may a tool read it as a whole
    // one.
    const auto writer = ei::capture::CaptureWriter::create(
        path, {ei::capture::CAPTURE_VERSION, STARTED_NS, flags}, error);
    ASSERT_NE(writer, nullptr) << error;
    // Runs up to and including count, so the file holds count + 1 records: the notifications 0 to
    // count - 1 and the request in the last place, 100 ms after the last of them.
    for (std::size_t i = 0; i <= count; ++i) {
        ei::capture::CapturedMessage message;
        message.timeNs = 100000000ull * i;
        if (i == count) {
            message.kind = ei::capture::CapturedMessage::Kind::REQUEST;
            message.server = 300;
            message.client = 302;
            message.frame = {'Z', 'I', 'N', 1, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        } else {
            // Server and item change at different rates, so that in four messages each pair occurs
            // once: 0 is LOR with item 5, 1 WEF with 5, 2 LOR with 8, 3 WEF with 8. Filters on
            // either can then be told apart. The state is i cut to one byte, so it starts again at
            // 0 with message 256.
            message.server = i % 2 == 0 ? 300 : 400;
            message.command = 0x40000078u;
            message.frame = itemFrame(i % 4 < 2 ? 5 : 8, static_cast<std::uint8_t>(i));
        }
        const auto record = ei::capture::recordBytes(message);
        ASSERT_TRUE(writer->append(record.data(), record.size(), error)) << error;
    }
}

/** What `cat --json` prints of @p path: one "kind server state" a message, and its status. */
std::vector<std::string> catOf(const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{path, "--json"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Finished cat = runBusTool("cat", arguments, QUIET);
    EXPECT_EQ(cat.status, exitedWith(0)) << cat.output;
    std::vector<std::string> seen;
    for (const std::string& line : printedLines(cat.output)) {
        const auto object = nlohmann::json::parse(line);
        // The state is added only where the message has one, so a notification reads "notification
        // 300 6" and the request that closes a series just "request 300".
        seen.push_back(object["kind"].get<std::string>() + " " +
                       std::to_string(object["server"].get<int>()) +
                       (object.contains("state") ? " " + std::to_string(object["state"].get<int>())
                                                 : std::string()));
    }
    return seen;
}

/** The series' messages, as catOf() prints them, that @p taken takes. */
std::vector<std::string> seriesWhere(std::size_t count,
                                     const std::function<bool(std::size_t)>& taken) {
    // Works out the expected lines from the rule by which writeSeries() chooses its servers, so
    // the two have to change together. It writes i in full while the frame holds one byte, so it
    // fits series of up to 256 notifications. The request at the end is not included, and callers
    // add it when they expect it.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        if (taken(i)) {
            lines.push_back("notification " + std::string(i % 2 == 0 ? "300 " : "400 ") +
                            std::to_string(i));
        }
    }
    return lines;
}

/** One cut of the series of 40, and which of its notifications it keeps. */
struct Cut {
    const char* name;
    std::vector<std::string> options;
    std::function<bool(std::size_t)> keeps;
    bool request = false;  ///< the request at the end too
};

class ACut : public ::testing::TestWithParam<std::tuple<Cut, bool>> {};

// Each cut is tried on a plain and on a compressed input, and both have to give the same messages.
TEST_P(ACut, WritesANewCaptureOfExactlyTheMessagesThatPassItsFilters) {
    const Cut& cut = std::get<0>(GetParam());
    const CaptureFile in("cut-in");
    const CaptureFile out("cut-out");
    writeSeries(in.path(), 40, std::get<1>(GetParam()) ? ei::capture::CAPTURE_FLAG_ZSTD : 0);
    std::vector<std::string> arguments{in.path(), out.path()};
    arguments.insert(arguments.end(), cut.options.begin(), cut.options.end());
    const Finished run = runBusTool("cut", arguments, QUIET);
    ASSERT_EQ(run.status, exitedWith(0)) << run.output;
    std::vector<std::string> expected = seriesWhere(40, cut.keeps);
    // A filter on time, module or item can leave out the closing request, so each case says
    // whether it is kept. It comes last because it is the last record of the series.
    if (cut.request) {
        expected.push_back("request 300");
    }
    EXPECT_THAT(catOf(out.path()), ElementsAreArray(expected));
    // The same filters on cat and on a cut of the cut give the same.
    EXPECT_THAT(catOf(in.path(), cut.options), ElementsAreArray(expected));
    const Finished info = runBusTool("info", {out.path(), "--json"}, QUIET);
    const auto summary = nlohmann::json::parse(printedLines(info.output).at(0));
    EXPECT_EQ(summary["whole"], true);
    // The cut keeps the start time of the capture it came from, even when its first message is
    // much later. Times of day and seconds from the start thus mean the same in both files.
    EXPECT_EQ(summary["started_ns"], STARTED_NS);
}

// The parameters are tuples, so the name is taken from the Cut inside. The suffix is needed
// because GoogleTest wants unique names and each cut occurs twice, plain and compressed.
std::string cutName(const ::testing::TestParamInfo<std::tuple<Cut, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_compressed" : "_plain");
}

// Message i is i * 0.1 s after the start. "--from 1 --to +2.05" keeps 10 (1.0 s) to 20 (2.0 s), as
// 21 is at 2.1 s. In the absolute range, 3.3 s and 3.5 s after the start are the very times of
// messages 33 and 35, and both are kept, so both ends count as inside. Item 8 is carried where i %
// 4 is 2 or 3, and from 3 s on that begins with 30. For LOR, whose i is even, "temp*" leaves i % 4
// == 0, the messages with item 5.
INSTANTIATE_TEST_SUITE_P(
    Ways, ACut,
    ::testing::Combine(
        ::testing::Values(
            Cut{"everything", {}, [](std::size_t) { return true; }, true},
            Cut{"relative_range",
                {"--from", "1", "--to", "+2.05"},
                [](std::size_t i) { return i >= 10 && i <= 20; }},
            Cut{"absolute_range",
                {"--from", "2026-12-30T20:00:03.3Z", "--to", "2026-12-30T20:00:03.5Z"},
                [](std::size_t i) { return i >= 33 && i <= 35; }},
            Cut{"module", {"--module", "WEF"}, [](std::size_t i) { return i % 2 == 1; }},
            Cut{"kind", {"--kind", "request"}, [](std::size_t) { return false; }, true},
            Cut{"item_id",
                {"--item", "8", "--from", "3"},
                [](std::size_t i) { return i >= 30 && i % 4 >= 2; }},
            Cut{"item_glob",
                {"--item", "temp*", "--model", EI_DEMO_MODEL, "--module", "LOR"},
                [](std::size_t i) { return i % 4 == 0; }}),
        ::testing::Bool()),
    cutName);

TEST(AReplayFromATime, SeeksIntoACompressedCaptureAndPlaysOnlyWhatPassesItsFilters) {
    const CaptureFile capture("replay-from");
    // 4000 messages at 100 ms each last 400 s, so the start asked for lies near the end of the
    // capture and the tool has a long way to go to it.
    writeSeries(capture.path(), 4000, ei::capture::CAPTURE_FLAG_ZSTD);
    // From 390 s on, LOR only: messages 3900, 3902, ... 3998.
    const auto monitor = startBusTool("monitor", {"--json", "--count", "50"});
    // From 3900 to 3998 in steps of two there are 50 messages, the monitor's --count. LOR's
    // request at 400 s is not among them, because a replay leaves out the requests of hosts.
    const Finished played = replay({capture.path(), "--fast", "--from", "390", "--module", "LOR"});
    EXPECT_EQ(played.status, exitedWith(0)) << played.output;
    ASSERT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();
    std::vector<std::string> heard;
    for (const std::string& line : printedLines(monitor->output())) {
        const auto object = nlohmann::json::parse(line);
        // The state holds i % 256 only. The messages in question lie between 3840 = 15 * 256 and
        // 4096, so adding 3840 gives back the number: 60 becomes 3900 and 158 becomes 3998.
        heard.push_back(std::to_string(object["server"].get<int>()) + " " +
                        std::to_string(object["state"].get<int>() + 3840));  // 3900 % 256 = 60
    }
    std::vector<std::string> expected;
    for (std::size_t i = 3900; i < 4000; i += 2) {
        expected.push_back("300 " + std::to_string(3840 + i % 256));
    }
    EXPECT_THAT(heard, ElementsAreArray(expected));
    EXPECT_THAT(played.output, HasSubstr("replayed 50 messages"));
}

/** Runs recover on @p damaged's bytes; its status and output, and what it wrote, as catOf(). */
struct Recovered {
    Finished run;
    std::vector<std::string> messages;
};

// The caller's bytes are written as they are, so they may be damaged or cut anywhere. With listed
// false the run of cat is saved, and messages stays empty, as it also does when recover fails; a
// caller should look at the status first.
Recovered recoverOf(const std::string& bytes, bool listed = true) {
    const CaptureFile in("recover-in");
    const CaptureFile out("recover-out");
    std::ofstream(in.path(), std::ios::binary) << bytes;
    Recovered recovered{runBusTool("recover", {in.path(), out.path()}, QUIET), {}};
    if (listed && recovered.run.status == exitedWith(0)) {
        recovered.messages = catOf(out.path());
    }
    return recovered;
}

TEST(ARecovery, OfEveryCutOfACaptureWritesEveryWholeMessageBeforeItAndSaysWhatWasLost) {
    const CaptureFile capture("recover-whole");
    constexpr std::size_t RECORDS = 3;  // two notifications and a request
    // writeSeries() adds the request to the number it is given, hence one less than RECORDS.
    writeSeries(capture.path(), RECORDS - 1, 0);
    const std::string whole = bytesOf(capture.path());
    const std::vector<std::string> all = catOf(capture.path());
    ASSERT_EQ(all.size(), RECORDS);
    const std::size_t header = ei::capture::CAPTURE_HEADER_SIZE;
    // ends[k] is the byte at which the first k records end, and ends[0] is the end of the header.
    // A record is its frame and 28 bytes around it, so two frames of 39 and one of 16 put the ends
    // at 67, 134 and 178 bytes after the header.
    std::vector<std::size_t> ends{header};
    for (std::size_t i = 0; i + 1 < RECORDS; ++i) {
        ends.push_back(ends.back() + ei::capture::recordSize(itemFrame(5, 0).size()));
    }
    ends.push_back(ends.back() + ei::capture::recordSize(16));
    std::vector<bool> listed(RECORDS + 1, false);
    for (std::size_t cut = header; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        // Finds how many records lie wholly before the cut. A cut 100 bytes after the header gives
        // 1: the first record ends at 67 and the second would end at 134.
        std::size_t kept = 0;
        while (kept < RECORDS && ends[kept + 1] <= cut) {
            ++kept;
        }
        // What it wrote is listed once for each number of messages kept: the rest say the count.
        const Recovered recovered = recoverOf(whole.substr(0, cut), !listed[kept]);
        ASSERT_EQ(recovered.run.status, exitedWith(0)) << recovered.run.output;
        EXPECT_THAT(recovered.run.output, HasSubstr("wrote " + std::to_string(kept) + " messages"));
        if (!listed[kept]) {
            listed[kept] = true;
            EXPECT_THAT(recovered.messages,
                        ElementsAreArray(std::vector<std::string>(
                            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept))));
        }
        // A cut exactly at the end of a record loses nothing, and neither does the uncut file. At
        // any other place the output has to name the lost stretch, from the end of the last whole
        // record to the cut. This includes cuts behind the last record, inside what the writer
        // adds when it closes the file.
        const bool atARecord = cut <= ends[RECORDS] && ends[kept] == cut;
        EXPECT_EQ(recovered.run.output.find(": lost bytes " + std::to_string(ends[kept]) + " to " +
                                            std::to_string(cut) + " (") != std::string::npos,
                  !atARecord && cut != whole.size())
            << recovered.run.output;
        EXPECT_THAT(recovered.run.output, HasSubstr("reads back whole\n"));
    }
}

TEST(ARecovery, OfRandomDamageWritesOnlySoundMessagesAndGoesOnAfterEachDamage) {
    const CaptureFile capture("recover-random");
    writeSeries(capture.path(), 30, 0);
    const std::string whole = bytesOf(capture.path());
    const std::vector<std::string> all = catOf(capture.path());
    std::mt19937 random(25);  // a fixed seed: the same damage on every run
    for (int trial = 0; trial < 40; ++trial) {
        std::string damaged = whole;
        const int flips = 1 + trial % 3;
        for (int f = 0; f < flips; ++f) {
            // The position is always behind the header, which is spared so that the file can still
            // be recognised as a capture.
            const std::size_t at = ei::capture::CAPTURE_HEADER_SIZE +
                                   random() % (whole.size() - ei::capture::CAPTURE_HEADER_SIZE);
            // The byte is combined by exclusive or with a value from 1 to 255, never 0, so each
            // flip really changes it.
            damaged[at] =
                static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ (1u + random() % 255u));
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Recovered recovered = recoverOf(damaged);
        ASSERT_EQ(recovered.run.status, exitedWith(0)) << recovered.run.output;
        // Each damaged byte costs at most its own record: the others are all there, in order.
        EXPECT_GE(recovered.messages.size(), all.size() - static_cast<std::size_t>(flips));
        // Checks that the recovered messages are a part of the originals in the same order. Each
        // search starts behind the last match, so a message that was invented, written twice or
        // moved forward is not found. The states in this series differ, so no two lines are alike.
        // The end is tested before stepping on, since the end iterator must not be advanced.
        auto next = all.begin();
        for (const std::string& message : recovered.messages) {
            next = std::find(next, all.end(), message);
            ASSERT_NE(next, all.end()) << message << " was not in the capture, or not in order";
            ++next;
        }
    }
}

#if defined(EI_TSHARK_PROGRAM)
/** The fields of one message that both cat --json and the dissector give, as text. */
std::string fieldsOfJson(const nlohmann::json& message) {
    // Turns a field into the text that tshark prints for it: an absent field becomes empty, a list
    // is joined with commas, so [20,21] reads "20,21", and a string loses the quotes that dump()
    // would put round it.
    const auto text = [&](const char* name) {
        if (!message.contains(name)) {
            return std::string();
        }
        const auto& value = message[name];
        if (value.is_array()) {
            std::string joined;
            for (const auto& entry : value) {
                joined += (joined.empty() ? "" : ",") + entry.dump();
            }
            return joined;
        }
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    std::string line;
    // The order has to be that of the names asked of tshark in the test below, as both sides are
    // compared as whole lines. A field added here must be added there as well, where the list is
    // called "value".
    for (const char* name :
         {"kind", "server", "instance", "client", "subject", "bytes", "command", "command_name",
          "result", "item", "state", "path", "values", "marker"}) {
        line += std::string(name) + "=" + text(name) + " ";
    }
    return line;
}

TEST(AnExportOfTheTour, IsDecodedByTheDissectorInTsharkFieldByFieldAsCatDecodesIt) {
    const CaptureFile capture("tour-export");
    recordTheTour(capture.path());
    ASSERT_FALSE(::testing::Test::HasFailure());
    const CaptureFile pcapng("tour-pcapng");
    const Finished exported =
        runBusTool("export", {"--pcapng", capture.path(), pcapng.path()}, QUIET);
    ASSERT_EQ(exported.status, exitedWith(0)) << exported.output;

    const Finished cat = runBusTool("cat", {capture.path(), "--json"}, QUIET);
    ASSERT_EQ(cat.status, exitedWith(0)) << cat.output;
    std::vector<std::string> expected;
    for (const std::string& line : printedLines(cat.output)) {
        expected.push_back(fieldsOfJson(nlohmann::json::parse(line)));
    }
    // Makes sure that a good number of messages is compared; an export and a listing that were
    // both empty would agree too.
    ASSERT_GT(expected.size(), 20u);

    const std::vector<std::string> names{"kind",  "server",  "instance",     "client", "subject",
                                         "bytes", "command", "command_name", "result", "item",
                                         "state", "path",    "value",        "marker"};
    std::vector<std::string> command{EI_TSHARK_PROGRAM,
                                     "-X",
                                     "lua_script:" EI_BUS_DISSECTOR,
                                     "-r",
                                     pcapng.path(),
                                     "-T",
                                     "fields",
                                     "-E",
                                     "separator=/t"};
    // tshark prints one column for each "-e", in the order given, so cell i of a row belongs to
    // names[i].
    for (const std::string& name : names) {
        command.insert(command.end(), {"-e", "eibus." + name});
    }
    const Finished tshark = runToEnd(command, ChildOptions::withEnvironment({}), WAIT);
    ASSERT_EQ(tshark.status, exitedWith(0)) << tshark.output;
    std::vector<std::string> decoded;
    std::istringstream lines(tshark.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) {
            cells.push_back(cell);
        }
        // The output holds other text as well, so a row counts only if its first cell is one of
        // the three kinds that a message can have.
        if (cells.size() < 2 ||
            (cells[0] != "notification" && cells[0] != "request" && cells[0] != "reply")) {
            continue;  // tshark's own words
        }
        // Reading up to each tab yields no cell for an empty last column, so such a row comes out
        // too short. Filling it up with empty cells lets every name below have one, just as an
        // absent field is empty on the JSON side.
        cells.resize(names.size());
        std::string fields;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The JSON calls the list "values", and a marker true; the dissector's booleans are 1.
            const std::string name = names[i] == "value" ? "values" : names[i];
            fields +=
                name + "=" + (names[i] == "marker" && cells[i] == "1" ? "true" : cells[i]) + " ";
        }
        decoded.push_back(fields);
    }
    EXPECT_THAT(decoded, ElementsAreArray(expected)) << tshark.output;
}
#endif

/** The messages of the capture at @p path as cat --json prints them, without their times. */
std::vector<std::string> messagesOf(const std::string& path) {
    const Finished cat = runBusTool("cat", {path, "--json"}, QUIET);
    EXPECT_EQ(cat.status, exitedWith(0)) << cat.output;
    std::vector<std::string> messages;
    for (const std::string& line : printedLines(cat.output)) {
        auto object = nlohmann::json::parse(line);
        // Two records of the same traffic hear a message at slightly different times. Without the
        // time their lines can be compared as text, because dump() writes the fields in one fixed
        // order.
        object.erase("time_ns");
        messages.push_back(object.dump());
    }
    return messages;
}

bool exists(const std::string& path) {
    // Tests whether the file can be opened for reading, which is what its users go on to do with
    // it.
    return std::ifstream(path).good();
}

/**
 * Waits until the capture that @p path names (it may change, as a split record's last part does)
 * lists @p line (a monitor's line after its time).
 */
bool waitUntilListed(const std::function<std::string()>& path, const std::string& line) {
    // The path is asked for anew on each turn, since a split record may have begun another part
    // since the last one. An empty path, or one with no file yet, just means to wait on. As the
    // capture is still being written, only the listing's text is looked at and not its status.
    for (const auto until = std::chrono::steady_clock::now() + WAIT;
         std::chrono::steady_clock::now() < until;) {
        const std::string now = path();
        if (!now.empty() && exists(now) &&
            replay({"--list", now}).output.find(line) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between two polls
    }
    return false;
}

/** The tour's last notification: once a capture of it lists it, it holds the whole tour. */
const std::string TOURS_LAST = "notification 400.0 EI_ENGINE_STATE_DATA state=8\n";

/** Runs the tour while a record writes @p whole, until @p whole holds all of it. */
void runTheTour(const std::string& whole) {
    // The record that writes the capture has to be listening before this is called. The fatal
    // assertions end this function but not the test that calls it, so the callers ask
    // HasFatalFailure() afterwards.
    const auto tour =
        startProgram(EI_DEMO_PROGRAM, {"--no-time"}, ChildOptions::withEnvironment(QUIET));
    ASSERT_EQ(tour->waitForExit(WAIT), exitedWith(0)) << tour->output();
    ASSERT_TRUE(waitUntilListed([&] { return whole; }, TOURS_LAST));
}

/** The numbered captures of @p base that exist, in order, each removed at the end. */
class NumberedCaptures {
public:
    // Clears before use too: a numbered capture left over from an earlier run would be read by
    // present() as one of this run's.
    explicit NumberedCaptures(const std::string& base) : mBase(base) { clear(); }
    ~NumberedCaptures() { clear(); }
    NumberedCaptures(const NumberedCaptures&) = delete;
    NumberedCaptures& operator=(const NumberedCaptures&) = delete;
    std::string at(unsigned n) const {
        char number[16];
        // The number goes in before the suffix: ".../split-7.cap" becomes ".../split-7-0001.cap".
        // The base must therefore end in a suffix of four characters, as the default of
        // CaptureFile does.
        std::snprintf(number, sizeof number, "-%04u", n);
        return mBase.substr(0, mBase.size() - 4) + number + ".cap";
    }
    /** The last that exists; empty when none does. */
    std::string last() const {
        const std::vector<std::string> paths = present();
        return paths.empty() ? std::string() : paths.back();
    }
    std::vector<std::string> present() const {
        std::vector<std::string> paths;
        // Stops at the first number without a file, so a gap in the numbering would hide the parts
        // behind it and show up as missing messages.
        for (unsigned n = 1; exists(at(n)); ++n) {
            paths.push_back(at(n));
        }
        return paths;
    }

private:
    void clear() {
        // Goes through the numbers 1 to 999 without stopping at a gap, unlike present(), so that
        // files left behind a gap are removed too.
        for (unsigned n = 1; n < 1000; ++n) {
            std::remove(at(n).c_str());
        }
    }
    std::string mBase;
};

TEST(ASplitRecord, PutsEveryMessageInExactlyOneOfItsNumberedCapturesOfAtMostItsSize) {
    const CaptureFile whole("split-whole");
    // Lends its name only. The record writes to the numbered names made from it, and the test
    // checks at the end that the file itself was not created.
    const CaptureFile base("split");
    const NumberedCaptures parts(base.path());
    // Two records listen to the same tour, one split and one whole. The whole one is the measure
    // of what the parts have to add up to.
    const auto split = startBusTool("record", {base.path(), "--split-size", "1k"});
    const auto record = startBusTool("record", {whole.path()});
    runTheTour(whole.path());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The last part is the one being written: once it lists the tour's last message, all are in.
    ASSERT_TRUE(waitUntilListed([&] { return parts.last(); }, TOURS_LAST));
    for (const auto* run : {&split, &record}) {
        ASSERT_TRUE((*run)->signal(SIGINT));
        ASSERT_EQ((*run)->waitForExit(WAIT), exitedWith(0)) << (*run)->output();
    }
    const std::vector<std::string> all = messagesOf(whole.path());
    std::vector<std::string> joined;
    // At least three parts, so that there were at least two changes of file at which a message
    // could have been lost or written twice.
    ASSERT_GE(parts.present().size(), 3u);
    for (const std::string& part : parts.present()) {
        SCOPED_TRACE(part);
        const std::vector<std::string> messages = messagesOf(part);
        joined.insert(joined.end(), messages.begin(), messages.end());
        const Finished info = runBusTool("info", {part, "--json"}, QUIET);
        const auto summary = nlohmann::json::parse(printedLines(info.output).at(0));
        EXPECT_EQ(summary["whole"], true);
        // The header and records within the size; the summary (under 600 bytes here) on top.
        EXPECT_LE(summary["bytes"].get<std::uint64_t>(), 1024u + 600u);
    }
    // An exact comparison in order: a message lost at a change of file, written to both parts or
    // put in the wrong one makes the lists differ.
    EXPECT_THAT(joined, ElementsAreArray(all));
    EXPECT_FALSE(exists(base.path()));  // only the numbered captures
}

TEST(ASplitRecord, BeginsANewCaptureEachSecondWithoutLosingAMessageAtTheSwitch) {
    const CaptureFile series("split-series");
    writeSeries(series.path(), 25, 0);  // 2.5 s of notifications, 100 ms apart
    const CaptureFile base("split-time");
    const NumberedCaptures parts(base.path());
    const auto split = startBusTool("record", {base.path(), "--split-duration", "1"});
    // Played without --fast, so the gaps of 100 ms are kept and the last notification comes 2.4 s
    // after the first. That is what makes the record reach its limit of one second more than once.
    const Finished played = replay({series.path()});
    ASSERT_EQ(played.status, exitedWith(0)) << played.output;
    ASSERT_TRUE(waitUntilListed([&] { return parts.last(); }, " state=24\n"));
    ASSERT_TRUE(split->signal(SIGINT));
    ASSERT_EQ(split->waitForExit(WAIT), exitedWith(0)) << split->output();
    std::vector<std::string> joined;
    for (const std::string& part : parts.present()) {
        const std::vector<std::string> messages = catOf(part);
        joined.insert(joined.end(), messages.begin(), messages.end());
        const Finished info = runBusTool("info", {part, "--json"}, QUIET);
        const auto summary = nlohmann::json::parse(printedLines(info.output).at(0));
        // Strictly less than a second: a message that comes a full second after the part's first
        // one belongs to the next part.
        EXPECT_LT(summary["duration_ns"].get<std::uint64_t>(), 1000000000u) << part;
    }
    EXPECT_GE(parts.present().size(), 3u);
    // The series holds a request as well, but a replay leaves it out, so notifications alone are
    // expected.
    EXPECT_THAT(joined, ElementsAreArray(seriesWhere(25, [](std::size_t) { return true; })));
}

/** One trigger of a flight recorder during the tour, and the last message it writes first. */
struct Trigger {
    const char* name;
    std::vector<std::string> options;
    bool bySigusr1;
    // Left empty where the first capture should reach to the end of the tour; the test then
    // expects the tour's last message there.
    std::string lastWritten;  ///< in the first capture written, as cat --list prints it
};

class AFlightRecorder : public ::testing::TestWithParam<Trigger> {};

TEST_P(AFlightRecorder, WritesTheLastMessagesItHeldWhenItsTriggerComesAndTheRestAtTheEnd) {
    const CaptureFile whole("flight-whole");
    const CaptureFile base("flight");
    const NumberedCaptures written(base.path());
    std::vector<std::string> arguments{base.path(), "--flight-size", "1M"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const auto flight = startBusTool("record", arguments);
    const auto record = startBusTool("record", {whole.path()});
    runTheTour(whole.path());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // There are three ways to go on. With bySigusr1 the signal is sent after the tour is complete.
    // With a trigger among the options the writing has been set off by the tour itself and is
    // waited for. With neither, nothing is expected until SIGINT ends the run. Waiting for the
    // message before SIGINT makes sure that the trigger wrote the first capture and not the end of
    // the run.
    if (GetParam().bySigusr1) {
        ASSERT_TRUE(flight->signal(SIGUSR1));
        ASSERT_TRUE(flight->waitForOutput("ei-bus: record: SIGUSR1: wrote the last ", WAIT))
            << flight->output();
    } else if (!GetParam().lastWritten.empty()) {
        ASSERT_TRUE(flight->waitForOutput(": wrote the last ", WAIT)) << flight->output();
    }
    for (const auto* run : {&flight, &record}) {
        ASSERT_TRUE((*run)->signal(SIGINT));
        ASSERT_EQ((*run)->waitForExit(WAIT), exitedWith(0)) << (*run)->output();
    }
    const std::vector<std::string> files = written.present();
    ASSERT_FALSE(files.empty()) << flight->output();
    std::vector<std::string> joined;
    // The captures are joined in the order of their numbers, so the comparison below also fails if
    // a message was written into two of them.
    for (const std::string& file : files) {
        const std::vector<std::string> messages = messagesOf(file);
        joined.insert(joined.end(), messages.begin(), messages.end());
    }
    // The ring held the whole tour: nothing is lost between the captures it wrote.
    EXPECT_THAT(joined, ElementsAreArray(messagesOf(whole.path())));
    const std::vector<std::string> first = printedLines(replay({"--list", files[0]}).output);
    ASSERT_FALSE(first.empty());
    // The trailing line break is taken off TOURS_LAST because printedLines() returns lines without
    // it.
    EXPECT_THAT(first.back(), HasSubstr(GetParam().lastWritten.empty()
                                            ? TOURS_LAST.substr(0, TOURS_LAST.size() - 1)
                                            : GetParam().lastWritten));
}

// With a trigger in the options the first capture has to end with the very message that set it
// off: the notification of state 5, or the reply that carries the refusal 0x51. In the other two
// cases it has to reach to the tour's last message.
INSTANTIATE_TEST_SUITE_P(
    Triggers, AFlightRecorder,
    ::testing::Values(Trigger{"sigusr1", {}, true, ""},
                      Trigger{"engine_state",
                              {"--trigger-state", "5"},
                              false,
                              "notification 300.0 EI_ENGINE_STATE_DATA state=5"},
                      Trigger{"refused_request", {"--trigger-refused"}, false, "result=0x51"},
                      Trigger{"end_of_the_run", {"--flight-duration", "600"}, false, ""}),
    NameMember());

TEST(AFlightRecorder, KeepsNoMoreThanItsSize) {
    const CaptureFile base("flight-small");
    const NumberedCaptures written(base.path());
    const auto flight = startBusTool("record", {base.path(), "--flight-size", "300"});
    const auto tour =
        startProgram(EI_DEMO_PROGRAM, {"--no-time"}, ChildOptions::withEnvironment(QUIET));
    ASSERT_EQ(tour->waitForExit(WAIT), exitedWith(0)) << tour->output();
    ASSERT_TRUE(flight->signal(SIGINT));
    ASSERT_EQ(flight->waitForExit(WAIT), exitedWith(0)) << flight->output();
    // Nothing triggered the recorder during the tour, so one capture is written, at the stop. How
    // much of the tour had been heard by then doesn't matter, as what is checked is the limit and
    // that something was kept.
    ASSERT_EQ(written.present().size(), 1u) << flight->output();
    const Finished info = runBusTool("info", {written.at(1), "--json"}, QUIET);
    const auto summary = nlohmann::json::parse(printedLines(info.output).at(0));
    EXPECT_GE(summary["messages"].get<int>(), 1);
    // Records of 28 bytes and a frame each: at most 300 bytes of them.
    EXPECT_LE(
        summary["frame_bytes"].get<std::uint64_t>() + 28 * summary["messages"].get<std::uint64_t>(),
        300u);
}

/**
 * `ei-bus test` of the capture of examples/remote-host's run against ei-sim, with the golden file
 * @p golden and @p options, on the host @p host.
 */
Finished hostTest(const std::string& golden, const std::vector<std::string>& options,
                  const std::vector<std::string>& host) {
    // The options belong to ei-bus and have to stand before the "--"; what comes after it is the
    // command line of the host. An option put behind it would be handed to the host instead.
    std::vector<std::string> arguments{EI_GOLDEN_CAPTURE, "--golden", golden};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("--");
    arguments.insert(arguments.end(), host.begin(), host.end());
    return runBusTool("test", arguments, QUIET);
}

/** The host that sets the setpoint to the temperature it hears (20 in the capture) + @p offset. */
std::vector<std::string> reactingHost(int offset) {
    // The offset decides which setpoint the host sends, and so whether it agrees with a golden
    // file: 20 + 65 gives 85, 20 + 66 gives 86.
    return {EI_REACTING_HOST_PROGRAM, EI_DEMO_MODEL, std::to_string(offset)};
}

TEST(AGoldenTestOfAHost, WrittenByUpdatePassesThenNamesTheRequestAndFieldOnceTheHostChanges) {
    const CaptureFile golden("host", ".golden");
    const Finished updated = hostTest(golden.path(), {"--update"}, reactingHost(65));
    ASSERT_EQ(updated.status, exitedWith(0)) << updated.output;
    std::ifstream in(golden.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2U) << updated.output;
    EXPECT_THAT(lines[0], StartsWith("# "));
    const nlohmann::json request = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(request["command_name"], "EI_SET_INFORMATION_ITEM") << lines[1];
    EXPECT_EQ(request["values"], nlohmann::json::array({85})) << lines[1];
    EXPECT_FALSE(request.contains("subject")) << lines[1];  // its root is each run's own

    const Finished same = hostTest(golden.path(), {}, reactingHost(65));
    EXPECT_EQ(same.status, exitedWith(0)) << same.output;
    EXPECT_THAT(same.output, HasSubstr("the host exited with status 0\n")) << same.output;

    // The same capture with another offset is a host whose behaviour has changed. The result has a
    // status of its own, 8, and the message gives the place, the field and both values.
    const Finished changed = hostTest(golden.path(), {}, reactingHost(66));
    EXPECT_EQ(changed.status, exitedWith(8)) << changed.output;
    EXPECT_THAT(changed.output,
                HasSubstr(": request 1 (golden line 2): field values: golden [85], sent [86]\n"));

    std::ofstream(golden.path(), std::ios::app) << lines[1] << '\n';
    const Finished fewer = hostTest(golden.path(), {}, reactingHost(65));
    EXPECT_EQ(fewer.status, exitedWith(8)) << fewer.output;
    EXPECT_THAT(fewer.output, HasSubstr(": request 2 (golden line 3): not sent (the host sent 1)"));
}

#ifdef EI_REMOTE_HOST_PROGRAM
// Played only up to the republication, examples/remote-host never hears the boiler's temperature:
// it sends no setpoint, and waits on until the run ends it.
TEST(AGoldenTestOfAHost, EndsAHostThatSendsNothingNewForItsIdleTimeAndNamesTheRequestNotSent) {
    // The run ends through --idle after one second without a new request, well within WAIT. Signal
    // 15 in the message below is SIGTERM, with which ei-bus ends the host; the missing request
    // still decides the status.
    const Finished run = hostTest(EI_REMOTE_HOST_GOLDEN, {"--to", "2", "--idle", "1"},
                                  {EI_REMOTE_HOST_PROGRAM, EI_DEMO_MODEL, "30"});
    EXPECT_EQ(run.status, exitedWith(8)) << run.output;
    EXPECT_THAT(run.output, HasSubstr("ei-bus: test: the host sent nothing new for 1 s; ended it: "
                                      "was ended by signal 15"));
    EXPECT_THAT(run.output, HasSubstr(": request 2 (golden line 3): not sent (the host sent 1)"));
}
#endif

struct HostTestRefusal {
    const char* name;
    // The text that the golden file is to hold, not its path: the test writes it to a file of its
    // own before the run.
    std::string golden;
    std::vector<std::string> options;
    std::vector<std::string> host;
    int status;
    std::string says;
};

class AHostTestThatCannotPass : public ::testing::TestWithParam<HostTestRefusal> {};

TEST_P(AHostTestThatCannotPass, EndsWithItsStatusAndSaysWhy) {
    const CaptureFile golden("refused", ".golden");
    std::ofstream(golden.path()) << GetParam().golden;
    // The golden cases use a host that works and the host cases an empty golden text, so that each
    // run has one thing wrong with it.
    const Finished run = hostTest(golden.path(), GetParam().options, GetParam().host);
    EXPECT_EQ(run.status, exitedWith(GetParam().status)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().says)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AHostTestThatCannotPass,
    ::testing::Values(
        HostTestRefusal{"golden_line_not_json",
                        "# requests\n{\"kind\":\"request\"}\n{\"kind\":\n",
                        {},
                        reactingHost(65),
                        2,
                        ".golden: line 3: not JSON: parse error at line 1, column 9"},
        HostTestRefusal{"golden_line_not_an_object",
                        "[1,2]\n",
                        {},
                        reactingHost(65),
                        2,
                        ".golden: line 1: not a JSON object but [1,2]\n"},
        HostTestRefusal{"host_that_never_subscribes",
                        "",
                        {"--subscribe-wait", "1"},
                        {"sleep", "30"},
                        1,
                        "ei-bus: test: the host did not subscribe to module 300.0's messages"},
        HostTestRefusal{"host_that_ends_before_it_subscribes",
                        "",
                        {},
                        {"false"},
                        1,
                        "ei-bus: test: the host exited with status 1 before it subscribed"}),
    NameMember());

}  // namespace
}  // namespace ei::test
