/**
 * @file
 * @brief `ei-bus replay FILE`: a capture played back onto a bus as the modules that sent it,
 * at the recorded pace, --speed X of it or --fast; `replay --list FILE` prints it as a monitor
 * would, and needs no bus.
 *
 * Only what modules sent is played: their notifications and their replies to clients outside a
 * request. The hosts' requests are left out (and counted): played, they would steer the modules
 * that answer them, which a host at a desk does itself. A capture has nothing of what a process
 * says only to itself, such as the disconnect event of a process whose connection was lost.
 */
#ifndef EI_BUS_TOOL_REPLAY_H
#define EI_BUS_TOOL_REPLAY_H

#include <cstdint>

#include "BusMessage.h"
#include "BusOptions.h"
#include "CaptureFilter.h"
#include "CaptureFormat.h"
#include "CaptureReader.h"
#include "StopSignals.h"
#include "Subjects.h"

namespace ei::bustool {

/**
 * @brief @p message as a tap would have heard it, its subject @p subject (which outlives the
 * result, as does the message's frame).
 */
TappedMessage tappedOf(const ei::capture::CapturedMessage& message, const std::string& subject);

/**
 * @brief Prints the messages of @p reader (its header read) as a monitor prints them, or as JSON
 * with options.json; a notification of the system server is said to be skipped. The exit status.
 */
int listCapture(const BusOptions& options, ei::capture::CaptureReader& reader,
                const MessageNames& names);

/**
 * @brief The subject that @p message crossed the bus on, under the root of @p subjects; empty for
 * the reply to a request, whose subject was the requester's own and is not kept.
 */
std::string subjectOf(const zin::nats::Subjects& subjects,
                      const ei::capture::CapturedMessage& message);

/** @brief The subjects of this process's bus (ZIN_BUS_ROOT or "zin"), without a connection. */
zin::nats::Subjects listingSubjects();

/**
 * @brief The filter of @p options for @p reader's capture (its header read), and a seek through
 * its index to the filter's start when it has one; false, said on standard error, when a time
 * cannot be read.
 */
bool startFiltered(const BusOptions& options, ei::capture::CaptureReader& reader,
                   CaptureFilter& filter);

class BusLink;

/** What a play did. */
struct PlayCounts {
    std::uint64_t played = 0;
    std::uint64_t requests = 0;  ///< the hosts' requests and their replies, left out
    std::uint64_t filtered = 0;  ///< left out by the filters
    bool stopped = false;        ///< by a stop signal, said on standard error
};

/**
 * @brief Plays the modules' side of @p reader's capture (its header read) onto @p link, at the
 * pace and through the filters of @p options, counting into @p counts; EXIT_OK when it was
 * played or a stop signal ended it, else the exit status, said on standard error.
 */
int playOnto(BusLink& link, const BusOptions& options, const ei::tools::StopSignals& signals,
             ei::capture::CaptureReader& reader, const MessageNames& names, PlayCounts& counts);

/** @brief Plays or lists options.captureFile; the exit status. */
int runReplay(const BusOptions& options, const ei::tools::StopSignals& signals,
              const MessageNames& names);

}  // namespace ei::bustool

#endif
