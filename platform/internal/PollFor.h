/**
 * @file
 * @brief Polling a condition for a bounded time, before a thread sleeps on it.
 *
 * Private to the platform's libraries (the bus's waits, the monitor).
 */
#ifndef ZIN_POLL_FOR_H
#define ZIN_POLL_FOR_H

#include <chrono>
#include <thread>

#include "LockSoon.h"

namespace zin::detail {

/**
 * How long a waiting thread of the platform polls before it sleeps: a request's sender and server
 * thread (the bus's Polling.h) and a thread at a contended monitor. A thread woken from sleep
 * costs its waker a system call and itself a scheduler round trip, several microseconds each.
 */
constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{50};

/**
 * How the waiting threads of this process poll, chosen once from the CPUs that the process may
 * run on (its affinity mask, not the machine's count: a process confined to 2 of 15 CPUs has 2).
 *
 * An in-process round trip keeps three threads waiting at once: the sender for its reply, the
 * server thread for its next request, and the client's delivery thread at the monitor that the
 * sender holds. With a CPU for each of them and one to spare, they poll with the core's pause
 * hint. With fewer, a poller would keep a CPU from the very thread it waits for, until the
 * scheduler's next tick: there each round gives the CPU up (a yield), which costs a system call
 * and returns at once where nothing else waits to run. On one CPU nothing is polled: the condition
 * cannot change while the poller runs.
 */
struct PollPlan {
    std::chrono::nanoseconds budget;  ///< scaled from SPIN_BEFORE_SLEEP; zero: no polling
    bool yieldEachRound;              ///< a yield in place of the pause hint
};

/** The CPUs that this process may run on, read once at the first call; at least 1. */
unsigned cpusAllowed();

/** The plan for @p cpus allowed CPUs. */
PollPlan pollPlanFor(unsigned cpus);

/** This process's plan: pollPlanFor(cpusAllowed()), chosen once. */
const PollPlan& pollPlan();

/** The budget of @p full scaled as this process's plan scales SPIN_BEFORE_SLEEP. */
inline std::chrono::nanoseconds scaledBudget(std::chrono::nanoseconds full) {
    return full * pollPlan().budget.count() /
           std::chrono::duration_cast<std::chrono::nanoseconds>(SPIN_BEFORE_SLEEP).count();
}

/**
 * Whether the CPUs were found taken lately: a pause-hint poller that finds its thread was not run
 * for a while (CPUs shared with other processes' work) says so for a short time, and meanwhile
 * every poller of the process yields each round, as on 2 or 3 CPUs.
 */
bool cpusContended(std::chrono::steady_clock::time_point now);

/** Says that a poller found at @p now that it had not been run for a while. */
void noteNotRun(std::chrono::steady_clock::time_point now);

/** A gap between two of a poller's clock reads longer than this: it was not run meanwhile. */
constexpr std::chrono::microseconds NOT_RUN_AFTER{20};

/** Polls @p ready for at most @p budget (scaled by the plan); true as soon as it holds. */
template <typename Ready>
bool pollFor(std::chrono::nanoseconds budget, Ready&& ready) {
    const PollPlan& plan = pollPlan();
    if (plan.budget.count() == 0) {
        return ready();
    }
    const std::chrono::nanoseconds bound = scaledBudget(budget);
    const auto start = std::chrono::steady_clock::now();
    const bool yielding = plan.yieldEachRound || cpusContended(start);
    const unsigned clockEvery = yielding ? 1 : 16;
    auto last = start;
    for (unsigned round = 1;; ++round) {
        if (ready()) {
            return true;
        }
        if (yielding) {
            std::this_thread::yield();
        } else {
            relaxWhilePolling();
        }
        // Read every few rounds only where a round is a pause: reading it costs more than one.
        if (round % clockEvery == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!yielding && now - last > NOT_RUN_AFTER) {
                noteNotRun(now);
            }
            if (now - start > bound) {
                return false;
            }
            last = now;
        }
    }
}

}  // namespace zin::detail

#endif
