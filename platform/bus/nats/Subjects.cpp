/*
 * Builds the bus's subjects and reads them back: five dot-separated tokens, namely the root, one
 * letter for the kind (n, r or c) and three ids. The builders append ids to mRoot, and parse()
 * splits a received subject and accepts only the spelling they produce, so the number formats on
 * both sides must change together. The wildcard forms put `*` in place of trailing ids and are for
 * subscribing; parse() refuses them, as `*` is no number.
 */
#include "Subjects.h"

#include <cstring>

namespace zin::nats {
namespace {

constexpr std::size_t MAX_TOKENS = 5;

/** Splits @p text at dots into at most MAX_TOKENS tokens; false for more or for an empty one. */
bool split(const char* text, const char* (&starts)[MAX_TOKENS], std::size_t (&lengths)[MAX_TOKENS],
           std::size_t& count) {
    // The tokens are pointers into the text with no terminator of their own, so they are read by
    // length and last only as long as the text.
    count = 0;
    const char* start = text;
    for (const char* at = text;; ++at) {
        if (*at == '.' || *at == '\0') {
            // Tested before the store, so a sixth token cannot write past the arrays. An empty
            // text, a doubled dot and a trailing dot all end here with a token of no length.
            if (at == start || count == MAX_TOKENS) {
                return false;
            }
            starts[count] = start;
            lengths[count] = static_cast<std::size_t>(at - start);
            ++count;
            if (*at == '\0') {
                return true;
            }
            start = at + 1;
        }
    }
}

/** A decimal 0 to 65535 as this bus writes it: digits only, no leading zero. */
bool parseNumber(const char* text, std::size_t length, std::uint16_t& value) {
    // Five digits at most keep the sum below within 32 bits. "0" passes but "07" does not, so each
    // id has a single spelling.
    if (length == 0 || length > 5 || (length > 1 && text[0] == '0')) {
        return false;
    }
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    // Five digits can still exceed 16 bits: 65536 is refused here, not wrapped to 0.
    if (number > 0xFFFFu) {
        return false;
    }
    value = static_cast<std::uint16_t>(number);
    return true;
}

// Takes exactly eight lowercase hex digits, the form notification() writes: "0000001f" gives 31,
// while "1f" and "0000001F" are refused.
bool parseCommand(const char* text, std::size_t length, std::uint32_t& value) {
    if (length != 8) {
        return false;
    }
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return false;
        }
        number = (number << 4) | digit;
    }
    value = number;
    return true;
}

std::string decimal(unsigned value) {
    return std::to_string(value);
}

/** Writes @p value in decimal without leading zeros, as decimal() does; returns the end. */
char* writeDecimal(char* out, std::uint16_t value) {
    // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards. The loop
    // runs once even for 0, which must still give a digit.
    char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

}  // namespace

// Without dots, `*` or `>`, which NATS gives a meaning, a root stays one literal token, as parse()
// needs.
bool Subjects::validRoot(const std::string& root) {
    if (root.empty() || root.size() > 32) {
        return false;
    }
    for (const char c : root) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string Subjects::notification(std::uint16_t serverId, std::uint16_t serverInstance,
                                   std::uint32_t command) const {
    std::string subject;
    notification(subject, serverId, serverInstance, command);
    return subject;
}

void Subjects::notification(std::string& out, std::uint16_t serverId, std::uint16_t serverInstance,
                            std::uint32_t command) const {
    // Written by hand into one buffer and copied once: this runs once per publication, where
    // snprintf and a string made afresh were a quarter of the instructions of publishing a small
    // item.
    char tail[3 + 5 + 1 + 5 + 1 + 8];  // ".n." id "." instance "." command
    char* at = tail;
    *at++ = '.';
    *at++ = 'n';
    *at++ = '.';
    at = writeDecimal(at, serverId);
    *at++ = '.';
    at = writeDecimal(at, serverInstance);
    *at++ = '.';
    // Eight hex digits from the top down, zeros included: 31 becomes "0000001f".
    for (int shift = 28; shift >= 0; shift -= 4) {
        *at++ = "0123456789abcdef"[(command >> shift) & 0xFu];
    }
    // Assigning replaces what the string held and can reuse its capacity, so a caller may pass the
    // same one for each publication.
    out.assign(mRoot);
    out.append(tail, static_cast<std::size_t>(at - tail));
}

std::string Subjects::notificationWildcard(std::uint16_t serverId,
                                           std::uint16_t serverInstance) const {
    return mRoot + ".n." + decimal(serverId) + "." + decimal(serverInstance) + ".*";
}

std::string Subjects::request(std::uint16_t serverId, std::uint16_t serverInstance,
                              std::uint16_t clientId) const {
    return mRoot + ".r." + decimal(serverId) + "." + decimal(serverInstance) + "." +
           decimal(clientId);
}

std::string Subjects::requestWildcard(std::uint16_t serverId, std::uint16_t serverInstance) const {
    return mRoot + ".r." + decimal(serverId) + "." + decimal(serverInstance) + ".*";
}

// The client id comes before the server's, unlike in the other kinds, so that
// clientReplyWildcard() covers one client's replies from every server.
std::string Subjects::clientReply(std::uint16_t clientId, std::uint16_t serverId,
                                  std::uint16_t serverInstance) const {
    return mRoot + ".c." + decimal(clientId) + "." + decimal(serverId) + "." +
           decimal(serverInstance);
}

std::string Subjects::clientReplyWildcard(std::uint16_t clientId) const {
    return mRoot + ".c." + decimal(clientId) + ".*.*";
}

bool Subjects::parse(const char* text, Subject& subject) const {
    const char* starts[MAX_TOKENS];
    std::size_t lengths[MAX_TOKENS];
    std::size_t count = 0;
    // split() must succeed first, since it sets the lengths read here. Comparing the root's length
    // as well as its characters refuses a longer token that merely begins with the root.
    if (text == nullptr || !split(text, starts, lengths, count) || count != 5 ||
        lengths[0] != mRoot.size() || std::strncmp(starts[0], mRoot.data(), mRoot.size()) != 0 ||
        lengths[1] != 1) {
        return false;
    }
    // Filled apart and copied at the end, so a refused text leaves the caller's subject unchanged.
    Subject parsed{};
    std::uint16_t numbers[2] = {};
    if (!parseNumber(starts[2], lengths[2], numbers[0]) ||
        !parseNumber(starts[3], lengths[3], numbers[1])) {
        return false;
    }
    switch (starts[1][0]) {
        case 'n':
            parsed.kind = Subject::Kind::NOTIFICATION;
            parsed.serverId = numbers[0];
            parsed.serverInstance = numbers[1];
            if (!parseCommand(starts[4], lengths[4], parsed.command)) {
                return false;
            }
            break;
        case 'r':
            parsed.kind = Subject::Kind::REQUEST;
            parsed.serverId = numbers[0];
            parsed.serverInstance = numbers[1];
            if (!parseNumber(starts[4], lengths[4], parsed.clientId)) {
                return false;
            }
            break;
        // The middle numbers change meaning here: after the root, "c.7.100.2" is client 7, server
        // 100, instance 2.
        case 'c':
            parsed.kind = Subject::Kind::CLIENT_REPLY;
            parsed.clientId = numbers[0];
            parsed.serverId = numbers[1];
            if (!parseNumber(starts[4], lengths[4], parsed.serverInstance)) {
                return false;
            }
            break;
        default:
            return false;
    }
    subject = parsed;
    return true;
}

}  // namespace zin::nats
