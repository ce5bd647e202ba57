/*
 * Queues lines from any thread and writes them on the one that called writeUntilEnd(). put() and
 * stop() change the shared state under mMutex and wake drain(), which takes a line under the lock
 * but writes it with the lock released, so slow output does not hold up the threads that put.
 * While drain() runs, a SignalTaker thread turns a stop signal into a stop() call; it is joined
 * before drain() returns. Whatever ended the run, writeUntilEnd() then reports the lines dropped.
 */
#include "Outbox.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "BusOptions.h"
#include "ErrorLine.h"

namespace ei::bustool {
namespace {

using ei::tools::StopSignals;

/**
 * A thread that takes the stop signals and hands the first to @p onStop; it owns the thread
 * and joins it, which it wakes with a SIGTERM of its own when no signal came.
 */
class SignalTaker {
public:
    SignalTaker(const StopSignals& signals, std::function<void(int)> onStop,
                const std::function<void()>& onSigusr1)
        : mThread([this, &signals, onStop = std::move(onStop), onSigusr1] {
            int signal = 0;
            StopSignals::Event event;
            while ((event = signals.wait(std::nullopt, signal)) != StopSignals::Event::STOP) {
                if (event == StopSignals::Event::REPUBLISH && onSigusr1 && !mEnding.load()) {
                    onSigusr1();
                }
            }
            // During destruction the loop is ended by the destructor's own SIGTERM, which must not
            // be reported as a stop.
            if (!mEnding.load()) {
                onStop(signal);
            }
        }) {}

    ~SignalTaker() {
        // Set before the signal is sent: the thread may wake at once and has to find the flag
        // already up.
        mEnding.store(true);
        pthread_kill(mThread.native_handle(), SIGTERM);  // taken by its wait, never delivered
        mThread.join();
    }

    SignalTaker(const SignalTaker&) = delete;
    SignalTaker& operator=(const SignalTaker&) = delete;

private:
    std::atomic<bool> mEnding{false};
    std::thread mThread;  // last: it starts once the flag exists
};

// Adds a plain "s" unless the count is one: "0 messages", "1 message", "3 messages".
std::string counted(std::uint64_t count, const char* what) {
    return std::to_string(count) + ' ' + what + (count == 1 ? "" : "s");
}

}  // namespace

void Outbox::put(std::string line, bool last) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // A last line is queued even when full, since the run's end depends on it. A line larger
        // than mByteBound on its own is dropped even from an empty queue.
        if ((mLines.size() >= mBound || mBytes + line.size() > mByteBound) && !last) {
            ++mDropped;
            return;
        }
        mBytes += line.size();
        mLines.emplace_back(std::move(line), last);
    }
    mChanged.notify_all();
}

void Outbox::stop(int signal) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopSignal = signal;
    }
    mChanged.notify_all();
}

int Outbox::printUntilEnd(const StopSignals& signals, std::optional<std::uint64_t> count,
                          std::optional<std::uint64_t> ms, const char* what) {
    return writeUntilEnd(signals, count, ms, what, [](const std::string& line) {
        std::cout << line << std::endl;
        if (!std::cout) {
            ei::tools::ErrorLine() << "ei-bus: standard output cannot be written";
            return false;
        }
        return true;
    });
}

int Outbox::writeUntilEnd(const StopSignals& signals, std::optional<std::uint64_t> count,
                          std::optional<std::uint64_t> ms, const char* what, const Writer& write,
                          bool finish) {
    const int status = drain(signals, count, ms, what, write, finish);
    // Other threads may still be calling put() here, so the dropped count is read under the lock.
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mDropped > 0) {
        ei::tools::ErrorLine() << "ei-bus: " << counted(mDropped, what)
                               << " dropped: they came faster than they could be written";
    }
    return status;
}

int Outbox::drain(const StopSignals& signals, std::optional<std::uint64_t> count,
                  std::optional<std::uint64_t> ms, const char* what, const Writer& write,
                  bool finish) {
    // Lives as long as this function, so each return below also ends and joins the signal thread.
    const SignalTaker taker(
        signals, [this](int signal) { stop(signal); }, mOnSigusr1);
    const auto deadline = ms ? std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms)
                             : std::chrono::steady_clock::time_point::max();
    std::uint64_t written = 0;
    // Writes one line; the exit status when it ends the run.
    const auto writeOne = [&](const std::pair<std::string, bool>& line) -> std::optional<int> {
        if (!write(line.first)) {
            return EXIT_NO_OUTPUT;
        }
        ++written;
        // Tested before the count: a last line that also completes the count still gives
        // EXIT_DISCONNECTED.
        if (line.second) {
            return EXIT_DISCONNECTED;
        }
        if (count && written == *count) {
            return EXIT_OK;
        }
        return std::nullopt;
    };
    for (;;) {
        std::pair<std::string, bool> line;
        std::deque<std::pair<std::string, bool>> rest;
        int signal = 0;
        bool ending = false;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait_until(lock, deadline,
                                [&] { return mStopSignal != 0 || !mLines.empty(); });
            // Checked apart from the wait: on a busy bus there is always a line waiting.
            const bool late = std::chrono::steady_clock::now() >= deadline;
            // The end goes before any waiting line. Without finish, lines still queued are left
            // unwritten; when only the deadline passed, signal stays 0, which picks the closing
            // words below.
            if (mStopSignal != 0 || late) {
                ending = true;
                signal = mStopSignal;
                if (finish) {
                    // Swapping empties the queue in one step, so the lock is not held during the
                    // writes. Lines put after this are not written.
                    rest.swap(mLines);  // what came before the end is kept
                    mBytes = 0;
                }
            } else {
                line = std::move(mLines.front());
                mLines.pop_front();
                mBytes -= line.first.size();
            }
        }
        if (!ending) {
            if (const std::optional<int> end = writeOne(line)) {
                return *end;
            }
            continue;
        }
        // The held lines go through the same checks, so a failed write, a last line or a reached
        // count can still decide the exit status here.
        for (const auto& held : rest) {
            if (const std::optional<int> end = writeOne(held)) {
                return *end;
            }
        }
        if (signal != 0) {
            ei::tools::ErrorLine() << "ei-bus: stopped by " << ei::tools::signalName(signal)
                                   << " after " << counted(written, what);
            return EXIT_OK;
        }
        ei::tools::ErrorLine() << "ei-bus: --timeout passed after " << counted(written, what);
        // Passing the time limit is a failure only when a count was asked for: with a count of 5
        // and 3 lines written, the result is EXIT_TOO_FEW.
        return count ? EXIT_TOO_FEW : EXIT_OK;
    }
}

}  // namespace ei::bustool
