/*
 * Runs host and simulated module together in the test's process. AHost loads the model, registers
 * a ControlModule as server 300 and attaches recording observers to a client of that server. The
 * observers turn each callback into a line of text in Heard, where a test waits for it; a mutex
 * guards the list, since callbacks may come on other threads.
 */
#include "ei_test/HostFixture.h"

#include <sstream>

#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

namespace ei::test {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;

void Heard::add(std::string event) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::move(event));
    }
    mChanged.notify_all();
}

std::vector<std::string> Heard::events() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

std::size_t Heard::size() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEvents.size();
}

// The predicate runs with mMutex held, so it must work on the list it is given: calling events()
// or size() from it would deadlock. It is tested before the first wait, so events already recorded
// count.
bool Heard::waitUntil(const std::function<bool(const std::vector<std::string>&)>& predicate,
                      std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, bound, [&] { return predicate(mEvents); });
}

bool Heard::waitForCount(std::size_t count) const {
    return waitUntil(
        [count](const std::vector<std::string>& events) { return events.size() >= count; });
}

void RecordingStateObserver::onEngineState(unsigned char state) {
    mHeard.add("state " + std::to_string(state));
    if (onState) {
        onState(state);
    }
}

void RecordingStateObserver::onDisconnected() {
    mHeard.add("disconnected");
}

void RecordingItemObserver::onInformationItem(
    com_valk::si::EngineInformation::EngineInformationItem& item, std::vector<int>& values) {
    std::string event = "item " + item.getMri().getPath() + " " + item.getName();
    for (int value : values) {
        event += " " + std::to_string(value);
    }
    {
        // Stored before the line is added, so a test woken by that line already finds this item in
        // last().
        const std::lock_guard<std::mutex> lock(mMutex);
        mLast = std::make_unique<com_valk::si::EngineInformation::EngineInformationItem>(item);
    }
    mHeard.add(event);
}

std::unique_ptr<com_valk::si::EngineInformation::EngineInformationItem>
RecordingItemObserver::last() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mLast ? std::make_unique<com_valk::si::EngineInformation::EngineInformationItem>(*mLast)
                 : nullptr;
}

const char* hostModelText() {
    return "segment 1 LOR\n"
           "segment 2 WEF\n"
           "segment 10 engine\n"
           "segment 11 boiler\n"
           "segment 12 pump\n"
           "item 5 temperature\n"
           "item 6 pressure\n"
           "item 7 speed\n"
           "entry LOR engine/boiler temperature 20 21\n"
           "entry LOR engine/pump pressure 3\n"
           "entry WEF engine/boiler speed 100\n";
}

AHost::AHost() {
    std::istringstream in(hostModelText());
    std::string error;
    EXPECT_TRUE(ResourceModel::parse(in, model, error)) << error;
    ResourceModelZINTranslator::load(model);
    lor = std::make_unique<ei::sim::ControlModule>(300, 0, model);
    EXPECT_TRUE(lor->registered());
    client = std::make_unique<com_valk::si::ruv::EIClient>(0, 300);
    client->attachStateObserver(states);
    client->attachInformationObserver(items);
}

AHost::~AHost() {
    // Client and module go while the bus is still up; the model is unloaded last.
    client.reset();
    lor.reset();
    // Puts back 5000 so that a timeout set by one test does not carry over to the next.
    zin_set_send_timeout(5000);
    zin_bus_shutdown();
    ResourceModelZINTranslator::unload();
}

}  // namespace ei::test
