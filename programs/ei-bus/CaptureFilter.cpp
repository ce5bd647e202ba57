/*
 * Decides which messages of a capture a command takes. filterOf() turns the option texts into a
 * CaptureFilter, which needs the capture's start because readCaptureTime() gives every time as
 * nanoseconds since then, whether written as plain seconds or as UTC. passes() then holds a
 * message against the conditions that are set; one left unset excludes nothing. It does not look
 * for the system server's messages: fromTheSystemServer() is a separate test for the caller to
 * make.
 */
#include "CaptureFilter.h"

#include <fnmatch.h>

#include <cctype>
#include <ctime>
#include <iostream>

#include "CaptureSummary.h"
#include "Numbers.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;

constexpr std::uint64_t NS = 1000000000ull;
/** A century of seconds: no capture's time is further. */
constexpr std::uint64_t MOST_SECONDS = 100ull * 366 * 24 * 3600;

/** Reads "S" or "S.F" (at most 9 digits of F) into nanoseconds; false when it is not that. */
bool readSeconds(const std::string& text, std::uint64_t& ns) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // An empty text counts as digits here, so the condition below tests for missing parts
    // separately.
    const auto digits = [](const std::string& s) {
        for (const char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return true;
    };
    // At most ten digits keep std::stoull from overflowing and throwing. ".5" is refused for its
    // missing whole part, "1." for the dot with nothing after it.
    if (whole.empty() || whole.size() > 10 || !digits(whole) || part.size() > 9 || !digits(part) ||
        (dot != std::string::npos && part.empty())) {
        return false;
    }
    const std::uint64_t seconds = std::stoull(whole);
    // The bound, 3162240000 s, keeps the product with NS near 3.2e18, which fits a signed 64-bit
    // count as well as this unsigned one.
    if (seconds > MOST_SECONDS) {
        return false;
    }
    // The digits are scaled up to nanoseconds: "1.5" reads 5 and multiplies it by ten eight times,
    // giving 500000000; "1.05" also reads 5 but multiplies seven times, giving 50000000.
    std::uint64_t fraction = part.empty() ? 0 : std::stoull(part);
    for (std::size_t i = part.size(); i < 9; ++i) {
        fraction *= 10;
    }
    ns = seconds * NS + fraction;
    return true;
}

/** Reads "YYYY-MM-DDTHH:MM:SS[.F]Z" into nanoseconds since 1970 (UTC). */
bool readUtc(const std::string& text, std::int64_t& ns) {
    // The length is tested first, so the fixed positions below exist; 20 characters is the form
    // without a fraction.
    if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::uint64_t second = 0;
    // The seconds are what lies between position 17 and the final Z. Anything below 61 is taken,
    // so a leap second such as 60.5 is valid and runs into the next minute.
    if (!readNumber(text.substr(0, 4), 1970, 2200, year) ||
        !readNumber(text.substr(5, 2), 1, 12, month) ||
        !readNumber(text.substr(8, 2), 1, 31, day) ||
        !readNumber(text.substr(11, 2), 0, 23, hour) ||
        !readNumber(text.substr(14, 2), 0, 59, minute) ||
        !readSeconds(text.substr(17, text.size() - 18), second) || second >= 61 * NS) {
        return false;
    }
    std::tm when{};
    when.tm_year = static_cast<int>(year - 1900);
    when.tm_mon = static_cast<int>(month - 1);
    when.tm_mday = static_cast<int>(day);
    when.tm_hour = static_cast<int>(hour);
    when.tm_min = static_cast<int>(minute);
    // tm_sec stays 0, since the seconds and their fraction are added in nanoseconds afterwards.
    // timegm reads the fields as UTC, whatever the local time zone. It normalises in place: 31
    // April becomes 1 May, so tm_mday turns from 31 into 1 and the date is refused.
    const std::time_t seconds = ::timegm(&when);
    if (when.tm_mday != day) {  // timegm moved a 31st of a shorter month on
        return false;
    }
    ns = static_cast<std::int64_t>(seconds) * static_cast<std::int64_t>(NS) +
         static_cast<std::int64_t>(second);
    return true;
}

}  // namespace

