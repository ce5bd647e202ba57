// ei-bus as a person or a script runs it: processes against the fixture's nats-server, with
// ei-sim as the module, on subjects of this process's own root (the children inherit it with
// ZIN_BUS_URL).
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <nats/nats.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureFormat.h"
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
    auto run = startProgram(program, arguments, ChildOptions::withEnvironment(QUIET));
    EXPECT_TRUE(run->waitForOutput(ready, WAIT)) << run->output();
    return run;
}

std::unique_ptr<ChildProcess> startSim(const std::vector<std::string>& arguments = {}) {
    return startUntil(EI_SIM_PROGRAM, arguments, "ei-sim: published the initial update");
}

/** `ei-bus SUBCOMMAND ARGUMENTS`, once it says that it is listening. */
std::unique_ptr<ChildProcess> startBusTool(const char* subcommand,
                                           const std::vector<std::string>& arguments) {
    std::vector<std::string> all{subcommand};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return startUntil(EI_BUS_PROGRAM, all, "; SIGINT or SIGTERM stops\n");
}

std::unique_ptr<ChildProcess> startWatch(const std::vector<std::string>& arguments) {
    return startBusTool("watch", arguments);
}

/** The lines of @p output that are not ei-bus's own words on standard error. */
std::vector<std::string> printedLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ei-bus: ", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

/** One run of an ei-bus subcommand to its end: the status and what it wrote. */
Finished runBusTool(const char* subcommand, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment) {
    std::vector<std::string> all{EI_BUS_PROGRAM, subcommand};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const Finished run = runToEnd(all, ChildOptions::withEnvironment(environment), WAIT);
    EXPECT_TRUE(run.status.has_value()) << run.output;  // started, and ended within the wait
    return run;
}

Finished call(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {}) {
    return runBusTool("call", arguments, environment);
}

TEST(TheWatchOfAModule, PrintsWhatEiSimPublishesAndWhatCallsChangeUntilSigint) {
    const auto watch = startWatch({"LOR"});
    const auto sim = startSim();
    ASSERT_TRUE(watch->waitForOutput("LOR state 0\n", WAIT)) << watch->output();

    const Finished state = call({"LOR", "set-engine-state", "4"});
    EXPECT_EQ(state.status, exitedWith(0)) << state.output;
    EXPECT_THAT(state.output, HasSubstr("LOR set-engine-state 4: done\n"));
    const Finished item = call({"LOR", "set-item", "engine/boiler", "setpoint", "85", "-0x10"});
    EXPECT_EQ(item.status, exitedWith(0)) << item.output;
    ASSERT_TRUE(watch->waitForOutput("LOR item engine/boiler setpoint 85 -16\n", WAIT))
        << watch->output();

    ASSERT_TRUE(watch->signal(SIGINT));
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(0)) << watch->output();
    std::vector<std::string> expected = LOR_UPDATE;
    expected.insert(expected.end(), {"LOR state 4", "LOR item engine/boiler setpoint 85 -16"});
    EXPECT_THAT(printedLines(watch->output()), ElementsAreArray(expected));
    EXPECT_THAT(watch->output(), HasSubstr("ei-bus: stopped by SIGINT after 6 events\n"));
}

TEST(TheJsonWatchOfAModule, PrintsOneObjectALineWithTheDocumentedFieldsAndStopsAtItsCount) {
    const auto watch = startWatch({"LOR", "--json", "--count", "4"});
    const auto sim = startSim();
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(0)) << watch->output();

    std::vector<nlohmann::json> objects;
    for (const std::string& line : printedLines(watch->output())) {
        // Throws, and so fails the test, on a line that is not one JSON value.
        objects.push_back(nlohmann::json::parse(line));
    }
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
    const auto monitor = startBusTool(
        "monitor", {"--json", "--server", "300", "--count", "9", "--model", EI_DEMO_MODEL});
    const auto sim = startSim();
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
    ASSERT_EQ(lines.size(), 9U);
    const nlohmann::json& request = lines[6];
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
    EXPECT_EQ(reply.at("to_request"), true);
    EXPECT_EQ(reply.at("client"), request.at("client"));
    EXPECT_EQ(reply.at("result"), 0);
    EXPECT_THAT(reply.at("subject").get<std::string>(), StartsWith("_INBOX."));
    EXPECT_EQ(lines[0].at("subject"), natsTestRoot() + ".n.300.0.40000078");
    // --model names what the model names.
    EXPECT_EQ(lines[1].at("resource"), "engine/boiler");
    EXPECT_EQ(lines[1].at("item_name"), "temperature");
}

/** A libnats connection of the test's own, for frames that no process of the bus would send. */
class RawPublisher {
public:
    RawPublisher() { mStatus = natsConnection_ConnectTo(&mConnection, natsTestUrl().c_str()); }
    ~RawPublisher() { natsConnection_Destroy(mConnection); }
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;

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
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.300.0.40000078", "ZIN\x07 not a frame"));
    ASSERT_TRUE(nats.publish(natsTestRoot() + ".n.300.00.40000078", "x"));  // a leading zero
    EXPECT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();

