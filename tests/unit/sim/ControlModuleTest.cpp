// The simulated module as a bus peer sees it: raw clients send it requests and read what it
// publishes, so these tests check the module's side of the protocol without the client library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ei/EICodes.h"
#include "ei_sim/BusDisconnect.h"
#include "ei_sim/ControlModule.h"
#include "ei_test/TestMessage.h"
#include "resource_model/ResourceModel.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using ei::sim::ControlModule;
using ei::sim::ReplyPlan;
using ::testing::ElementsAre;

// The longest a test waits for something to arrive from the bus. Waits that use it end as soon as
// their condition holds, so the full ten seconds pass only when an expected message or request
// does not come.
constexpr auto BOUND = std::chrono::seconds(10);

// The protocol's codes under short names, so that the tables below stay readable.
namespace codes = com_valk::si::ruv;
constexpr std::uint32_t ALL_INFORMATION = codes::EI_ALL_INFORMATION_DATA;
constexpr std::uint32_t ENGINE_STATE = codes::EI_ENGINE_STATE_DATA;
constexpr std::uint32_t READY = codes::EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA;
constexpr std::uint32_t DISCONNECTED = codes::ZIN_DISCONNECTED;
constexpr std::uint32_t START_CONFIGURATION = codes::EI_START_CONFIGURATION;
constexpr std::uint32_t STOP_CONFIGURATION = codes::EI_STOP_CONFIGURATION;
constexpr std::uint32_t SET_ENGINE_STATE = codes::EI_SET_ENGINE_STATE;
constexpr std::uint32_t SET_INFORMATION_ITEM = codes::EI_SET_INFORMATION_ITEM;
constexpr std::uint32_t TAG_UPDATE_KIND = codes::EI_TAG_UPDATE_KIND;
constexpr std::uint32_t TAG_ITEM_ID = codes::EI_TAG_ITEM_ID;
constexpr std::uint32_t TAG_ID_COUNT = codes::EI_TAG_MRI_ID_COUNT;
constexpr std::uint32_t TAG_ID_BASE = codes::EI_TAG_MRI_ID_BASE;
constexpr std::uint32_t TAG_VALUE_COUNT = codes::EI_TAG_VALUE_COUNT;
constexpr std::uint32_t TAG_VALUE_BASE = codes::EI_TAG_VALUE_BASE;
constexpr std::uint32_t TAG_ENGINE_STATE = codes::EI_TAG_ENGINE_STATE;

// Entries name their paths and items, and the tests see the numbers: "engine/boiler temperature"
// becomes item 5 at [10,11]. The WEF entry stands between the two LOR ones, so a module that took
// it as well would show three rows instead of two.
const char* const MODEL =
    "segment 1 LOR\n"
    "segment 2 WEF\n"
    "segment 10 engine\n"
    "segment 11 boiler\n"
    "item 5 temperature\n"
    "item 6 pressure\n"
    "entry LOR engine/boiler temperature 20 21\n"
    "entry WEF engine pressure 9\n"
    "entry LOR engine pressure 3\n";