// Only the form of the text matters here, so a start of 0 stands in for a capture that is not open
// yet.
std::string captureTimeProblem(const std::string& text) {
    std::uint64_t relative = 0;
    std::string error;
    return readCaptureTime(text, 0, relative, error) ? std::string() : error;
}

bool readCaptureTime(const std::string& text, std::int64_t startedNs, std::uint64_t& relativeNs,
                     std::string& error) {
    std::uint64_t ns = 0;
    if (readSeconds(text[0] == '+' ? text.substr(1) : text, ns)) {
        relativeNs = ns;
        return true;
    }
    std::int64_t absolute = 0;
    if (text.find('T') != std::string::npos && readUtc(text, absolute)) {
        // Clamped before the subtraction is cast: a negative difference would become a huge
        // unsigned time.
        relativeNs = absolute <= startedNs ? 0 : static_cast<std::uint64_t>(absolute - startedNs);
        return true;
    }
    error = "'" + text +
            "' is not a time: seconds since the start (90, +1.5) or UTC "
            "(2026-12-30T20:10:58.25Z)";
    return false;
}

bool CaptureFilter::passes(const CapturedMessage& message, const MessageNames& names,
                           bool withModel) const {
    if ((fromNs && message.timeNs < *fromNs) || (toNs && message.timeNs > *toNs) ||
        (server && message.server != *server)) {
        return false;
    }
    if (kind) {
        const char* const its = message.kind == CapturedMessage::Kind::NOTIFICATION ? "notification"
                                : message.kind == CapturedMessage::Kind::REQUEST    ? "request"
                                                                                    : "reply";
        if (*kind != its) {
            return false;
        }
    }
    if (!item) {
        return true;
    }
    std::uint32_t command = 0;
    std::optional<std::uint32_t> id;
    ei::capture::commandAndItem(message.frame.data(), message.frame.size(), command, id);
    // A message that carries no item cannot match an item condition, so it is left out.
    if (!id) {
        return false;
    }
    if (withModel) {
        // With a model the text is only ever a glob on names, even if it looks like a number, and
        // an item without a name never matches, not even "*".
        const std::string name = names.item(*id);
        return !name.empty() && ::fnmatch(item->c_str(), name.c_str(), 0) == 0;
    }
    std::int64_t wanted = 0;
    return readNumber(*item, 0, 0xffffffffLL, wanted) && static_cast<std::uint32_t>(wanted) == *id;
}

bool filterOf(const BusOptions& options, std::int64_t startedNs, CaptureFilter& filter,
              std::string& error) {
    // Starts from an empty filter, so nothing of an earlier use stays. When a time cannot be read,
    // the filter is left partly filled and must not be used.
    filter = CaptureFilter();
    std::uint64_t ns = 0;
    if (!options.fromText.empty()) {
        if (!readCaptureTime(options.fromText, startedNs, ns, error)) {
            return false;
        }
        filter.fromNs = ns;
    }
    if (!options.toText.empty()) {
        if (!readCaptureTime(options.toText, startedNs, ns, error)) {
            return false;
        }
        filter.toNs = ns;
    }
    filter.server = options.onlyModule;
    filter.kind = options.onlyKind;
    filter.item = options.onlyItem;
    return true;
}

bool fromTheSystemServer(const CapturedMessage& message) {
    return message.kind == CapturedMessage::Kind::NOTIFICATION && message.server == 50 &&
           message.instance == 0;
}

void saySystemServerSkipped(const char* command, const std::string& file, std::uint64_t number) {
    std::cerr << "ei-bus: " << command << ": " << file << ": message " << number
              << ": a notification of the system server (50.0), which each process makes for "
                 "itself: skipped\n";
}

}  // namespace ei::bustool