    std::vector<nlohmann::json> lines;
    for (const std::string& line : printedLines(monitor->output())) {
        lines.push_back(nlohmann::json::parse(line));
    }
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
    if (GetParam().signal != 0) {
        ASSERT_TRUE(watch->signal(GetParam().signal));
    }
    EXPECT_EQ(watch->waitForExit(WAIT), exitedWith(GetParam().status)) << watch->output();
    EXPECT_THAT(watch->output(), HasSubstr(GetParam().says));
}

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
    const auto watch = startWatch({"WEF", "--bus", server.url()});
    server.kill();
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
    const auto sim = startSim({"--modules", "LOR"});
    const Finished run = call(GetParam().arguments, GetParam().environment);
    EXPECT_EQ(run.status, exitedWith(GetParam().status)) << run.output;
    EXPECT_THAT(run.output, HasSubstr(GetParam().says)) << run.output;
}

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
                {"--bus", "nats://127.0.0.1:1", "LOR", "start-configuration"},
                {},
                1,
                "ei-bus: the bus at nats://127.0.0.1:1 did not take a client: e0d"}),
    NameMember());

/** A module that takes every request on the bus and never answers, through plain libnats. */
class SilentModule {
public:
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
    ~SilentModule() {
        natsSubscription_Destroy(mRequests);
        natsConnection_Destroy(mConnection);
    }
    SilentModule(const SilentModule&) = delete;
    SilentModule& operator=(const SilentModule&) = delete;

    bool listening() const { return mStatus == NATS_OK; }
    /** Whether a request came within the wait. */
    bool tookARequest() {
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
    ASSERT_TRUE(module.tookARequest()) << run->output();
    ASSERT_TRUE(run->signal(GetParam().signal));
    EXPECT_EQ(run->waitForExit(WAIT), exitedWith(GetParam().status)) << run->output();
    EXPECT_THAT(run->output(),
                HasSubstr(std::string("ei-bus: call: stopped by ") + GetParam().name + "\n"));
    EXPECT_THAT(run->output(), Not(HasSubstr(": done")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ACallWaitingForItsReply,
                         ::testing::Values(CallStop{"SIGINT", SIGINT, 130},
                                           CallStop{"SIGTERM", SIGTERM, 143}),
                         NameMember());

/** A capture file of the test's own, removed at the end. */
class CaptureFile {
public:
    explicit CaptureFile(const char* name)
        : mPath(::testing::TempDir() + name + "-" + std::to_string(::getpid()) + ".cap") {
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
        if (word.size() < 3 || word[0].find_first_not_of("0123456789") != std::string::npos ||
            word[1] != module || word[2] == "disconnected") {
            continue;
        }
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

TEST(ARecordOfTheTour, ReplayedToAHostMakesItHearEventByEventWhatTheToursHostHeard) {
    const CaptureFile capture("tour");
    const auto record = startBusTool("record", {capture.path()});
    const auto tour =
        startProgram(EI_DEMO_PROGRAM, {"--no-time"}, ChildOptions::withEnvironment(QUIET));
    ASSERT_EQ(tour->waitForExit(WAIT), exitedWith(0)) << tour->output();
    // The tour's last notification is WEF's state 8: once the capture holds it, it holds all.
    bool whole = false;
    for (const auto until = std::chrono::steady_clock::now() + WAIT;
         !whole && std::chrono::steady_clock::now() < until;) {
        whole = replay({"--list", capture.path()})
                    .output.find("notification 400.0 EI_ENGINE_STATE_DATA state=8\n") !=
                std::string::npos;
        if (!whole) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between two polls
        }
    }
    ASSERT_TRUE(whole) << replay({"--list", capture.path()}).output;
    ASSERT_TRUE(record->signal(SIGINT));
    ASSERT_EQ(record->waitForExit(WAIT), exitedWith(0)) << record->output();

    for (const char* module : {"LOR", "WEF"}) {
        SCOPED_TRACE(module);
        const std::vector<std::string> heard = heardInTheTour(tour->output(), module);
        ASSERT_GE(heard.size(), 4U) << tour->output();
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
    const std::string marker(
        "ZIN\x01\x0e\x00\x00\x60\x00\x00\x00\x00\x01\x00\x00\x00"
        "\xf2\xff\x46\x80\x01\x00\x00\x00\x03\xff\xff\xff\xff",
        29);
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
    listing = replay({"--list", capture.path()}).output;
    EXPECT_THAT(listing, Not(HasSubstr("50.0"))) << listing;
    EXPECT_THAT(listing, Not(HasSubstr("ZIN_DISCONNECTED"))) << listing;
}

ei::capture::CapturedMessage notANotification() {
    ei::capture::CapturedMessage message;
    message.server = 300;
    message.command = 0x40000078u;
    message.frame = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e'};
    return message;
}

/** Writes a capture of one notification of LOR with a frame that is none, and @p then's bytes. */
void writeCapture(const std::string& path, const std::vector<std::uint8_t>& then = {}) {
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
    second.resize(second.size() - 1);  // a crash in the middle of the last write
    writeCapture(capture.path(), second);

    const Finished listed = replay({"--list", capture.path()});
    EXPECT_EQ(listed.status, exitedWith(6)) << listed.output;
    EXPECT_THAT(printedLines(listed.output),
                ElementsAre(StartsWith("+0.000000 notification 300.0 bad frame: byte 11: ")));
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
    ASSERT_EQ(monitor->waitForExit(WAIT), exitedWith(0)) << monitor->output();  // the first is out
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
    EXPECT_EQ(run->output().find("\033[") != std::string::npos, GetParam().coloured)
        << run->output();
}

INSTANTIATE_TEST_SUITE_P(Ways, AListing,
                         ::testing::Values(Colouring{"terminal", true, {}, "", true},
                                           Colouring{"no_color", true, {}, "1", false},
                                           Colouring{"json", true, {"--json"}, "", false},
                                           Colouring{"pipe", false, {}, "", false}),
                         NameMember());

}  // namespace
}  // namespace ei::test
