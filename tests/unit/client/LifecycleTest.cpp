// Joining and leaving the bus: the construction and destruction sequences and their checks.
#include <optional>

#include "hof/hof_trace.h"

#include "ClientFixture.h"

namespace ei::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using namespace com_valk::si::ruv;

// Checks the exact sequence of bus calls with which a client joins and leaves the bus, and the
// trace lines written along the way. The recording bus of the fixture hands out the handles 7 and
// 9 and journals each call; two helper functions build the expected sequences, which are compared
// as text. Failures are injected by call number, by kind of call or through a throwing trace sink,
// to show what is undone and in which order. Trace captures are declared before the clients they
// watch, or after them where the construction's lines are not wanted.
constexpr zin_result FAILURE = 0x0E99;

/** The six calls of a construction for (instance, server id), with the handles 7 and 9. */
std::vector<BusCall> constructionCalls(unsigned short instance, unsigned short serverId,
                                       void* user) {
    // The sending client registers first and so gets handle 7, the receiving one handle 9. The
    // casts bring the sums back to 16 bits: server 65535 gives 65537, which becomes the sending id
    // 1.
    return {registerCall(static_cast<std::uint16_t>(serverId + 2), false, false),
            registerCall(static_cast<std::uint16_t>(serverId + 1), true, true),
            subscribeCall(RECEIVE_HANDLE, EI_ALL_INFORMATION_DATA, serverId, instance),
            subscribeCall(RECEIVE_HANDLE, EI_ENGINE_STATE_DATA, serverId, instance),
            subscribeCall(RECEIVE_HANDLE, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0),
            runCall(RECEIVE_HANDLE, user)};
}

/** The six calls of a destruction for (instance, server id), with the handles 7 and 9. */
std::vector<BusCall> destructionCalls(unsigned short instance, unsigned short serverId) {
    // Stopping comes first, so that the receiving client no longer runs while its subscriptions
    // are taken away. The subscriptions go in the order they were made, the two registrations in
    // reverse.
    return {stopCall(RECEIVE_HANDLE),
            unsubscribeCall(RECEIVE_HANDLE, EI_ALL_INFORMATION_DATA, serverId, instance),
            unsubscribeCall(RECEIVE_HANDLE, EI_ENGINE_STATE_DATA, serverId, instance),
            unsubscribeCall(RECEIVE_HANDLE, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0),
            unregisterCall(RECEIVE_HANDLE),
            unregisterCall(SEND_HANDLE)};
}

using AConstructedClient = ClientTest;

// Level 2 is needed for these lines. The capture is declared before the client and so outlives it;
// the line of the destruction comes after the checks and does not disturb them.
TEST_F(AConstructedClient, JoinsTheBusInOrderAndTracesThreeLines) {
    const TraceCapture trace(2);
    EIClient client(0, 300);

    EXPECT_THAT(describe(bus.calls()),
                ElementsAreArray(describe(constructionCalls(0, 300, &client))));
    // The run call must carry the client itself, since the notification handler gets its object
    // back through this argument.
    EXPECT_EQ(bus.calls().back().user, static_cast<void*>(&client));
    EXPECT_EQ(bus.calls().back().flags, 0u);
    // Each handle is traced with the value that the bus wrote for it, in the order of the
    // registrations.
    EXPECT_THAT(trace.messages(), ElementsAre("LOR: mClientHandle_Send [7]",
                                              "LOR: mClientHandle [9]", "LOR: Created"));
    for (const TraceLine& line : trace.lines()) {
        EXPECT_EQ(line.component, "RUV");
        EXPECT_EQ(line.function, FN_CONSTRUCTOR);
        EXPECT_THAT(line.file, EndsWith("EIClient.cpp"));
    }
}

// One addressing of a client, with the two ids and the description that must follow from it.
struct Addressing {
    unsigned short instance;
    unsigned short serverId;
    std::uint16_t sendingId;
    std::uint16_t receivingId;
    const char* description;
};

// GoogleTest finds this by its argument type and prints it instead of the raw bytes of the struct.
void PrintTo(const Addressing& a, std::ostream* out) {
    *out << "instance " << a.instance << ", server " << a.serverId;
}

class AnAddressedClient : public ClientTest, public ::testing::WithParamInterface<Addressing> {};