/** A notification in a form that a table can spell: "item 5 [10,11] 20 21", "state 3", ... */
std::string describe(const zin_msg_tag* msg) {
    std::uint32_t code = 0;
    zin_msg_get_command(msg, &code);
    std::uint32_t kind = 0;
    // The presence of this field decides, before the code is looked at, so any message carrying it
    // is spelled as a marker with its code in hex, such as "marker 0x40000078". The bus disconnect
    // is spelled in this way too.
    if (zin_msg_get_udword(msg, &kind, TAG_UPDATE_KIND) == ZIN_NO_ERROR) {
        std::ostringstream out;
        out << "marker 0x" << std::hex << code;
        return out.str();
    }
    if (code == ENGINE_STATE) {
        std::uint8_t state = 0;
        zin_msg_get_ubyte(msg, &state, TAG_ENGINE_STATE);
        return "state " + std::to_string(state);
    }
    std::uint32_t itemId = 0;
    std::uint16_t idCount = 0;
    std::uint16_t valueCount = 0;
    zin_msg_get_udword(msg, &itemId, TAG_ITEM_ID);
    zin_msg_get_uword(msg, &idCount, TAG_ID_COUNT);
    // Both counts are read before the lists because they bound the loops below: an idCount of 2
    // reads the tags TAG_ID_BASE and TAG_ID_BASE + 1 and gives "[10,11]". Order within the message
    // does not matter, as each field is fetched by its tag.
    zin_msg_get_uword(msg, &valueCount, TAG_VALUE_COUNT);
    std::string text = "item " + std::to_string(itemId) + " [";
    for (std::uint32_t i = 0; i < idCount; ++i) {
        std::uint16_t id = 0;
        zin_msg_get_uword(msg, &id, TAG_ID_BASE + i);
        text += (i == 0 ? "" : ",") + std::to_string(id);
    }
    text += "]";
    for (std::uint32_t i = 0; i < valueCount; ++i) {
        std::int32_t value = 0;
        zin_msg_get_dword(msg, &value, TAG_VALUE_BASE + i);
        text += " " + std::to_string(value);
    }
    return text;
}

/** A raw receiving client subscribed to one server's engine-information notifications. */
class Listener {
public:
    // Subscribes before it runs the client, and does both before returning, so a test that builds
    // its listener first can expect to hear what is published afterwards. The pointer given to
    // zin_run_client comes back as the user argument of notify.
    Listener(std::uint16_t clientId, std::uint16_t serverId) {
        EXPECT_EQ(zin_register_client(&mHandle, clientId, nullptr, &Listener::notify),
                  ZIN_NO_ERROR);
        for (const std::uint32_t code : {ALL_INFORMATION, ENGINE_STATE, READY}) {
            EXPECT_EQ(zin_subscribe(mHandle, code, serverId, 0), ZIN_NO_ERROR);
        }
        // The disconnect comes from server 50, not from the module, so it needs a subscription of
        // its own; its source is later expected as "50/0".
        EXPECT_EQ(zin_subscribe(mHandle, DISCONNECTED, 50, 0), ZIN_NO_ERROR);
        EXPECT_EQ(zin_run_client(mHandle, this, 0), ZIN_NO_ERROR);
    }
    // Gives up the client while the mutex and the lists still exist, since notify reaches them
    // through a raw pointer to this object.
    ~Listener() { zin_unregister_client(mHandle); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /** @brief The first @p count notifications heard, waiting for them at most BOUND. */
    std::vector<std::string> first(std::size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, BOUND, [&] { return mHeard.size() >= count; });
        // A copy of the whole list, not just count entries: shorter if the wait ran out, longer if
        // more had arrived. Tests that compare it exactly therefore also fail on a surplus
        // notification heard by then.
        return mHeard;
    }

    // Does not wait, so call first() beforehand. Entries match those of first() by index, because
    // notify appends to both lists under one lock.
    std::vector<std::string> sources() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mSources;
    }

private:
    static void notify(zin_msg_tag* msg, void* user) {
        auto* self = static_cast<Listener*>(user);
        std::uint16_t id = 0;
        std::uint16_t instance = 0;
        zin_msg_get_source(msg, &id, &instance);
        {
            const std::lock_guard<std::mutex> lock(self->mMutex);
            // The message is turned into text here, within the callback, so the listener needs no
            // hold on it afterwards.
            self->mHeard.push_back(describe(msg));
            self->mSources.push_back(std::to_string(id) + "/" + std::to_string(instance));
        }
        // Signalled after the lock is released, so that a woken waiter does not at once block on
        // the mutex again.
        self->mChanged.notify_all();
    }

    zin_handle mHandle = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mHeard;
    std::vector<std::string> mSources;
};

/** A request of @p code with uword/udword/ubyte/dword fields added in the given order. */
struct Field {
    zin_field_kind kind;
    std::uint32_t tag;
    // Wide enough for both unsigned and signed 32-bit values. makeRequest narrows it to the raw 32
    // bits: -1 becomes 0xFFFFFFFF, which a field of kind ZIN_KIND_DWORD reads as -1 again.
    std::int64_t value;
};

