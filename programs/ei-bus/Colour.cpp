/*
 * Decides whether output gets colour and wraps a word in the terminal's escape sequences. The
 * decision is passed to painted() as a flag, so it can be made once for many words.
 */
#include "Colour.h"

#include <unistd.h>

#include <cstdlib>

namespace ei::bustool {

bool colourOnStandardOutput(bool json) {
    const char* const noColour = std::getenv("NO_COLOR");
    return !json && (noColour == nullptr || *noColour == '\0') && ::isatty(STDOUT_FILENO) == 1;
}

std::string painted(const std::string& word, Hue hue, bool on) {
    if (!on || hue == Hue::NONE) {
        return word;
    }
    const char* code = "";
    switch (hue) {
        case Hue::GREEN:
            code = "32";
            break;
        case Hue::YELLOW:
            code = "33";
            break;
        case Hue::CYAN:
            code = "36";
            break;
        case Hue::MAGENTA:
            code = "35";
            break;
        case Hue::RED:
            code = "31";
            break;
        case Hue::NONE:
            break;
    }
    // GREEN around "request" gives ESC[32m, the word, then ESC[0m, which resets the colour for
    // what follows.
    return std::string("\033[") + code + 'm' + word + "\033[0m";
}

}  // namespace ei::bustool
