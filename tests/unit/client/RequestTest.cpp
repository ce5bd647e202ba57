// Requests to the module: message layouts, the send-and-check sequence, trace lines, the monitor.
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "ClientFixture.h"
#include "Observers.h"
#include "ei_test/TranslatorCalls.h"
#include "resource_model/Mri.h"

namespace ei::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace com_valk::si::ruv;
using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_ZIN;

// Sends the client's requests over a recording bus and checks the message, the treatment of the
// reply, the trace lines and the use of the monitor. A test sets the results that the bus will
// give, calls the client, then reads the recorded send through onlySend, which needs the recorded
// calls cleared between requests. Invariant checks are counted along with the monitor holds at
// each check, which shows whether a check ran inside the monitor. The last tests call the reply
// callback directly and block one send to show that other threads wait for it.
constexpr zin_result SEND_FAILURE = 0x2A;
// Both failure codes read differently in hexadecimal and decimal, so the expected "[2a]" and
// "[10]" also fix the number base of the trace lines.
constexpr zin_result REPLY_FAILURE = 0x10;
// Upper limit for waiting on another thread, so a signal that never comes ends the wait with a
// failed expectation.
constexpr auto BOUND = std::chrono::seconds(10);

// Expected function names of the trace lines, fully qualified; they have to follow any renaming of
// the client's methods.
constexpr const char* FN_START = "com_valk::si::ruv::EIClient::startConfiguration";
constexpr const char* FN_STOP = "com_valk::si::ruv::EIClient::stopConfiguration";
constexpr const char* FN_SET_STATE = "com_valk::si::ruv::EIClient::setEngineState";
constexpr const char* FN_SET_ITEM = "com_valk::si::ruv::EIClient::setInformationItem";

// Takes the kind first, while zin_field stores tag, bits, kind. Values of every kind are given as
// 32 raw bits, so -2 is passed as 0xFFFFFFFE.
zin_field field(zin_field_kind kind, std::uint32_t tag, std::uint32_t bits) {
    return zin_field{tag, bits, kind};
}

/** Fields as readable text, for comparisons with a clear failure message. */
std::vector<std::string> describe(const std::vector<zin_field>& fields) {
    std::vector<std::string> text;
    for (const zin_field& f : fields) {
        char line[64];
        // The bits are printed as a signed int, so 0xFFFFFFFE reads "value -2". The longest
        // possible line is 49 characters and a terminator, which fits the buffer.
        std::snprintf(line, sizeof line, "kind %d tag 0x%08X value %d", static_cast<int>(f.kind),
                      static_cast<unsigned>(f.tag), static_cast<int>(f.bits));
        text.emplace_back(line);
    }
    return text;
}

class ARequestingClient : public ClientTest {
protected:
    // The requests are expected to carry these numbers as server instance 0 and server id 300.
    ARequestingClient() : client(makeClient(0, 300)) {}

    /** The one send of the journal; fails the test when there is not exactly one. */
    BusCall onlySend() const {
        const std::vector<BusCall> sends = bus.calls(BusOp::Send);
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_EQ(sends.size(), 1u);
        // Without a send, an empty call is returned, because front() on an empty vector is
        // undefined; the test then goes on to its own comparisons.
        return sends.empty() ? BusCall{} : sends.front();
    }

    // Comes before the client, which needs a model for its item requests; a client made without
    // one sends no item.
    const LoadedModel model;
    std::unique_ptr<CountingClient> client;
};

/** An outcome of the send and the lines that it gives. */
struct Outcome {
    const char* name;
    // Result of the send itself. When it is not 0, no reply is examined, and the client must leave
    // the reply alone.
    zin_result sendResult;
    zin_result replyResult;
    std::uint32_t holdersOfReplyLeft;  // 0: the client released it once; 1: left untouched
    const char* startLine;             // the error line of startConfiguration, or null
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.name;
}

class AConfigurationRequest : public ARequestingClient,
                              public ::testing::WithParamInterface<std::tuple<bool, Outcome>> {};

