/*
 * Keeps, for each module, a client together with the observer that prints its events and remembers
 * them as text. A callback passes its row to the Output first and then appends the event to that
 * module's log, where heard() waits for a given position. Each log has its own mutex and condition
 * variable, so waiting for one module does not hold up another's callbacks.
 */
#include "DemoHost.h"

#include <condition_variable>
#include <mutex>

#include "Scenario.h"
#include "ei/EIClient.h"
#include "resource_model/EngineInformationItem.h"

namespace ei::demo {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;

/** The observers of one client: they print each event and log it for the expectations. */
class DemoHost::Ear : public IEIClient::IEngineStateObserver,
                      public IEIClient::IEngineInformationObserver {
public:
    Ear(Output& output, std::string who) : mOutput(output), mWho(std::move(who)) {}

    void onEngineState(unsigned char state) override {
        mOutput.event(mWho, "state", "", "", std::to_string(state));
        log(stateEvent(state));
    }

    void onDisconnected() override {
        mOutput.event(mWho, "disconnected", "", "", "");
        log(disconnectedEvent());
    }

    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        const std::string path = item.getMri().getMriString(item.getMri().getTarget());
        std::string text;
        for (const int value : values) {
            // Joins the values with single spaces: 3, 4, 5 become "3 4 5", and an empty vector
            // gives an empty text.
            text += (text.empty() ? "" : " ") + std::to_string(value);
        }
        mOutput.event(mWho, "item", path, item.getName(), text);
        log(itemEvent(path, item.getName(),
                      std::vector<std::int32_t>(values.begin(), values.end())));
    }

    std::optional<std::string> heard(std::size_t index, std::chrono::milliseconds bound) const {
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition is tested before sleeping, so an event already logged returns at once.
        // Index 2 needs three logged events; if the bound passes first, the result is nullopt.
        if (!mChanged.wait_for(lock, bound, [&] { return mEvents.size() > index; })) {
            return std::nullopt;
        }
        // Copied while the lock is held, since a later push_back may move the strings.
        return mEvents[index];
    }

private:
    void log(std::string event) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(std::move(event));
        }
        mChanged.notify_all();
    }

    Output& mOutput;
    const std::string mWho;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

/** A client and its observers. The client is declared last, so it is destroyed first and no
 * callback reaches a destroyed Ear. */
struct DemoHost::Attached {
    Attached(Output& output, std::uint16_t serverId) : module(serverId) {
        client = std::make_unique<EIClient>(0, serverId);
        // The client must exist before its Ear, which takes its name from it, and the Ear before
        // the attach calls below, which pass it by reference.
        ear = std::make_unique<Ear>(output, client->getControlModuleClientString());
        client->attachStateObserver(*ear);
        client->attachInformationObserver(*ear);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

    const std::uint16_t module;
    std::unique_ptr<Ear> ear;
    std::unique_ptr<EIClient> client;
};

DemoHost::DemoHost(Output& output, const std::vector<std::uint16_t>& modules) {
    for (const std::uint16_t module : modules) {
        mAttached.push_back(std::make_unique<Attached>(output, module));
    }
}

// Defined here because destroying the unique_ptr elements needs the complete Attached, which the
// header only declares.
DemoHost::~DemoHost() = default;

const DemoHost::Attached& DemoHost::attached(std::uint16_t module) const {
    for (const auto& entry : mAttached) {
        if (entry->module == module) {
            return *entry;
        }
    }
    return *mAttached.front();  // callers name only modules they made; see client()
}

IEIClient& DemoHost::client(std::uint16_t module) {
    return *attached(module).client;
}

std::optional<std::string> DemoHost::heard(std::uint16_t module, std::size_t index,
                                           std::chrono::milliseconds bound) const {
    return attached(module).ear->heard(index, bound);
}

}  // namespace ei::demo
