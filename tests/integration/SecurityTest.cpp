// Who may speak on the bus: the example rig configuration's users and permissions, refused
// credentials, and TLS, each against a nats-server that the test starts for itself.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "ei/EICodes.h"
#include "ei_test/CrossProcess.h"
#include "ei_test/RawNats.h"
#include "resource_model/Mri.h"
#if defined(EI_BUS_PROGRAM)
#include "CaptureFormat.h"
#endif
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "ei_test/ChildProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/TraceCapture.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::TARGET_LOR;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

/** A server with the rig's configuration (examples/nats) and a password of its own per user. */
class ARigServer : public ::testing::Test {
protected:
    ARigServer()
        : passwords{{"host", randomPassword()},
                    {"host2", randomPassword()},
                    {"lor", randomPassword()},
                    {"wef", randomPassword()},
                    {"monitor", randomPassword()}}
        , server("rig", {"-c", EI_RIG_CONF}, hashes()) {}

    void SetUp() override { ASSERT_TRUE(server.started()) << server.error(); }

    /**
     * A process's settings as @p user. No inbox prefix: a host's default is its user's own
     * (`_INBOX.<user>`), the only one that the rig lets it subscribe to.
     */
    BusSettings as(const std::string& user) const {
        return {{"ZIN_BUS_URL", server.url()},
                {"ZIN_BUS_USER", user},
                {"ZIN_BUS_PASSWORD", passwords.at(user)}};
    }

    /** The configuration's variables: each user's bcrypt hash, quoted, as its comment says. */
    std::map<std::string, std::string> hashes() const {
        std::map<std::string, std::string> variables;
        for (const auto& [user, password] : passwords) {
            std::string name = "EI_RIG_" + user + "_PASSWORD";
            for (char& c : name) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            variables[name] = "\"" + bcryptHash(password) + "\"";
        }
        return variables;
    }

    const std::map<std::string, std::string> passwords;
    NatsServer server;
};

/** A user that may not speak as module 300 plays it all the same, in a process of its own. */
class AnImpostor : public ARigServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnImpostor, IsRefusedByTheServerAndNeverHeardByAHost) {
    useBus(as("host"));
    const HostModel model;
    ModuleProcess lor(300, as("lor"));
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower host(300);
    ASSERT_EQ(lor.command("state 3"), ZIN_NO_ERROR);
    ASSERT_TRUE(host.heard.waitForCount(1));

    ModuleProcess impostor(300, as(GetParam()));
    ASSERT_TRUE(impostor.ready()) << impostor.output();
    // It may neither take requests to 300 (it would answer in the module's place) nor speak.
    EXPECT_TRUE(impostor.traced("Permissions Violation for Subscription to \"zin.r.300.0."))
        << impostor.output();
    ASSERT_EQ(impostor.command("state 7"), ZIN_NO_ERROR);  // published, as far as it can tell
    EXPECT_TRUE(impostor.traced("Permissions Violation for Publish to \"zin.n.300.0."))
        << impostor.output();

    // The server refused the impostor before the module spoke again: had it passed, the host
    // would hear it first. A request is answered by the module (a response it may publish).
    ASSERT_EQ(lor.command("state 4"), ZIN_NO_ERROR);
    ASSERT_TRUE(host.heard.waitForCount(2));
    const TraceCapture trace(1);
    host.client->setEngineState(5);
    ASSERT_TRUE(host.heard.waitForCount(3));
    EXPECT_THAT(host.heard.events(), ElementsAre("state 3", "state 4", "state 5"));
    EXPECT_THAT(trace.messages(), Not(::testing::Contains(HasSubstr("ERROR"))));
}

INSTANTIATE_TEST_SUITE_P(RigUsers, AnImpostor, ::testing::Values("wef", "monitor", "host"),
                         [](const auto& param) { return std::string(param.param); });

