/**
 * @file
 * @brief Rules for names in a resource model, shared by the model and the translator.
 */
#ifndef RESOURCE_MODEL_MODEL_NAMES_H
#define RESOURCE_MODEL_MODEL_NAMES_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace com_valk::si::modular_protocol::names {

/** Names of unknown ids start with this character, so no model name may. */
constexpr char UNKNOWN_MARK = '#';
/** The longest name that ofUnknown() writes for a segment id: the mark and five digits. */
constexpr std::size_t UNKNOWN_LENGTH_MAX = 6;

/** Why @p name cannot name an entry, or null when it can. */
inline const char* problemOf(std::string_view name) {
    if (name.empty()) {
        return "is empty";
    }
    if (name.front() == UNKNOWN_MARK) {
        return "is reserved for unknown ids (it starts with '#')";
    }
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code <= ' ' || code == 0x7F) {
            return "contains a blank or a control character";
        }
        if (c == '/') {
            return "contains '/'";
        }
    }
    return nullptr;
}

/** A decimal number in 0..@p max filling all of @p text; false for anything else. */
inline bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    std::uint64_t parsed = 0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, parsed);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

/** The most bytes of an input word that a message repeats. */
constexpr std::size_t SHOWN_LENGTH_MAX = 48;

/**
 * @p word as a message repeats it: at most SHOWN_LENGTH_MAX bytes of it, then "...", and every byte
 * that is not printable ASCII (or is a backslash) written as \xNN, so that junk input cannot flood
 * or steer a terminal.
 */
inline std::string shown(std::string_view word) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < word.size() && i < SHOWN_LENGTH_MAX; ++i) {
        const auto code = static_cast<unsigned char>(word[i]);
        if (code < 0x20 || code >= 0x7F || code == '\\') {
            text += "\\x";
            text += digits[code >> 4];
            text += digits[code & 0xF];
        } else {
            text += static_cast<char>(code);
        }
    }
    if (word.size() > SHOWN_LENGTH_MAX) {
        text += "...";
    }
    return text;
}

/** The name of an unknown id: "#<id>". */
inline std::string ofUnknown(std::uint64_t id) {
    return UNKNOWN_MARK + std::to_string(id);
}

/** The id in a name written by ofUnknown() and at most @p max; false for any other text. */
inline bool parseUnknown(std::string_view name, std::uint64_t max, std::uint64_t& id) {
    return !name.empty() && name.front() == UNKNOWN_MARK && parseDecimal(name.substr(1), max, id);
}

}  // namespace com_valk::si::modular_protocol::names

#endif
