#include "valk/lang/Assertion.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace valk::lang {

namespace {

// Constant-initialised, so fatal() works even from another library's static initialisers.
std::atomic<Assertion::Handler> gHandler{&Assertion::reportAndAbort};

const char* orPlaceholder(const char* text) {
    return text != nullptr ? text : "?";
}

/**
 * Ends the process now, running nothing of it. On Windows, abort() leaves through ExitProcess,
 * which first ends every other thread wherever it is, then runs the DLLs' detach code and this
 * thread's thread-local destructors: one that waits for a lock that an ended thread held (a bus
 * thread's state, a runtime's lock) waits for ever, and the broken process hangs instead.
 */
[[noreturn]] void endProcess() {
#ifdef _WIN32
    // abort()'s exit code, so that a host's supervisor sees what it saw before.
    constexpr UINT ABORT_EXIT_CODE = 3;
    TerminateProcess(GetCurrentProcess(), ABORT_EXIT_CODE);
#endif
    std::abort();
}

}  // namespace

void Assertion::fatal(const char* component, const char* file, const char* function, int line,
                      const char* message) {
    gHandler.load(std::memory_order_acquire)(component, file, function, line, message);
    endProcess();
}

Assertion::Handler Assertion::setHandler(Handler handler) {
    return gHandler.exchange(handler != nullptr ? handler : &reportAndAbort,
                             std::memory_order_acq_rel);
}

void Assertion::reportAndAbort(const char* component, const char* file, const char* function,
                               int line, const char* message) {
    // One fprintf() call: stdio locks the stream for it, so the line reaches stderr whole.
    std::fprintf(stderr, "FATAL [%s] %s:%d %s: %s\n", orPlaceholder(component), orPlaceholder(file),
                 line, orPlaceholder(function), orPlaceholder(message));
    std::fflush(stderr);
    endProcess();
}

}  // namespace valk::lang