// The smart pointer owns the message while fields are added and then gives it up, so the caller
// receives a raw pointer. The fixture's send() passes it straight to zin_send_msg and does not
// release it itself.
zin_msg_tag* makeRequest(std::uint32_t code, const std::vector<Field>& fields) {
    ei::test::Message msg = ei::test::makeMessage(code);
    for (const Field& field : fields) {
        ei::test::addAs(msg.get(), field.kind, static_cast<std::uint32_t>(field.value), field.tag);
    }
    return msg.release();
}

/** The fields of setInformationItem for item @p itemId at @p ids with @p values. */
std::vector<Field> itemFields(std::uint32_t itemId, const std::vector<std::uint16_t>& ids,
                              const std::vector<std::int32_t>& values) {
    // Yields the item id, the id count, the ids, the value count and the values: 4 fields plus one
    // per id and value, so one id and two values make 7 less the shared base, counted as 1 + 1 + 1
    // + 1 + 2 = 6. Counts are taken from the lists and so agree with them; a request whose count
    // is wrong has to be spelled out by hand.
    std::vector<Field> fields{
        {ZIN_KIND_UDWORD, TAG_ITEM_ID, itemId},
        {ZIN_KIND_UWORD, TAG_ID_COUNT, static_cast<std::int64_t>(ids.size())}};
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
        fields.push_back({ZIN_KIND_UWORD, TAG_ID_BASE + i, ids[i]});
    }
    fields.push_back({ZIN_KIND_UWORD, TAG_VALUE_COUNT, static_cast<std::int64_t>(values.size())});
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        fields.push_back({ZIN_KIND_DWORD, TAG_VALUE_BASE + i, values[i]});
    }
    return fields;
}

/** @p fields last to first: a sender may add them in any order. */
std::vector<Field> reversed(std::vector<Field> fields) {
    // Works on its own copy, so the caller's list keeps its order. Reversed item fields put the
    // values before their count and the item id last, which a module reading by position would not
    // understand.
    std::reverse(fields.begin(), fields.end());
    return fields;
}

// Puts a module at address 300/0 and a plain sending client on the bus for each test. Tests drive
// the module either directly through lor or from outside through send(), and watch the effect with
// a Listener or through the module's accessors.
class AControlModule : public ::testing::Test {
protected:
    AControlModule() {
        std::istringstream in(MODEL);
        std::string error;
        EXPECT_TRUE(ResourceModel::parse(in, model, error)) << error;
        lor = std::make_unique<ControlModule>(300, 0, model);
        // Registered without callbacks and never run: this client only sends requests and takes
        // their replies.
        EXPECT_EQ(zin_register_client(&sender, 900, nullptr, nullptr), ZIN_NO_ERROR);
    }
    ~AControlModule() override {
        // Clients go first and the bus last; a Listener local to a test body is already gone by
        // now. The send timeout is put back because one test shortens it, and the next test should
        // not start with that value.
        zin_unregister_client(sender);
        lor.reset();
        zin_set_send_timeout(5000);
        zin_bus_shutdown();
    }

    /** Sends a request to the module; the reply's result, or the send's error. */
    zin_result send(std::uint32_t code, const std::vector<Field>& fields = {}) {
        // Two kinds of failure come back through the one return value: an error of the send
        // itself, such as ZIN_E_TIMEOUT, or the result the module put in its reply, such as
        // SIM_MALFORMED. A reply that did arrive belongs to this method, which must read the
        // result before releasing it.
        zin_msg_tag* reply = nullptr;
        const zin_result sent = zin_send_msg(sender, makeRequest(code, fields), &reply, 300, 0);
        if (sent != ZIN_NO_ERROR) {
            return sent;
        }
        const zin_result result = zin_msg_get_result(reply);
        zin_msg_release(reply);
        return result;
    }

    ResourceModel model;
    std::unique_ptr<ControlModule> lor;
    zin_handle sender = 0;
};

