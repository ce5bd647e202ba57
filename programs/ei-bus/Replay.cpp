#include "Replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "BusLink.h"
#include "BusReport.h"
#include "CaptureFilter.h"
#include "CaptureReader.h"
#include "Colour.h"
#include "ErrorLine.h"
#include "OpenCapture.h"
#include "ReplayedModules.h"

namespace ei::bustool {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;

std::string subjectOf(const zin::nats::Subjects& subjects, const CapturedMessage& message) {
    switch (message.kind) {
        case CapturedMessage::Kind::NOTIFICATION:
            return subjects.notification(message.server, message.instance, message.command);
        case CapturedMessage::Kind::REQUEST:
            return subjects.request(message.server, message.instance, message.client);
        case CapturedMessage::Kind::REPLY:
            return subjects.clientReply(message.client, message.server, message.instance);
        case CapturedMessage::Kind::REQUEST_REPLY:
            break;
    }
    return std::string();
}

zin::nats::Subjects listingSubjects() {
    const char* const root = std::getenv("ZIN_BUS_ROOT");
    return zin::nats::Subjects(root != nullptr && zin::nats::Subjects::validRoot(root) ? root
                                                                                       : "zin");
}

TappedMessage tappedOf(const CapturedMessage& message, const std::string& subject) {
    TappedMessage tapped;
    tapped.subject = subject.c_str();
    tapped.addressed = true;
    tapped.toRequest = message.kind == CapturedMessage::Kind::REQUEST_REPLY;
    tapped.address.kind =
        message.kind == CapturedMessage::Kind::NOTIFICATION ? zin::nats::Subject::Kind::NOTIFICATION
        : message.kind == CapturedMessage::Kind::REQUEST    ? zin::nats::Subject::Kind::REQUEST
                                                         : zin::nats::Subject::Kind::CLIENT_REPLY;
    tapped.address.serverId = message.server;
    tapped.address.serverInstance = message.instance;
    tapped.address.clientId = message.client;
    tapped.address.command = message.command;
    tapped.frame = message.frame.data();
    tapped.length = message.frame.size();
    return tapped;
}

namespace {

/** How long a replay waits for the server to take what it sent before it says it is done. */
constexpr std::uint32_t FLUSH_BOUND_MS = 5000;

/**
 * When a message @p sinceFirstNs after the first is due, at @p speed, after the replay began:
 * at most a century, so that no capture's times can carry the clock past its range.
 */
std::chrono::nanoseconds sinceBegan(std::uint64_t sinceFirstNs, double speed) {
    constexpr double CENTURY_NS = 100.0 * 365.25 * 24 * 3600 * 1e9;
    const double due = static_cast<double>(sinceFirstNs) / speed;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(due < CENTURY_NS ? due : CENTURY_NS));
}

/**
 * Waits until @p due, taking the stop signals meanwhile, in slices that no clock overflows;
 * false, with the one taken in @p signal, when one came. SIGUSR1 does not hurry a replay.
 */
bool waitUntil(std::chrono::steady_clock::time_point due, const ei::tools::StopSignals& signals,
               int& signal) {
    constexpr auto SLICE = std::chrono::hours(1);
    for (;;) {
        const auto left = due - std::chrono::steady_clock::now();
        const auto wait = left <= std::chrono::nanoseconds(0)
                              ? std::chrono::milliseconds(0)
                              : std::min<std::chrono::milliseconds>(
                                    SLICE, std::chrono::ceil<std::chrono::milliseconds>(left));
        if (signals.wait(wait, signal) == ei::tools::StopSignals::Event::STOP) {
            return false;
        }
        if (wait == std::chrono::milliseconds(0)) {
            return true;
        }
    }
}

}  // namespace

bool startFiltered(const BusOptions& options, CaptureReader& reader, CaptureFilter& filter) {
    std::string error;
    if (!filterOf(options, reader.header().startedNs, filter, error)) {
        ei::tools::ErrorLine() << "ei-bus: " << error;
        return false;
    }
    // Through the index where there is one; a capture without one is read from its start.
    if (filter.fromNs && reader.readSummary()) {
        reader.seek(*filter.fromNs);
    }
    return true;
}

namespace {

/** Says where reading @p file stopped; the exit status of a damaged capture. */
int damaged(const std::string& file, const CaptureReader& reader) {
    ei::tools::ErrorLine() << "ei-bus: replay: " << file << ": " << reader.problem()
                           << "; stopped reading there, after " << reader.messages() << " messages";
    return EXIT_DAMAGED_CAPTURE;
}

}  // namespace

