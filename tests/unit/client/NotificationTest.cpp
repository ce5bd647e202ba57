// Decoding of notifications: which events reach which observers, markers, drops and violations.
#include <iterator>
#include <optional>
#include <string>

#include "ClientFixture.h"
#include "Observers.h"
#include "ei_test/AllocationCounter.h"
#include "ei_test/TranslatorCalls.h"

namespace ei::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using namespace com_valk::si::ruv;

/** A client of `serverId` with a state and an information observer attached. */
class ADecodingClient : public ClientTest {
protected:
    // Not done in the constructor, so that a test can first choose the server id or set up a
    // missing model: the client takes its translator when it is made. The receiving id is the
    // server id plus 1, for example 401 for server 400.
    void start(unsigned short serverId = 300) {
        client = makeClient(0, serverId);
        receivingId = static_cast<std::uint16_t>(serverId + 1);
        client->attachStateObserver(state);
        client->attachInformationObserver(information);
    }
    // Calls the client's handler through the bus as if the message had arrived for its receiving
    // id, so the journal can be checked right afterwards.
    void deliver(const MessageBuilder& msg) { bus.deliverNotification(receivingId, msg.get()); }

    /** Delivers @p msg and returns the fatal report it raised, if any. */
    std::optional<FatalReport> deliverExpectingFatal(const MessageBuilder& msg) {
        // The fatal handler throws, and the capture turns that into a report. An empty result
        // means that the handler returned normally.
        return FatalCapture::run([&] { deliver(msg); });
    }

    std::unique_ptr<CountingClient> client;
    // Matches the default server 300; start() replaces it for any other.
    std::uint16_t receivingId = 301;
    // Declared before the two observers because they are built with it. Both write to this one
    // list, so it also shows the order between them.
    Journal journal;
    StateObserver state{"S", journal};
    InformationObserver information{"I", journal};
};

class WithAModel : public ADecodingClient {
protected:
    // Loaded before the test body runs, and therefore before start() makes the client.
    const LoadedModel model;
};