TEST_P(AConfigurationRequest, SendsItsCodeAndTracesItsOutcome) {
    const bool start = std::get<0>(GetParam());
    const Outcome& outcome = std::get<1>(GetParam());
    const TraceCapture trace(1);
    // Both results must be in place before the request, because the send and the check of its
    // reply happen within that one call.
    bus.setResult(BusOp::Send, outcome.sendResult);
    bus.setReplyResult(outcome.replyResult);

    start ? client->startConfiguration() : client->stopConfiguration();

    const std::string op = start ? "startConfiguration" : "stopConfiguration";
    const BusCall send = onlySend();
    EXPECT_EQ(send.handle, SEND_HANDLE);
    EXPECT_EQ(send.command, start ? EI_START_CONFIGURATION : EI_STOP_CONFIGURATION);
    EXPECT_EQ(send.serverId, 300);
    EXPECT_EQ(send.serverInstance, 0);
    EXPECT_THAT(send.fields, IsEmpty());
    // Counts bus calls of every kind, so the send must be the sole one.
    EXPECT_EQ(bus.calls().size(), 1u);
    EXPECT_EQ(bus.lastReplyHoldersBesidesBus(), outcome.holdersOfReplyLeft);

    // The line naming the operation comes first, whatever the outcome; an error line can only
    // follow it.
    std::vector<std::string> expected{"LOR: " + op};
    if (outcome.startLine != nullptr) {
        std::string line = outcome.startLine;
        // "startConfiguration" has 18 characters. For a stop request, "LOR: ERROR
        // startConfiguration request [2a]" becomes "LOR: ERROR stopConfiguration request [2a]". A
        // startLine without that word would make replace throw.
        line.replace(line.find("startConfiguration"), 18, op);
        expected.push_back(line);
    }
    EXPECT_EQ(trace.messages(), expected);
    for (const TraceLine& line : trace.lines()) {
        EXPECT_EQ(line.function, start ? FN_START : FN_STOP);
        EXPECT_EQ(line.component, "RUV");
    }
    // One check on entry and one on exit, both with the monitor held once, on the failing outcomes
    // as well.
    EXPECT_EQ(client->invariantChecks, 2);
    EXPECT_THAT(client->holdsAtChecks, ElementsAre(1, 1));
}

// Two operations times four outcomes give 8 tests. "LargeResult" has its top bit set and must be
// traced as unsigned hexadecimal. A failed send is the one case where the reply keeps its holder.
INSTANTIATE_TEST_SUITE_P(
    StartAndStop, AConfigurationRequest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(Outcome{"Success", 0, 0, 0, nullptr},
                                         Outcome{"SendFails", SEND_FAILURE, 0, 1,
                                                 "LOR: ERROR startConfiguration request [2a]"},
                                         Outcome{"ReplyRefuses", 0, REPLY_FAILURE, 0,
                                                 "LOR: ERROR startConfiguration reply [10]"},
                                         Outcome{
                                             "LargeResult", 0, 0xDEADBEEFu, 0,
                                             "LOR: ERROR startConfiguration reply [deadbeef]"})),
    ei::test::PrintedName());

TEST_F(ARequestingClient, SetsTheEngineStateWithOneFieldAndNoDescription) {
    const TraceCapture trace(2);
    const std::vector<std::pair<zin_result, zin_result>> outcomes{
        {0, 0}, {SEND_FAILURE, 0}, {0, REPLY_FAILURE}};
    // Each pass sets both results, so the send failure of the second pass does not carry over into
    // the third, which has to reach the reply.
    for (const auto& [sendResult, replyResult] : outcomes) {
        bus.setResult(BusOp::Send, sendResult);
        bus.setReplyResult(replyResult);
        client->setEngineState(9);
        EXPECT_THAT(describe(onlySend().fields),
                    ElementsAreArray(describe({field(ZIN_KIND_UBYTE, EI_TAG_ENGINE_STATE, 9)})));
        EXPECT_EQ(onlySend().command, EI_SET_ENGINE_STATE);
        EXPECT_EQ(bus.lastReplyHoldersBesidesBus(), sendResult == 0 ? 0u : 1u);
        // onlySend expects exactly one recorded send, so the calls of this pass must go before the
        // next one.
        bus.clearCalls();
    }
    // Three requests give two lines: success is silent, and unlike the other requests these lines
    // have no "LOR: " prefix.
    EXPECT_THAT(trace.messages(), ElementsAre("ERROR setEngineState request [2a]",
                                              "ERROR setEngineState reply [10]"));
    for (const TraceLine& line : trace.lines()) {
        EXPECT_EQ(line.function, FN_SET_STATE);
    }
    // This request runs no invariant check, in contrast to the configuration and item requests.
    EXPECT_EQ(client->invariantChecks, 0);
}

