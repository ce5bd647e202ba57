/**
 * @file
 * @brief Numbers of the command line: decimal, or hexadecimal after 0x, with an optional '-',
 * read whole and checked against their range; nothing is truncated or guessed.
 */
#ifndef EI_BUS_TOOL_NUMBERS_H
#define EI_BUS_TOOL_NUMBERS_H

#include <cstdint>
#include <string>

namespace ei::bustool {

/** @brief Reads all of @p text as a number from @p low to @p high; false when it is not one. */
bool readNumber(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value);

}  // namespace ei::bustool

#endif
