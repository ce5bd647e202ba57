/**
 * @file
 * @brief Counts the heap allocations that the calling thread makes during a scope.
 *
 * Linking this into a test program replaces the global operator new of that program.
 */
#ifndef EI_TEST_ALLOCATION_COUNTER_H
#define EI_TEST_ALLOCATION_COUNTER_H

#include <cstddef>

namespace ei::test {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    /** @brief Allocations of this thread since construction. */
    std::size_t count() const;

private:
    std::size_t mStart;
    bool mWasCounting;
};

}  // namespace ei::test

#endif
