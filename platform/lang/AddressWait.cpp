#include "AddressWait.h"

#include <cerrno>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#error "no way to sleep on an address on this platform"
#endif

namespace valk::lang::detail {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the kernel waits on the word itself");

namespace {

/**
 * Keeps the caller's error code: a contended monitor must not change errno (or the thread's last
 * error on Windows) under a caller that holds one to report, as a mutex does not.
 */
class KeepErrorCode {
public:
#if defined(__linux__)
    KeepErrorCode() : mSaved(errno) {}
    ~KeepErrorCode() {
        errno = mSaved;
    }
#else
    KeepErrorCode() : mSaved(GetLastError()) {}
    ~KeepErrorCode() {
        SetLastError(mSaved);
    }
#endif
    KeepErrorCode(const KeepErrorCode&) = delete;
    KeepErrorCode& operator=(const KeepErrorCode&) = delete;

private:
#if defined(__linux__)
    const int mSaved;
#else
    const DWORD mSaved;
#endif
};

// The system calls take the word's address, not an atomic object.
int* addressOf(const std::atomic<int>& word) {
    return const_cast<int*>(reinterpret_cast<const int*>(&word));
}

}  // namespace

void waitWhileEquals(const std::atomic<int>& word, int expected) {
    const KeepErrorCode keep;
#if defined(__linux__)
    // No time-out: the waiter is woken by the release that follows every sleep (see Object.cpp).
    syscall(SYS_futex, addressOf(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    WaitOnAddress(addressOf(word), &expected, sizeof(int), INFINITE);
#endif
}

void wakeOne(const std::atomic<int>& word) {
    const KeepErrorCode keep;
#if defined(__linux__)
    syscall(SYS_futex, addressOf(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    WakeByAddressSingle(addressOf(word));
#endif
}

}  // namespace valk::lang::detail
