/*
 * Replaces the program's global operator new and delete so that tests can count allocations and
 * make a chosen one fail. The replaced forms of new pass through one hook before memory is taken
 * from the C library. The hook uses thread-local state for the calling thread's count and planned
 * failure, and atomics for a count across threads. The scoped objects at the end switch that state
 * and read it.
 */
#include "ei_test/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

thread_local std::size_t tAllocations = 0;
thread_local bool tCounting = false;
thread_local std::size_t tFailIn = 0;  // 0: none fails; else the allocation that will
thread_local bool tFailed = false;
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gAllocations{0};

// Runs before memory is taken, so a planned failure leaves nothing to free and is not counted
// itself. With tFailIn at 3, two allocations pass and the third throws; the value is then 0, so
// later ones succeed again.
void count() {
    if (tFailIn != 0 && --tFailIn == 0) {
        tFailed = true;
        throw std::bad_alloc();
    }
    if (tCounting) {
        ++tAllocations;
    }
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocate(std::size_t size) {
    count();
    // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
    // one byte.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* allocateAligned(std::size_t size, std::size_t alignment) {
    count();
    // Rounds up to a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
    void* block = _aligned_malloc(rounded == 0 ? alignment : rounded, alignment);
#else
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void freeAligned(void* block) {
#if defined(_WIN32)
    // Memory from _aligned_malloc must go back through _aligned_free, not free.
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    freeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    freeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    freeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    freeAligned(block);
}

namespace ei::test {

// The count is a difference from this start value, held per thread: read it on the thread that
// made the counter.
AllocationCounter::AllocationCounter() : mStart(tAllocations), mWasCounting(tCounting) {
    tCounting = true;
}

AllocationCounter::~AllocationCounter() {
    // An inner counter that ends leaves counting on for an outer one.
    tCounting = mWasCounting;
}

std::size_t AllocationCounter::count() const {
    return tAllocations - mStart;
}

AllocationFailure::AllocationFailure(std::size_t nth) {
    tFailIn = nth;
    tFailed = false;
}

AllocationFailure::~AllocationFailure() {
    tFailIn = 0;
}

bool AllocationFailure::struck() const {
    return tFailed;
}

GlobalAllocationCounter::GlobalAllocationCounter() : mStart(gAllocations.load()) {
    gCounting.store(true);
}

GlobalAllocationCounter::~GlobalAllocationCounter() {
    gCounting.store(false);
}

std::uint64_t GlobalAllocationCounter::count() const {
    return gAllocations.load() - mStart;
}

}  // namespace ei::test
