/*
 * Turns a failed assertion into a value a test can inspect. While a FatalCapture lives, the
 * installed handler throws a FatalError, which run() catches and returns as a report. The
 * destructor puts back the displaced handler, so nested captures must end in reverse order.
 */
#include "ei_test/FatalCapture.h"

namespace ei::test {
namespace {

[[noreturn]] void throwReport(const char* component, const char* file, const char* function,
                              int line, const char* message) {
    throw FatalError{FatalReport{component ? component : "", file ? file : "",
                                 function ? function : "", line, message ? message : ""}};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const FatalReport& report) {
    return out << "[" << report.component << "] " << report.file << ":" << report.line << " "
               << report.function << ": " << report.message;
}

FatalCapture::FatalCapture() : mPrevious(valk::lang::Assertion::setHandler(&throwReport)) {}

FatalCapture::~FatalCapture() {
    valk::lang::Assertion::setHandler(mPrevious);
}

std::optional<FatalReport> FatalCapture::run(const std::function<void()>& action) {
    try {
        // Other exception types pass through to the caller.
        action();
    } catch (const FatalError& error) {
        return error.report;
    }
    return std::nullopt;
}

}  // namespace ei::test
