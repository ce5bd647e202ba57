/**
 * @file
 * @brief ExitOnStop: while it lives, SIGINT or SIGTERM ends the process at once, for a
 * subcommand whose main thread waits inside the bus (call: a request whose time-out may be an
 * hour) and so cannot take the stop signals itself.
 *
 * A thread of its own takes the signals that StopSignals holds blocked. On SIGINT or SIGTERM it
 * says so on standard error ("ei-bus: call: stopped by SIGINT") and ends the process with 128 +
 * the signal (130, 143), as a shell reports a process that a signal ended: no destructor runs,
 * since the main thread is still inside the request and cannot be waited for. SIGUSR1 is
 * ignored. The destructor ends the thread and joins it.
 */
#ifndef EI_BUS_TOOL_EXIT_ON_STOP_H
#define EI_BUS_TOOL_EXIT_ON_STOP_H

#include <atomic>
#include <string>
#include <thread>

#include "StopSignals.h"

namespace ei::bustool {

class ExitOnStop {
public:
    /** @brief Starts taking @p signals; @p what ("call") names the subcommand in the line. */
    ExitOnStop(const ei::tools::StopSignals& signals, std::string what);
    ~ExitOnStop();
    ExitOnStop(const ExitOnStop&) = delete;
    ExitOnStop& operator=(const ExitOnStop&) = delete;

private:
    void run();

    const ei::tools::StopSignals& mSignals;
    const std::string mWhat;
    std::atomic<bool> mDone{false};
    std::thread mThread;  // last: it starts once the rest is in place
};

}  // namespace ei::bustool

#endif
