// The guide's host that does its work on a thread of its own: the observer only queues what it
// hears (a copy: the item and the values are the client's only during the call) and returns,
// and the host's thread takes the events from the queue.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

// [guide]
struct Event {
    std::string name;
    std::vector<int> values;
};

/** Called on the bus's delivery thread: copies and queues, never blocks for long. */
class EventQueue : public ruv::IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override {
        const std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(Event{item.getName(), values});
        mChanged.notify_one();
    }
    /** On the host's thread: the next event, or false when none came within @p bound. */
    bool take(Event& event, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_for(lock, bound, [&] { return !mEvents.empty(); })) {
            return false;
        }
        event = std::move(mEvents.front());
        mEvents.pop_front();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Event> mEvents;
};

int run(const modular_protocol::ResourceModel& model) {
    ei::sim::ControlModule lor(ruv::LOR_SERVER_ID, 0, model);
    EventQueue queue;
    ruv::EIClient client(0, ruv::LOR_SERVER_ID);
    client.attachInformationObserver(queue);
    lor.publishItem(0, {21, 22});  // item 0 of the module's table (the model's first entry)
    Event event;
    while (queue.take(event, std::chrono::seconds(5))) {  // the host's own loop
        if (event.name == "temperature" && event.values == std::vector<int>{21, 22}) {
            return 0;
        }
    }
    return 1;
}
// [/guide]

int main() {
    if (besideAnotherBus(
            "ObserversOnOtherThreads")) {  // it serves its own module: see OwnModules.h
        return 2;
    }
    std::istringstream text(
        "segment 1 LOR\nsegment 10 engine\nitem 5 temperature\n"
        "entry LOR engine temperature 20\n");
    modular_protocol::ResourceModel model;
    std::string error;
    if (!modular_protocol::ResourceModel::parse(text, model, error)) {
        return 2;
    }
    modular_protocol::ResourceModelZINTranslator::load(model);
    return run(model);
}
