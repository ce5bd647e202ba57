/**
 * @file
 * @brief Turns Assertion::fatal() into an exception that a test can catch and read.
 */
#ifndef EI_TEST_FATAL_CAPTURE_H
#define EI_TEST_FATAL_CAPTURE_H

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "valk/lang/Assertion.h"

namespace ei::test {

/** The five items of one fatal report. */
struct FatalReport {
    std::string component;
    std::string file;
    std::string function;
    int line = 0;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const FatalReport& report);

/** Thrown by the capturing handler; carries the report. */
struct FatalError {
    FatalReport report;
};

/** Installs a throwing fatal handler for its scope and restores the previous one. */
class FatalCapture {
public:
    FatalCapture();
    ~FatalCapture();
    FatalCapture(const FatalCapture&) = delete;
    FatalCapture& operator=(const FatalCapture&) = delete;

    /** @brief Runs @p action; the report of the fatal assertion it raised, or none. */
    static std::optional<FatalReport> run(const std::function<void()>& action);

private:
    valk::lang::Assertion::Handler mPrevious;
};

}  // namespace ei::test

#endif