/** A notification as the module or the bus sends it, and what the observers hear. */
struct Case {
    const char* name;
    // Receives a builder that already has the command and adds the source and the tagged values.
    std::function<void(MessageBuilder&)> fill;
    std::uint32_t command;
    // Empty when the notification must reach nobody.
    std::vector<std::string> heard;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ADecodedNotification : public WithAModel, public ::testing::WithParamInterface<Case> {};

// Also expects that nothing is traced at level 2, so a dropped notification of this table leaves
// no mark at all.
TEST_P(ADecodedNotification, ReachesTheRightObservers) {
    start();
    const TraceCapture trace(2);
    MessageBuilder msg(GetParam().command);
    GetParam().fill(msg);
    deliver(msg);
    EXPECT_EQ(journal, GetParam().heard);
    EXPECT_THAT(trace.lines(), IsEmpty());
}

// For engine states the source does not matter, state 9 is held back and a missing state reads as
// 0. A marker is never decoded as data: it reaches an observer only as a disconnect, which needs
// both the disconnect command and the system server as its source.
INSTANTIATE_TEST_SUITE_P(
    Table, ADecodedNotification,
    ::testing::Values(
        Case{"State3",
             [](MessageBuilder& m) { m.source(300).ubyte(EI_TAG_ENGINE_STATE, 3); },
             EI_ENGINE_STATE_DATA,
             {"S:state 3"}},
        Case{"State9IsNeverDelivered",
             [](MessageBuilder& m) { m.source(300).ubyte(EI_TAG_ENGINE_STATE, 9); },
             EI_ENGINE_STATE_DATA,
             {}},
        Case{"State255",
             [](MessageBuilder& m) { m.source(300).ubyte(EI_TAG_ENGINE_STATE, 255); },
             EI_ENGINE_STATE_DATA,
             {"S:state 255"}},
        Case{"MissingStateIsZero",
             [](MessageBuilder& m) { m.source(300); },
             EI_ENGINE_STATE_DATA,
             {"S:state 0"}},
        Case{"StateOfAnotherServerStillCounts",
             [](MessageBuilder& m) { m.source(123).ubyte(EI_TAG_ENGINE_STATE, 4); },
             EI_ENGINE_STATE_DATA,
             {"S:state 4"}},
        Case{
            "UpdateKindFFFFFFFEIsData",
            [](MessageBuilder& m) {
                // Having an update kind does not make a marker; only the one marker value does.
                // This message is decoded as data.
                m.source(300).udword(EI_TAG_UPDATE_KIND, 0xFFFFFFFEu).ubyte(EI_TAG_ENGINE_STATE, 5);
            },
            EI_ENGINE_STATE_DATA,
            {"S:state 5"}},
        Case{"DisconnectMarker",
             [](MessageBuilder& m) {
                 // The one marker in the table that an observer hears.
                 m.source(ZIN_SYSTEM_SERVER_ID).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
             },
             ZIN_DISCONNECTED,
             {"S:disconnected"}},
        Case{"OtherMarkerOfTheSystemServer",
             [](MessageBuilder& m) {
                 // The right source with another command is not a disconnect.
                 m.source(ZIN_SYSTEM_SERVER_ID).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
             },
             EI_ENGINE_STATE_DATA,
             {}},
        Case{"DisconnectMarkerFromTheModuleIsDropped",
             [](MessageBuilder& m) {
                 // The right command from the module is not a disconnect either, so a module
                 // cannot make its clients believe that the bus was lost.
                 m.source(300).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
             },
             ZIN_DISCONNECTED,
             {}},
        Case{"StateMarkerFromTheModule",
             [](MessageBuilder& m) {
                 // The state 3 inside must be ignored, which shows that the marker is recognised
                 // before the command is decoded.
                 m.source(300)
                     .udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER)
                     .ubyte(EI_TAG_ENGINE_STATE, 3);
             },
             EI_ENGINE_STATE_DATA,
             {}},
        Case{"MarkerFromAnUnlistedServer",
             [](MessageBuilder& m) {
                 // An unlisted source is fatal for item data, but a marker from it is dropped
                 // quietly.
                 m.source(123).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
             },
             EI_ALL_INFORMATION_DATA,
             {}},
        Case{"MarkerWithoutSource",
             [](MessageBuilder& m) { m.udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER); },
             ZIN_DISCONNECTED,
             {}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Sends two commands from each of two modules to a client of server 400. The lines begin with
// \"WEF\" even when the marker came from 300, because the text describes the receiving client and
// not the source.
TEST_F(WithAModel, TracesInitialUpdateMarkersWithTheClientsOwnDescription) {
    start(400);
    // Level 1 is enough for these lines, while the lines of construction and destruction need
    // level 2.
    const TraceCapture trace(1);
    for (std::uint16_t source : {std::uint16_t{300}, std::uint16_t{400}}) {
        for (std::uint32_t command :
             {EI_ALL_INFORMATION_DATA, EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA}) {
            MessageBuilder msg(command);
            msg.source(source).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
            deliver(msg);
        }
    }
    const std::string all = "WEF: NotifyHandler: Received Initial update EI_ALL_INFORMATION_DATA";
    const std::string ready =
        "WEF: NotifyHandler: Received Initial update "
        "EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA";
    // The order of the loops: both commands from 300, then both from 400.
    EXPECT_THAT(trace.messages(), ElementsAre(all, ready, all, ready));
    for (const TraceLine& line : trace.lines()) {
        EXPECT_EQ(line.function, FN_NOTIFY);
        EXPECT_EQ(line.component, "RUV");
        EXPECT_THAT(line.file, EndsWith("EIClientNotifications.cpp"));
    }
    // The markers are traced only and are not passed to the observers.
    EXPECT_THAT(journal, IsEmpty());
}

// The counterpart at level 0: the marker is dropped in the same way, just without its line.
TEST_F(WithAModel, TracesNoMarkerWhileLevelOneIsOff) {
    start();
    const TraceCapture trace(0);
    MessageBuilder msg(EI_ALL_INFORMATION_DATA);
    msg.source(300).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
    deliver(msg);
    EXPECT_THAT(trace.lines(), IsEmpty());
    EXPECT_THAT(journal, IsEmpty());
}

/** A data notification with an unlisted command, and the digits of its fatal report. */
struct Unlisted {
    std::uint32_t command;
    const char* digits;
};

void PrintTo(const Unlisted& u, std::ostream* out) {
    *out << u.digits;
}

class AnUnlistedCommand : public WithAModel, public ::testing::WithParamInterface<Unlisted> {};

// None of these messages has an update kind, so they are data. That is why ZIN_DISCONNECTED is in
// the list: it is known as a marker, but is fatal without one.
TEST_P(AnUnlistedCommand, EndsInFatalWithTheCommandInDecimal) {
    start();
    MessageBuilder msg(GetParam().command);
    msg.source(ZIN_SYSTEM_SERVER_ID);
    const std::optional<FatalReport> report = deliverExpectingFatal(msg);
    ASSERT_TRUE(report.has_value());
    // The prefix is the description of the client for server 300.
    EXPECT_EQ(report->message, std::string("LOR: unknown commandID [") + GetParam().digits + "]");
    EXPECT_EQ(report->function, FN_NOTIFY);
    EXPECT_EQ(report->component, "RUV");
    EXPECT_THAT(report->file, EndsWith("EIClientNotifications.cpp"));
    EXPECT_THAT(journal, IsEmpty());
}

// The last value shows that the command is printed unsigned: 0xFFFFFFFF must give 4294967295 and
// not -1.
INSTANTIATE_TEST_SUITE_P(
    Commands, AnUnlistedCommand,
    ::testing::Values(Unlisted{ZIN_DISCONNECTED, "1610612750"},
                      Unlisted{EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA, "1073741946"},
                      Unlisted{0, "0"}, Unlisted{0xFFFFFFFFu, "4294967295"}),
    [](const ::testing::TestParamInfo<Unlisted>& param) {
        // Digits alone make a valid test name suffix; the prefix makes it readable in the list of
        // tests.
        return std::string("Command") + param.param.digits;
    });

// The target follows the source of the message, 300 giving 2 and 400 giving 1, although the client
// itself belongs to server 300 in both rounds.
TEST_F(WithAModel, DecodesAnItemFromEachModuleWithItsTarget) {
    start();
    for (const auto& [source, target] : {std::pair<std::uint16_t, int>{300, 2}, {400, 1}}) {
        // Made anew in each round, so that the calls of the first do not show up in the second.
        const TranslatorCalls calls;
        MessageBuilder msg(EI_ALL_INFORMATION_DATA);
        // A list is sent as a count and one tag per entry, base plus index: the ids 5 and 7 stand
        // under base and base + 1. The counts 2 and 3 differ, so mixing them up would be noticed.
        msg.source(source)
            .udword(EI_TAG_ITEM_ID, 5)
            .uword(EI_TAG_MRI_ID_COUNT, 2)
            .uword(EI_TAG_MRI_ID_BASE, 5)
            .uword(EI_TAG_MRI_ID_BASE + 1, 7)
            .uword(EI_TAG_VALUE_COUNT, 3)
            .dword(EI_TAG_VALUE_BASE, 1)
            .dword(EI_TAG_VALUE_BASE + 1, -2)
            .dword(EI_TAG_VALUE_BASE + 2, 3);
        deliver(msg);
        // The path is translated from the whole id list in one call, and the name is asked for
        // after it.
        EXPECT_THAT(calls.calls(), ElementsAre("Id2Mri(5,7)", "Id2EiItemName(5)"));
        // back() on an empty list is undefined, so the test has to stop here if no item came.
        ASSERT_FALSE(information.items.empty());
        const auto& item = information.items.back();
        EXPECT_EQ(item.getMri().getTarget(), target);
        EXPECT_EQ(item.getMri().getPath(), "engine/boiler");
        EXPECT_EQ(item.getName(), "temperature");
        EXPECT_FALSE(item.isCached());
        EXPECT_THAT(information.values.back(), ElementsAre(1, -2, 3));
    }
    // One entry for each round; no item was delivered twice.
    EXPECT_EQ(journal.size(), 2u);
}

// A missing count reads as 0, and an empty list is no reason to drop the item: it is still
// translated and delivered.
TEST_F(WithAModel, DecodesEmptyListsWhenBothCountsAreZeroOrMissing) {
    start();
    const TranslatorCalls calls;
    MessageBuilder counted(EI_ALL_INFORMATION_DATA);
    counted.source(300)
        .udword(EI_TAG_ITEM_ID, 6)
        .uword(EI_TAG_MRI_ID_COUNT, 0)
        .uword(EI_TAG_VALUE_COUNT, 0);
    deliver(counted);
    MessageBuilder bare(EI_ALL_INFORMATION_DATA);
    bare.source(300);
    deliver(bare);
    EXPECT_THAT(calls.calls(),
                ElementsAre("Id2Mri()", "Id2EiItemName(6)", "Id2Mri()", "Id2EiItemName(0)"));
    // The gap of two spaces is where the empty path stands. Item 6 has a name in the model; item 0
    // has none and is named by its number.
    EXPECT_THAT(journal, ElementsAre("I:item 2  pressure []", "I:item 2  #0 []"));
}

// The id is unsigned in the message but a long for the translator, and a long has 32 or 64 bits
// depending on the platform. Converted directly, a 64-bit long would hold 4294967295 instead of
// -1.
TEST_F(WithAModel, HandsTheItemIdOnWithItsThirtyTwoBits) {
    start();
    const TranslatorCalls calls;
    MessageBuilder msg(EI_ALL_INFORMATION_DATA);
    msg.source(300).udword(EI_TAG_ITEM_ID, 0xFFFFFFFFu);
    deliver(msg);
    // A long with the same 32 bits on every target: -1, named after the unsigned value.
    EXPECT_THAT(calls.calls(), ElementsAre("Id2Mri()", "Id2EiItemName(-1)"));
    EXPECT_THAT(journal, ElementsAre("I:item 2  #4294967295 []"));
}

// The message holds one id, so a translation made too early would be recorded as a call. The empty
// list proves that the source is checked first.
TEST_F(WithAModel, EndsInFatalForAnItemFromAnUnlistedServerBeforeTranslating) {
    start();
    const TranslatorCalls calls;
    MessageBuilder msg(EI_ALL_INFORMATION_DATA);
    msg.source(ZIN_SYSTEM_SERVER_ID).uword(EI_TAG_MRI_ID_COUNT, 1).uword(EI_TAG_MRI_ID_BASE, 5);
    const std::optional<FatalReport> report = deliverExpectingFatal(msg);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->message, "LOR: unknown serverID [50]");
    EXPECT_EQ(report->function, FN_NOTIFY);
    EXPECT_THAT(calls.calls(), IsEmpty());
    EXPECT_THAT(journal, IsEmpty());
}

// The system server as a source is fatal when a model is loaded. Here it is dropped like the
// listed one, so the missing translator is noticed before the source is looked at.
TEST_F(ADecodingClient, DropsItemsSilentlyWithoutATranslatorWhateverTheirSource) {
    // Must stand before start(), since a client keeps the translator it found when it was made.
    const NoModel none;
    start();
    const TranslatorCalls calls;
    const TraceCapture trace(2);
    for (std::uint16_t source : {std::uint16_t{300}, std::uint16_t{ZIN_SYSTEM_SERVER_ID}}) {
        MessageBuilder msg(EI_ALL_INFORMATION_DATA);
        msg.source(source)
            .udword(EI_TAG_ITEM_ID, 5)
            .uword(EI_TAG_VALUE_COUNT, 1)
            .dword(EI_TAG_VALUE_BASE, 1);
        // Also delivers the message; the returned report is checked to be empty.
        EXPECT_FALSE(deliverExpectingFatal(msg).has_value());
    }
    EXPECT_THAT(calls.calls(), IsEmpty());
    EXPECT_THAT(journal, IsEmpty());
    EXPECT_THAT(trace.lines(), IsEmpty());
}

TEST_F(WithAModel, EndsInFatalForANullUserArgumentWithoutReadingTheMessage) {
    start();
    // Takes the handler from the bus to call it directly, because a delivery through the bus would
    // supply the client as the user argument.
    const RecordingBus::Callbacks callbacks = bus.callbacksOf(301);
    ASSERT_NE(callbacks.notify, nullptr);
    // Any read of this message would fault: it points at no message at all.
    auto* const unreadable = reinterpret_cast<zin_msg_tag*>(alignof(std::max_align_t));
    const std::optional<FatalReport> report =
        FatalCapture::run([&] { callbacks.notify(unreadable, nullptr); });
    ASSERT_TRUE(report.has_value());
    // Begins with the class name instead of \"LOR\": without an object there is no description to
    // ask for.
    EXPECT_EQ(report->message, "EIClient: user argument must be valid: [pThis != 0]");
    EXPECT_EQ(report->function, FN_NOTIFY);
    EXPECT_EQ(report->component, "RUV");
}

/** Records the id lists that the translator is asked for, whole. */
struct IdListProbe : com_valk::si::modular_protocol::TranslatorProbe {
    // Registers itself for its lifetime. The destructor must take it back, or the translator would
    // go on calling an object that is gone.
    IdListProbe() { com_valk::si::modular_protocol::ResourceModelZINTranslator::setProbe(this); }
    ~IdListProbe() override {
        com_valk::si::modular_protocol::ResourceModelZINTranslator::setProbe(nullptr);
    }
    void onId2Mri(const std::vector<unsigned short>& ids) override { lists.push_back(ids); }
    std::vector<std::vector<unsigned short>> lists;
};

// Uses 65535 entries, the most that a 16-bit count can express, and gives each entry its own value
// so that a skipped, repeated or shifted one is found.
TEST_F(WithAModel, DecodesTheLargestListsEntryByEntryUnderTheirTags) {
    start();
    constexpr std::uint32_t count = 65535;
    MessageBuilder msg(EI_ALL_INFORMATION_DATA);
    msg.source(400)
        .udword(EI_TAG_ITEM_ID, 5)
        .uword(EI_TAG_MRI_ID_COUNT, 65535)
        .uword(EI_TAG_VALUE_COUNT, 65535);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The ids run down from 65535 to 1 while the values run up, so an id read at the wrong
        // index cannot match by chance.
        msg.uword(EI_TAG_MRI_ID_BASE + i, static_cast<std::uint16_t>(count - i));
        // Gives -30000 for the first entry and 35534 for the last. The range includes negative
        // numbers and goes past 32767, so reading the values as 16 bits or as unsigned would show.
        msg.dword(EI_TAG_VALUE_BASE + i, static_cast<std::int32_t>(i) - 30000);
    }
    // One beyond the count is never read.
    msg.uword(EI_TAG_MRI_ID_BASE + count, 1).dword(EI_TAG_VALUE_BASE + count, 1);
    // Made just before the delivery and declared after the message, so it is taken back at the end
    // of the test.
    const IdListProbe probe;