// The message is the item id, the id count, the ids, the value count and the values, with
// consecutive tags inside each list. Tags are written here as plain numbers, so a changed constant
// fails this test even when sender and test share it.
TEST_F(ARequestingClient, SetsAnItemWithItsFieldsInOrder) {
    const TranslatorCalls calls;
    const TraceCapture trace(2);
    client->setInformationItem(Mri(TARGET_LOR, "boiler/pump/speed"), "temperature", {1, -2});

    // The name is translated before the identifier, and each is translated once.
    EXPECT_THAT(calls.calls(),
                ElementsAre("EiItemName2Id(temperature,false)", "Mri2Id(LOR/boiler/pump/speed)"));
    const BusCall send = onlySend();
    EXPECT_EQ(send.command, EI_SET_INFORMATION_ITEM);
    EXPECT_EQ(send.handle, SEND_HANDLE);
    EXPECT_EQ(send.serverId, 300);
    // The translator gives 1, 7, 12, 30: the first entry, the module's own segment, is not sent.
    EXPECT_THAT(describe(send.fields),
                ElementsAreArray(describe(
                    {field(ZIN_KIND_UDWORD, 0x80460014u, 5), field(ZIN_KIND_UWORD, 0x8024003Cu, 3),
                     field(ZIN_KIND_UWORD, 0x80240046u, 7), field(ZIN_KIND_UWORD, 0x80240047u, 12),
                     field(ZIN_KIND_UWORD, 0x80240048u, 30), field(ZIN_KIND_UWORD, 0x8024000Au, 2),
                     field(ZIN_KIND_DWORD, 0x804500C8u, 1),
                     field(ZIN_KIND_DWORD, 0x804500C9u, 0xFFFFFFFEu)})));
    // A successful item request writes no trace line, not even the opening line that the
    // configuration requests have.
    EXPECT_THAT(trace.lines(), IsEmpty());
    EXPECT_EQ(bus.lastReplyHoldersBesidesBus(), 0u);
    EXPECT_EQ(client->invariantChecks, 2);
    EXPECT_THAT(client->holdsAtChecks, ElementsAre(1, 1));
}

/** An identifier and values whose lists are at an edge, and the fields that they give. */
struct Edge {
    const char* name;
    Mri mri;
    std::vector<int> values;
    std::vector<zin_field> fields;
};

void PrintTo(const Edge& edge, std::ostream* out) {
    *out << edge.name;
}

class AnEdgeRequest : public ARequestingClient, public ::testing::WithParamInterface<Edge> {};

TEST_P(AnEdgeRequest, AlwaysCarriesBothCounts) {
    // "pressure" translates to item id 6, the first field of each expected list.
    client->setInformationItem(GetParam().mri, "pressure", GetParam().values);
    // An empty list still sends its count of 0, followed by no element fields.
    EXPECT_THAT(describe(onlySend().fields), ElementsAreArray(describe(GetParam().fields)));
}

// The closing lambda names the tests after Edge::name, so names must be unique and made of letters
// and digits. "pump" translates to two ids; dropping the first leaves a count of 1 and the id 12.
INSTANTIATE_TEST_SUITE_P(
    Lists, AnEdgeRequest,
    ::testing::Values(
        // "LOR" alone translates to one id, which is dropped.
        Edge{"OneIdFromTheTranslator",
             Mri(TARGET_LOR, ""),
             {4},
             {field(ZIN_KIND_UDWORD, EI_TAG_ITEM_ID, 6),
              field(ZIN_KIND_UWORD, EI_TAG_MRI_ID_COUNT, 0),
              field(ZIN_KIND_UWORD, EI_TAG_VALUE_COUNT, 1),
              field(ZIN_KIND_DWORD, EI_TAG_VALUE_BASE, 4)}},
        // An identifier already in bus form with an empty path translates to no ids at all.
        Edge{"NoIdFromTheTranslator",
             Mri(TARGET_ZIN, ""),
             {},
             {field(ZIN_KIND_UDWORD, EI_TAG_ITEM_ID, 6),
              field(ZIN_KIND_UWORD, EI_TAG_MRI_ID_COUNT, 0),
              field(ZIN_KIND_UWORD, EI_TAG_VALUE_COUNT, 0)}},
        Edge{"NoValues",
             Mri(TARGET_LOR, "pump"),
             {},
             {field(ZIN_KIND_UDWORD, EI_TAG_ITEM_ID, 6),
              field(ZIN_KIND_UWORD, EI_TAG_MRI_ID_COUNT, 1),
              field(ZIN_KIND_UWORD, EI_TAG_MRI_ID_BASE, 12),
              field(ZIN_KIND_UWORD, EI_TAG_VALUE_COUNT, 0)}}),
    [](const ::testing::TestParamInfo<Edge>& param) { return std::string(param.param.name); });

