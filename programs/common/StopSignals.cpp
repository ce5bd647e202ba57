#include "StopSignals.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ei::tools {

StopSignals::StopSignals() {
    sigemptyset(&mSet);
    sigaddset(&mSet, SIGINT);
    sigaddset(&mSet, SIGTERM);
    sigaddset(&mSet, SIGUSR1);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    mReady = pthread_sigmask(SIG_BLOCK, &mSet, nullptr) == 0 &&
             sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

StopSignals::Event StopSignals::wait(std::optional<std::chrono::milliseconds> bound,
                                     int& signal) const {
    const auto deadline =
        std::chrono::steady_clock::now() + bound.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int taken = -1;
        if (bound) {
            // A bound that has passed still takes a signal that is pending: a caller that never
            // waits (a replay behind its pace, say) must still be stoppable.
            const auto left = std::max(std::chrono::nanoseconds(0),
                                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           deadline - std::chrono::steady_clock::now()));
            timespec timeout{};
            timeout.tv_sec = static_cast<std::time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
            taken = sigtimedwait(&mSet, nullptr, &timeout);
        } else {
            taken = sigwaitinfo(&mSet, nullptr);
        }
        if (taken < 0) {
            if (errno == EINTR) {
                continue;  // another signal's handler ran (a sanitizer's, say): wait on
            }
            return Event::TIMEOUT;  // EAGAIN: the bound passed
        }
        signal = taken;
        return taken == SIGUSR1 ? Event::REPUBLISH : Event::STOP;
    }
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGUSR1:
            return "SIGUSR1";
        default:
            return "another signal";
    }
}

}  // namespace ei::tools
