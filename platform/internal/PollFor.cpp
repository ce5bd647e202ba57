#include "PollFor.h"

#include <atomic>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace zin::detail {
namespace {

/** Reads the affinity mask; the machine's count where there is none to read. */
unsigned readCpusAllowed() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) {
            ++count;
        }
        return count;
    }
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace

unsigned cpusAllowed() {
    static const unsigned cpus = readCpusAllowed();
    return cpus;
}

PollPlan pollPlanFor(unsigned cpus) {
    // The three waiting threads of a round trip, and one CPU for everything else.
    constexpr unsigned ROOMY = 4;
    if (cpus >= ROOMY) {
        return {SPIN_BEFORE_SLEEP, false};
    }
    if (cpus >= 2) {
        return {SPIN_BEFORE_SLEEP, true};
    }
    return {std::chrono::nanoseconds::zero(), false};
}

namespace {

/** How long the pollers yield after one of them found it was not run. */
constexpr std::chrono::milliseconds YIELD_FOR{100};

/** Until when (the steady clock's count) the pollers yield; shared by the process's pollers. */
std::atomic<std::chrono::steady_clock::rep> yieldUntil{0};

}  // namespace

bool cpusContended(std::chrono::steady_clock::time_point now) {
    return now.time_since_epoch().count() < yieldUntil.load(std::memory_order_relaxed);
}

void noteNotRun(std::chrono::steady_clock::time_point now) {
    yieldUntil.store((now + YIELD_FOR).time_since_epoch().count(), std::memory_order_relaxed);
}

const PollPlan& pollPlan() {
    static const PollPlan plan = pollPlanFor(cpusAllowed());
    return plan;
}

}  // namespace zin::detail
