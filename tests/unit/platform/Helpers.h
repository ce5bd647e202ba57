/**
 * @file
 * @brief Small helpers of the platform tests: a fatal-report trap and a scoped variable of the
 * environment.
 */
#ifndef PLATFORM_TESTS_HELPERS_H
#define PLATFORM_TESTS_HELPERS_H

#include <cstdlib>
#include <optional>
#include <string>

#include "valk/lang/Assertion.h"

namespace platform_tests {

/** The five items of a fatal report, thrown by the trap's handler. */
struct Fatal {
    std::string component;
    std::string file;
    std::string function;
    int line;
    std::string message;
};

/** Installs a throwing fatal handler for its scope and puts the previous one back. */
class FatalTrap {
public:
    FatalTrap() : mPrevious(valk::lang::Assertion::setHandler(&raise)) {}
    ~FatalTrap() { valk::lang::Assertion::setHandler(mPrevious); }
    FatalTrap(const FatalTrap&) = delete;
    FatalTrap& operator=(const FatalTrap&) = delete;

private:
    static void raise(const char* component, const char* file, const char* function, int line,
                      const char* message) {
        throw Fatal{component, file, function, line, message};
    }

    const valk::lang::Assertion::Handler mPrevious;
};

/** Sets (or, for null, removes) a variable of the environment for its scope. */
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : mName(name) {
        if (const char* previous = std::getenv(name)) {
            mPrevious = previous;
        }
        apply(value);
    }
    ~ScopedEnvironment() { apply(mPrevious ? mPrevious->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const char* value) const {
#if defined(_WIN32)
        // The Windows C runtime has no setenv(); an empty value removes the variable there.
        _putenv_s(mName.c_str(), value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(mName.c_str(), value, 1);
        } else {
            unsetenv(mName.c_str());
        }
#endif
    }

    const std::string mName;
    std::optional<std::string> mPrevious;
};

}  // namespace platform_tests

#endif
