// The test programs' main, as a test sees it.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstddef>
#include <memory>

namespace {

struct CloseHandleOf {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

/** The threads of this process, main thread included; 0 when they cannot be listed. */
std::size_t threadsOfThisProcess() {
    const std::unique_ptr<void, CloseHandleOf> snapshot(
        CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return 0;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more != FALSE;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    return count;
}

// Run alone, as CTest runs each test, and before anything of its own: the one thread beside the
// main thread is GoogleTest's watcher of the main thread, which the test main started. Started
// by a test's last lines instead, it was still being set up when the process ended, and wine
// ended the process with SIGSEGV.
TEST(TheTestMain, StartsGoogleTestsThreadWatcherBeforeTheFirstTest) {
    EXPECT_GE(threadsOfThisProcess(), 2u);
}

}  // namespace
#endif
