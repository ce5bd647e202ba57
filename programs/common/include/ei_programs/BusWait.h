/**
 * @file
 * @brief How a bus program (ei-sim, ei-demo, ei-bus) waits for its servers before it acts: the
 * same words and the same bounds in each.
 */
#ifndef EI_PROGRAMS_BUS_WAIT_H
#define EI_PROGRAMS_BUS_WAIT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zin/zin_bus.h"

namespace ei::programs {

/** How the wait ended. */
enum class BusWait {
    READY,      ///< messages travel
    TIMED_OUT,  ///< the bound passed first (said on standard error)
    REFUSED,    ///< a server refused the process: final; the result says why
    STOPPED,    ///< stopped() said so
};

/** One step of the wait: at most the milliseconds given; ZIN_E_TIMEOUT while it goes on. */
using WaitStep = std::function<zin_result(std::uint32_t milliseconds)>;

/**
 * @brief Waits for the bus: at once when it carries messages already; else says
 * "PROGRAM: waiting for the bus at WHERE ..." once on standard error and waits at most
 * @p bound (none: until @p stopped), asking @p stopped every 100 ms.
 *
 * @p step is zin_wait_for_servers() for a program of the bus's clients and servers. @p result
 * is the last step's: the refusal's code for REFUSED.
 */
BusWait waitForBus(const std::string& program, const std::string& where,
                   std::optional<std::chrono::milliseconds> bound, const WaitStep& step,
                   const std::function<bool()>& stopped, zin_result& result);

/** @brief The same with zin_wait_for_servers(), for a program of the bus's own clients. */
BusWait waitForBus(const std::string& program, const std::string& where,
                   std::optional<std::chrono::milliseconds> bound,
                   const std::function<bool()>& stopped, zin_result& result);

}  // namespace ei::programs

#endif
