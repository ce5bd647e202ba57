#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ei_test/FatalCapture.h"
#include "valk/lang/Object.h"
#include "valk/lang/Synchronize.h"

namespace {

using ei::test::FatalCapture;
using ei::test::FatalError;
using ei::test::FatalReport;
using valk::lang::IObject;
using valk::lang::Object;
using valk::lang::Synchronize;

constexpr std::chrono::seconds BOUND(10);
const unsigned CALLER = IObject::getNoCaller();

class Monitor : public virtual Object {
public:
    std::string toString() const override { return "Monitor"; }
};

/**
 * Ends the program when a test outlives BOUND. A monitor that fails to let go leaves a thread
 * blocked in a call that cannot be interrupted, so stopping is the only report left.
 */
class Watchdog {
public:
    Watchdog()
        : mThread([this] {
            std::unique_lock<std::mutex> lock(mMutex);
            if (!mSignal.wait_for(lock, BOUND, [this] { return mDone; })) {
                std::fprintf(stderr, "monitor test still blocked after %lld s\n",
                             static_cast<long long>(BOUND.count()));
                std::abort();
            }
        }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mSignal.notify_one();
        mThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mMutex;
    std::condition_variable mSignal;
    bool mDone = false;
    std::thread mThread;
};

/** Runs @p task on a thread of its own and returns its result (or rethrows its exception). */
template <typename Task>
auto onOtherThread(Task task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    std::thread thread(std::move(packaged));
    if (result.wait_for(BOUND) != std::future_status::ready) {
        std::fprintf(stderr, "a task on another thread did not finish\n");
        std::abort();
    }
    thread.join();
    return result.get();
}

bool attemptFromOtherThread(const Monitor& monitor) {
    return onOtherThread([&monitor] {
        const bool taken = monitor.attempt(CALLER);
        if (taken) {
            monitor.release(CALLER);
        }
        return taken;
    });
}

class MonitorTest : public testing::Test {
protected:
    Watchdog watchdog;
    Monitor monitor;
};

TEST_F(MonitorTest, OneThreadAtATimeIsInside) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20000;
    long counter = 0;  // guarded by the monitor only: a sanitizer build sees any race on it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                const Synchronize hold(monitor, CALLER);
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long{THREADS} * ROUNDS);
}

TEST_F(MonitorTest, TheThreadWokenByAReleaseMayEndTheMonitorAtOnce) {
    // A release that wakes a sleeping thread may still be on its way out when that thread takes
    // the monitor, gives it back and destroys it, as one may with a mutex. A release that touched
    // the monitor's memory after letting go is reported by AddressSanitizer here. Neither side's
    // errno changes on the way, as with a mutex.
    std::atomic<int> errnoChanges{0};
    for (int round = 0; round < 300; ++round) {
        auto* doomed = new Monitor;
        doomed->acquire(CALLER);
        std::atomic<bool> asking{false};
        std::thread next([doomed, &asking, &errnoChanges] {
            asking = true;
            errno = EDOM;
            doomed->acquire(CALLER);
            if (errno != EDOM) {
                ++errnoChanges;
            }
            doomed->release(CALLER);
            delete doomed;
        });
        while (!asking) {
            std::this_thread::yield();
        }
        // Not a wait for a condition (the test holds whichever way the other thread takes the
        // monitor): it only makes it likely that the other thread sleeps on it, the case that
        // the release must wake, after polling for it (50 us).
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        errno = ERANGE;
        doomed->release(CALLER);
        if (errno != ERANGE) {
            ++errnoChanges;
        }
        next.join();
    }
    EXPECT_EQ(errnoChanges.load(), 0);
}

