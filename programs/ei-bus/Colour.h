/**
 * @file
 * @brief Colour in ei-bus's lines: the word that says what a line is (a message's kind, an
 * event), in a colour of its own, on a terminal only, never in JSON and never when NO_COLOR is
 * set (https://no-color.org: to anything but the empty text).
 */
#ifndef EI_BUS_TOOL_COLOUR_H
#define EI_BUS_TOOL_COLOUR_H

#include <string>

namespace ei::bustool {

enum class Hue { NONE, GREEN, YELLOW, CYAN, MAGENTA, RED };

/** @brief Whether the lines on standard output are coloured, for lines in JSON when @p json. */
bool colourOnStandardOutput(bool json);

/** @brief @p word in @p hue when @p on, else as it is. */
std::string painted(const std::string& word, Hue hue, bool on);

}  // namespace ei::bustool

#endif
