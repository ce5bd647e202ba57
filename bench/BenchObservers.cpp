#include "BenchObservers.h"

#include "resource_model/EngineInformationItem.h"

namespace ei::bench {

void CountingStateObserver::onEngineState(unsigned char state) {
    mSum += state;
}

void CountingStateObserver::onDisconnected() {}

void EventCount::add() {
    if (!mCounterKnown) {
        mCounterClock = CpuClock::ofCallingThread();
        mCounterKnown = true;
    }
    // Sequentially consistent store and load, here and in waitFor(): of the count's store and
    // the target's, at least one side sees the other's, so no wake-up is lost.
    const std::uint64_t reached = mCount.load(std::memory_order_relaxed) + 1;
    mCount.store(reached);
    if (reached == mTarget.load()) {
        // Under the lock, so the waiter cannot check the count and then miss this wake-up.
        const std::lock_guard<std::mutex> lock(mMutex);
        mReached.notify_all();
    }
}

bool EventCount::waitFor(std::uint64_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mMutex);
    mTarget.store(count);
    return mReached.wait_for(lock, bound, [&] { return mCount.load() >= count; });
}

void SharedCountStateObserver::onEngineState(unsigned char /*state*/) {
    mEvents.add();
}

void SharedCountStateObserver::onDisconnected() {}

void PlainItemObserver::onInformationItem(
    com_valk::si::EngineInformation::EngineInformationItem& /*item*/, std::vector<int>& values) {
    mValues += values.size();
}

void CountingItemObserver::onInformationItem(
    com_valk::si::EngineInformation::EngineInformationItem& /*item*/, std::vector<int>& values) {
    mValues += values.size();
    mEvents.add();
}

void SummingItemObserver::onInformationItem(
    com_valk::si::EngineInformation::EngineInformationItem& /*item*/, std::vector<int>& values) {
    std::int64_t sum = mSum.load(std::memory_order_relaxed);
    for (const int value : values) {
        sum += value;
    }
    mSum.store(sum, std::memory_order_relaxed);
    mEvents.add();
}

}  // namespace ei::bench