TEST_F(AControlModule, TakesItsOwnEntriesFromTheModelAsItsItemTable) {
    ASSERT_TRUE(lor->registered());
    const auto items = lor->items();
    ASSERT_EQ(items.size(), 2u);  // the WEF entry is another module's
    EXPECT_EQ(items[0].ids, (std::vector<std::uint16_t>{10, 11}));
    EXPECT_EQ(items[0].itemId, 5u);
    EXPECT_EQ(items[0].values, (std::vector<std::int32_t>{20, 21}));
    EXPECT_EQ(items[1].ids, (std::vector<std::uint16_t>{10}));
    EXPECT_EQ(items[1].itemId, 6u);
}

// A refused address does not make the constructor fail: the twin exists and reports the reason
// through registration(), while the first module keeps its place.
TEST_F(AControlModule, RefusesASecondRegistrationAtItsAddress) {
    const ControlModule twin(300, 0, model);
    EXPECT_FALSE(twin.registered());
    EXPECT_EQ(twin.registration(), ZIN_E_CLIENT_ID_IN_USE);
    EXPECT_EQ(lor->registration(), ZIN_NO_ERROR);
}

TEST_F(AControlModule, PublishesTheInitialUpdateStatesItemsAndTheDisconnectInOrder) {
    Listener host(301, 300);
    lor->publishInitialUpdate();
    lor->publishEngineState(9);
    // The first argument is a row's index in items(), not an item id: row 1 is item 6 at [10].
    // Index 5 lies beyond the two rows, although an item with the id 5 exists.
    EXPECT_EQ(lor->publishItem(1, {-4, 5}), ZIN_NO_ERROR);
    EXPECT_EQ(lor->publishItem(5, {1}), ei::sim::SIM_UNKNOWN_ITEM);  // no such row: nothing
    EXPECT_EQ(ei::sim::publishBusDisconnect(), ZIN_NO_ERROR);

    // Seven in all: the initial update gives four, a marker on either side of the two items, then
    // come the state, the published item and the disconnect. The refused publication adds none.
    EXPECT_THAT(host.first(7), ElementsAre("marker 0x40000078", "item 5 [10,11] 20 21",
                                           "item 6 [10] 3", "marker 0x4000007a", "state 9",
                                           "item 6 [10] -4 5", "marker 0x6000000e"));
    EXPECT_THAT(host.sources(),
                ElementsAre("300/0", "300/0", "300/0", "300/0", "300/0", "300/0", "50/0"));
    EXPECT_EQ(lor->engineState(), 9);
    // Publishing by row also stores the new values in the item table.
    EXPECT_EQ(lor->items()[1].values, (std::vector<std::int32_t>{-4, 5}));
}

TEST_F(AControlModule, NeitherHoldsNorPublishesAnItemWhoseListsTheBusCannotCount) {
    Listener host(301, 300);
    // Counts travel in 16-bit fields, so 65535 is the most they can state. Cut to 16 bits, 65536
    // would read as 0 and 100000 as 34464, which is why a size on the bound and one well past it
    // are both tried.
    const std::vector<std::int32_t> tooMany(65536, 7);
    EXPECT_EQ(lor->publishItem(1, tooMany), ei::sim::SIM_ITEM_TOO_LARGE);
    EXPECT_EQ(lor->publishItem(1, std::vector<std::int32_t>(100000, 7)),
              ei::sim::SIM_ITEM_TOO_LARGE);
    EXPECT_EQ(lor->publishItem(ei::sim::ItemState{{10}, 6, tooMany}), ei::sim::SIM_ITEM_TOO_LARGE);
    // The path has the same limit as the values, as its length is sent in a 16-bit field too.
    EXPECT_EQ(lor->publishItem(ei::sim::ItemState{std::vector<std::uint16_t>(65536, 10), 6, {1}}),
              ei::sim::SIM_ITEM_TOO_LARGE);
    EXPECT_EQ(lor->items()[1].values, (std::vector<std::int32_t>{3}));

    // The bound itself is carried whole; the state after it shows that nothing came before it.
    ASSERT_EQ(lor->publishItem(1, std::vector<std::int32_t>(65535, 7)), ZIN_NO_ERROR);
    ASSERT_EQ(lor->publishEngineState(42), ZIN_NO_ERROR);
    std::string full = "item 6 [10]";
    for (int i = 0; i < 65535; ++i) {
        full += " 7";
    }
    const auto heard = host.first(2);
    ASSERT_EQ(heard.size(), 2u);
    // Compared with == inside EXPECT_TRUE because the text has 11 + 65535 * 2 = 131081 characters;
    // a failure then prints only the first 80 and the length.
    EXPECT_TRUE(heard[0] == full) << heard[0].substr(0, 80) << "... (" << heard[0].size()
                                  << " characters)";
    EXPECT_EQ(heard[1], "state 42");
}