std::size_t countHolding(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Another host user, of plain libnats, may not read a host's replies, and its requests that tell
// the module to answer on the host's reply subject do not pass for the host's answers. It is
// given the reply subjects that a monitor sees (the worst case: a subject may leak, as a
// server's monitoring lists subscriptions), never the frames, whose tokens stay the module's
// and the host's. The module answers none of the host's requests: whatever the host takes
// comes from the other one.
TEST_F(ARigServer, KeepsAHostsRepliesFromAnotherHostUserThatAimsTheModuleAtThem) {
    ModuleProcess lor(300, as("lor"));
    ASSERT_TRUE(lor.ready()) << lor.output();
    useBus(as("host"));
    const HostModel model;
    Follower victim(300);
    ASSERT_EQ(zin_set_send_timeout(1500), ZIN_NO_ERROR);

    RawNats other(server.url(), "host2", passwords.at("host2"));
    RawNats spy(server.url(), "monitor", passwords.at("monitor"));
    ASSERT_TRUE(other.connected() && spy.connected());
    std::string refusal;
    std::atomic<int> overheard{0};
    EXPECT_FALSE(other.subscribe(
        "_INBOX.host.>",
        [&](const std::string&, const std::string&, const std::vector<std::uint8_t>&) {
            ++overheard;
        },
        refusal));
    EXPECT_THAT(refusal, HasSubstr("Permissions Violation for Subscription to \"_INBOX.host.>\""));

    // setEngineState(1), which the module takes, sent as client 999 with the victim's reply
    // subject: the module's answer goes there, as its permissions let it.
    const std::vector<std::uint8_t> accepted =
        handFrame(1, com_valk::si::ruv::EI_SET_ENGINE_STATE, 0,
                  {HandRun{com_valk::si::ruv::EI_TAG_ENGINE_STATE, 1, {1}}});
    std::atomic<int> aimed{0};
    ASSERT_TRUE(spy.subscribe(
        "zin.r.300.0.302",
        [&](const std::string&, const std::string& reply, const std::vector<std::uint8_t>&) {
            for (int i = 0; i < 3; ++i) {
                aimed += other.publish("zin.r.300.0.999", accepted, reply) ? 1 : 0;
            }
        },
        refusal))
        << refusal;

    const TraceCapture trace(1);
    constexpr int ROUNDS = 3;
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_EQ(lor.command("silent 1"), ZIN_NO_ERROR);
        // An item that LOR does not have: refused, had the module answered.
        victim.client->setInformationItem(Mri(TARGET_LOR, "engine/boiler"), "speed", 1);
    }
    const std::vector<std::string> lines = trace.messages();
    EXPECT_EQ(aimed.load(), 3 * ROUNDS);
    EXPECT_EQ(countHolding(lines, "ERROR setInformationItem request [e09]"),
              static_cast<std::size_t>(ROUNDS))
        << ::testing::PrintToString(lines);
    EXPECT_GE(countHolding(lines, ": its token is not its request's"),
              static_cast<std::size_t>(ROUNDS))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(overheard.load(), 0);
    zin_set_send_timeout(5000);
}

// A host user's request whose reply subject is one of the module's own notification subjects,
// which the module's user may publish on: had the module answered there, as itself, every host
// would have taken the answer for a notification (a state 0, an empty item). The module
// refuses such a request with a line.
TEST_F(ARigServer, KeepsAModuleFromAnsweringAHostOnTheModulesOwnSubjects) {
    ModuleProcess lor(300, as("lor"));
    ASSERT_TRUE(lor.ready()) << lor.output();
    useBus(as("host"));
    const HostModel model;
    Follower victim(300);
    RawNats other(server.url(), "host2", passwords.at("host2"));
    ASSERT_TRUE(other.connected());
    std::promise<void> answered;
    std::string refusal;
    ASSERT_TRUE(other.subscribe(
        "_INBOX.host2.sync",
        [&](const std::string&, const std::string&, const std::vector<std::uint8_t>&) {
            answered.set_value();
        },
        refusal))
        << refusal;

    // Each request's command is the notification's that its reply subject names.
    const std::vector<std::pair<std::string, std::uint32_t>> aimed = {
        {"zin.n.300.0.40000079", com_valk::si::ruv::EI_ENGINE_STATE_DATA},
        {"zin.n.300.0.40000078", com_valk::si::ruv::EI_ALL_INFORMATION_DATA},
        {"zin.c.301.300.0", com_valk::si::ruv::EI_START_CONFIGURATION},
    };
    for (const auto& [reply, command] : aimed) {
        ASSERT_TRUE(other.publish("zin.r.300.0.999", handFrame(1, command, 0, {}), reply));
    }
    // The module takes its requests in order: once it has answered this one, it has dealt with
    // those before, and what it publishes after reaches the host after anything it sent for them.
    ASSERT_TRUE(other.publish("zin.r.300.0.999",
                              handFrame(1, com_valk::si::ruv::EI_START_CONFIGURATION, 0, {}),
                              "_INBOX.host2.sync"));
    ASSERT_EQ(answered.get_future().wait_for(PROCESS_BOUND), std::future_status::ready);
    ASSERT_EQ(lor.command("state 4"), ZIN_NO_ERROR);
    ASSERT_TRUE(victim.heard.waitForCount(1));
    EXPECT_THAT(victim.heard.events(), ElementsAre("state 4"));
    for (const auto& [reply, command] : aimed) {
        EXPECT_TRUE(lor.traced("its reply subject " + reply + " is one of the bus's own"))
            << lor.output();
    }
}

