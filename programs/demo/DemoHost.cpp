/*
 * Keeps one client with its own event log per module and lets a caller read that log by position.
 * The client's callbacks append under a mutex and wake waiters, and heard() waits on the same
 * mutex until the wanted index exists. Events are never removed, so the caller counts its own
 * position and may read an index twice.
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

/** The observers of one client: they log each event for the runner. */
class DemoHost::Ear : public IEIClient::IEngineStateObserver,
                      public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char state) override {
        log(HeardEvent{now(), "state", "", "", std::to_string(state), stateEvent(state)});
    }

    void onDisconnected() override {
        log(HeardEvent{now(), "disconnected", "", "", "", disconnectedEvent()});
    }

    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        // Taken before the texts are built, so the row carries the time of arrival.
        const auto when = now();
        const std::string path = item.getMri().getMriString(item.getMri().getTarget());
        std::string text;
        for (const int value : values) {
            text += (text.empty() ? "" : " ") + std::to_string(value);
        }
        log(HeardEvent{when, "item", path, item.getName(), text,
                       itemEvent(path, item.getName(),
                                 std::vector<std::int32_t>(values.begin(), values.end()))});
    }

    std::optional<HeardEvent> heard(std::size_t index, std::chrono::milliseconds bound) const {
        std::unique_lock<std::mutex> lock(mMutex);
        // The size is tested before and after waiting, so an event logged earlier is not missed
        // and a spurious wake-up does no harm. With two events logged, index 1 returns at once and
        // index 2 waits for the third.
        if (!mChanged.wait_for(lock, bound, [&] { return mEvents.size() > index; })) {
            return std::nullopt;
        }
        // Copied while the lock is held: a later push_back may move the vector's elements, so a
        // reference would not stay valid.
        return mEvents[index];
    }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

    void log(HeardEvent event) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(std::move(event));
        }
        // Notified after the lock is released, so a woken reader need not block on the mutex
        // again.
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<HeardEvent> mEvents;
};

/** A client and its observers. The client is declared last, so it is destroyed first and no
 * callback reaches a destroyed Ear. */
struct DemoHost::Attached {
    explicit Attached(std::uint16_t serverId) : module(serverId) {
        // The member initialisers have already made the ear, so it exists before the client can
        // call it.
        client = std::make_unique<EIClient>(0, serverId);
        client->attachStateObserver(*ear);
        client->attachInformationObserver(*ear);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

    const std::uint16_t module;
    const std::unique_ptr<Ear> ear = std::make_unique<Ear>();
    std::unique_ptr<EIClient> client;
};

DemoHost::DemoHost(const std::vector<std::uint16_t>& modules) {
    for (const std::uint16_t module : modules) {
        mAttached.push_back(std::make_unique<Attached>(module));
    }
}

// Defined here because destroying the unique_ptr elements needs the complete Attached, which the
// header only declares.
DemoHost::~DemoHost() = default;

// A module listed twice in the constructor has two clients, and the first is the one found.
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

std::string DemoHost::who(std::uint16_t module) const {
    return attached(module).client->getControlModuleClientString();
}

std::optional<HeardEvent> DemoHost::heard(std::uint16_t module, std::size_t index,
                                          std::chrono::milliseconds bound) const {
    return attached(module).ear->heard(index, bound);
}

}  // namespace ei::demo
