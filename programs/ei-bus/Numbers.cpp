/*
 * Parses a signed decimal or hexadecimal number digit by digit, refusing partial, overlong or
 * out-of-range text and leaving value untouched when it does; "-0x1F" gives -31.
 */
#include "Numbers.h"

namespace ei::bustool {

bool readNumber(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    at += negative ? 1 : 0;
    const bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    at += hex ? 2 : 0;
    const unsigned base = hex ? 16 : 10;
    if (at == text.size() || text.size() - at > 16) {
        return false;  // no digits, or more than any range here needs (no overflow below)
    }
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // Stays equal to base for a character that is no digit in this base, which the check below
        // refuses.
        unsigned digit = base;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        }
        // Sixteen hexadecimal digits can exceed 63 bits, so the limit is tested before
        // multiplying: 0x8000000000000000 is refused at its last digit.
        if (digit >= base || magnitude > (INT64_MAX - digit) / base) {
            return false;
        }
        magnitude = magnitude * base + digit;
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    if (number < low || number > high) {
        return false;
    }
    value = number;
    return true;
}

}  // namespace ei::bustool