// Only the server id decides the client ids and the description; the instance reaches just the two
// module subscriptions. The system server's subscription stays at instance 0.
TEST_P(AnAddressedClient, DerivesItsClientIdsSubscriptionsAndDescription) {
    const Addressing& a = GetParam();
    const TraceCapture trace(2);
    EIClient client(a.instance, a.serverId);

    const std::vector<BusCall> calls = bus.calls();
    // An assertion and not an expectation, because the next lines index into the list.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].clientId, a.sendingId);
    EXPECT_EQ(calls[1].clientId, a.receivingId);
    EXPECT_THAT(describe(calls),
                ElementsAreArray(describe(constructionCalls(a.instance, a.serverId, &client))));
    EXPECT_EQ(client.getControlModuleClientString(), a.description);
    EXPECT_EQ(trace.messages().back(), std::string(a.description) + ": Created");
}

// The row with instance 300 and server 0 would fail if the two arguments were swapped. The last
// two rows cross the 16-bit limit: 65534 gives sending id 65536, which wraps to 0, while its
// receiving id 65535 still fits.
INSTANTIATE_TEST_SUITE_P(
    ServerIdsAndInstances, AnAddressedClient,
    ::testing::Values(Addressing{0, 300, 302, 301, "LOR"}, Addressing{7, 400, 402, 401, "WEF"},
                      Addressing{300, 0, 2, 1, "NO DESCRIPTION STRING AVAILABLE"},
                      Addressing{0, 50, 52, 51, "NO DESCRIPTION STRING AVAILABLE"},
                      Addressing{0, 65535, 1, 0, "NO DESCRIPTION STRING AVAILABLE"},
                      Addressing{0, 65534, 0, 65535, "NO DESCRIPTION STRING AVAILABLE"}),
    ei::test::PrintedName());

// Covers construction and destruction, as the client also ends inside the capture.
TEST_F(AConstructedClient, WritesNothingWhileLevelTwoIsOff) {
    const TraceCapture trace(1);
    { EIClient client(0, 300); }
    EXPECT_THAT(trace.lines(), IsEmpty());
}

// The model is loaded before the client is made, because the client takes its translator during
// construction.
TEST_F(AConstructedClient, HandsOutTheTranslatorThatWasLoadedWhenItWasMade) {
    const LoadedModel model;
    EIClient client(0, 300);
    // Without this check two null pointers would compare equal and the test would prove nothing.
    ASSERT_NE(model.translator(), nullptr);
    EXPECT_EQ(client.getTranslator(), model.translator());
}

TEST_F(AConstructedClient, HandsOutNoTranslatorWhenNoneWasLoaded) {
    const NoModel none;
    EIClient client(0, 300);
    EXPECT_EQ(client.getTranslator(), nullptr);
}

/** A construction whose bus call number `failing` fails, and what its undo must call. */
struct FailingStep {
    // Counted from 0: 0 is the first registration and 5 the run call.
    std::size_t failing;
    std::vector<BusCall> undo;
    std::vector<std::string> lines;
};

void PrintTo(const FailingStep& step, std::ostream* out) {
    *out << "call " << step.failing;
}

class AFailingConstruction : public ClientTest,
                             public ::testing::WithParamInterface<FailingStep> {};

// The fatal handler throws, so the constructor is left halfway. The destructor of an object that
// was never completed does not run; the undo has to come from the constructor's own unwinding, and
// no \"Destroyed\" line appears.
TEST_P(AFailingConstruction, EndsInFatalAndUndoesOnlyWhatSucceeded) {
    const FailingStep& step = GetParam();
    const ContractSwitch contracts(true);
    const TraceCapture trace(2);
    bus.failCall(step.failing, FAILURE);
    void* user = nullptr;

    const std::optional<FatalReport> report = FatalCapture::run([&] {
        EIClient client(0, 300);
        // Reached only if the constructor returns, which makes the null pointer a proof that it
        // did not.
        user = &client;
    });

    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->component, "RUV");
    EXPECT_EQ(report->function, FN_CONSTRUCTOR);
    EXPECT_THAT(report->file, EndsWith("EIClient.cpp"));
    EXPECT_GT(report->line, 0);
    EXPECT_EQ(report->message, "post-condition failure: zinRes == ZIN_NO_ERROR");
    EXPECT_EQ(user, nullptr) << "the constructor went on after the fatal report";

    // The construction stops at the failing call; what follows only undoes what succeeded.
    std::vector<BusCall> expected = constructionCalls(0, 300, nullptr);
    // Keeps the calls up to and including the failing one. For failing call 2 that is three calls,
    // and with the two of the undo the journal must hold five.
    expected.resize(step.failing + 1);
    expected.insert(expected.end(), step.undo.begin(), step.undo.end());
    std::vector<BusCall> calls = bus.calls();
    // Index 5 is the run call only when call 5 fails. For failing calls 3 and 4 it is already one
    // of the undo calls.
    if (calls.size() > 5) {
        calls[5].user = nullptr;  // the run call carries the dead object's address
    }
    EXPECT_THAT(describe(calls), ElementsAreArray(describe(expected)));
    EXPECT_EQ(trace.messages(), step.lines);
}

