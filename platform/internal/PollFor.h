/**
 * @file
 * @brief Polling a condition for a bounded time, before a thread sleeps on it.
 *
 * Private to the platform's libraries (the bus's waits, the monitor).
 */
#ifndef ZIN_POLL_FOR_H
#define ZIN_POLL_FOR_H

#include <chrono>

#include "LockSoon.h"

namespace zin::detail {

/**
 * How long a waiting thread of the platform polls before it sleeps: a request's sender and server
 * thread (the bus's Polling.h) and a thread at a contended monitor. A thread woken from sleep
 * costs its waker a system call and itself a scheduler round trip, several microseconds each.
 */
constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{50};

/** Polls @p ready for at most @p budget; true as soon as it holds. */
template <typename Ready>
bool pollFor(std::chrono::nanoseconds budget, Ready&& ready) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned round = 1;; ++round) {
        if (ready()) {
            return true;
        }
        relaxWhilePolling();
        // The clock is read every few rounds only: reading it costs more than a round.
        if (round % 16 == 0 && std::chrono::steady_clock::now() - start > budget) {
            return false;
        }
    }
}

}  // namespace zin::detail

#endif
