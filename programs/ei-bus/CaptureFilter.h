/**
 * @file
 * @brief CaptureFilter: which messages of a capture `cut` and `replay` take: a time range (times
 * relative to the start of recording, or absolute in UTC), a module, a kind, and an item (its id,
 * or a glob on the model's item names when a model is given).
 */
#ifndef EI_BUS_TOOL_CAPTURE_FILTER_H
#define EI_BUS_TOOL_CAPTURE_FILTER_H

#include <cstdint>
#include <optional>
#include <string>

#include "BusMessage.h"
#include "BusOptions.h"
#include "CaptureFormat.h"

namespace ei::bustool {

/**
 * @brief Reads a time of the command line into @p relativeNs (since recording began at
 * @p startedNs): "90", "+1.5" (seconds since the start, to the nanosecond) or
 * "2026-12-30T20:10:58.25Z" (UTC); a time before the start is the start. False with @p error.
 */
bool readCaptureTime(const std::string& text, std::int64_t startedNs, std::uint64_t& relativeNs,
                     std::string& error);

/** @brief Whether @p text is a time that readCaptureTime() reads (for the option's check). */
std::string captureTimeProblem(const std::string& text);

struct CaptureFilter {
    std::optional<std::uint64_t> fromNs;  ///< since recording began
    std::optional<std::uint64_t> toNs;    ///< the last time taken, inclusive
    std::optional<std::uint16_t> server;
    /** "notification", "request" or "reply" (a reply to a request is a reply). */
    std::optional<std::string> kind;
    /** An item id ("8", "0x8"), or with names a glob on their item names ("set*"). */
    std::optional<std::string> item;

    /** @brief Whether @p message is taken; @p names name the items when a model was given. */
    bool passes(const ei::capture::CapturedMessage& message, const MessageNames& names,
                bool withModel) const;
    /** @brief Whether every message from @p message on is past the range. */
    bool pastTheEnd(const ei::capture::CapturedMessage& message) const {
        return toNs && message.timeNs > *toNs;
    }
};

/**
 * @brief The filter that @p options give for a capture that began at @p startedNs; false with
 * @p error when a time cannot be read.
 */
bool filterOf(const BusOptions& options, std::int64_t startedNs, CaptureFilter& filter,
              std::string& error);

/**
 * @brief Whether @p message is a notification of the system server (50, instance 0): each
 * process's bus makes those from the state of its own connection, so one in a capture is never
 * played, listed or copied as a module's.
 */
bool fromTheSystemServer(const ei::capture::CapturedMessage& message);

/** @brief Says on standard error that message @p number of @p file is such a one, skipped. */
void saySystemServerSkipped(const char* command, const std::string& file, std::uint64_t number);

}  // namespace ei::bustool

#endif
