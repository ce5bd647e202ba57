// Observers that count what they hear. Their bodies live in their own file, so that no benchmark
// can inline a call that the client makes through the interface.
#ifndef EI_BENCH_BENCH_OBSERVERS_H
#define EI_BENCH_BENCH_OBSERVERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ThreadCpu.h"
#include "ei/IEIClient.h"

namespace ei::bench {

using com_valk::si::ruv::IEIClient;

/** Adds up the states it hears. */
class CountingStateObserver : public IEIClient::IEngineStateObserver {
public:
    void onEngineState(unsigned char state) override;
    void onDisconnected() override;
    std::uint64_t sum() const { return mSum; }

private:
    std::uint64_t mSum = 0;
};

/**
 * Counts events on one thread and lets another wait for a count. The waiting thread is woken
 * once, at its target, so counting costs no lock.
 */
class EventCount {
public:
    /** @brief One more event; called by one thread only. */
    void add();
    std::uint64_t count() const { return mCount.load(); }
    /** @brief Waits until @p count events have come, at most @p bound; false on time-out. */
    bool waitFor(std::uint64_t count, std::chrono::milliseconds bound);
    /** The CPU clock of the thread that counts; its own once waitFor() has seen an event. */
    CpuClock counterClock() const { return mCounterClock; }

private:
    // Written by the counting thread before its first count, which publishes them.
    bool mCounterKnown = false;
    CpuClock mCounterClock = CpuClock::ofProcess();
    std::atomic<std::uint64_t> mCount{0};
    std::atomic<std::uint64_t> mTarget{0};
    std::mutex mMutex;
    std::condition_variable mReached;
};

/**
 * Counts the states it hears into a count that all observers of one client may share: the client
 * calls them on its one delivery thread.
 */
class SharedCountStateObserver : public IEIClient::IEngineStateObserver {
public:
    explicit SharedCountStateObserver(EventCount& events) : mEvents(events) {}
    void onEngineState(unsigned char state) override;
    void onDisconnected() override;

private:
    EventCount& mEvents;
};

/**
 * Adds up the sizes of the value lists it hears, and nothing else: the observer of the benchmarks
 * that call the client's callback themselves, on one thread, with no one waiting for a count
 * (CountingItemObserver's count is a sequentially consistent store for a waiting thread).
 */
class PlainItemObserver : public IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override;
    std::uint64_t values() const { return mValues; }

private:
    std::uint64_t mValues = 0;
};

/** Counts the items it hears, and reads their values' size as any observer would at least. */
class CountingItemObserver : public IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override;

    EventCount& events() { return mEvents; }
    std::uint64_t values() const { return mValues; }

private:
    EventCount mEvents;
    std::uint64_t mValues = 0;
};

/** Adds up every value of the items it hears: a host that uses an item reads all of it. */
class SummingItemObserver : public IEIClient::IEngineInformationObserver {
public:
    void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                           std::vector<int>& values) override;

    EventCount& events() { return mEvents; }
    /** The sum so far; exact once events().waitFor() has seen the items it covers. */
    std::int64_t sum() const { return mSum.load(std::memory_order_relaxed); }

private:
    EventCount mEvents;
    // Written by the delivery thread alone (a load and a store, no locked add), read by others.
    std::atomic<std::int64_t> mSum{0};
};

}  // namespace ei::bench

#endif
