/**
 * @file
 * @brief Counts heap allocations during a scope: the calling thread's, or every thread's.
 *
 * Linking this into a program replaces the global operator new of that program. Outside a
 * counting scope an allocation costs two loads more than usual, so timed runs are not disturbed.
 */
#ifndef EI_TEST_ALLOCATION_COUNTER_H
#define EI_TEST_ALLOCATION_COUNTER_H

#include <cstddef>
#include <cstdint>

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

/**
 * Makes the calling thread's @p nth allocation from now (1 for the next) fail as memory
 * exhaustion does (std::bad_alloc, or null from a nothrow new), once, within its scope.
 */
class AllocationFailure {
public:
    explicit AllocationFailure(std::size_t nth);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    /** @brief Whether that allocation came, and failed. */
    bool struck() const;
};

/** Counts the allocations of every thread of the program, into one shared counter. */
class GlobalAllocationCounter {
public:
    GlobalAllocationCounter();
    ~GlobalAllocationCounter();
    GlobalAllocationCounter(const GlobalAllocationCounter&) = delete;
    GlobalAllocationCounter& operator=(const GlobalAllocationCounter&) = delete;

    /** @brief Allocations of all threads since construction. */
    std::uint64_t count() const;

private:
    std::uint64_t mStart;
};

}  // namespace ei::test

#endif
