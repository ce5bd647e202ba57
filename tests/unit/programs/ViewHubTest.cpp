// The view between the bus and its pages, without a browser or a bus: what a page is sent, and
// what of its requests is refused, and why.
#include "ViewHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "PageRequest.h"
#include "ViewServer.h"
#include "ViewTestMessages.h"
#include "ei_programs/ModelFile.h"

namespace ei::bustool::view {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::stateMessage;

// Drives a ViewHub by hand: bus messages go in through hear, page requests through receive, and
// tick is given the time, so no test waits for a real clock to see a heartbeat. Times are in
// nanoseconds, and one tick is 50 ms. What comes out is a list of pairs of page and text, which
// the helpers below sort by page and parse. Only the write test involves real waiting, because its
// answer arrives through a callback and is collected by a later tick. The last test needs no hub
// and checks how a listen address is read.
constexpr std::uint64_t TICK = 50000000;

com_valk::si::modular_protocol::ResourceModel builtInModel() {
    com_valk::si::modular_protocol::ResourceModel model;
    std::string error;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one. After a failure the caller still gets a
    // model, and the message above it says why.
    EXPECT_TRUE(ei::programs::loadModel("", model, error)) << error;
    return model;
}

/** The texts that @p outgoing sends to @p page, read back as JSON. */
std::vector<json> sentTo(const Outgoing& outgoing, std::uint64_t page) {
    std::vector<json> sent;
    for (const auto& [to, text] : outgoing) {
        if (to == page) {
            sent.push_back(json::parse(text));
        }
    }
    return sent;
}

// Expects exactly one text for the page. Any other number is recorded as a failure, and an empty
// list yields a null json instead of calling front() on an empty vector.
json only(const Outgoing& outgoing, std::uint64_t page) {
    const std::vector<json> sent = sentTo(outgoing, page);
    EXPECT_EQ(sent.size(), 1U);
    return sent.empty() ? json() : sent.front();
}

// Serves only requests that are answered within receive itself. A write that is handed to the
// writer returns nothing at that point, so it has to call receive directly.
json received(ViewHub& hub, std::uint64_t page, const std::string& text) {
    return only(hub.receive(page, text.data(), text.size()), page);
}

class AViewHub : public ::testing::Test {
protected:
    // Being a member of the fixture, it outlives the hubs that the test bodies create from it.
    const com_valk::si::modular_protocol::ResourceModel mModel = builtInModel();
};

TEST_F(AViewHub, SendsANewPageASnapshotThenChangesThenAHeartbeatWhenQuiet) {
    ViewHub hub(std::make_unique<ViewModel>(MessageNames()), mModel);
    // Heard before the page opens, so the state has to reach it through the snapshot and not as a
    // change.
    hub.hear(1, stateMessage(300, 3));
    const std::uint64_t page = hub.open();
    const json snapshot = only(hub.tick(TICK, TICK), page);
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["writable"], false);
    EXPECT_EQ(snapshot["modules"][0]["state"], 3);
    // Searches the whole serialized snapshot, so the address of the bus would be found in
    // whichever field it appeared.
    EXPECT_FALSE(snapshot.dump().find("nats://") != std::string::npos);
    hub.hear(TICK + 1, stateMessage(300, 4));
    EXPECT_EQ(only(hub.tick(2 * TICK, TICK), page)["modules"][0]["state"], 4);
    EXPECT_TRUE(sentTo(hub.tick(3 * TICK, TICK), page).empty()) << "nothing new";
    // Between 450 and 500 ms the half second passes: the page hears the time.
    EXPECT_EQ(only(hub.tick(10 * TICK, TICK), page)["type"], "now");
    hub.close(page);
    // Looks at the whole output and not just at the closed page's share, so a text to any page
    // would fail here.
    EXPECT_TRUE(hub.tick(11 * TICK, TICK).empty());
}

