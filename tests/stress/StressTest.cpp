// A bounded stress run of the client on the threaded bus: modules flood events while host threads
// attach, detach and send requests, and clients are made and destroyed while events flow.
// EI_STRESS_SECONDS sets how long the events flow (3 s unless set); a watchdog ends the process
// when any thread stops making progress for longer than a bound.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_sim/ControlModule.h"
#include "hof/hof_trace.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;
using Clock = std::chrono::steady_clock;

/** Longest any thread may go without progress, and longest any wait of the run. */
constexpr auto BOUND = std::chrono::seconds(20);
/** Events that the flood may run ahead of the observer that checks the order. */
constexpr std::int32_t WINDOW = 512;

std::chrono::milliseconds runTime() {
    const char* const text = std::getenv("EI_STRESS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 3.0;
    return std::chrono::milliseconds(static_cast<long long>((seconds > 0 ? seconds : 3.0) * 1000));
}

/**
 * Resident memory in KiB, from the kernel's view of the process; none where it has no such view.
 * The allocator first gives back what it keeps free (glibc): a backlog that a loaded machine let
 * grow and that has drained since is then not counted as growth, a leak still is.
 */
std::optional<long> residentKiB() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return std::nullopt;
}

/** Ends the process when a registered thread has not beaten for longer than BOUND. */
class Watchdog {
public:
    Watchdog() : mThread([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    /** @brief A slot for one thread; it beats before and after each step that may wait. */
    std::size_t enroll(const char* name) {
        const std::lock_guard<std::mutex> lock(mMutex);
        const std::size_t slot = mCount++;
        mNames[slot] = name;
        mBeats[slot].store(Clock::now().time_since_epoch().count());
        mActive[slot].store(true);
        return slot;
    }
    void beat(std::size_t slot) { mBeats[slot].store(Clock::now().time_since_epoch().count()); }
    void retire(std::size_t slot) { mActive[slot].store(false); }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return mStop; })) {
            const auto now = Clock::now().time_since_epoch().count();
            for (std::size_t slot = 0; slot < mCount; ++slot) {
                const auto quiet = Clock::duration(now - mBeats[slot].load());
                if (mActive[slot].load() && quiet > BOUND) {
                    std::fprintf(
                        stderr, "watchdog: thread '%s' made no progress for %lld ms\n",
                        mNames[slot],
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()));
                    std::abort();  // a hang cannot be recovered from inside the process
                }
            }
        }
    }

    static constexpr std::size_t SLOTS = 16;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;
    std::size_t mCount = 0;
    std::array<const char*, SLOTS> mNames{};
    std::array<std::atomic<Clock::rep>, SLOTS> mBeats{};
    std::array<std::atomic<bool>, SLOTS> mActive{};
    std::thread mThread;
};

/** Counts trace lines, and error lines apart, without keeping them. */
struct TraceCounter {
    std::atomic<long> lines{0};
    std::atomic<long> errors{0};
    static void count(void* user, const char*, int, const char*, const char*, const char* message) {
        auto* self = static_cast<TraceCounter*>(user);
        self->lines.fetch_add(1);
        if (std::string(message).find("ERROR") != std::string::npos) {
            self->errors.fetch_add(1);
            std::fprintf(stderr, "trace: %s\n", message);
        }
    }
};

/**
 * Attached for the whole run: every flooded item carries its sequence number as its first value,
 * so the observer sees at once whether one was lost, doubled or reordered.
 */