/** A path of @p segments segments in bus form: "#1/#1/...". */
std::string longPath(std::size_t segments) {
    std::string path;
    // The first segment takes two characters and each later one three, so three per segment is
    // enough: two segments give "#1/#1", five characters.
    path.reserve(segments * 3);
    for (std::size_t i = 0; i < segments; ++i) {
        path += i == 0 ? "#1" : "/#1";
    }
    return path;
}

TEST_F(ARequestingClient, SendsListsOfExactlyTheLargestCount) {
    // 65536 ids from the translator, one dropped: 65535 are sent, as are 65535 values.
    client->setInformationItem(Mri(TARGET_ZIN, longPath(65536)), "pressure",
                               std::vector<int>(65535, 3));
    const std::vector<zin_field> fields = onlySend().fields;
    // Item id, id count, 65535 ids, value count and 65535 values make 131073 fields. ASSERT stops
    // the test here, so the indexes below stay in range.
    ASSERT_EQ(fields.size(), 1u + 1u + 65535u + 1u + 65535u);
    EXPECT_EQ(fields[1].bits, 65535u);
    // The ids fill indexes 2 to 65536, so the last has offset 65534 from the base tag and the
    // value count follows at index 65537.
    EXPECT_EQ(fields[1 + 65535].tag, EI_TAG_MRI_ID_BASE + 65534u);
    EXPECT_EQ(fields[2 + 65535].bits, 65535u);
    EXPECT_EQ(fields.back().tag, EI_TAG_VALUE_BASE + 65534u);
}

TEST_F(ARequestingClient, RefusesListsThatACountCannotDescribe) {
    const TraceCapture trace(1);
    // Of 65537 ids one is dropped, leaving 65536, one more than a 16-bit count can hold. The next
    // call exceeds the same limit with its values.
    client->setInformationItem(Mri(TARGET_ZIN, longPath(65537)), "pressure", std::vector<int>{1});
    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", std::vector<int>(65536, 1));
    EXPECT_THAT(bus.calls(), IsEmpty());
    EXPECT_THAT(trace.messages(),
                ElementsAre("LOR: ERROR setInformationItem too many ids [65536]",
                            "LOR: ERROR setInformationItem too many values [65536]"));
    // Each refused call still runs its opening and closing check, two for each of the two calls.
    EXPECT_EQ(client->invariantChecks, 4);
    EXPECT_THAT(client->holdsAtChecks, ::testing::Each(1));
}

TEST_F(ARequestingClient, TracesTheFailuresOfAnItemRequest) {
    const TraceCapture trace(1);
    bus.setResult(BusOp::Send, SEND_FAILURE);
    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", {1});
    // The send has to succeed again, or the second request would end before its reply result is
    // looked at.
    bus.setResult(BusOp::Send, 0);
    bus.setReplyResult(REPLY_FAILURE);
    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", {1});
    EXPECT_THAT(trace.messages(), ElementsAre("LOR: ERROR setInformationItem request [2a]",
                                              "LOR: ERROR setInformationItem reply [10]"));
    for (const TraceLine& line : trace.lines()) {
        EXPECT_EQ(line.function, FN_SET_ITEM);
    }
}

TEST_F(ARequestingClient, SendsTheSingleValueAsTheListFormWithFourChecks) {
    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", std::vector<int>{42});
    const std::vector<zin_field> listForm = onlySend().fields;
    // Drops the list-form send, so that onlySend below finds the single-value request alone.
    bus.clearCalls();
    client->invariantChecks = 0;
    client->holdsAtChecks.clear();

    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", 42);

    EXPECT_THAT(describe(onlySend().fields), ElementsAreArray(describe(listForm)));
    EXPECT_EQ(client->invariantChecks, 4);
    // The outer pair comes from the int form, which checks without the monitor; the inner pair
    // comes from the list form it calls, which checks while holding it.
    EXPECT_THAT(client->holdsAtChecks, ElementsAre(0, 1, 1, 0));
}

