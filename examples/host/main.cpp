// A host that follows control module 300 ("LOR"), here served by a simulated module: it prints
// what its observers hear and exits 0 once it has heard an item and the engine state 3.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;

const char* const MODEL =
    "segment 1 LOR\n"
    "segment 10 engine\n"
    "segment 11 boiler\n"
    "item 5 temperature\n"
    "entry LOR engine/boiler temperature 20 21\n";

/** Prints each event; called on the bus's delivery thread, so what main() waits for is locked. */
class Listener : public IEIClient::IEngineStateObserver,
                 public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char state) override {
        std::printf("state %u\n", static_cast<unsigned>(state));
        const std::lock_guard<std::mutex> lock(mMutex);
        mState = state;
        mChanged.notify_all();
    }
    void onDisconnected() override { std::printf("disconnected\n"); }
    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        std::printf("item %s %s", item.getMri().getPath().c_str(), item.getName().c_str());
        for (const int value : values) {
            std::printf(" %d", value);
        }
        std::printf("\n");
        const std::lock_guard<std::mutex> lock(mMutex);
        ++mItems;
        mChanged.notify_all();
    }
    bool waitForItemAndState(int state, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mItems > 0 && mState == state; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mState = -1;
    int mItems = 0;
};

}  // namespace

int main() {
    // This host serves its own module 300: on a bus between processes (ZIN_BUS_URL), beside
    // ei-sim, it would be a second server of 300. examples/remote-host is the host for that bus.
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (url != nullptr && *url != '\0') {
        std::fprintf(stderr, "host: serves its own module 300; run it without ZIN_BUS_URL\n");
        return 2;
    }
    ResourceModel model;
    std::istringstream text(MODEL);
    std::string error;
    if (!ResourceModel::parse(text, model, error)) {
        std::fprintf(stderr, "model: %s\n", error.c_str());
        return 2;
    }
    ResourceModelZINTranslator::load(model);  // the platform loads the model before any client

    ei::sim::ControlModule lor(com_valk::si::ruv::LOR_SERVER_ID, 0, model);
    Listener listener;
    EIClient client(0, com_valk::si::ruv::LOR_SERVER_ID);  // instance 0 of module 300
    client.attachStateObserver(listener);
    client.attachInformationObserver(listener);

    lor.publishInitialUpdate();
    lor.publishEngineState(3);
    const bool heard = listener.waitForItemAndState(3, std::chrono::seconds(10));
    std::printf("%s\n", heard ? "heard the module" : "heard nothing within 10 s");
    return heard ? 0 : 1;  // the client leaves the bus first, before the listener goes
}
