/**
 * @file
 * @brief Polling a condition for a bounded time before a thread sleeps on it.
 */
#ifndef ZIN_BUS_POLLING_H
#define ZIN_BUS_POLLING_H

#include <chrono>
#include <utility>

#include "PollFor.h"

namespace zin::detail {

// A request's two waiting threads poll for SPIN_BEFORE_SLEEP before they sleep on their
// condition variables: a server thread for its next request, a sender for its reply. Polling
// lets back-to-back requests pass without a wake-up on either hand-off; an idle server thread
// polls at most that long after its last request, then sleeps as before. Delivery threads do not
// poll: they deliver all that their inbox holds before they sleep, publishers queue without waking
// a running one, and a polling delivery thread let unpaced publishers run further ahead of their
// subscribers. How they poll (the core's pause hint or a yield, or not at all) follows the CPUs
// that the process may use: see PollPlan.

/** Polls @p ready for at most SPIN_BEFORE_SLEEP (as the plan scales it); true as soon as it holds.
 */
template <typename Ready>
bool pollBriefly(Ready&& ready) {
    return pollFor(SPIN_BEFORE_SLEEP, std::forward<Ready>(ready));
}

}  // namespace zin::detail

#endif