TEST_F(MonitorTest, ThreadsThatOutwaitThePollSleepAndEachTakesTheMonitorInTurn) {
    // Held far longer than a thread polls for it, so the waiters go to sleep, one of them having
    // claimed the next release first; each holds it long enough for the others to sleep again.
    // Every release must wake one of them, however many sleep, and only one may be inside.
    constexpr int WAITERS = 3;
    monitor.acquire(CALLER);
    std::atomic<int> asking{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int entered = 0;  // guarded by the monitor
    std::vector<std::thread> threads;
    for (int t = 0; t < WAITERS; ++t) {
        threads.emplace_back([&] {
            ++asking;
            const Synchronize hold(monitor, CALLER);
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            ++entered;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            inside.fetch_sub(1);
        });
    }
    while (asking.load() < WAITERS) {
        std::this_thread::yield();
    }
    // Not a wait for a condition: it only makes it likely that every waiter sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int enteredWhileHeld = entered;
    monitor.release(CALLER);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(enteredWhileHeld, 0);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(entered, WAITERS);
}

TEST_F(MonitorTest, HoldsAreCountedPerThreadAndGivenBackOneByOne) {
    monitor.acquire(CALLER);
    monitor.acquireRead(CALLER);
    monitor.acquireWrite(CALLER);
    ASSERT_TRUE(monitor.attempt(CALLER));
    EXPECT_EQ(monitor.nofAcquired(), 4);
    EXPECT_EQ(onOtherThread([this] { return monitor.nofAcquired(); }), 0);
    EXPECT_FALSE(attemptFromOtherThread(monitor));

    monitor.releaseWrite(CALLER);
    monitor.releaseRead(CALLER);
    monitor.release(CALLER);
    EXPECT_EQ(monitor.nofAcquired(), 1);
    EXPECT_FALSE(attemptFromOtherThread(monitor)) << "one hold is left";

    monitor.release(CALLER);
    EXPECT_EQ(monitor.nofAcquired(), 0);
    EXPECT_TRUE(attemptFromOtherThread(monitor));
}

TEST_F(MonitorTest, WaitGivesBackEveryHoldAndNotifyWakesTheWaiter) {
    bool waiting = false;  // both guarded by the monitor
    bool woken = false;
    std::promise<int> holdsAfterWait;
    std::future<int> holdsSeen = holdsAfterWait.get_future();
    std::thread waiter([&] {
        monitor.acquire(CALLER);
        monitor.acquire(CALLER);
        waiting = true;
        monitor.notifyAll(CALLER);
        while (!woken) {
            monitor.wait(CALLER, 0);
        }
        holdsAfterWait.set_value(monitor.nofAcquired());
        monitor.release(CALLER);
        monitor.release(CALLER);
    });
    {
        const Synchronize hold(monitor, CALLER);
        unsigned left = 10000;
        while (!waiting && left > 0) {
            monitor.waitTimed(left, CALLER);
        }
        // The waiter holds the monitor twice and sits in wait(): this thread could take the
        // monitor only because wait() gave back both holds.
        EXPECT_TRUE(waiting);
        EXPECT_EQ(monitor.nofAcquired(), 1);
        woken = true;
        monitor.notify(CALLER);
    }
    ASSERT_EQ(holdsSeen.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(holdsSeen.get(), 2);
    waiter.join();
}

TEST_F(MonitorTest, WaitTimedWokenEarlyTellsTheTimeLeft) {
    bool waiting = false;
    bool woken = false;
    std::promise<unsigned> leftAfterWait;
    std::future<unsigned> leftSeen = leftAfterWait.get_future();
    std::thread waiter([&] {
        const Synchronize hold(monitor, CALLER);
        waiting = true;
        monitor.notifyAll(CALLER);
        unsigned left = 10000;
        while (!woken && left > 0) {
            monitor.waitTimed(left, CALLER);
        }
        leftAfterWait.set_value(left);
    });
    {
        const Synchronize hold(monitor, CALLER);
        unsigned left = 10000;
        while (!waiting && left > 0) {
            monitor.waitTimed(left, CALLER);
        }
        woken = true;
        monitor.notifyAll(CALLER);
    }
    ASSERT_EQ(leftSeen.wait_for(BOUND), std::future_status::ready);
    const unsigned left = leftSeen.get();
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 10000u);
    waiter.join();
}

TEST_F(MonitorTest, WaitsThatTimeOutReturnWithTheHoldsAndNoTimeLeft) {
    const Synchronize outer(monitor, CALLER);
    const Synchronize inner(monitor, CALLER);
    // Nobody notifies: each wait can end only by its time-out (or a spurious wake-up, hence
    // the loop), and the watchdog stops a wait that never ends.
    unsigned left = 20;
    while (left > 0) {
        monitor.waitTimed(left, CALLER);
        ASSERT_LE(left, 20u);
    }
    EXPECT_EQ(monitor.nofAcquired(), 2);
    monitor.wait(CALLER, 20);
    EXPECT_EQ(monitor.nofAcquired(), 2);
}

TEST_F(MonitorTest, EqualsIsIdentityAndLessIsAStrictOrder) {
    const Monitor other;
    const IObject& self = monitor;
    EXPECT_TRUE(monitor.equals(self));
    EXPECT_FALSE(monitor.equals(other));
    EXPECT_FALSE(monitor.less(self));
    EXPECT_NE(monitor.less(other), other.less(monitor));
}

/** An operation that only a holder of the monitor may call. */
struct HolderOnly {
    const char* name;
    std::function<void(const Monitor&)> call;
};

void PrintTo(const HolderOnly& operation, std::ostream* out) {
    *out << operation.name;
}

const HolderOnly HOLDER_ONLY[] = {
    {"release", [](const Monitor& m) { m.release(CALLER); }},
    {"releaseRead", [](const Monitor& m) { m.releaseRead(CALLER); }},
    {"releaseWrite", [](const Monitor& m) { m.releaseWrite(CALLER); }},
    {"wait", [](const Monitor& m) { m.wait(CALLER, 1); }},
    {"waitTimed",
     [](const Monitor& m) {
         unsigned left = 1;
         m.waitTimed(left, CALLER);
     }},
    {"notify", [](const Monitor& m) { m.notify(CALLER); }},
    {"notifyAll", [](const Monitor& m) { m.notifyAll(CALLER); }},
};

class HolderOnlyTest : public testing::TestWithParam<HolderOnly> {
protected:
    void expectFatal() {
        const FatalCapture capture;
        try {
            GetParam().call(monitor);
            ADD_FAILURE() << GetParam().name << " returned for a thread that does not hold";
        } catch (const FatalError& error) {
            const FatalReport& fatal = error.report;
            EXPECT_EQ(fatal.component, "VALK");
            EXPECT_EQ(fatal.function, std::string("valk::lang::Object::") + GetParam().name);
            EXPECT_NE(fatal.file.find("Object.cpp"), std::string::npos) << fatal.file;
            EXPECT_GT(fatal.line, 0);
            EXPECT_FALSE(fatal.message.empty());
        }
    }

    Watchdog watchdog;
    Monitor monitor;
};

TEST_P(HolderOnlyTest, IsFatalOnAFreeMonitorAndLeavesItFree) {
    expectFatal();
    ASSERT_TRUE(monitor.attempt(CALLER));
    EXPECT_EQ(monitor.nofAcquired(), 1);
    monitor.release(CALLER);
}

TEST_P(HolderOnlyTest, IsFatalWhileAnotherThreadHoldsAndLeavesItHeld) {
    std::promise<void> held;
    std::promise<void> letGo;
    std::thread holder([&] {
        const Synchronize hold(monitor, CALLER);
        held.set_value();
        letGo.get_future().wait_for(BOUND);
    });
    std::future<void> isHeld = held.get_future();
    ASSERT_EQ(isHeld.wait_for(BOUND), std::future_status::ready);
    expectFatal();
    EXPECT_FALSE(monitor.attempt(CALLER));
    letGo.set_value();
    holder.join();
}

INSTANTIATE_TEST_SUITE_P(Operations, HolderOnlyTest, testing::ValuesIn(HOLDER_ONLY),
                         [](const testing::TestParamInfo<HolderOnly>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
