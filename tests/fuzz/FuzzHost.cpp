/*
 * Feeds one fuzzed message to a client's callback and aborts when the outcome differs from a
 * prediction worked out from the message itself. A notification passes through layOut(), which
 * rebuilds the observer lists, then expectedFatal(), then the callback under FatalCapture, and
 * last expectedEvents() and checkHeard(). A reply takes a shorter path: it may end in a fatal
 * assertion, but must never reach an observer. The host, its clients and the two file-level
 * observers live on between inputs, so layOut() has to run before each delivery.
 */
#include "FuzzHost.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "hof/hof_trace.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace ei::fuzz {
namespace {

using namespace com_valk::si::ruv;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;

/** Detaches the victim from the client it hears, from inside its callback. */
class Detacher : public IEIClient::IEngineStateObserver,
                 public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char) override { detach(); }
    void onDisconnected() override { detach(); }
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem&,
                           std::vector<int>&) override {
        detach();
    }

    // layOut() sets both pointers before it attaches the detacher; detach() dereferences them
    // unchecked.
    EIClient* client = nullptr;
    Recorder* victim = nullptr;

private:
    // Takes the victim off both lists, whichever event came, while the client is still handing
    // that event out.
    void detach() {
        client->detachStateObserver(*victim);
        client->detachInformationObserver(*victim);
    }
};

// Fails on whatever event it hears, so that the observer behind it shows whether the fan-out
// stopped at the exception.
class Thrower : public IEIClient::IEngineStateObserver,
                public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char) override { throw ObserverFailure{}; }
    void onDisconnected() override { throw ObserverFailure{}; }
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem&,
                           std::vector<int>&) override {
        throw ObserverFailure{};
    }
};

Detacher gDetacher;
Thrower gThrower;

/** Swallows trace lines: the fuzzer runs the formatting, but writes nothing. */
void discardLine(void*, const char*, int, const char*, const char*, const char*) {}

// The getter's result is ignored: the preset 0 stands for a field that cannot be read, so the
// predictions need no separate case for it.
std::uint32_t udwordOr0(const zin_msg_tag* msg, std::uint32_t tag) {
    std::uint32_t value = 0;
    zin_msg_get_udword(msg, &value, tag);
    return value;
}

std::uint16_t uwordOr0(const zin_msg_tag* msg, std::uint32_t tag) {
    std::uint16_t value = 0;
    zin_msg_get_uword(msg, &value, tag);
    return value;
}

// Item 5 and the segments 1, 2, 10 and 11 are the ids that the seed messages carry; keep the two
// in step.
const char* const MODEL =
    "segment 1 LOR\n"
    "segment 2 WEF\n"
    "segment 10 engine\n"
    "segment 11 boiler\n"
    "item 5 temperature\n"
    "item 6 pressure\n";

}  // namespace

void finding(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::abort();
}

void Recorder::onEngineState(unsigned char state) {
    heard.push_back(Event{Event::STATE, state, {}});
}

void Recorder::onDisconnected() {
    heard.push_back(Event{Event::DISCONNECTED, 0, {}});
}

// Copies the values, since the vector belongs to the caller. The item itself is not recorded, so a
// wrong item with the right values goes unnoticed here.
void Recorder::onInformationItem(com_valk::si::EngineInformation::EngineInformationItem&,
                                 std::vector<int>& values) {
    heard.push_back(Event{Event::ITEM, 0, values});
}

FuzzHost& FuzzHost::instance() {
    static FuzzHost host;
    return host;
}

// The order matters: the plain client is made after unload() and before load(), the translated one
// after load(). Swapping these steps would give a client the wrong model state for the whole
// process.
FuzzHost::FuzzHost() {
    hof_trc_set_sink(&discardLine, nullptr);
    hof_trc_set_level(2);
    ResourceModelZINTranslator::unload();
    mPlain = std::make_unique<EIClient>(0, LOR_SERVER_ID);
    ResourceModel model;
    std::istringstream text(MODEL);
    std::string error;
    if (!ResourceModel::parse(text, model, error)) {
        finding("the fuzz model does not parse: " + error);
    }
    ResourceModelZINTranslator::load(model);
    mTranslated = std::make_unique<EIClient>(0, WEF_SERVER_ID);
}

