/**
 * @file
 * @brief StopSignals: the signals that steer a bus program (ei-sim, ei-bus), taken synchronously,
 * never in a handler.
 *
 * SIGINT, SIGTERM and SIGUSR1 are blocked in the thread that constructs this, and so in every
 * thread started after it (the bus's and libnats's threads inherit the mask): a signal sent to
 * the process stays pending until wait() takes it with sigtimedwait, on a thread that has
 * nothing else to do (ei-sim's main thread, a thread of its own in `ei-bus watch`). No code runs
 * in signal context at all. SIGPIPE is ignored: a write to a server that went away, or to a
 * closed pipe, is an error of that write, not the end of the process.
 */
#ifndef EI_TOOLS_STOP_SIGNALS_H
#define EI_TOOLS_STOP_SIGNALS_H

#include <signal.h>

#include <chrono>
#include <optional>

namespace ei::tools {

class StopSignals {
public:
    /** What wait() came back with. */
    enum class Event {
        STOP,       ///< SIGINT or SIGTERM
        REPUBLISH,  ///< SIGUSR1
        TIMEOUT,    ///< the bound passed without a signal
    };

    /** @brief Blocks the signals; construct it before any other thread exists. */
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /** @brief False when the signals could not be blocked (the reason is in errno). */
    bool ready() const { return mReady; }

    /**
     * @brief Waits for one of the signals, at most @p bound (none: without a bound), and writes
     * the one taken to @p signal. A bound of 0 takes a signal that is pending without waiting.
     */
    Event wait(std::optional<std::chrono::milliseconds> bound, int& signal) const;

private:
    sigset_t mSet;
    bool mReady = false;
};

/** @brief "SIGINT", "SIGTERM", "SIGUSR1", or "another signal". */
const char* signalName(int signal);

}  // namespace ei::tools

#endif
