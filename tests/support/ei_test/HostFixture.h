// A host on the in-process bus: simulated modules, a client, and observers that record.
#ifndef EI_TESTS_HOST_FIXTURE_H
#define EI_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ei/EIClient.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/ResourceModel.h"

namespace ei::test {

constexpr auto BOUND = std::chrono::seconds(10);

/** What a host's observers heard, with a bounded wait for more. */
class Heard {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    std::size_t size() const;
    /** @brief Waits until @p predicate holds for the events, at most @p bound. */
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& predicate,
                   std::chrono::milliseconds bound = BOUND) const;
    bool waitForCount(std::size_t count) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

/** Records states and disconnects as "state N" and "disconnected"; may act in its callback. */
class RecordingStateObserver : public com_valk::si::ruv::IEIClient::IEngineStateObserver {
public:
    explicit RecordingStateObserver(Heard& heard) : mHeard(heard) {}
    std::function<void(unsigned char)> onState;
    void onEngineState(unsigned char state) override;
    void onDisconnected() override;

private:
    Heard& mHeard;
};

/** Records items as "item <path> <name> v1 v2 ..." and keeps the last one. */
class RecordingItemObserver : public com_valk::si::ruv::IEIClient::IEngineInformationObserver {
public:
    explicit RecordingItemObserver(Heard& heard) : mHeard(heard) {}
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override;
    /** @brief The last item heard (its copy). */
    std::unique_ptr<com_valk::si::EngineInformation::EngineInformationItem> last() const;

private:
    Heard& mHeard;
    mutable std::mutex mMutex;
    std::unique_ptr<com_valk::si::EngineInformation::EngineInformationItem> mLast;
};

/**
 * Destroys the client when it goes out of scope. Declared after a test's own observers, it stops
 * the client calling them before they are gone, on every way out of the test.
 */
class ClientGoesFirst {
public:
    explicit ClientGoesFirst(std::unique_ptr<com_valk::si::ruv::EIClient>& client)
        : mClient(client) {}
    ~ClientGoesFirst() { mClient.reset(); }
    ClientGoesFirst(const ClientGoesFirst&) = delete;
    ClientGoesFirst& operator=(const ClientGoesFirst&) = delete;

private:
    std::unique_ptr<com_valk::si::ruv::EIClient>& mClient;
};

/** The model of these tests: segments, items and the two modules' entries. */
const char* hostModelText();

/** The model loaded into the translator, module 300 on the bus, and a host client for it. */
class AHost : public ::testing::Test {
protected:
    AHost();
    ~AHost() override;

    com_valk::si::modular_protocol::ResourceModel model;
    std::unique_ptr<ei::sim::ControlModule> lor;
    std::unique_ptr<com_valk::si::ruv::EIClient> client;
    Heard heard;
    RecordingStateObserver states{heard};
    RecordingItemObserver items{heard};
};

}  // namespace ei::test

#endif