TEST_F(AControlModule, PublishesAnItemAgainAsItIsNowWhetherOrNotItChanged) {
    Listener host(301, 300);
    const ei::sim::ItemState item{{10, 11}, 5, {1, 2}};
    const ei::sim::ItemState otherValues{{10, 11}, 5, {1, 3}};
    // No row of the model has item 5 at [10], yet publishing it is expected to succeed: this form
    // of publishItem takes a whole item state and is not limited to the table.
    const ei::sim::ItemState otherPath{{10}, 5, {1, 2}};
    const ei::sim::ItemState otherId{{10, 11}, 6, {1, 2}};
    // Returning to item between the variants makes each step either a plain repeat or a change of
    // exactly one part: values, path or id. A message wrongly reused from the step before would
    // show the old part.
    const std::vector<const ei::sim::ItemState*> published{&item,      &item, &otherValues, &item,
                                                           &otherPath, &item, &otherId};
    // Each heard before the next goes, so the module's last message is mostly free to reuse.
    for (std::size_t i = 0; i < published.size(); ++i) {
        ASSERT_EQ(lor->publishItem(*published[i]), ZIN_NO_ERROR);
        ASSERT_EQ(host.first(i + 1).size(), i + 1);
    }
    EXPECT_THAT(host.first(published.size()),
                ElementsAre("item 5 [10,11] 1 2", "item 5 [10,11] 1 2", "item 5 [10,11] 1 3",
                            "item 5 [10,11] 1 2", "item 5 [10] 1 2", "item 5 [10,11] 1 2",
                            "item 6 [10,11] 1 2"));
}

/** A raw client that keeps a hold on every notification it is handed. */
class Keeper {
public:
    Keeper() {
        EXPECT_EQ(zin_register_client(&mHandle, 302, nullptr, &Keeper::notify), ZIN_NO_ERROR);
        EXPECT_EQ(zin_subscribe(mHandle, ALL_INFORMATION, 300, 0), ZIN_NO_ERROR);
        EXPECT_EQ(zin_run_client(mHandle, this, 0), ZIN_NO_ERROR);
    }
    ~Keeper() {
        zin_unregister_client(mHandle);
        // Pays back the one retain made in notify for each message, after the client is
        // unregistered and so no longer there to be handed more.
        for (zin_msg_tag* msg : mKept) {
            zin_msg_release(msg);
        }
    }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    std::vector<zin_msg_tag*> first(std::size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, BOUND, [&] { return mKept.size() >= count; });
        return mKept;
    }

private:
    static void notify(zin_msg_tag* msg, void* user) {
        auto* self = static_cast<Keeper*>(user);
        // Without this hold the pointer could not be kept beyond the callback.
        zin_msg_retain(msg);
        {
            const std::lock_guard<std::mutex> lock(self->mMutex);
            self->mKept.push_back(msg);
        }
        self->mChanged.notify_all();
    }

    zin_handle mHandle = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<zin_msg_tag*> mKept;
};

