/*
 * Runs a thread that waits for stop signals and ends the process on one, until the destructor
 * wakes it and joins it.
 */
#include "ExitOnStop.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "BusOptions.h"

namespace ei::bustool {

ExitOnStop::ExitOnStop(const ei::tools::StopSignals& signals, std::string what)
    : mSignals(signals), mWhat(std::move(what)), mThread([this] { run(); }) {}

ExitOnStop::~ExitOnStop() {
    // Set before the signal is sent: woken first, run() would find it false and wait again, and
    // join() would never return.
    mDone.store(true);
    // SIGUSR1 to this thread alone: it is among the signals that its wait takes.
    pthread_kill(mThread.native_handle(), SIGUSR1);
    mThread.join();
}

void ExitOnStop::run() {
    for (;;) {
        int signal = 0;
        if (mSignals.wait(std::nullopt, signal) == ei::tools::StopSignals::Event::STOP) {
            std::cerr << ("ei-bus: " + mWhat + ": stopped by " + ei::tools::signalName(signal) +
                          '\n')
                      << std::flush;
            std::_Exit(signal == SIGINT ? EXIT_INTERRUPTED : EXIT_TERMINATED);
        }
        if (mDone.load()) {
            return;
        }
    }
}

}  // namespace ei::bustool