/** The subjects that the trace @p lines name as refused publications, each once. */
std::set<std::string> refusedPublications(const std::vector<std::string>& lines) {
    const std::string marker = "Permissions Violation for Publish to \"";
    std::set<std::string> subjects;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos) {
            const std::size_t start = at + marker.size();
            subjects.insert(line.substr(start, line.find('"', start) - start));
        }
    }
    return subjects;
}

TEST_F(ARigServer, NamesEachRefusedSubjectInItsOwnTraceLine) {
    useBus(as("wef"));  // may not speak as module 300
    const HostModel model;
    const TraceCapture trace(1);
    {
        ei::sim::ControlModule impostor(300, 0, model.model(), 0);
        ASSERT_TRUE(impostor.registered());
        // Three refusals at once: the server's answers come together, before the first
        // callback runs.
        impostor.publishEngineState(1);
        impostor.publishMarker(com_valk::si::ruv::EI_ALL_INFORMATION_DATA);
        impostor.publishMarker(
            com_valk::si::ruv::EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA);
        const auto deadline = std::chrono::steady_clock::now() + PROCESS_BOUND;
        while (refusedPublications(trace.messages()).size() < 3 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the lines
        }
    }
    const std::set<std::string> refused = refusedPublications(trace.messages());
    EXPECT_EQ(refused.size(), 3u) << ::testing::PrintToString(trace.messages());
    for (const std::string& subject : refused) {
        EXPECT_THAT(subject, ::testing::StartsWith("zin.n.300.0."));
    }
}

TEST_F(ARigServer, RefusesAWrongPasswordWithOneTraceLineThatNamesTheServerAndNoSecret) {
    const std::string wrong = randomPassword();
    useBus({{"ZIN_BUS_URL", server.url()}, {"ZIN_BUS_USER", "host"}, {"ZIN_BUS_PASSWORD", wrong}});
    const TraceCapture trace(1);
    zin_handle handle = 0;
    EXPECT_EQ(zin_register_client(&handle, 301, nullptr, nullptr), ZIN_E_NOT_AUTHORIZED);
    // A host that tries again is refused again, without a second line for the same failure.
    EXPECT_EQ(zin_register_client(&handle, 301, nullptr, nullptr), ZIN_E_NOT_AUTHORIZED);
    const std::vector<std::string> lines = trace.messages();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr(server.url()));
    EXPECT_THAT(lines[0], Not(HasSubstr(wrong)));
    for (const auto& [user, password] : passwords) {
        EXPECT_THAT(lines[0], Not(HasSubstr(password))) << user;
    }
    zin_bus_shutdown();
}

#if defined(EI_BUS_PROGRAM)
/** `ei-bus monitor` on the rig's server, as the user of @p settings, until it has @p count lines.
 */
std::unique_ptr<ChildProcess> monitorAs(BusSettings settings, const std::string& count) {
    settings["HOF_TRACE_LEVEL"] = "0";
    return startProgram(EI_BUS_PROGRAM, {"monitor", "--json", "--count", count},
                        ChildOptions::withEnvironment(settings));
}