TEST_F(ARequestingClient, HandsTheSingleValueToAnOverrideOfTheListForm) {
    struct Overriding : CountingClient {
        using CountingClient::CountingClient;
        using CountingClient::setInformationItem;
        // Declaring this override hides the inherited overloads of the same name; the using
        // declaration above brings the int form back into view for the call below.
        void setInformationItem(const Mri&, const std::string& name,
                                const std::vector<int>& values) override {
            // Records name, value and list size, so "pressure=7/1" means that the int 7 arrived as
            // a list of one element.
            received.push_back(name + "=" + std::to_string(values.at(0)) + "/" +
                               std::to_string(values.size()));
        }
        std::vector<std::string> received;
    };
    Overriding overriding(0, 300);
    // Discards whatever building the client put on the bus, so the emptiness check at the end
    // covers the request alone.
    bus.clearCalls();
    overriding.setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", 7);
    EXPECT_THAT(overriding.received, ElementsAre("pressure=7/1"));
    EXPECT_THAT(bus.calls(), IsEmpty());
}

TEST_F(ARequestingClient, SendsNoItemWithoutATranslator) {
    // Declared first, so the next client is both made and used without a model, although the
    // fixture has loaded one.
    const NoModel none;
    auto bare = makeClient(0, 300);
    const TranslatorCalls calls;
    const TraceCapture trace(2);
    bare->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", std::vector<int>{1});
    // The list form returns before any check. The int form still makes its own two checks around
    // that call, both without the monitor.
    EXPECT_EQ(bare->invariantChecks, 0);
    bare->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", 1);
    EXPECT_EQ(bare->invariantChecks, 2);
    EXPECT_THAT(bare->holdsAtChecks, ElementsAre(0, 0));
    EXPECT_EQ(bare->nofAcquired(), 0);
    EXPECT_THAT(bus.calls(), IsEmpty());
    EXPECT_THAT(calls.calls(), IsEmpty());
    EXPECT_THAT(trace.lines(), IsEmpty());
}

TEST_F(ARequestingClient, SendsTheSameMessagesWithTracingOff) {
    const TraceCapture trace(0);
    bus.setResult(BusOp::Send, SEND_FAILURE);
    client->startConfiguration();
    client->stopConfiguration();
    client->setEngineState(3);
    client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", 5);
    EXPECT_THAT(trace.lines(), IsEmpty());
    std::vector<std::uint32_t> codes;
    for (const BusCall& send : bus.calls(BusOp::Send)) {
        codes.push_back(send.command);
    }
    // The codes stand for start, stop, set state and set item, in call order. All four are sent
    // although every send fails.
    EXPECT_THAT(codes, ElementsAre(100u, 101u, 102u, 104u));
    // Item id, id count, one id, value count and one value make five fields.
    EXPECT_EQ(bus.calls(BusOp::Send).back().fields.size(), 5u);
}

TEST_F(ARequestingClient, LeavesByATranslatorExceptionWithTheMonitorReleasedAndNothingSent) {
    for (const char* operation : {"EiItemName2Id", "Mri2Id"}) {
        // Made anew in each pass, so one operation fails at a time and the second pass gets beyond
        // the name translation.
        TranslatorCalls calls;
        calls.failOn(operation);
        EXPECT_THROW(client->setInformationItem(Mri(TARGET_LOR, "pump"), "pressure", 1),
                     TranslatorFailure);
        // The exception must give the monitor back on its way out; a remaining hold would block
        // other threads.
        EXPECT_EQ(client->nofAcquired(), 0) << operation;
    }
    EXPECT_THAT(bus.calls(), IsEmpty());
    // The int form checked before its call each time, and skipped its closing check.
    EXPECT_THAT(client->holdsAtChecks, ElementsAre(0, 0, 1));
}

TEST_F(ARequestingClient, AcceptsEveryReadableReplyWithoutReleasingIt) {
    for (std::uint32_t command : {0u, 100u, 0xFFFFFFFFu}) {
        MessageBuilder reply(command);
        bus.deliverReply(301, reply.get());
        // The one reference left is the builder's own. A reply delivered to the callback is not
        // released by the client, unlike the reply to a send.
        EXPECT_EQ(zin_msg_ref_count(reply.get()), 1u);
    }
}

