/**
 * @file
 * @brief Taking a mutex whose holders hold it only briefly, without sleeping on it at once.
 *
 * Private to the bus and message libraries.
 */
#ifndef ZIN_LOCK_SOON_H
#define ZIN_LOCK_SOON_H

#include <mutex>
#include <thread>

namespace zin::detail {

/** Tells the core that this thread is polling, which frees its pipeline for a sibling thread. */
inline void relaxWhilePolling() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/**
 * Locks @p mutex, trying a few times before sleeping on it. The bus's critical sections (queueing
 * a message, taking an inbox, keeping dead messages) last far less than a sleep and a wake-up,
 * and a holder that finds a sleeper must wake it with a system call on its way out.
 */
template <typename Mutex>
void lockSoon(Mutex& mutex) {
    constexpr int TRIES = 64;
    for (int i = 0; i < TRIES; ++i) {
        if (mutex.try_lock()) {
            return;
        }
        relaxWhilePolling();
    }
    mutex.lock();
}

}  // namespace zin::detail

#endif