TEST_F(ARigServer, LetsItsMonitorUserHearTheModuleTheRequestsAndTheirReplies) {
    const auto monitor = monitorAs(as("monitor"), "3");
    ASSERT_TRUE(monitor->waitForOutput("SIGINT or SIGTERM stops", std::chrono::seconds(10)))
        << monitor->output();
    ModuleProcess lor(300, as("lor"));
    ASSERT_TRUE(lor.ready()) << lor.output();
    useBus(as("host"));
    const HostModel model;
    Follower host(300);
    host.client->setEngineState(4);
    ASSERT_EQ(monitor->waitForExit(std::chrono::seconds(10)), exitedWith(0)) << monitor->output();
    EXPECT_THAT(monitor->output(), HasSubstr(R"("kind":"request")"));
    EXPECT_THAT(monitor->output(), HasSubstr(R"("kind":"notification")"));
    EXPECT_THAT(monitor->output(), HasSubstr(R"("kind":"reply")"));
    EXPECT_THAT(monitor->output(), Not(HasSubstr("says:")));  // no permission was refused
}

/** A subcommand that listens on all of the bus. */
class AListenerOnTheRig : public ARigServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(AListenerOnTheRig, WhoseUserMayNotListenEndsAtOnceWithStatus7) {
    const std::string subcommand = GetParam();
    std::vector<std::string> arguments{subcommand, "--timeout", "60000"};
    if (subcommand == "record") {
        arguments.push_back(natsWorkDir() + "/refused.cap");
    }
    BusSettings settings = as("host");  // hears modules, not all of the bus
    settings["HOF_TRACE_LEVEL"] = "0";
    const auto listener =
        startProgram(EI_BUS_PROGRAM, arguments, ChildOptions::withEnvironment(settings));
    EXPECT_EQ(listener->waitForExit(PROCESS_BOUND), exitedWith(7)) << listener->output();
    EXPECT_THAT(listener->output(),
                HasSubstr("ei-bus: " + subcommand + ": the bus at " + server.url() +
                          " does not let this user listen on zin.>: Permissions Violation for "
                          "Subscription to \"zin.>\""));
    EXPECT_THAT(listener->output(), Not(HasSubstr("SIGINT or SIGTERM stops")));
}

INSTANTIATE_TEST_SUITE_P(Subcommands, AListenerOnTheRig, ::testing::Values("monitor", "record"),
                         [](const auto& param) { return std::string(param.param); });

TEST_F(ARigServer, RefusesAMonitorWithAWrongPasswordNamingTheServerAndNoSecret) {
    BusSettings settings = as("monitor");
    const std::string wrong = randomPassword();
    settings["ZIN_BUS_PASSWORD"] = wrong;
    const auto monitor = monitorAs(settings, "1");
    EXPECT_EQ(monitor->waitForExit(std::chrono::seconds(10)), exitedWith(1)) << monitor->output();
    EXPECT_THAT(monitor->output(), HasSubstr("ei-bus: monitor: "));
    EXPECT_THAT(monitor->output(), HasSubstr(server.url()));
    EXPECT_THAT(monitor->output(), Not(HasSubstr(wrong)));
}