TEST_F(AControlModule, NeverPublishesAgainAMessageThatASubscriberStillHolds) {
    Keeper keeper;
    const ei::sim::ItemState item{{10, 11}, 5, {1, 2}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(lor->publishItem(item), ZIN_NO_ERROR);
    }
    const std::vector<zin_msg_tag*> kept = keeper.first(3);
    ASSERT_EQ(kept.size(), 3u);
    // As all three messages are still held, none of their addresses can have been freed and handed
    // out again, so different pointers do mean different messages.
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_NE(kept[1], kept[2]);
    EXPECT_NE(kept[0], kept[2]);
    // Read only after the last publication, so this also shows that the earlier messages were not
    // rewritten.
    for (const zin_msg_tag* msg : kept) {
        EXPECT_EQ(describe(msg), "item 5 [10,11] 1 2");
    }
}

struct RequestCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::uint32_t code;
    std::vector<Field> fields;
    zin_result expected;
    const char* published;  ///< what the host hears after it, or "" for nothing
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class AControlModuleAnswering : public AControlModule,
                                public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AControlModuleAnswering, RepliesAndPublishesWhatChanged) {
    Listener host(301, 300);
    const RequestCase& given = GetParam();
    EXPECT_EQ(send(given.code, given.fields), given.expected);
    // A state marker after the request shows that nothing else was published before it.
    lor->publishEngineState(42);
    const std::string published = given.published;
    // Waits for the marker and, if the case names one, the publication before it. Waiting for only
    // one where two are due could return before the marker came.
    const auto heard = host.first(published.empty() ? 1 : 2);
    if (published.empty()) {
        EXPECT_THAT(heard, ElementsAre("state 42"));
    } else {
        EXPECT_THAT(heard, ElementsAre(published, "state 42"));
    }
    // Holds for refused and unknown requests as well: each is recorded with all its fields. The
    // marker above is a direct call on the module, not a request, so it does not count.
    ASSERT_EQ(lor->requests().size(), 1u);
    EXPECT_EQ(lor->requests()[0].code, given.code);
    EXPECT_EQ(lor->requests()[0].fields.size(), given.fields.size());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AControlModuleAnswering,
    ::testing::Values(RequestCase{"start", START_CONFIGURATION, {}, ZIN_NO_ERROR, ""},
                      RequestCase{"stop", STOP_CONFIGURATION, {}, ZIN_NO_ERROR, ""},
                      RequestCase{"state",
                                  SET_ENGINE_STATE,
                                  {{ZIN_KIND_UBYTE, TAG_ENGINE_STATE, 7}},
                                  ZIN_NO_ERROR,
                                  "state 7"},
                      RequestCase{"stateMissing", SET_ENGINE_STATE, {}, ei::sim::SIM_MALFORMED, ""},
                      RequestCase{"stateOfAnotherKind",
                                  SET_ENGINE_STATE,
                                  {{ZIN_KIND_UWORD, TAG_ENGINE_STATE, 7}},
                                  ei::sim::SIM_MALFORMED,
                                  ""},
                      RequestCase{"item", SET_INFORMATION_ITEM, itemFields(5, {10, 11}, {-1, 0, 1}),
                                  ZIN_NO_ERROR, "item 5 [10,11] -1 0 1"},
                      RequestCase{"itemFieldsInAnotherOrder", SET_INFORMATION_ITEM,
                                  reversed(itemFields(5, {10, 11}, {-1, 0, 1})), ZIN_NO_ERROR,
                                  "item 5 [10,11] -1 0 1"},
                      RequestCase{"itemNoValues", SET_INFORMATION_ITEM, itemFields(6, {10}, {}),
                                  ZIN_NO_ERROR, "item 6 [10]"},
                      RequestCase{"itemOtherPath", SET_INFORMATION_ITEM, itemFields(5, {10}, {1}),
                                  ei::sim::SIM_UNKNOWN_ITEM, ""},
                      RequestCase{"itemUnknownId", SET_INFORMATION_ITEM,
                                  itemFields(77, {10, 11}, {1}), ei::sim::SIM_UNKNOWN_ITEM, ""},
                      RequestCase{"itemShortOfValues",
                                  SET_INFORMATION_ITEM,
                                  {{ZIN_KIND_UDWORD, TAG_ITEM_ID, 6},
                                   {ZIN_KIND_UWORD, TAG_ID_COUNT, 1},
                                   {ZIN_KIND_UWORD, TAG_ID_BASE, 10},
                                   {ZIN_KIND_UWORD, TAG_VALUE_COUNT, 2},
                                   {ZIN_KIND_DWORD, TAG_VALUE_BASE, 1}},
                                  ei::sim::SIM_MALFORMED,
                                  ""},
                      RequestCase{"unknownCode", 999, {}, ei::sim::SIM_UNKNOWN_REQUEST, ""}),
    [](const ::testing::TestParamInfo<RequestCase>& param) { return param.param.name; });