void FuzzHost::layOut(const FuzzMessage& input) {
    EIClient& client = input.has(TRANSLATED_CLIENT) ? *mTranslated : *mPlain;
    // Cleans both clients, because the previous input may have used the other one. Many of these
    // observers are not attached at this point, the victim perhaps because the detacher removed
    // it, so this relies on detaching an absent observer being accepted.
    for (EIClient* each : {mPlain.get(), mTranslated.get()}) {
        for (Recorder* recorder : {&mFirst, &mVictim, &mLast}) {
            each->detachStateObserver(*recorder);
            each->detachInformationObserver(*recorder);
            recorder->heard.clear();
        }
        each->detachStateObserver(gDetacher);
        each->detachInformationObserver(gDetacher);
        each->detachStateObserver(gThrower);
        each->detachInformationObserver(gThrower);
    }
    gDetacher.client = &client;
    gDetacher.victim = &mVictim;
    // first, [detacher], victim, [thrower], last
    client.attachStateObserver(mFirst);
    client.attachInformationObserver(mFirst);
    if (input.has(DETACHING_OBSERVER)) {
        client.attachStateObserver(gDetacher);
        client.attachInformationObserver(gDetacher);
    }
    client.attachStateObserver(mVictim);
    client.attachInformationObserver(mVictim);
    if (input.has(THROWING_OBSERVER)) {
        client.attachStateObserver(gThrower);
        client.attachInformationObserver(gThrower);
    }
    client.attachStateObserver(mLast);
    client.attachInformationObserver(mLast);
}

// Tests the conditions in the order in which they win: a null user argument hides whatever is
// wrong with the message, and a marker or an engine state is accepted before the command and
// source are looked at.
std::string FuzzHost::expectedFatal(const FuzzMessage& input, const zin_msg_tag* msg,
                                    const EIClient& client) const {
    if (input.has(NULL_USER)) {
        return "EIClient: user argument must be valid: [pThis != 0]";
    }
    if (udwordOr0(msg, EI_TAG_UPDATE_KIND) == EI_UPDATE_KIND_MARKER ||
        input.command == EI_ENGINE_STATE_DATA) {
        return "";
    }
    const std::string module = client.getControlModuleClientString();
    if (input.command != EI_ALL_INFORMATION_DATA) {
        return module + ": unknown commandID [" + std::to_string(input.command) + "]";
    }
    // The source matters just for item data on the translated client; the plain one takes items
    // from any source without a fatal assertion.
    if (input.has(TRANSLATED_CLIENT) && input.source != LOR_SERVER_ID &&
        input.source != WEF_SERVER_ID) {
        return module + ": unknown serverID [" + std::to_string(input.source) + "]";
    }
    return "";
}

// Presumes that expectedFatal() returned an empty string, so what is left after markers and engine
// states is item data. The result holds one event at most.
std::vector<Event> FuzzHost::expectedEvents(const FuzzMessage& input, const zin_msg_tag* msg,
                                            bool translated) const {
    // A marker is silent unless both source and command spell a disconnect: ZIN_DISCONNECTED from
    // LOR_SERVER_ID yields no event, from ZIN_SYSTEM_SERVER_ID it yields DISCONNECTED.
    if (udwordOr0(msg, EI_TAG_UPDATE_KIND) == EI_UPDATE_KIND_MARKER) {
        if (input.source == ZIN_SYSTEM_SERVER_ID && input.command == ZIN_DISCONNECTED) {
            return {Event{Event::DISCONNECTED, 0, {}}};
        }
        return {};
    }
    if (input.command == EI_ENGINE_STATE_DATA) {
        std::uint8_t state = 0;
        zin_msg_get_ubyte(msg, &state, EI_TAG_ENGINE_STATE);
        if (state == EI_ENGINE_STATE_HIDDEN) {
            return {};
        }
        return {Event{Event::STATE, state, {}}};
    }
    if (!translated) {
        return {};
    }
    Event event{Event::ITEM, 0, {}};
    // The count field decides the length, not the value fields present. With a count of 2 and a
    // single value 7 at index 0, the expected list is {7, 0}.
    const std::uint16_t count = uwordOr0(msg, EI_TAG_VALUE_COUNT);
    event.values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t value = 0;
        zin_msg_get_dword(msg, &value, EI_TAG_VALUE_BASE + i);
        event.values.push_back(value);
    }
    return {event};
}