class OrderChecker : public IEIClient::IEngineInformationObserver,
                     public IEIClient::IEngineStateObserver {
public:
    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        if (item.getName() == "pressure") {
            {
                const std::lock_guard<std::mutex> lock(mMutex);
                if (!mPressure) {
                    mPressure.emplace(item.getMri());
                }
                ++mPressureHeard;
            }
            mChanged.notify_all();
            return;
        }
        if (item.getName() != "temperature" || values.empty()) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            if (values.front() != mNext) {
                ++mOutOfOrder;
            }
            mNext = values.front() + 1;
            ++mHeard;
        }
        mChanged.notify_all();
    }
    void onEngineState(unsigned char) override { mStates.fetch_add(1); }
    void onDisconnected() override {}

    /** @brief Waits until the item of sequence @p seq - 1 was heard; false after BOUND. */
    bool waitUntilHeard(std::int32_t count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mHeard >= count; });
    }
    /** @brief Waits until @p count pressure items were heard; false after @p bound. */
    bool waitUntilPressureHeard(long count, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mPressureHeard >= count; });
    }
    /** @brief The identifier of the item that the requests write, once the host heard it. */
    std::optional<Mri> waitForPressure(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, bound, [&] { return mPressure.has_value(); });
        return mPressure;
    }
    std::int32_t heard() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mHeard;
    }
    long outOfOrder() {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mOutOfOrder;
    }
    long states() const { return mStates.load(); }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::int32_t mNext = 0;
    std::int32_t mHeard = 0;
    long mOutOfOrder = 0;
    std::optional<Mri> mPressure;
    long mPressureHeard = 0;
    std::atomic<long> mStates{0};
};

/** Attached and detached by host threads; kept alive for the whole run, as a host must keep an
 * observer that a fan-out may still hold a copy of. */
class Transient : public IEIClient::IEngineInformationObserver,
                  public IEIClient::IEngineStateObserver {
public:
    void onInformationItem(EngineInformationItem&, std::vector<int>&) override {
        heard.fetch_add(1);
    }
    void onEngineState(unsigned char) override { heard.fetch_add(1); }
    void onDisconnected() override {}
    std::atomic<long> heard{0};
};

/** The observer of a client that is made and destroyed again; it must never hear a thing
 * after its client's destructor returned. */
class Mortal : public IEIClient::IEngineStateObserver {
public:
    void onEngineState(unsigned char) override {
        if (destroyed.load()) {
            lateCalls.fetch_add(1);
        }
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            ++mHeard;
        }
        mChanged.notify_all();
    }
    void onDisconnected() override {}
    bool waitForAny(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mHeard > 0; });
    }
    std::atomic<bool> destroyed{false};
    std::atomic<long> lateCalls{0};

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    long mHeard = 0;
};

const char* const MODEL =
    "segment 1 LOR\n"
    "segment 2 WEF\n"
    "segment 10 engine\n"
    "segment 11 boiler\n"
    "segment 12 pump\n"
    "item 5 temperature\n"
    "item 6 pressure\n"
    "entry LOR engine/boiler temperature 0\n"
    "entry LOR engine/pump pressure 0\n"
    "entry WEF engine/boiler temperature 0\n";

/**
 * The host of module 300 with its order checker, both modules and everything the run's threads
 * share; each thread's role is one member function, and the test body starts them, waits out the
 * run and checks what they counted.
 */
class AStressedHost : public ::testing::Test {
protected:
    AStressedHost() {
        hof_trc_set_sink(&TraceCounter::count, &traces);
        hof_trc_set_level(1);
    }
    ~AStressedHost() override {
        stopAndJoin();  // a failed assertion of the body leaves the threads to the fixture
        host.reset();
        lor.reset();
        wef.reset();
        zin_bus_shutdown();
        ResourceModelZINTranslator::unload();
        hof_trc_set_sink(nullptr, nullptr);
    }

    void SetUp() override {
        std::istringstream text(MODEL);
        std::string error;
        ASSERT_TRUE(ResourceModel::parse(text, model, error)) << error;
        ResourceModelZINTranslator::load(model);
        lor = std::make_unique<ei::sim::ControlModule>(com_valk::si::ruv::LOR_SERVER_ID, 0, model);
        wef = std::make_unique<ei::sim::ControlModule>(com_valk::si::ruv::WEF_SERVER_ID, 0, model);
        ASSERT_TRUE(lor->registered() && wef->registered());

        host = std::make_unique<EIClient>(0, com_valk::si::ruv::LOR_SERVER_ID);
        host->attachInformationObserver(checker);
        host->attachStateObserver(checker);
        lor->publishInitialUpdate();
        ASSERT_TRUE(checker.waitUntilHeard(1, BOUND));  // the initial temperature, sequence 0
        pressure = checker.waitForPressure(BOUND);
        ASSERT_TRUE(pressure.has_value());
    }

