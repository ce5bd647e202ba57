// CPU time of a benchmark's threads, which is much steadier than wall-clock time on a shared
// machine: reported beside each two-thread figure as nanoseconds per event.
#ifndef EI_BENCH_THREAD_CPU_H
#define EI_BENCH_THREAD_CPU_H

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ei::bench {

/** The CPU clock of one thread (or of the whole process), readable from any thread. */
class CpuClock {
public:
    /** The calling thread's clock: CLOCK_THREAD_CPUTIME_ID of that thread, by its id. */
    static CpuClock ofCallingThread() {
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        // The thread's own id, so that the clock is this thread's when read by another.
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
            clock = CLOCK_THREAD_CPUTIME_ID;
        }
        return CpuClock(clock);
    }
    /** All threads of this process together. */
    static CpuClock ofProcess() { return CpuClock(CLOCK_PROCESS_CPUTIME_ID); }

    /** @brief CPU time so far in nanoseconds; negative when the clock cannot be read. */
    std::int64_t nanoseconds() const {
        timespec now{};
        if (clock_gettime(mClock, &now) != 0) {
            return -1;
        }
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

private:
    explicit CpuClock(clockid_t clock) : mClock(clock) {}
    clockid_t mClock;
};

/**
 * CPU time per event of named clocks over a benchmark's timed loop: started before the loop,
 * reported after it as counters "cpu_NAME_ns" (per event). A clock that could not be read at
 * either end is reported as -1, not as a figure.
 */
class CpuPerEvent {
public:
    /** @brief Notes @p clock's time now, to be reported as "cpu_@p name _ns". */
    void start(const char* name, const CpuClock& clock) {
        mClocks.push_back({std::string("cpu_") + name + "_ns", clock, clock.nanoseconds()});
    }

    /** @brief Sets the counters: each clock's time since start() over @p events. */
    void report(benchmark::State& state, std::uint64_t events) const {
        for (const Started& started : mClocks) {
            const std::int64_t now = started.clock.nanoseconds();
            const bool readable = started.at >= 0 && now >= 0 && events != 0;
            state.counters[started.counter] =
                readable ? static_cast<double>(now - started.at) / static_cast<double>(events)
                         : -1.0;
        }
    }

private:
    struct Started {
        std::string counter;
        CpuClock clock;
        std::int64_t at;
    };
    std::vector<Started> mClocks;
};

/**
 * The clocks of a two-thread figure, started: the calling thread's (the sender), @p receiver's,
 * and the whole process's (which adds any helper thread of the peer's).
 */
inline CpuPerEvent startSenderAndReceiver(const CpuClock& receiver) {
    CpuPerEvent cpu;
    cpu.start("sender", CpuClock::ofCallingThread());
    cpu.start("receiver", receiver);
    cpu.start("process", CpuClock::ofProcess());
    return cpu;
}

}  // namespace ei::bench

#endif
