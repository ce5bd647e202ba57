#include "ei_programs/BusWait.h"

#include <algorithm>
#include <iostream>

#include "zin/zin_server.h"

namespace ei::programs {
namespace {

/** How often a wait without a signal of its own looks at stopped(). */
constexpr std::chrono::milliseconds SLICE{100};

std::string seconds(std::chrono::milliseconds bound) {
    const auto whole = bound.count() / 1000;
    const auto tenths = bound.count() % 1000 / 100;
    return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

BusWait waitForBus(const std::string& program, const std::string& where,
                   std::optional<std::chrono::milliseconds> bound, const WaitStep& step,
                   const std::function<bool()>& stopped, zin_result& result) {
    const auto waiting = [&result] {
        return result == ZIN_E_TIMEOUT || result == ZIN_E_CONNECTION_LOST;
    };
    result = step(0);
    if (!waiting()) {
        return result == ZIN_NO_ERROR ? BusWait::READY : BusWait::REFUSED;
    }
    // One write: the bus's threads may write lines of their own meanwhile.
    std::cerr << (program + ": waiting for the bus at " + where +
                  (bound ? " (at most " + seconds(*bound) + ")" : std::string()) + "\n")
              << std::flush;
    const auto deadline = bound ? std::chrono::steady_clock::now() + *bound
                                : std::chrono::steady_clock::time_point::max();
    while (waiting()) {
        if (stopped()) {
            return BusWait::STOPPED;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::cerr << (program + ": the bus at " + where + " could not be reached within " +
                          seconds(*bound) + "\n")
                      << std::flush;
            return BusWait::TIMED_OUT;
        }
        result = step(static_cast<std::uint32_t>(std::min(left, SLICE).count()));
    }
    return result == ZIN_NO_ERROR ? BusWait::READY : BusWait::REFUSED;
}

BusWait waitForBus(const std::string& program, const std::string& where,
                   std::optional<std::chrono::milliseconds> bound,
                   const std::function<bool()>& stopped, zin_result& result) {
    return waitForBus(program, where, bound, zin_wait_for_servers, stopped, result);
}

}  // namespace ei::programs
