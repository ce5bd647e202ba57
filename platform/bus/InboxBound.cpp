/*
 * Checks an inbox bound against the fixed limits and builds one from two environment variables.
 * Each setting is parsed into a local that starts at its default, and the caller's bound is
 * written only once both pass, so a failure leaves it untouched.
 */
#include "InboxBound.h"

#include <cstdlib>

namespace zin::detail {
namespace {

/** Reads @p name into @p value when it is set; false for anything but digits within the range. */
bool readSetting(const char* name, std::uint64_t least, std::uint64_t most, std::uint64_t& value,
                 std::string& error) {
    const char* const text = std::getenv(name);
    // An empty variable counts as unset, so the caller's default stays.
    if (text == nullptr || *text == '\0') {
        return true;
    }
    std::uint64_t read = 0;
    const char* digit = text;
    // Stopping once `read` exceeds `most` prevents overflow: with 2^40 as `most`, it ends below
    // 2^44. Any character left over, as the M in 64M, fails the check below.
    for (; *digit >= '0' && *digit <= '9' && read <= most; ++digit) {
        read = read * 10 + static_cast<std::uint64_t>(*digit - '0');
    }
    if (*digit != '\0' || read < least || read > most) {
        error = std::string(name) + ": a whole number from " + std::to_string(least) + " to " +
                std::to_string(most) + ", not '" + std::string(text).substr(0, 40) + "'";
        return false;
    }
    value = read;
    return true;
}

}  // namespace

bool validInboxBound(const InboxBound& bound) {
    return bound.messages >= LEAST_INBOX_BOUND.messages &&
           bound.messages <= MOST_INBOX_BOUND.messages && bound.bytes >= LEAST_INBOX_BOUND.bytes &&
           bound.bytes <= MOST_INBOX_BOUND.bytes;
}

bool readInboxBound(InboxBound& bound, std::string& error) {
    std::uint64_t messages = DEFAULT_INBOX_BOUND.messages;
    std::uint64_t bytes = DEFAULT_INBOX_BOUND.bytes;
    if (!readSetting("ZIN_BUS_INBOX_MESSAGES", LEAST_INBOX_BOUND.messages,
                     MOST_INBOX_BOUND.messages, messages, error) ||
        !readSetting("ZIN_BUS_INBOX_BYTES", LEAST_INBOX_BOUND.bytes, MOST_INBOX_BOUND.bytes, bytes,
                     error)) {
        return false;
    }
    // The cast loses nothing: `messages` is at most 2^24 here.
    bound = InboxBound{static_cast<std::uint32_t>(messages), bytes};
    return true;
}

}  // namespace zin::detail