TEST_F(AViewHub, RefusesWritesWithoutAWriterAndBadInputWithWhatWasWrong) {
    ViewHub hub(std::make_unique<ViewModel>(MessageNames()), mModel);
    const std::uint64_t page = hub.open();
    // A well-formed write that is refused still comes back as "written" with its id, so the page
    // can match it to what it asked. Input that cannot be read gets an "error" instead, as the
    // cases below show.
    const json write = received(
        hub, page, R"({"type":"write","id":3,"op":"set-engine-state","module":"LOR","state":4})");
    EXPECT_EQ(write["type"], "written");
    EXPECT_EQ(write["id"], 3);
    EXPECT_EQ(write["refused"], true);
    EXPECT_THAT(write["outcome"].get<std::string>(), HasSubstr("without --allow-write"));

    struct Case {
        std::string text;
        std::string why;
    };
    // The hub has no writer here either, yet the faulty writes are answered with their faulty
    // field: a request is read before the permission to write is considered. Likewise the last
    // case is refused for its length and not as bad JSON, so the length is checked before parsing.
    // The 1e3 is refused although it equals 1000, and the position in 'values' counts from 1.
    const Case cases[] = {
        {"{", "refused: not a JSON object"},
        {"[1]", "refused: not a JSON object"},
        {R"({"kind":"x"})", "refused: 'type': not a text of at most 16 characters"},
        {R"({"type":"shutdown"})", "refused: 'type': 'shutdown' is not a request of this page"},
        {R"({"type":"plot","item":"x","width":0})",
         "refused: 'width': not a number from 1 to 8192"},
        {R"({"type":"plot","item":"300.0:[1]:2","width":100})",
         "refused: 'item': no item 300.0:[1]:2"},
        {R"({"type":"history","bytes":-5})",
         "refused: 'bytes': not a number from 65536 to 17179869184"},
        {R"({"type":"filter","kind":"gossip"})",
         "refused: 'kind': not one of notification, request, reply, other"},
        {R"({"type":"filter","server":70000})", "refused: 'server': not a number from 0 to 65535"},
        {R"({"type":"filter","item":")" + std::string(201, '*') + "\"}",
         "refused: 'item': not a text of at most 200 characters"},
        {R"({"type":"write","id":1,"op":"set-engine-state","module":"LOR","state":256})",
         "refused: 'state': not a number from 0 to 255"},
        {R"({"type":"write","id":1,"op":"set-item","module":"LOR","path":"engine","item":"x","values":[1e3]})",
         "refused: 'values' 1: not a signed 32-bit number"},
        {R"({"type":"write","id":1,"op":"reboot","module":"WEF"})",
         "refused: 'op': not start-configuration, stop-configuration, set-engine-state or "
         "set-item"},
        {R"({"type":"seek","t":5})", "refused: this view shows a live bus, not a capture"},
        {std::string(PageRequest::MAX_BYTES + 1, ' '),
         "refused: a message of 4097 bytes: at most 4096"},
    };
    for (const Case& each : cases) {
        // Cut to 80 characters because the last case is 4097 blanks long.
        SCOPED_TRACE(each.text.substr(0, 80));
        const json answer = received(hub, page, each.text);
        EXPECT_EQ(answer["type"], "error");
        EXPECT_EQ(answer["why"], each.why);
    }
}

/** A writer's sender that keeps what it was asked and says "done". */
struct Recorded {
    // Guards calls, so that the sender may run on another thread than the test.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BusOptions> calls;
};