TEST_F(AControlModule, KeepsTheConfigurationPhaseBetweenStartAndStop) {
    EXPECT_FALSE(lor->configuring());
    ASSERT_EQ(send(START_CONFIGURATION), ZIN_NO_ERROR);
    // Read right after the reply with no wait, so the module must have entered the phase before it
    // answers.
    EXPECT_TRUE(lor->configuring());
    ASSERT_EQ(send(STOP_CONFIGURATION), ZIN_NO_ERROR);
    EXPECT_FALSE(lor->configuring());
}

TEST_F(AControlModule, AnswersAsPlannedAndChangesNothingWhenItRefuses) {
    Listener host(301, 300);
    // The plans are used up one per request. The first refuses with 0x77, so state 7 is neither
    // stored nor published; the second succeeds and state 8 takes effect; the third request finds
    // no plan and gets the module's own answer.
    lor->planReplies({ReplyPlan{0x77, {}, true}, ReplyPlan{ZIN_NO_ERROR, {}, true}});
    EXPECT_EQ(send(SET_ENGINE_STATE, {{ZIN_KIND_UBYTE, TAG_ENGINE_STATE, 7}}), 0x77u);
    EXPECT_EQ(lor->engineState(), 0);
    // A planned success still does the work; after the plans the module answers by itself.
    EXPECT_EQ(send(SET_ENGINE_STATE, {{ZIN_KIND_UBYTE, TAG_ENGINE_STATE, 8}}), ZIN_NO_ERROR);
    EXPECT_EQ(send(999), ei::sim::SIM_UNKNOWN_REQUEST);
    // State 8 being the first thing heard shows that the refused 7 was not published.
    EXPECT_THAT(host.first(1), ElementsAre("state 8"));
    EXPECT_TRUE(lor->waitForRequests(3, BOUND));
}

TEST_F(AControlModule, LeavesTheSenderToItsTimeOutWhenPlannedNotToAnswer) {
    // Shortened so that the unanswered request costs 50 ms, and restored before the next one,
    // which does expect an answer and should not fail on a slow machine.
    zin_set_send_timeout(50);
    lor->planReplies({ReplyPlan{std::nullopt, {}, false}});
    EXPECT_EQ(send(START_CONFIGURATION), ZIN_E_TIMEOUT);
    zin_set_send_timeout(5000);
    EXPECT_EQ(send(STOP_CONFIGURATION), ZIN_NO_ERROR);  // the plan was for one request
    // The request left without an answer is recorded like the other.
    EXPECT_EQ(lor->requests().size(), 2u);
}

TEST_F(AControlModule, RecordsEveryRequestWithItsFieldsInOrder) {
    ASSERT_EQ(send(SET_INFORMATION_ITEM, itemFields(6, {10}, {4, 5})), ZIN_NO_ERROR);
    ASSERT_EQ(send(STOP_CONFIGURATION), ZIN_NO_ERROR);
    const auto requests = lor->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, SET_INFORMATION_ITEM);
    std::vector<std::uint32_t> tags;
    for (const zin_field& field : requests[0].fields) {
        tags.push_back(field.tag);
    }
    EXPECT_THAT(tags, ElementsAre(TAG_ITEM_ID, TAG_ID_COUNT, TAG_ID_BASE, TAG_VALUE_COUNT,
                                  TAG_VALUE_BASE, TAG_VALUE_BASE + 1));
    EXPECT_EQ(requests[0].fields.back().kind, ZIN_KIND_DWORD);
    // A recorded field holds raw bits, so a signed value must be cast according to its kind.
    EXPECT_EQ(static_cast<std::int32_t>(requests[0].fields.back().bits), 5);
    EXPECT_EQ(requests[1].code, STOP_CONFIGURATION);
    EXPECT_TRUE(requests[1].fields.empty());
}

