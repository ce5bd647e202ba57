/*
 * Turns input bytes and counts into the strings that messages are built from.
 */
#include "Text.h"

namespace ei::demo {

std::string shown(std::string_view word, std::size_t most) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const std::size_t kept = word.size() < most ? word.size() : most;
    for (const char c : word.substr(0, kept)) {
        // A plain char may be negative and would index outside digits; as unsigned, byte 0xE9
        // gives digits[14] and digits[9], so \xe9.
        const auto code = static_cast<unsigned char>(c);
        if (code >= 0x20 && code < 0x7F && code != '\\') {
            text += c;
        } else {
            text += {'\\', 'x', digits[code >> 4], digits[code & 0xF]};
        }
    }
    // The limit counts input bytes, not the longer escaped text.
    if (kept < word.size()) {
        text += "...";
    }
    return text;
}

std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace ei::demo
