/**
 * @file
 * @brief Text helpers for the demo's messages: input words repeated safely, counts in words.
 */
#ifndef EI_DEMO_TEXT_H
#define EI_DEMO_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ei::demo {

/** The most bytes of an input word that a message repeats. */
constexpr std::size_t SHOWN_LENGTH_MAX = 64;
/** The most bytes of a longer text that a message repeats: an event, a trace message. */
constexpr std::size_t SHOWN_TEXT_LENGTH_MAX = 200;

/**
 * @brief @p word as a message repeats it: at most @p most bytes, then "...", with every byte that
 * is not printable ASCII (and the backslash) written as \xNN. Input is untrusted: a junk line
 * must neither flood the terminal nor steer it.
 */
std::string shown(std::string_view word, std::size_t most = SHOWN_LENGTH_MAX);

/** @brief "1 step", "2 steps": @p count and @p noun, with an "s" unless the count is 1. */
std::string counted(std::size_t count, const std::string& noun);

}  // namespace ei::demo

#endif
