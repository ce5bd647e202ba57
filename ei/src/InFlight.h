// Counts a call of a client while it runs, so that the client's destructor sees a call that
// another thread is still inside.
#ifndef EI_IN_FLIGHT_H
#define EI_IN_FLIGHT_H

#include <atomic>
#include <cstdint>

namespace com_valk::si::ruv::detail {

/**
 * One call in flight for its scope. Declared first in the call, so that it ends last: after it,
 * the call touches the client no more. Two uncontended atomic additions: nothing beside the
 * bus's round trip that a request makes.
 */
class InFlight {
public:
    explicit InFlight(std::atomic<std::uint32_t>& count) : mCount(count) {
        mCount.fetch_add(1, std::memory_order_relaxed);
    }
    ~InFlight() { mCount.fetch_sub(1, std::memory_order_release); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::atomic<std::uint32_t>& mCount;
};

}  // namespace com_valk::si::ruv::detail

#endif