TEST_F(AViewHub, HandsAllowedWritesToItsWriterAndTheAnswerToTheAskingPageOnly) {
    // Declared before the hub, so it is destroyed after it: the writer that the hub owns holds a
    // sender that refers to this object.
    Recorded recorded;
    ViewHub hub(std::make_unique<ViewModel>(MessageNames()), mModel);
    hub.allowWrites(std::make_unique<ModuleWriter>(
        [&](const BusOptions& call) {
            const std::lock_guard<std::mutex> lock(recorded.mutex);
            recorded.calls.push_back(call);
            recorded.changed.notify_all();
            // Whatever the sender returns must reach the page unchanged as the "outcome", which
            // the comparison at the end checks.
            return std::string("refused: 51");
        },
        [&](std::uint64_t page, const std::string& text) { hub.answer(page, text); }));
    const std::uint64_t asking = hub.open();
    const std::uint64_t other = hub.open();
    // Gets the snapshots out of the way; otherwise the loop below would take the asking page's
    // snapshot for its answer.
    hub.tick(TICK, TICK);  // their snapshots
    const std::string write =
        R"({"type":"write","id":9,"op":"set-item","module":"WEF","path":"engine/boiler","item":"setpoint","values":[85,-1]})";
    EXPECT_TRUE(hub.receive(asking, write.data(), write.size()).empty()) << "answered later";
    {
        std::unique_lock<std::mutex> lock(recorded.mutex);
        // The predicate covers a call made before the wait began, which a bare wait would miss, as
        // well as a spurious wakeup.
        ASSERT_TRUE(recorded.changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return !recorded.calls.empty(); }));
        const BusOptions& call = recorded.calls.front();
        // The page named the module WEF; by the time the sender is called, the name has become the
        // number 400.
        EXPECT_EQ(call.module, 400);
        EXPECT_EQ(call.request, Request::SET_ITEM);
        EXPECT_EQ(call.path, "engine/boiler");
        EXPECT_EQ(call.item, "setpoint");
        EXPECT_EQ(call.values, (std::vector<std::int32_t>{85, -1}));
    }
    std::vector<json> answers;
    // Begins at 2 because tick 1 has sent the snapshots. Up to 198 turns of at most 50 ms each
    // give the writer about 10 seconds before the size check below fails.
    for (std::uint64_t tick = 2; answers.empty() && tick < 200; ++tick) {
        const Outgoing out = hub.tick(tick * TICK, TICK);
        EXPECT_TRUE(sentTo(out, other).empty() || sentTo(out, other)[0]["type"] == "now");
        answers = sentTo(out, asking);
        // A heartbeat may come before the answer and is thrown away, so that the loop goes on.
        if (!answers.empty() && answers[0]["type"] == "now") {
            answers.clear();
        }
        if (answers.empty()) {
            std::unique_lock<std::mutex> lock(recorded.mutex);
            // Merely a pause, with no predicate: waking early just starts the next turn sooner.
            // The lock is released meanwhile, so the sender is not held up.
            recorded.changed.wait_for(lock, std::chrono::milliseconds(50));  // the writer's turn
        }
    }
    ASSERT_EQ(answers.size(), 1U);
    // Compares the whole object, so a "refused" member would fail it: that mark is for writes the
    // hub turns down itself, not for an outcome that happens to begin with the word.
    EXPECT_EQ(answers[0], json({{"type", "written"}, {"id", 9}, {"outcome", "refused: 51"}}));

    // A name that the model does not define never reaches the writer.
    const json undefined = received(
        hub, asking,
        R"({"type":"write","id":10,"op":"set-item","module":"LOR","path":"engine/attic","item":"setpoint","values":[1]})");
    EXPECT_EQ(undefined["refused"], true);
    EXPECT_THAT(undefined["outcome"].get<std::string>(), HasSubstr("no segment 'attic'"));
}

TEST(AListenAddress, IsAnIpAddressAndAPortAndKnowsLoopback) {
    struct Case {
        const char* text;
        bool valid;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, true},    {"127.1.2.3:0", true, true},
        {"[::1]:9000", true, true},        {"0.0.0.0:8080", true, false},
        {"192.168.1.4:80", true, false},   {"[::]:80", true, false},
        {"localhost:8080", false, false},  {"127.0.0.1", false, false},
        {"127.0.0.1:65536", false, false}, {"127.0.0.1:80x", false, false},
        {"::1:80", false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        ListenAddress address;
        std::string error;
        EXPECT_EQ(readListenAddress(each.text, address, error), each.valid) << error;
        // The loopback column means something only for a valid address; for the others it is a
        // filler and is not checked.
        if (each.valid) {
            EXPECT_EQ(address.loopback(), each.loopback);
        } else {
            EXPECT_THAT(error, HasSubstr(each.text));
        }
    }
    EXPECT_EQ(makeToken().size(), 32U);
    EXPECT_NE(makeToken(), makeToken());
}

}  // namespace
}  // namespace ei::bustool::view