    /** Starts every role on a thread of its own. */
    void startThreads() {
        threads.emplace_back([this] { floodLor(); });
        threads.emplace_back([this] { floodWef(); });
        for (std::size_t requester = 0; requester < transients.size(); ++requester) {
            threads.emplace_back([this, requester] { sendRequests(requester); });
        }
        threads.emplace_back([this] { churnClients(); });
    }

    /** Ends the run: the roles see flowing fall and end, and are joined. */
    void stopAndJoin() {
        flowing.store(false);
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }

    /** Floods module 300 with items in sequence, and states. */
    void floodLor() {
        const std::size_t slot = watchdog.enroll("flood 300");
        for (std::int32_t seq = 1; flowing.load(); ++seq) {
            // Paced by the checker, so the run measures the client, not an ever longer queue.
            if (!checker.waitUntilHeard(seq - WINDOW, BOUND)) {
                ADD_FAILURE() << "the checker fell behind by more than " << WINDOW << " events";
                break;
            }
            lor->publishItem(0, {seq, -seq});
            if (seq % 4 == 0) {
                lor->publishEngineState(static_cast<std::uint8_t>(seq % 9));
            }
            published.store(seq + 1);
            watchdog.beat(slot);
        }
        watchdog.retire(slot);
    }

    /** Floods module 400 with states for the clients made and unmade, until the last is gone. */
    void floodWef() {
        const std::size_t slot = watchdog.enroll("flood 400");
        for (std::uint32_t seq = 0; churning.load(); ++seq) {
            wef->publishEngineState(static_cast<std::uint8_t>(seq % 9));
            if (seq % 64 == 0) {
                std::this_thread::yield();  // leaves the churning thread's clients a chance
            }
            watchdog.beat(slot);
        }
        watchdog.retire(slot);
    }

    /** Attaches, sends one of the four requests, detaches: round after round. */
    void sendRequests(std::size_t requester) {
        const std::size_t slot = watchdog.enroll(requester == 0 ? "requests A" : "requests B");
        Transient& transient = transients[requester];
        for (int round = 0; flowing.load(); ++round) {
            host->attachInformationObserver(transient);
            host->attachStateObserver(transient);
            switch (round % 4) {
                case 0:
                    host->startConfiguration();
                    break;
                case 1: {
                    // The module republishes each write: paced as the flood is, so that the
                    // host's queue stays within a window and the run measures the client.
                    const long written = pressureWrites.fetch_add(1) + 1;
                    host->setInformationItem(*pressure, "pressure", std::vector<int>{round, 1});
                    if (!checker.waitUntilPressureHeard(written - WINDOW, BOUND)) {
                        ADD_FAILURE() << "the host fell behind the writes by more than " << WINDOW;
                    }
                    break;
                }
                case 2:
                    host->setEngineState(static_cast<unsigned char>(round % 9));
                    break;
                default:
                    host->stopConfiguration();
                    break;
            }
            requestsSent.fetch_add(1);
            host->detachStateObserver(transient);
            host->detachInformationObserver(transient);
            watchdog.beat(slot);
        }
        watchdog.retire(slot);
    }

    /** Makes and destroys clients of module 400 while it floods. */
    void churnClients() {
        const std::size_t slot = watchdog.enroll("churn 400");
        // Each observer outlives its client by many rounds, so a late call is counted, not UB.
        std::vector<std::unique_ptr<Mortal>> observers(256);
        for (std::size_t round = 0; flowing.load(); ++round) {
            std::unique_ptr<Mortal>& kept = observers[round % observers.size()];
            if (kept) {
                lateCalls.fetch_add(kept->lateCalls.load());
            }
            kept = std::make_unique<Mortal>();
            Mortal& mortal = *kept;
            auto client = std::make_unique<EIClient>(0, com_valk::si::ruv::WEF_SERVER_ID);
            client->attachStateObserver(mortal);
            watchdog.beat(slot);
            if (!mortal.waitForAny(std::chrono::milliseconds(2000))) {
                lostChurnEvents.fetch_add(1);
            }
            client.reset();  // on return no callback of it runs or will start
            mortal.destroyed.store(true);
            churned.fetch_add(1);
            watchdog.beat(slot);
        }
        churning.store(false);
        for (const std::unique_ptr<Mortal>& mortal : observers) {
            if (mortal) {
                lateCalls.fetch_add(mortal->lateCalls.load());
            }
        }
        watchdog.retire(slot);
    }