void FuzzHost::checkHeard(const FuzzMessage& input, const std::vector<Event>& events,
                          bool threw) const {
    // The victim is still in the copy of the list that the fan-out took, so it hears too.
    if (mFirst.heard != events || mVictim.heard != events) {
        finding("an observer before the throwing one heard other events than the message says");
    }
    const bool reachesLast = !input.has(THROWING_OBSERVER);
    // The last observer sits behind the thrower, so it must hear nothing when the thrower is
    // attached.
    if (mLast.heard != (reachesLast ? events : std::vector<Event>{})) {
        finding("the last observer heard the wrong events");
    }
    // The thrower can throw only if there was an event to hear; a silent message must return
    // normally even with it attached.
    if (threw != (input.has(THROWING_OBSERVER) && !events.empty())) {
        finding("the throwing observer's exception did not leave the callback as it should");
    }
}

void FuzzHost::deliverNotification(const FuzzMessage& input, zin_msg_tag* msg) {
    layOut(input);
    EIClient& client = input.has(TRANSLATED_CLIENT) ? *mTranslated : *mPlain;
    const auto clientId =
        static_cast<std::uint16_t>(input.has(TRANSLATED_CLIENT) ? WEF_SERVER_ID + 1 : 301);
    const zin_callback notify = mBus.callbacksOf(clientId).notify;
    void* const user = input.has(NULL_USER) ? nullptr : mBus.userOf(clientId);

    const std::string fatal = expectedFatal(input, msg, client);
    // Taken before the call, because the detacher may shorten the list during it.
    const std::string listBefore = client.toString();
    bool threw = false;
    // The observer's exception is caught inside the captured call, which keeps it apart from a
    // fatal assertion.
    const auto report = ei::test::FatalCapture::run([&] {
        try {
            notify(msg, user);
        } catch (const ObserverFailure&) {
            threw = true;
        }
    });
    // Fails when a fatal report is missing, unexpected or worded differently.
    if (report.has_value() != !fatal.empty() || (report && report->message != fatal)) {
        finding("fatal outcome: expected '" + fatal + "', got '" +
                (report ? report->message : std::string("none")) + "'");
    }
    // The expected assertion happened. The first observer heads both lists, so if it heard
    // nothing, no later one needs checking.
    if (report) {
        if (!mFirst.heard.empty()) {
            finding("an observer heard a message that ends in a fatal assertion");
        }
        return;
    }
    const std::vector<Event> events = expectedEvents(input, msg, input.has(TRANSLATED_CLIENT));
    checkHeard(input, events, threw);
    // A detach from inside a callback takes the victim off the list itself, for later events.
    const bool detached = input.has(DETACHING_OBSERVER) && !events.empty();
    // With both optional observers attached the text must go from 5 observers to 4. The detacher
    // stands before the thrower, so the victim is removed even when the delivery ends in an
    // exception.
    const std::size_t attached =
        3 + (input.has(DETACHING_OBSERVER) ? 1u : 0u) + (input.has(THROWING_OBSERVER) ? 1u : 0u);
    if (listBefore != "[nof observers=" + std::to_string(attached) + "]" ||
        client.toString() !=
            "[nof observers=" + std::to_string(attached - (detached ? 1 : 0)) + "]") {
        finding("the information list holds the wrong number of observers: " + listBefore +
                " then " + client.toString());
    }
}

// Uses the plain client with the three recorders alone; of the input's flags, just the two null
// ones count here.
void FuzzHost::deliverReply(const FuzzMessage& input, zin_msg_tag* msg) {
    layOut(FuzzMessage{});
    const std::uint16_t clientId = 301;
    const zin_callback reply = mBus.callbacksOf(clientId).reply;
    void* const user = input.has(NULL_USER) ? nullptr : mBus.userOf(clientId);
    zin_msg_tag* const given = input.has(NULL_MESSAGE) ? nullptr : msg;

    std::string fatal;
    // The user argument is checked first, so with both flags set the null user's message is the
    // expected one.
    if (input.has(NULL_USER)) {
        fatal = "EIClient: expected EIClient reply: [pThis != 0]";
    } else if (given == nullptr) {
        fatal = "LOR: EIClient reply NOK: [zinRes == ZIN_NO_ERROR]";
    }
    const auto report = ei::test::FatalCapture::run([&] { reply(given, user); });
    if (report.has_value() != !fatal.empty() || (report && report->message != fatal)) {
        finding("reply fatal outcome: expected '" + fatal + "', got '" +
                (report ? report->message : std::string("none")) + "'");
    }
    if (!mFirst.heard.empty()) {
        finding("a reply reached an observer");
    }
}

}  // namespace ei::fuzz
