/**
 * @file
 * @brief ScopedEnvironment: a variable of the environment set for a scope.
 */
#ifndef EI_TEST_SCOPED_ENVIRONMENT_H
#define EI_TEST_SCOPED_ENVIRONMENT_H

#include <cstdlib>
#include <optional>
#include <string>

namespace ei::test {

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

}  // namespace ei::test

#endif