    /**
     * The main thread's role: collects the module's requests (so that only the library's memory
     * is measured) and samples memory after a warm-up, until @p duration has passed.
     */
    void collectFor(std::chrono::milliseconds duration) {
        const auto start = Clock::now();
        bool sampled = false;
        while (Clock::now() - start < duration) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the run's pace
            requestsAnswered += static_cast<long>(lor->takeRequests().size());
            if (!sampled && Clock::now() - start > duration / 4) {
                residentAfterWarmUp = residentKiB();
                sampled = true;
            }
        }
    }

    TraceCounter traces;
    ResourceModel model;
    std::unique_ptr<ei::sim::ControlModule> lor;
    std::unique_ptr<ei::sim::ControlModule> wef;
    OrderChecker checker;
    // Owned here, not by the threads: a fan-out that copied the list before a detach may still
    // call an observer after the detach returned, so each lives until the host is gone.
    std::array<Transient, 2> transients;
    std::unique_ptr<EIClient> host;
    std::optional<Mri> pressure;

    std::atomic<bool> flowing{true};
    std::atomic<bool> churning{true};  // module 400 floods until its last client is gone
    std::atomic<std::int32_t> published{1};
    std::atomic<long> requestsSent{0};
    std::atomic<long> pressureWrites{1};  // the initial update's pressure item counts as one
    std::atomic<long> churned{0};
    std::atomic<long> lateCalls{0};
    std::atomic<long> lostChurnEvents{0};
    long requestsAnswered = 0;  // the main thread's alone
    std::optional<long> residentAfterWarmUp;

    Watchdog watchdog;                 // after what the threads use: ends before it
    std::vector<std::thread> threads;  // the fixture's: joined by stopAndJoin()
};

TEST_F(AStressedHost, KeepsEveryPromiseWhileEverythingHappensAtOnce) {
    const auto duration = runTime();
    startThreads();
    collectFor(duration);
    stopAndJoin();
    requestsAnswered += static_cast<long>(lor->takeRequests().size());
    const std::optional<long> residentAtEnd = residentKiB();

    // Every flooded item reached the checker, once and in order.
    const std::int32_t total = published.load();
    ASSERT_TRUE(checker.waitUntilHeard(total, BOUND)) << checker.heard() << " of " << total;
    EXPECT_EQ(checker.heard(), total);
    EXPECT_EQ(checker.outOfOrder(), 0);
    EXPECT_EQ(lateCalls.load(), 0) << "callbacks after their client's destructor";
    EXPECT_EQ(lostChurnEvents.load(), 0) << "clients of module 400 that heard nothing";
    // Every request was answered: the module saw each, and no error line was traced.
    EXPECT_EQ(requestsAnswered, requestsSent.load());
    EXPECT_EQ(traces.errors.load(), 0);

    std::printf(
        "stress: %lld ms, %d items in order, %ld states, %ld requests, %ld clients made and "
        "destroyed, %ld trace lines, 6 host threads, memory %ld -> %ld KiB\n",
        static_cast<long long>(duration.count()), static_cast<int>(total), checker.states(),
        requestsSent.load(), churned.load(), traces.lines.load(), residentAfterWarmUp.value_or(-1),
        residentAtEnd.value_or(-1));

    if (!residentAfterWarmUp || !residentAtEnd) {
        GTEST_SKIP() << "memory not checked: /proc/self/status gives no VmRSS here (every other "
                        "check above ran)";
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers keep freed memory in quarantine; elsewhere the run's memory must stay flat.
    EXPECT_LT(*residentAtEnd - *residentAfterWarmUp, 8 * 1024) << "KiB grown after the warm-up";
#endif
}

}  // namespace
