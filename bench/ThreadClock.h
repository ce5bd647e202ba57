// The CPU time of one thread, read from any other thread while it lives.
#ifndef EI_BENCH_THREAD_CLOCK_H
#define EI_BENCH_THREAD_CLOCK_H

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace ei::bench {

/**
 * A thread's CPU clock (CLOCK_THREAD_CPUTIME_ID of that thread), bound by the thread itself, so
 * that the benchmark's own thread reads it before and after the timing without disturbing it.
 */
class ThreadClock {
public:
    /** @brief Binds the clock to the calling thread; later calls change nothing. */
    void bindToThisThread() {
        if (mBound.load(std::memory_order_acquire)) {
            return;
        }
        pthread_getcpuclockid(pthread_self(), &mClock);
        mBound.store(true, std::memory_order_release);
    }

    /** @brief Nanoseconds of CPU the bound thread has used; 0 while none is bound. */
    std::int64_t nanoseconds() const {
        if (!mBound.load(std::memory_order_acquire)) {
            return 0;
        }
        timespec time{};
        clock_gettime(mClock, &time);
        return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
    }

private:
    clockid_t mClock{};
    std::atomic<bool> mBound{false};
};

}  // namespace ei::bench

#endif