/** A capture in the test's directory with one notification of each module in @p servers. */
std::string captureOf(const std::string& name, const std::vector<std::uint16_t>& servers) {
    const std::string capture = natsWorkDir() + "/" + name + ".cap";
    std::ofstream out(capture, std::ios::binary | std::ios::trunc);
    const auto put = [&out](const std::vector<std::uint8_t>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    put(ei::capture::headerBytes({}));
    for (const std::uint16_t server : servers) {
        ei::capture::CapturedMessage state;
        state.server = server;
        state.command = 0x40000078u;
        state.frame = {'Z', 'I', 'N'};
        put(ei::capture::recordBytes(state));
    }
    return capture;
}

/** A replay of a capture as a rig user, and what it says of each module. */
struct ReplayAs {
    const char* name;
    const char* user;
    std::vector<std::uint16_t> servers;
    std::string says;
};

class AReplayOnTheRig : public ARigServer, public ::testing::WithParamInterface<ReplayAs> {};

TEST_P(AReplayOnTheRig, SaysWhichModulesItPlayedAndWhichTheUserMayNotSpeakFor) {
    // Its monitor hears what was played, and nothing else: the refused are not even sent.
    const auto monitor = monitorAs(as("monitor"), "100");
    ASSERT_TRUE(monitor->waitForOutput("SIGINT or SIGTERM stops", PROCESS_BOUND))
        << monitor->output();
    BusSettings settings = as(GetParam().user);
    settings["HOF_TRACE_LEVEL"] = "0";
    const auto replay = startProgram(
        EI_BUS_PROGRAM, {"replay", captureOf(GetParam().name, GetParam().servers), "--fast"},
        ChildOptions::withEnvironment(settings));
    EXPECT_EQ(replay->waitForExit(PROCESS_BOUND), exitedWith(1)) << replay->output();
    EXPECT_THAT(replay->output(), HasSubstr("ei-bus: replay: " + GetParam().says + "\n"));
    EXPECT_THAT(replay->output(), Not(HasSubstr("ei-bus: replayed ")));
    const bool playsLor = GetParam().says.find("played 300.0") != std::string::npos;
    if (playsLor) {
        EXPECT_TRUE(monitor->waitForOutput(R"("server":300)", PROCESS_BOUND)) << monitor->output();
    }
    ASSERT_TRUE(monitor->signal(SIGINT));
    ASSERT_EQ(monitor->waitForExit(PROCESS_BOUND), exitedWith(0)) << monitor->output();
    EXPECT_THAT(monitor->output(), Not(HasSubstr(R"("server":400)")));
    EXPECT_EQ(monitor->output().find(R"("server":300)") != std::string::npos, playsLor);
}

INSTANTIATE_TEST_SUITE_P(
    Users, AReplayOnTheRig,
    ::testing::Values(ReplayAs{"a_host", "host", {300}, "refused 300.0 (LOR): 1 message left out"},
                      ReplayAs{"one_module_of_two",
                               "lor",
                               {300, 400, 300},
                               "played 300.0 (LOR): 2 messages; refused 400.0 (WEF): 1 message "
                               "left out"}),
    [](const auto& param) { return std::string(param.param.name); });
#endif

#if defined(EI_SIM_PROGRAM)
/** ei-sim serving modules as a rig user, and what it does at the start. */
struct SimAs {
    const char* name;
    const char* user;
    const char* modules;
    int status;  // -1: it serves
    std::string says;
};

class AnEiSimOnTheRig : public ARigServer, public ::testing::WithParamInterface<SimAs> {};

TEST_P(AnEiSimOnTheRig, FindsOutAtTheStartWhetherItsUserMayServeItsModules) {
    BusSettings settings = as(GetParam().user);
    settings["HOF_TRACE_LEVEL"] = "0";
    const auto sim = startProgram(EI_SIM_PROGRAM, {"--modules", GetParam().modules},
                                  ChildOptions::withEnvironment(settings));
    if (GetParam().status < 0) {
        EXPECT_TRUE(sim->waitForOutput(GetParam().says, PROCESS_BOUND)) << sim->output();
        return;
    }
    EXPECT_EQ(sim->waitForExit(PROCESS_BOUND), exitedWith(GetParam().status)) << sim->output();
    EXPECT_THAT(sim->output(), HasSubstr(GetParam().says));
    EXPECT_THAT(sim->output(), Not(HasSubstr("published the initial update")));
}

INSTANTIATE_TEST_SUITE_P(
    Users, AnEiSimOnTheRig,
    ::testing::Values(
        SimAs{"its_own_module", "lor", "LOR", -1, "ei-sim: published the initial update"},
        SimAs{"another_users_module", "wef", "LOR", 3,
              "does not let this user take the requests of 300 (LOR): Permissions Violation for "
              "Subscription to \"zin.r.300.0.*\""},
        SimAs{"one_module_of_two", "lor", "LOR,WEF", 3,
              "does not let this user take the requests of 400 (WEF)"},
        SimAs{"a_host", "host", "WEF", 3, "take the requests of 400 (WEF)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AnEiSimWhoseUserMayTakeRequestsButNotPublish, ExitsWith3BeforeItsModulePublishes) {
    const std::string password = randomPassword();
    const std::string conf = natsWorkDir() + "/mute.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "authorization { users: [ { user: mute, password: \"" << bcryptHash(password)
            << "\", permissions: { subscribe: [\"zin.r.300.>\"], publish: [\"zin.c.*.300.>\"] "
               "} } ] }\n";
    }
    NatsServer server("mute", {"-c", conf});
    ASSERT_TRUE(server.started()) << server.error();
    const auto sim = startProgram(EI_SIM_PROGRAM, {"--modules", "LOR"},
                                  ChildOptions::withEnvironment({{"ZIN_BUS_URL", server.url()},
                                                                 {"ZIN_BUS_USER", "mute"},
                                                                 {"ZIN_BUS_PASSWORD", password},
                                                                 {"HOF_TRACE_LEVEL", "0"}}));
    EXPECT_EQ(sim->waitForExit(PROCESS_BOUND), exitedWith(3)) << sim->output();
    EXPECT_THAT(sim->output(), HasSubstr("does not let this user publish as 300 (LOR): "
                                         "Permissions Violation for Publish to \"zin.n.300.0\""));
    EXPECT_THAT(sim->output(), Not(HasSubstr(password)));
}
#endif

/** A server that requires TLS, with a certificate of the test's own authority. */
class ATlsServer : public ::testing::Test {
protected:
    ATlsServer()
        : certificates(makeCertificates(natsWorkDir() + "/certs"))
        , server("tls", {"--tls", "--tlscert", natsWorkDir() + "/certs/server.pem", "--tlskey",
                         natsWorkDir() + "/certs/server-key.pem"}) {}

    void SetUp() override {
        ASSERT_TRUE(certificates);
        ASSERT_TRUE(server.started()) << server.error();
    }

    /** The server's URL with tls://, trusting @p authority. */
    BusSettings secure(const std::string& authority = "ca.pem") const {
        return {{"ZIN_BUS_URL", "tls://127.0.0.1:" + server.port()},
                {"ZIN_BUS_CA", natsWorkDir() + "/certs/" + authority}};
    }

    const bool certificates;
    NatsServer server;
};

TEST_F(ATlsServer, CarriesAModuleToAHostOverTls) {
    useBus(secure());
    const HostModel model;
    ModuleProcess lor(300, secure());
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower host(300);
    ASSERT_EQ(lor.command("initial"), ZIN_NO_ERROR);
    ASSERT_TRUE(host.heard.waitForCount(2));
    EXPECT_THAT(host.heard.events(),
                ElementsAre("item engine/boiler temperature 20 21", "item engine/pump pressure 3"));
}

/** A client that cannot use the server's TLS: plaintext (nats://, no authority), or tls:// with
 * an authority that did not sign the server's certificate. */
enum class TlsMismatch { PLAINTEXT, UNTRUSTED };

class ATlsServerRefusing : public ATlsServer, public ::testing::WithParamInterface<TlsMismatch> {};

TEST_P(ATlsServerRefusing, AClientThatCannotUseItsTlsWithBadSettingsAndOneTraceLine) {
    const BusSettings settings =
        GetParam() == TlsMismatch::PLAINTEXT
            ? BusSettings{{"ZIN_BUS_URL", "nats://127.0.0.1:" + server.port()}}
            : secure("other-ca.pem");
    useBus(settings);
    const TraceCapture trace(1);
    zin_handle handle = 0;
    // Not ZIN_E_NOT_AVAILABLE: the server is up, and the settings are what must change.
    EXPECT_EQ(zin_register_client(&handle, 301, nullptr, nullptr), ZIN_E_BAD_SETTINGS);
    const std::vector<std::string> lines = trace.messages();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr(settings.at("ZIN_BUS_URL")));
    EXPECT_THAT(lines[0], HasSubstr("(TLS: "));
    zin_bus_shutdown();
}

INSTANTIATE_TEST_SUITE_P(Clients, ATlsServerRefusing,
                         ::testing::Values(TlsMismatch::PLAINTEXT, TlsMismatch::UNTRUSTED),
                         [](const auto& param) {
                             return std::string(param.param == TlsMismatch::PLAINTEXT
                                                    ? "plaintext"
                                                    : "untrusted_certificate");
                         });

}  // namespace
}  // namespace ei::test
