// The child process in a GoogleTest program: a program that cannot be started fails the test.
#include <gtest/gtest.h>

#include <utility>

#include "ei_test/ChildProcess.h"

namespace ei::test {

std::unique_ptr<ChildProcess> startProgram(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           ChildOptions options) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = std::make_unique<ChildProcess>(argv, std::move(options));
    EXPECT_TRUE(child->started()) << child->error();
    return child;
}

}  // namespace ei::test
