#include "valk/lang/Assertion.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace valk::lang {

namespace {

// Constant-initialised, so fatal() works even from another library's static initialisers.
std::atomic<Assertion::Handler> gHandler{&Assertion::reportAndAbort};

const char* orPlaceholder(const char* text) {
    return text != nullptr ? text : "?";
}

}  // namespace

void Assertion::fatal(const char* component, const char* file, const char* function, int line,
                      const char* message) {
    gHandler.load(std::memory_order_acquire)(component, file, function, line, message);
    std::abort();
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
    std::abort();
}

}  // namespace valk::lang