// A failed call is not undone itself: when the first subscription fails, only the registrations
// are taken back. No row has a stop call, not even the last, since the client was never started
// there. Lines are traced only for registrations that succeeded.
INSTANTIATE_TEST_SUITE_P(
    EachBusCall, AFailingConstruction,
    ::testing::Values(
        FailingStep{0, {}, {}},
        FailingStep{1, {unregisterCall(SEND_HANDLE)}, {"LOR: mClientHandle_Send [7]"}},
        FailingStep{2,
                    {unregisterCall(RECEIVE_HANDLE), unregisterCall(SEND_HANDLE)},
                    {"LOR: mClientHandle_Send [7]", "LOR: mClientHandle [9]"}},
        FailingStep{3,
                    {unsubscribeCall(RECEIVE_HANDLE, EI_ALL_INFORMATION_DATA, 300, 0),
                     unregisterCall(RECEIVE_HANDLE), unregisterCall(SEND_HANDLE)},
                    {"LOR: mClientHandle_Send [7]", "LOR: mClientHandle [9]"}},
        FailingStep{4,
                    {unsubscribeCall(RECEIVE_HANDLE, EI_ALL_INFORMATION_DATA, 300, 0),
                     unsubscribeCall(RECEIVE_HANDLE, EI_ENGINE_STATE_DATA, 300, 0),
                     unregisterCall(RECEIVE_HANDLE), unregisterCall(SEND_HANDLE)},
                    {"LOR: mClientHandle_Send [7]", "LOR: mClientHandle [9]"}},
        FailingStep{5,
                    {unsubscribeCall(RECEIVE_HANDLE, EI_ALL_INFORMATION_DATA, 300, 0),
                     unsubscribeCall(RECEIVE_HANDLE, EI_ENGINE_STATE_DATA, 300, 0),
                     unsubscribeCall(RECEIVE_HANDLE, ZIN_DISCONNECTED, ZIN_SYSTEM_SERVER_ID, 0),
                     unregisterCall(RECEIVE_HANDLE), unregisterCall(SEND_HANDLE)},
                    {"LOR: mClientHandle_Send [7]", "LOR: mClientHandle [9]"}}),
    ei::test::PrintedName());

// With contracts off the constructor checks no result and runs to its end, so all six calls are
// made although each one fails.
TEST_F(AConstructedClient, IgnoresEveryFailedBusCallWhileContractsAreOff) {
    const ContractSwitch contracts(false);
    const TraceCapture trace(2);
    for (BusOp op : {BusOp::Register, BusOp::Subscribe, BusOp::Run}) {
        bus.setResult(op, FAILURE);
    }
    {
        EIClient client(0, 300);
        std::vector<BusCall> calls = bus.calls();
        ASSERT_EQ(calls.size(), 6u);
        for (const BusCall& call : calls) {
            EXPECT_EQ(call.result, FAILURE) << call;
        }
        // Leaves only the destruction in the journal, for the count after the block.
        bus.clearCalls();
    }
    // The handles kept their defined start value, since the failed registrations wrote none.
    EXPECT_THAT(trace.messages(),
                ElementsAre("LOR: mClientHandle_Send [0]", "LOR: mClientHandle [0]", "LOR: Created",
                            "LOR: Destroyed"));
    // The destruction is complete too, even though nothing was successfully registered.
    EXPECT_EQ(bus.calls().size(), 6u);
}

namespace {
/** Fails the line that the client writes last in its construction, as exhausted memory would. */
struct LineFailure {};
// A trace sink that lets the two handle lines pass and throws at \"Created\". By then the six bus
// calls have succeeded.
void throwOnCreated(void*, const char*, int, const char*, const char*, const char* message) {
    if (std::string(message).find("Created") != std::string::npos) {
        throw LineFailure{};
    }
}
}  // namespace

