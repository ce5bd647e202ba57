#include "Watch.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "HeardLine.h"
#include "ei/EIClient.h"
#include "resource_model/EngineInformationItem.h"

namespace ei::bustool {
namespace {

using com_valk::si::EngineInformation::EngineInformationItem;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;
using ei::tools::StopSignals;

/** The events heard, and a stop signal, for the printing thread to take in order. */
class Inbox : public IEIClient::IEngineStateObserver, public IEIClient::IEngineInformationObserver {
public:
    void onEngineState(unsigned char state) override {
        Heard heard;
        heard.state = state;
        put(std::move(heard));
    }

    void onDisconnected() override {
        Heard heard;
        heard.kind = Heard::Kind::DISCONNECTED;
        put(std::move(heard));
    }

    void onInformationItem(EngineInformationItem& item, std::vector<int>& values) override {
        Heard heard;
        heard.kind = Heard::Kind::ITEM;
        heard.resource = item.getMri().getMriString(item.getMri().getTarget());
        heard.item = item.getName();
        heard.values = values;
        put(std::move(heard));
    }

    void stop(int signal) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStopSignal = signal;
        }
        mChanged.notify_all();
    }

    /** What take() came back with. */
    enum class Taken { EVENT, STOPPED, TIMEOUT };

    /** @brief The next event, or a stop, waiting until @p deadline at most. */
    Taken take(std::chrono::steady_clock::time_point deadline, Heard& heard, int& signal) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_until(lock, deadline,
                                 [&] { return mStopSignal != 0 || !mEvents.empty(); })) {
            return Taken::TIMEOUT;
        }
        if (mStopSignal != 0) {
            signal = mStopSignal;
            return Taken::STOPPED;
        }
        heard = std::move(mEvents.front());
        mEvents.pop_front();
        return Taken::EVENT;
    }

private:
    void put(Heard heard) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(std::move(heard));
        }
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Heard> mEvents;
    int mStopSignal = 0;
};

/**
 * A thread that takes the stop signals and hands the first to @p onStop; it owns the thread
 * and joins it, which it wakes with a SIGTERM of its own when no signal came.
 */
class SignalTaker {
public:
    SignalTaker(const StopSignals& signals, std::function<void(int)> onStop)
        : mThread([this, &signals, onStop = std::move(onStop)] {
            int signal = 0;
            while (signals.wait(std::nullopt, signal) != StopSignals::Event::STOP) {
            }
            if (!mEnding.load()) {
                onStop(signal);
            }
        }) {}

    ~SignalTaker() {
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

}  // namespace

int runWatch(const BusOptions& options, const StopSignals& signals, const std::string& where) {
    Inbox inbox;
    const SignalTaker taker(signals, [&inbox](int signal) { inbox.stop(signal); });
    EIClient client(0, options.module);  // after the inbox: it goes first
    client.attachStateObserver(inbox);
    client.attachInformationObserver(inbox);
    std::cerr << "ei-bus: watching " << options.module << " (" << moduleName(options.module)
              << ") on " << where << "; SIGINT or SIGTERM stops" << std::endl;

    const auto deadline = options.watchMs ? std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(*options.watchMs)
                                          : std::chrono::steady_clock::time_point::max();
    std::uint64_t printed = 0;
    for (;;) {
        Heard heard;
        int signal = 0;
        switch (inbox.take(deadline, heard, signal)) {
            case Inbox::Taken::STOPPED:
                std::cerr << "ei-bus: stopped by " << ei::tools::signalName(signal) << " after "
                          << printed << (printed == 1 ? " event" : " events") << std::endl;
                return EXIT_OK;
            case Inbox::Taken::TIMEOUT:
                std::cerr << "ei-bus: --timeout passed after " << printed
                          << (printed == 1 ? " event" : " events") << std::endl;
                return options.count ? EXIT_TOO_FEW : EXIT_OK;
            case Inbox::Taken::EVENT:
                break;
        }
        std::cout << (options.json ? jsonLine(options.module, heard)
                                   : textLine(options.module, heard))
                  << std::endl;
        if (!std::cout) {
            std::cerr << "ei-bus: standard output cannot be written\n";
            return EXIT_NO_OUTPUT;
        }
        ++printed;
        if (heard.kind == Heard::Kind::DISCONNECTED) {
            return EXIT_DISCONNECTED;
        }
        if (options.count && printed == *options.count) {
            return EXIT_OK;
        }
    }
}

}  // namespace ei::bustool