TEST_F(ARequestingClient, EndsInFatalForAnUnreadableReply) {
    const std::optional<FatalReport> report =
        FatalCapture::run([&] { bus.deliverReply(301, nullptr); });
    // ASSERT, because the report is read through the optional below and is empty when no fatal
    // error occurred.
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, "LOR: EIClient reply NOK: [zinRes == ZIN_NO_ERROR]");
    EXPECT_EQ(report->function, FN_REPLY);
    EXPECT_EQ(report->component, "RUV");
}

TEST_F(ARequestingClient, EndsInFatalForANullUserArgumentWithoutReadingTheReply) {
    const RecordingBus::Callbacks callbacks = bus.callbacksOf(301);
    // Ends the test when no reply callback is registered, since the next step calls the pointer
    // directly.
    ASSERT_NE(callbacks.reply, nullptr);
    // Not null and suitably aligned, but no message lies there. The test can pass only if the user
    // argument is checked before the reply is touched.
    auto* const unreadable = reinterpret_cast<zin_msg_tag*>(alignof(std::max_align_t));
    const std::optional<FatalReport> report =
        FatalCapture::run([&] { callbacks.reply(unreadable, nullptr); });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, "EIClient: expected EIClient reply: [pThis != 0]");
    EXPECT_EQ(report->function, FN_REPLY);
}

/** Events of several threads, in the order they happened. */
class Timeline {
public:
    // Events are ordered by when their threads obtain the mutex.
    void add(const std::string& event) {
        const std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can search it without holding the mutex.
    std::vector<std::string> events() const {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    // Mutable, so that the const events() can lock it.
    mutable std::mutex mMutex;
    std::vector<std::string> mEvents;
};

TEST_F(ARequestingClient, HoldsTheMonitorAcrossTheSendSoOtherThreadsWait) {
    Journal journal;
    StateObserver observer("O", journal);
    Timeline timeline;
    std::promise<void> inFirstSend;
    std::promise<void> finishFirstSend;
    std::shared_future<void> finish = finishFirstSend.get_future().share();
    // Plain ints are enough: the hook runs with the client's monitor held, so the two sends cannot
    // overlap, and the test reads holdsInSend after joining the threads.
    int sends = 0;
    // Starts at -1 to tell a hook that did not run from one that found the monitor free, which
    // would give 0.
    int holdsInSend = -1;
    // Runs inside the send on the requesting thread. The first send reports that it has started
    // and then waits, keeping the monitor held; the second passes straight through.
    bus.setHook(BusOp::Send, [&](const BusCall&) {
        if (++sends == 1) {
            holdsInSend = client->nofAcquired();
            inFirstSend.set_value();
            EXPECT_EQ(finish.wait_for(BOUND), std::future_status::ready);
        }
        timeline.add("send " + std::to_string(sends));
    });

    std::thread first([&] { client->startConfiguration(); });
    // The other threads start after the first is known to be inside its send; otherwise one of
    // them could take the monitor before it.
    ASSERT_EQ(inFirstSend.get_future().wait_for(BOUND), std::future_status::ready);

    std::promise<void> attached;
    std::thread attacher([&] {
        client->attachStateObserver(observer);
        timeline.add("attached");
        attached.set_value();
    });
    std::thread second([&] { client->stopConfiguration(); });
    // While the first request is inside its send, the attach cannot get through.
    std::future<void> attachedFuture = attached.get_future();
    // A timeout is the wanted result: the attach must still be waiting after 200 milliseconds.
    EXPECT_EQ(attachedFuture.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Must come before the joins, because the first thread waits for this signal and the other two
    // wait for the first.
    finishFirstSend.set_value();
    first.join();
    attacher.join();
    second.join();

    EXPECT_EQ(holdsInSend, 1);
    const std::vector<std::string> events = timeline.events();
    const auto at = [&](const std::string& event) {
        // An event that is not found gives the list size as its position, so the size check below
        // comes before the comparisons.
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    // "send 1" is written inside the first send, while the first request holds the monitor.
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    // The order of "attached" and "send 2" is left open, since either waiting thread may get the
    // monitor first.
    EXPECT_LT(at("send 1"), at("attached"));
    EXPECT_LT(at("send 1"), at("send 2"));
}

}  // namespace
}  // namespace ei::test
