// The main of every test program: GoogleTest's own, and on Windows one more step before the tests.
//
// On Windows GoogleTest keeps its per-thread state (the SCOPED_TRACE stack, the result reporter)
// in a map of its own, and the first use of it on a thread starts a watcher thread that waits for
// that thread's end. On the main thread that first use is a test's SCOPED_TRACE or GTEST_SKIP,
// often a few lines before the process ends. Under wine a thread that is still being set up
// when the process ends can take the whole process down with SIGSEGV (wine faults in its own
// handling of the termination signal before the thread has its thread block), after every
// test has passed. So the main thread's watcher is started here, and the tests begin only once
// it runs: the loader has called this program's thread-attach callback for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

/** Threads that have got as far as the loader's thread attach: set up and about to run. */
std::atomic<LONG> gAttachedThreads{0};

void NTAPI countAttachedThread(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
    if (reason == DLL_THREAD_ATTACH) {
        gAttachedThreads.fetch_add(1);
        WakeByAddressAll(&gAttachedThreads);
    }
}

/** Waits until a thread has attached since @p seen was read; false when @p bound passed. */
bool waitForAttachAfter(LONG seen, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (LONG now = gAttachedThreads.load(); now == seen; now = gAttachedThreads.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        WaitOnAddress(&gAttachedThreads, &now, sizeof now, static_cast<DWORD>(left.count()));
    }
    return true;
}

void startGoogleTestThreadWatcher() {
    const LONG before = gAttachedThreads.load();
    {
        // Its first use on this thread: GoogleTest starts the watcher of the main thread.
        const testing::ScopedTrace first(__FILE__, __LINE__, "starting the thread watcher");
    }
    if (!waitForAttachAfter(before, std::chrono::seconds(10))) {
        std::fprintf(stderr, "test main: GoogleTest's thread watcher did not start within 10 s\n");
    }
}

}  // namespace

// A TLS callback of the program: the loader calls it in each new thread before the thread's
// start routine, after the thread is fully set up.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK eiTestCountAttachedThread = countAttachedThread;
#endif

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
#if defined(_WIN32)
    startGoogleTestThreadWatcher();
#endif
    return RUN_ALL_TESTS();
}
