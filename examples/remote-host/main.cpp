// A host with no module of its own: it follows module 300 ("LOR") wherever the bus's settings
// say, typically ei-sim in another process (ZIN_BUS_URL=nats://host:port). It loads the model
// that ei-sim serves, sets the engine state and hears it come back, then waits for the module's
// items, which a host that starts after ei-sim hears at the module's next republication (kill
// -USR1 with the process id that ei-sim prints, or ei-sim --republish). Once it has heard the
// boiler's temperature it sets the boiler's setpoint, and hears that come back.
//   remote-host MODEL [SECONDS]
// Exit status: 0 heard the state, the republished items and the setpoint; 1 not within SECONDS
// (10 unless given); 2 bad usage: no model, or ZIN_BUS_URL not set.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;

/** Prints each event and counts what main() waits for; called on the bus's delivery thread. */
class Listener : public IEIClient::IEngineStateObserver,
                 public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char state) override {
        std::printf("state %u\n", static_cast<unsigned>(state));
        std::fflush(stdout);
        const std::lock_guard<std::mutex> lock(mMutex);
        mState = state;
        mChanged.notify_all();
    }
    void onDisconnected() override { std::printf("disconnected\n"); }
    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        std::string line = "item " + item.getMri().getPath() + " " + item.getName();
        for (const int value : values) {
            line += " " + std::to_string(value);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        const std::lock_guard<std::mutex> lock(mMutex);
        mItems.push_back(line);
        mChanged.notify_all();
    }
    /** Waits, at most @p bound, until the state is @p state. */
    bool waitForState(int state, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mState == state; });
    }
    /** Waits, at most @p bound, until @p line has been heard since the @p after -th item. */
    bool waitForItem(const std::string& line, std::size_t after, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] {
            for (std::size_t i = after; i < mItems.size(); ++i) {
                if (mItems[i] == line) {
                    return true;
                }
            }
            return false;
        });
    }
    std::size_t itemsHeard() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mItems.size();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mState = -1;
    std::vector<std::string> mItems;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: remote-host MODEL [SECONDS]\n");
        return 2;
    }
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (url == nullptr || *url == '\0') {
        // Unset, the bus is the in-process one, where this host would find no module at all.
        std::fprintf(stderr, "remote-host: set ZIN_BUS_URL to the bus of the module process\n");
        return 2;
    }
    const std::chrono::seconds bound(argc == 3 ? std::atoi(argv[2]) : 10);

    // The model that the module process serves: the host decodes the bus's ids with it.
    std::ifstream file(argv[1]);
    ResourceModel model;
    std::string error;
    if (!file || !ResourceModel::parse(file, model, error)) {
        std::fprintf(stderr, "remote-host: %s: %s\n", argv[1],
                     file ? error.c_str() : "cannot be read");
        return 2;
    }
    ResourceModelZINTranslator::load(model);  // before any client

    Listener listener;
    EIClient client(0, com_valk::si::ruv::LOR_SERVER_ID);  // instance 0 of module 300
    client.attachStateObserver(listener);
    client.attachInformationObserver(listener);

    // A request returns once the module has answered, and the module publishes the change,
    // which the listener hears.
    client.setEngineState(5);
    if (!listener.waitForState(5, bound)) {
        std::fprintf(stderr, "remote-host: the module did not answer within %lld s\n",
                     static_cast<long long>(bound.count()));
        return 1;
    }
    // What the module held before this host came: only at its next republication.
    const std::size_t before = listener.itemsHeard();
    std::fprintf(stderr, "remote-host: waiting for the module's items (kill -USR1 the ei-sim)\n");
    if (!listener.waitForItem("item engine/boiler temperature 20 21", before, bound)) {
        std::printf("heard no republication\n");
        return 1;
    }
    // Having heard the boiler, the host sets its setpoint. The Mri names the resource on its
    // module's target. Its change may come in the republication's wake: heard since then.
    client.setInformationItem(Mri(TARGET_LOR, "engine/boiler"), "setpoint", 85);
    const bool heard = listener.waitForItem("item engine/boiler setpoint 85", before, bound);
    std::printf("%s\n", heard ? "heard the module" : "the module did not take the setpoint");
    return heard ? 0 : 1;  // the client leaves the bus first, before the listener goes
}