int listCapture(const BusOptions& options, CaptureReader& reader, const MessageNames& names) {
    CaptureFilter filter;
    if (!startFiltered(options, reader, filter)) {
        return EXIT_BAD_USAGE;
    }
    const zin::nats::Subjects subjects = listingSubjects();
    const bool colour = colourOnStandardOutput(options.json);
    CapturedMessage message;
    for (;;) {
        switch (reader.next(message)) {
            case CaptureReader::Next::MESSAGE:
                break;
            case CaptureReader::Next::END:
                return EXIT_OK;
            case CaptureReader::Next::DAMAGED:
                return damaged(options.captureFile, reader);
        }
        if (fromTheSystemServer(message)) {
            saySystemServerSkipped(options.command == Command::CAT ? "cat" : "replay",
                                   options.captureFile, reader.messages());
            continue;
        }
        if (filter.pastTheEnd(message)) {
            return EXIT_OK;
        }
        if (!filter.passes(message, names, !options.modelFile.empty())) {
            continue;
        }
        const std::string subject = subjectOf(subjects, message);
        const BusMessage read = readMessage(tappedOf(message, subject));
        std::cout << (options.json ? messageJson(read, names, message.timeNs)
                                   : messageText(read, names, message.timeNs, colour))
                  << '\n';
        if (!std::cout) {
            ei::tools::ErrorLine() << "ei-bus: standard output cannot be written";
            return EXIT_NO_OUTPUT;
        }
    }
}

namespace {

/** Plays the capture; EXIT_OK, or why it stopped. */
int play(const BusOptions& options, const ei::tools::StopSignals& signals, CaptureReader& reader,
         const MessageNames& names) {
    int status = EXIT_OK;
    const std::unique_ptr<BusLink> link = BusLink::open("replay", signals, status);
    if (link == nullptr) {
        return status;
    }
    ei::tools::ErrorLine() << ("ei-bus: replaying " + options.captureFile + " onto " +
                               link->where() + "; SIGINT or SIGTERM stops");
    PlayCounts counts;
    status = playOnto(*link, options, signals, reader, names, counts);
    if (status != EXIT_OK || counts.stopped) {
        return status;
    }
    ei::tools::ErrorLine line;
    line << "ei-bus: replayed " << counts.played << " messages of " << options.captureFile;
    if (counts.requests > 0) {
        line << " (" << counts.requests << " requests of hosts and their replies left out)";
    }
    if (counts.filtered > 0) {
        line << " (" << counts.filtered << " left out by the filters)";
    }
    return EXIT_OK;
}

}  // namespace

int playOnto(BusLink& link, const BusOptions& options, const ei::tools::StopSignals& signals,
             CaptureReader& reader, const MessageNames& names, PlayCounts& counts) {
    CaptureFilter filter;
    if (!startFiltered(options, reader, filter)) {
        return EXIT_BAD_USAGE;
    }
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> firstNs;
    ReplayedModules modules;
    CapturedMessage message;
    for (;;) {
        const CaptureReader::Next next = reader.next(message);
        if (next == CaptureReader::Next::DAMAGED) {
            ei::tools::ErrorLine()
                << "ei-bus: " << link.what() << ": played " << counts.played << " messages";
            return damaged(options.captureFile, reader);
        }
        if (next == CaptureReader::Next::END) {
            break;
        }
        if (message.kind == CapturedMessage::Kind::REQUEST ||
            message.kind == CapturedMessage::Kind::REQUEST_REPLY) {
            ++counts.requests;
            continue;
        }
        if (fromTheSystemServer(message)) {
            saySystemServerSkipped("replay", options.captureFile, reader.messages());
            continue;
        }
        if (filter.pastTheEnd(message)) {
            break;
        }
        if (!filter.passes(message, names, !options.modelFile.empty())) {
            ++counts.filtered;
            continue;
        }
        if (!firstNs) {
            firstNs = message.timeNs;
        }
        if (!modules.mayPlay(message.server, message.instance)) {
            continue;  // counted, and said at its module's first message
        }
        // The recorded pace: each message when its time since the first, over --speed, has
        // passed. The wait is also where a stop signal is taken, even when nothing is waited.
        const auto due =
            began + (options.fast ? std::chrono::nanoseconds(0)
                                  : sinceBegan(message.timeNs - *firstNs, options.speed));
        int signal = 0;
        if (!waitUntil(due, signals, signal)) {
            ei::tools::ErrorLine() << "ei-bus: stopped by " << ei::tools::signalName(signal)
                                   << " after " << counts.played << " messages";
            counts.stopped = true;
            return EXIT_OK;
        }
        const zin_result sent = link.connection().publish(
            subjectOf(link.subjects(), message), message.frame.data(), message.frame.size());
        if (sent != ZIN_NO_ERROR) {
            ei::tools::ErrorLine() << "ei-bus: " << link.what() << ": message " << reader.messages()
                                   << " could not be sent: " << ei::tools::resultText(sent)
                                   << "; played " << counts.played;
            return EXIT_FAILED;
        }
        ++counts.played;
    }
    std::string refusal;
    if (link.connection().flush(FLUSH_BOUND_MS, refusal) == ZIN_E_NOT_AUTHORIZED) {
        ei::tools::ErrorLine() << "ei-bus: " << link.what() << ": the bus at " << link.where()
                               << " refused the messages: " << refusal
                               << " (the user may not publish as the capture's modules)";
        return EXIT_FAILED;
    }
    if (modules.anyRefused()) {
        ei::tools::ErrorLine() << "ei-bus: " << link.what() << ": " << modules.summary();
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int runReplay(const BusOptions& options, const ei::tools::StopSignals& signals,
              const MessageNames& names) {
    OpenCapture open("replay", options.captureFile);
    if (open.status != EXIT_OK) {
        return open.status;
    }
    return options.listOnly ? listCapture(options, open.reader, names)
                            : play(options, signals, open.reader, names);
}

}  // namespace ei::bustool
