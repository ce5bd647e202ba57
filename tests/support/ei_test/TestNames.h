/**
 * @file
 * @brief Names of parameterised tests: readable, and the same in every build.
 *
 * CTest registers each case under its GoogleTest name. Without a name generator a case is named
 * by its index, and a name taken from a parameter that prints as raw bytes or as an address
 * changes from build to build; these generators name a case after what it is.
 */
#ifndef EI_TEST_TEST_NAMES_H
#define EI_TEST_TEST_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace ei::test {

/**
 * @brief @p text as a test name: letters and digits stay, '+', '-' and '#' become "Plus", "Minus"
 * and "Hash", every other run of characters one '_'; nothing left makes "empty".
 */
inline std::string testName(const std::string& text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        const std::string word = c == '+'   ? "Plus"
                                 : c == '-' ? "Minus"
                                 : c == '#' ? "Hash"
                                 : std::isalnum(static_cast<unsigned char>(c)) != 0
                                     ? std::string(1, c)
                                     : std::string();
        if (word.empty()) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) {
            name += '_';
        }
        gap = false;
        name += word;
    }
    return name.empty() ? "empty" : name;
}

/** A name generator: the case's `name` member. */
struct NameMember {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return testName(info.param.name);
    }
};

/** A name generator: what the case prints as (its PrintTo), for cases without a name member. */
struct PrintedName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return testName(::testing::PrintToString(info.param));
    }
};

}  // namespace ei::test

#endif