    deliver(msg);

    // The translator must be asked once for the whole list, not once for each id.
    ASSERT_EQ(probe.lists.size(), 1u);
    ASSERT_EQ(probe.lists[0].size(), count);
    ASSERT_EQ(information.values.size(), 1u);
    ASSERT_EQ(information.values[0].size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Asserting stops at the first wrong entry instead of reporting thousands of them.
        ASSERT_EQ(probe.lists[0][i], count - i) << "id " << i;
        ASSERT_EQ(information.values[0][i], static_cast<int>(i) - 30000) << "value " << i;
    }
}

/** Counts its calls and allocates nothing itself. */
struct CountingStateObserver : IEIClient::IEngineStateObserver {
    void onEngineState(unsigned char) override { ++states; }
    void onDisconnected() override { ++disconnects; }
    int states = 0;
    int disconnects = 0;
};

// Covers a delivered state, a held back state and a disconnect, with several observers attached.
// Level 2 is on, so that a trace line written on these paths would be collected, and would
// allocate as well.
TEST_F(WithAModel, AllocatesNothingForEngineStatesAndDisconnects) {
    start();
    const TraceCapture trace(2);
    CountingStateObserver counting[3];
    for (auto& observer : counting) {
        client->attachStateObserver(observer);
    }
    // The three messages are built before the counting starts, because building them may allocate.
    MessageBuilder stateMsg(EI_ENGINE_STATE_DATA);
    stateMsg.source(300).ubyte(EI_TAG_ENGINE_STATE, 1);
    MessageBuilder hiddenMsg(EI_ENGINE_STATE_DATA);
    hiddenMsg.source(300).ubyte(EI_TAG_ENGINE_STATE, 9);
    MessageBuilder disconnectMsg(ZIN_DISCONNECTED);
    disconnectMsg.source(ZIN_SYSTEM_SERVER_ID).udword(EI_TAG_UPDATE_KIND, EI_UPDATE_KIND_MARKER);
    client->detachStateObserver(state);  // it journals, which allocates

    // Declared outside the block so that the number outlives the counter. The checks come
    // afterwards, since what GoogleTest itself allocates must not be counted.
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        deliver(stateMsg);
        deliver(hiddenMsg);
        deliver(disconnectMsg);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    for (std::size_t i = 0; i < std::size(counting); ++i) {
        SCOPED_TRACE("observer " + std::to_string(i));
        // One, not two: state 1 was delivered and state 9 was not. The check also rules out that
        // the count of zero came from deliveries that never happened.
        EXPECT_EQ(counting[i].states, 1);
        EXPECT_EQ(counting[i].disconnects, 1);
    }
}

}  // namespace
}  // namespace ei::test