// Here the run call has succeeded, so unlike after a failed bus call the undo must include the
// stop. It is the full sequence of a normal destruction.
TEST_F(AConstructedClient, ThatFailsAfterItsStartLeavesTheBusBeforeTheExceptionLeaves) {
    const TraceCapture trace(2);
    // Replaces the collecting sink of the capture, which is kept only for its level: below level 2
    // the line would not be written and nothing would throw.
    hof_trc_set_sink(&throwOnCreated, nullptr);
    EXPECT_THROW(EIClient(0, 300), LineFailure);
    // Takes the throwing sink away before anything else can trace.
    hof_trc_set_sink(nullptr, nullptr);

    const std::vector<BusCall> calls = bus.calls();
    // Six calls of the construction and six of the undo; the split below depends on it.
    ASSERT_EQ(calls.size(), 12u);
    const std::vector<BusCall> undo(calls.begin() + 6, calls.end());
    EXPECT_THAT(describe(undo), ElementsAreArray(describe(destructionCalls(0, 300))));
    // 301 is the receiving id for server 300.
    EXPECT_EQ(bus.userOf(301), nullptr) << "the receiving client is still started";
}

using ADestroyedClient = ClientTest;

// The client is made before the capture, so its construction lines are not collected and one line
// is left to expect.
TEST_F(ADestroyedClient, TracesFirstThenMakesExactlySixCallsInOrder) {
    auto client = makeClient(3, 400);
    const TraceCapture trace(2);
    std::size_t linesAtStop = 0;
    // The hook runs during the stop call and notes how many lines exist at that moment. Lines and
    // bus calls are kept in separate records, so this is what shows their order.
    bus.setHook(BusOp::Stop, [&](const BusCall&) { linesAtStop = trace.lines().size(); });

    client.reset();

    EXPECT_THAT(describe(bus.calls()), ElementsAreArray(describe(destructionCalls(3, 400))));
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].message, "WEF: Destroyed");
    EXPECT_EQ(trace.lines()[0].function, FN_DESTRUCTOR);
    EXPECT_EQ(linesAtStop, 1u) << "the line must be written before the client is stopped";
}

// The failures are set after the construction, so that they meet the destructor alone. It must
// neither stop at the first one nor raise a fatal report.
TEST_F(ADestroyedClient, MakesEveryCallWhateverTheyReturnAndReportsNothing) {
    auto client = makeClient();
    const TraceCapture trace(2);
    for (BusOp op : {BusOp::Stop, BusOp::Unsubscribe, BusOp::Unregister}) {
        bus.setResult(op, FAILURE);
    }
    client.reset();
    EXPECT_THAT(describe(bus.calls()), ElementsAreArray(describe(destructionCalls(0, 300))));
    EXPECT_THAT(trace.messages(), ElementsAre("LOR: Destroyed"));
}

struct StrictStateObserver : IEIClient::IEngineStateObserver {
    MOCK_METHOD(void, onEngineState, (unsigned char), (override));
    MOCK_METHOD(void, onDisconnected, (), (override));
};
struct StrictInformationObserver : IEIClient::IEngineInformationObserver {
    MOCK_METHOD(void, onInformationItem,
                (com_valk::si::EngineInformation::EngineInformationItem&, std::vector<int>&),
                (override));
};

// Both observers are still attached when the client goes, so leaving the bus must not be announced
// to them as a disconnect.
TEST_F(ADestroyedClient, TellsNoObserver) {
    ::testing::StrictMock<StrictStateObserver> state;
    ::testing::StrictMock<StrictInformationObserver> information;
    auto client = makeClient();
    client->attachStateObserver(state);
    client->attachInformationObserver(information);
    client.reset();  // a strict mock fails the test on any call
    EXPECT_EQ(bus.calls().size(), 6u);
}

// Deletes through two different base types. A destructor that was not virtual in one of them would
// skip the client's own part, and its bus calls would be missing.
TEST_F(ADestroyedClient, IsDestroyedWholeThroughEitherInterface) {
    IEIClient* asClient = new EIClient(0, 300);
    delete asClient;
    valk::lang::IObject* asObject = new EIClient(0, 300);
    delete asObject;
    // Two clients with two registrations each give four; each has one receiving client to stop.
    EXPECT_EQ(bus.calls(BusOp::Unregister).size(), 4u);
    EXPECT_EQ(bus.calls(BusOp::Stop).size(), 2u);
}

}  // namespace
}  // namespace ei::test
