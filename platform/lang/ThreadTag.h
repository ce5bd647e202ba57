// A cheap identity of the calling thread, for the monitor's holder check.
#ifndef VALK_LANG_THREAD_TAG_H
#define VALK_LANG_THREAD_TAG_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace valk::lang::detail {

/** Names no thread. */
constexpr std::uintptr_t NO_THREAD = 0;

/**
 * A value that no other live thread shares and that is never NO_THREAD. The monitor asks for it
 * twice per hold; std::this_thread::get_id() is a call into the C library each time (measured:
 * the two calls cost more than the lock itself), where these are one or two instructions.
 */
inline std::uintptr_t currentThreadTag() {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    // The thread pointer: each live thread's own control block.
    return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#elif defined(_WIN32)
    return static_cast<std::uintptr_t>(GetCurrentThreadId());  // never 0 for a running thread
#else
    static thread_local const char tag = 0;
    return reinterpret_cast<std::uintptr_t>(&tag);
#endif
}

}  // namespace valk::lang::detail

#endif
