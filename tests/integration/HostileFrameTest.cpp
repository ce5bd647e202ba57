// Frames that a peer on the network makes by hand, on every subject that a host listens on: the
// host lives on, hears no event that its module did not send, and hears the module's next item.
// The peer is plain libnats (RawNats), never the bus's own encoder.
#include <gmock/gmock.h>

#include <algorithm>

#include "ei/EICodes.h"
#include "ei_test/CrossProcess.h"
#include "ei_test/NatsServer.h"
#include "ei_test/RawNats.h"
#include "ei_test/TraceCapture.h"

namespace ei::test {
namespace {

using namespace com_valk::si::ruv;  // the protocol's codes
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const HandRun MARKER{EI_TAG_UPDATE_KIND, 3, {EI_UPDATE_KIND_MARKER}};
const HandRun STATE_6{EI_TAG_ENGINE_STATE, 1, {6}};

struct Hostile {
    const char* name;
    std::string subject;
    std::vector<std::uint8_t> frame;
    /** What the one trace line about it says after the subject; empty: it never arrives. */
    std::string refusal;
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
    *out << hostile.name << " on " << hostile.subject;
}

std::vector<Hostile> hostileFrames() {
    const std::uint8_t v1 = 1;
    return {
        // The system server is the process's own: nothing on the network speaks for it.
        {"disconnect_without_marker", "zin.n.50.0.6000000e", handFrame(v1, ZIN_DISCONNECTED, 0, {}),
         ""},
        {"disconnect_marker", "zin.n.50.0.6000000e", handFrame(v1, ZIN_DISCONNECTED, 0, {MARKER}),
         ""},
        {"system_server_state", "zin.n.50.0.40000079",
         handFrame(v1, EI_ENGINE_STATE_DATA, 0, {STATE_6}), ""},
        {"reply_from_the_system_server", "zin.c.301.50.0", handFrame(v1, 0, 0, {}),
         ": the system server speaks only inside its process"},
        // On the module's subjects: the command must be the subject's.
        {"disconnect_marker_as_a_state", "zin.n.300.0.40000079",
         handFrame(v1, ZIN_DISCONNECTED, 0, {MARKER}), " at byte 4: "},
        {"unknown_command_as_an_item", "zin.n.300.0.40000078", handFrame(v1, 0x12345678u, 0, {}),
         " at byte 4: "},
        // Frames that are none.
        {"empty", "zin.n.300.0.40000079", {}, " at byte 0: "},
        {"magic_only", "zin.n.300.0.40000079", {'Z', 'I', 'N'}, " at byte 3: "},
        {"unknown_version", "zin.n.300.0.40000079",
         handFrame(9, EI_ENGINE_STATE_DATA, 0, {STATE_6}), " at byte 3: "},
        {"runs_beyond_the_frame", "zin.n.300.0.40000079",
         [] {
             std::vector<std::uint8_t> frame = handFrame(1, EI_ENGINE_STATE_DATA, 0, {STATE_6});
             frame[12] = 0xFF;
             return frame;
         }(),
         " at byte 12: "},
        {"reply_cut_short", "zin.c.301.300.0",
         [] {
             std::vector<std::uint8_t> frame =
                 handFrame(1, 0, 0, {HandRun{EI_TAG_MRI_ID_COUNT, 2, {1}}});
             frame.pop_back();
             return frame;
         }(),
         " at byte 26: "},
        // Subjects under the bus's root that it never writes.
        {"command_not_hex", "zin.n.300.0.XYZ", handFrame(v1, EI_ENGINE_STATE_DATA, 0, {STATE_6}),
         ": not a subject of this bus"},
        {"reply_of_no_server", "zin.c.301.300.x", handFrame(v1, 0, 0, {}),
         ": not a subject of this bus"},
    };
}

class AHostOnAnOpenServer : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override { ASSERT_TRUE(server.started()) << server.error(); }

