/**
 * @file
 * @brief Asking the core for memory ahead of its use: a message that another core used last.
 *
 * Private to the bus and message libraries.
 */
#ifndef ZIN_PREFETCH_H
#define ZIN_PREFETCH_H

#include <cstddef>

namespace zin::detail {

/** The span of one cache line, as prefetched. */
constexpr std::size_t PREFETCH_LINE = 64;

/**
 * Starts moving the lines of @p bytes at @p object into this core's cache, owned for writing:
 * a write then finds its line here instead of waiting for another core to give it up.
 */
inline void prefetchForWriting(const void* object, std::size_t bytes) noexcept {
    const char* const first = static_cast<const char*>(object);
    for (std::size_t offset = 0; offset < bytes; offset += PREFETCH_LINE) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        // prefetchw itself: the builtin emits a prefetch for reading unless the whole build
        // targets it, and a line read in shared must still be taken from its other holder.
        asm volatile("prefetchw %0" : : "m"(first[offset]));
#elif defined(__GNUC__)
        __builtin_prefetch(first + offset, 1, 3);
#else
        (void)first;
#endif
    }
}

/** Starts moving the lines of @p bytes at @p object into this core's cache for reading. */
inline void prefetchForReading(const void* object, std::size_t bytes) noexcept {
    const char* const first = static_cast<const char*>(object);
    for (std::size_t offset = 0; offset < bytes; offset += PREFETCH_LINE) {
#if defined(__GNUC__)
        __builtin_prefetch(first + offset, 0, 3);
#else
        (void)first;
#endif
    }
}

}  // namespace zin::detail

#endif
