/**
 * @file
 * @brief Counts the heap allocations of every thread of the program while a scope is open.
 *
 * Linking GlobalAllocations.cpp replaces the program's global operator new. Outside a counting
 * scope an allocation costs one relaxed load more than usual, so timed runs are not disturbed;
 * inside one, every thread's allocations go to one shared counter.
 */
#ifndef EI_BENCH_GLOBAL_ALLOCATIONS_H
#define EI_BENCH_GLOBAL_ALLOCATIONS_H

#include <cstdint>

namespace ei::bench {

class GlobalAllocations {
public:
    GlobalAllocations();
    ~GlobalAllocations();
    GlobalAllocations(const GlobalAllocations&) = delete;
    GlobalAllocations& operator=(const GlobalAllocations&) = delete;

    /** @brief Allocations of all threads since construction. */
    std::uint64_t count() const;

private:
    std::uint64_t mStart;
};

}  // namespace ei::bench

#endif