    NatsServer server{"open", {}};
};

TEST_P(AHostOnAnOpenServer, LivesOnHearsNothingInventedAndHearsTheNextItem) {
    const Hostile& hostile = GetParam();
    useBus({{"ZIN_BUS_URL", server.url()}});
    const HostModel model;
    ModuleProcess lor(300, {{"ZIN_BUS_URL", server.url()}});
    ASSERT_TRUE(lor.ready()) << lor.output();
    Follower host(300);
    ASSERT_EQ(lor.command("state 3"), ZIN_NO_ERROR);
    ASSERT_TRUE(host.heard.waitForCount(1));
    RawNats peer(server.url());
    ASSERT_TRUE(peer.connected());
    const TraceCapture trace(1);

    // The server has handed it on to the host before it answers the peer's round trip, so the
    // host has it before the module's next item.
    ASSERT_TRUE(peer.publish(hostile.subject, hostile.frame));
    ASSERT_EQ(lor.command("state 4"), ZIN_NO_ERROR);
    ASSERT_TRUE(host.heard.waitForCount(2));
    EXPECT_THAT(host.heard.events(), ElementsAre("state 3", "state 4"));

    std::vector<std::string> aboutIt;
    for (const std::string& message : trace.messages()) {
        if (message.find(hostile.subject) != std::string::npos) {
            aboutIt.push_back(message);
        }
    }
    if (hostile.refusal.empty()) {
        EXPECT_THAT(aboutIt, ::testing::IsEmpty());
    } else {
        ASSERT_EQ(aboutIt.size(), 1u) << ::testing::PrintToString(trace.messages());
        EXPECT_THAT(aboutIt[0],
                    HasSubstr("refused a frame on " + hostile.subject + hostile.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, AHostOnAnOpenServer, ::testing::ValuesIn(hostileFrames()),
                         [](const auto& param) { return std::string(param.param.name); });

/** How many of @p lines hold @p text. */
std::size_t countHolding(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A module of plain libnats that answers a host's request on its reply subject: first with
// replies that are not the request's, then with the request's own (its token copied), which
// refuses it. The host takes the last one only.
TEST(AHostsRequest, TakesOnlyTheReplyThatCarriesItsTokenAndDropsEveryOtherWithALine) {
    NatsServer server("open", {});
    ASSERT_TRUE(server.started()) << server.error();
    useBus({{"ZIN_BUS_URL", server.url()}});
    const HostModel model;
    Follower host(400);
    RawNats module(server.url());
    RawNats answers(server.url());
    ASSERT_TRUE(module.connected() && answers.connected());
    const std::vector<std::vector<std::uint8_t>> others = {
        handFrame(1, EI_SET_ENGINE_STATE, 0, {}),  // version 1: no token
        handFrame(2, EI_SET_ENGINE_STATE, 0, {}, std::vector<std::uint8_t>(16, 0)),
        handFrame(2, EI_SET_ENGINE_STATE, 0, {}, std::vector<std::uint8_t>(16, 0x5A)),
        {'h', 'e', 'l', 'l', 'o'},
        {},
    };
    std::string refusal;
    ASSERT_TRUE(module.subscribe(
        "zin.r.400.0.*",
        [&](const std::string&, const std::string& reply, const std::vector<std::uint8_t>& data) {
            for (const auto& other : others) {
                answers.publish(reply, other);
            }
            ASSERT_GE(data.size(), 32u);
            ASSERT_EQ(data[3], 2) << "a request carries a token";
            const std::vector<std::uint8_t> token(data.begin() + 16, data.begin() + 32);
            // One bit off the request's token is another token.
            std::vector<std::uint8_t> near = token;
            near[15] ^= 1;
            answers.publish(reply, handFrame(2, EI_SET_ENGINE_STATE, 0, {}, near));
            answers.publish(reply, handFrame(2, EI_SET_ENGINE_STATE, 0x51, {}, token));
        },
        refusal))
        << refusal;

    const TraceCapture trace(1);
    host.client->setEngineState(5);
    const std::vector<std::string> lines = trace.messages();
    EXPECT_EQ(countHolding(lines, "ERROR setEngineState"), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(countHolding(lines, "ERROR setEngineState reply [51]"), 1u);
    EXPECT_EQ(countHolding(lines, ": its token is not its request's"), others.size() + 1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(host.heard.events().empty());
}

}  // namespace
}  // namespace ei::test
