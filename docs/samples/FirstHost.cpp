// The guide's first host: a model, a simulated module, a client, an observer, a request, and a
// wait for the event it causes without any sleep.
// [guide]
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "OwnModules.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/ResourceModelZINTranslator.h"

using namespace com_valk::si;

/** Hears engine states on the bus's delivery thread and lets another thread wait for one. */
class StateWatch : public ruv::IEIClient::IEngineStateObserver {
public:
    void onEngineState(unsigned char state) override {
        const std::lock_guard<std::mutex> lock(mMutex);
        mState = state;
        mChanged.notify_all();
    }
    void onDisconnected() override {}
    bool waitFor(int state) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [&] { return mState == state; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mState = -1;
};

int main() {
    if (besideAnotherBus("FirstHost")) {  // it serves its own module: see OwnModules.h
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
    modular_protocol::ResourceModelZINTranslator::load(model);  // before any client

    ei::sim::ControlModule lor(ruv::LOR_SERVER_ID, 0, model);  // module 300, instance 0
    StateWatch watch;  // declared before the client: it outlives it
    ruv::EIClient client(0, ruv::LOR_SERVER_ID);
    client.attachStateObserver(watch);
    client.setEngineState(4);  // the module applies it and publishes the new state
    return watch.waitFor(4) ? 0 : 1;
}
// [/guide]