/** The codes of @p requests, in order. */
std::vector<std::uint32_t> codesOf(const std::vector<ei::sim::ReceivedRequest>& requests) {
    std::vector<std::uint32_t> codes;
    for (const auto& request : requests) {
        codes.push_back(request.code);
    }
    return codes;
}

TEST_F(AControlModule, KeepsOnlyTheLatestRequestsWithinItsBoundAndCountsThemAll) {
    // A bound of 8: the item request (6 fields, 7 with itself) and one without fields fit.
    lor.reset();
    // The old module must be gone first: assigning directly would build the new one while 300/0 is
    // still taken, and its registration would be refused.
    lor = std::make_unique<ControlModule>(300, 0, model, 8);
    ASSERT_EQ(send(START_CONFIGURATION), ZIN_NO_ERROR);
    ASSERT_EQ(send(SET_INFORMATION_ITEM, itemFields(6, {10}, {4, 5})), ZIN_NO_ERROR);
    ASSERT_EQ(send(STOP_CONFIGURATION), ZIN_NO_ERROR);
    // The start costs 1 and the item request 7, which fills the bound of 8; the stop would make 9,
    // so the oldest, the start, is dropped.
    EXPECT_THAT(codesOf(lor->requests()), ElementsAre(SET_INFORMATION_ITEM, STOP_CONFIGURATION));
    // One larger than the whole bound is counted, and leaves none kept: no gap in the latest.
    std::vector<std::int32_t> many(8, 1);
    // Eight values make 12 fields, 13 with the request itself, which is over 8 even with nothing
    // else kept.
    ASSERT_EQ(send(SET_INFORMATION_ITEM, itemFields(6, {10}, many)), ZIN_NO_ERROR);
    EXPECT_TRUE(lor->requests().empty());
    // Four were received though none is kept, so the wait goes by the count and not by the list.
    // With a limit of zero it only checks.
    EXPECT_TRUE(lor->waitForRequests(4, std::chrono::milliseconds(0)));
    EXPECT_FALSE(lor->waitForRequests(5, std::chrono::milliseconds(0)));
    ASSERT_EQ(send(START_CONFIGURATION), ZIN_NO_ERROR);
    // Unlike requests(), this also empties the record and starts the count again.
    EXPECT_THAT(codesOf(lor->takeRequests()), ElementsAre(START_CONFIGURATION));
    EXPECT_FALSE(lor->waitForRequests(1, std::chrono::milliseconds(0)));  // counted anew
}

TEST_F(AControlModule, WithABoundOfNoneKeepsNoRequestYetAnswersAndCountsEach) {
    lor.reset();
    lor = std::make_unique<ControlModule>(300, 0, model, 0);
    Listener host(301, 300);
    ASSERT_EQ(send(SET_ENGINE_STATE, {{ZIN_KIND_UBYTE, TAG_ENGINE_STATE, 7}}), ZIN_NO_ERROR);
    ASSERT_EQ(send(STOP_CONFIGURATION), ZIN_NO_ERROR);
    EXPECT_THAT(host.first(1), ElementsAre("state 7"));
    EXPECT_TRUE(lor->requests().empty());
    EXPECT_TRUE(lor->waitForRequests(2, BOUND));
}

TEST_F(AControlModule, IsGoneFromTheBusOnceDestroyed) {
    lor.reset();
    // An address with no module fails with its own error, distinct from the ZIN_E_TIMEOUT of a
    // module that is there but does not answer. The fixture's later reset of the empty pointer
    // does nothing.
    EXPECT_EQ(send(START_CONFIGURATION), ZIN_E_NO_SUCH_SERVER);
}

}  // namespace
