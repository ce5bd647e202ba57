/*
 * Sums up a capture file or lists its messages. For the summing up, the summary stored in the file
 * is used when it can be read; otherwise every message is read and the reader's own tally takes
 * its place. Either way the result goes through one Summed into print, which writes JSON or text
 * and picks the exit status. The listing opens the file itself, checks the header and leaves the
 * rest to listCapture.
 */
#include "Info.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "CaptureReader.h"
#include "OpenCapture.h"
#include "Replay.h"
#include "ei_programs/CommandNames.h"

namespace ei::bustool {
namespace {

using ei::capture::CaptureCount;
using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;
using ei::capture::CaptureSummary;

// These words appear in the text and in the JSON "kind" alike, so changing one changes what
// scripts read.
const char* kindWord(CapturedMessage::Kind kind) {
    switch (kind) {
        case CapturedMessage::Kind::NOTIFICATION:
            return "notification";
        case CapturedMessage::Kind::REQUEST:
            return "request";
        case CapturedMessage::Kind::REPLY:
            return "reply";
        case CapturedMessage::Kind::REQUEST_REPLY:
            break;
    }
    return "request-reply";
}

/** Seconds, to the microsecond. */
std::string seconds(std::uint64_t ns) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(6) << static_cast<double>(ns) / 1e9;
    return text.str();
}

/** Messages a second over @p durationNs; 0 for a capture of one instant. */
double rate(std::uint64_t messages, std::uint64_t durationNs) {
    // Multiplied as doubles, so a large count cannot overflow 64 bits: 50 messages over 2000000000
    // ns give 25.
    return durationNs == 0 ? 0.0
                           : static_cast<double>(messages) * 1e9 / static_cast<double>(durationNs);
}

/** "2026-12-30T20:10:58.123456789Z" for @p ns since 1970. */
std::string utc(std::int64_t ns) {
    // Rounds down, where plain division would round towards zero and leave a negative fraction.
    // For -1 ns the second is -1 and the fraction 999999999, which prints as
    // 1969-12-31T23:59:59.999999999Z.
    const std::int64_t second = ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000;
    const auto seconds = static_cast<std::time_t>(second);
    std::tm when{};
    char text[64];
    if (::gmtime_r(&seconds, &when) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &when) == 0) {
        return std::to_string(ns) + " ns since 1970";
    }
    char fraction[16];
    // Nine digits with leading zeros, so 5 ns reads ".000000005Z" and not ".5Z".
    std::snprintf(fraction, sizeof fraction, ".%09lldZ",
                  static_cast<long long>(ns - second * 1000000000));
    return std::string(text) + fraction;
}

// The command's name, or its number in hex when it has none: 26 becomes "0x1a".
std::string commandText(std::uint32_t command) {
    const char* const name = ei::programs::commandName(command);
    if (name != nullptr) {
        return name;
    }
    std::ostringstream hex;
    hex << "0x" << std::hex << command;
    return hex.str();
}

/** How the capture came to be summed up. */
struct Summed {
    // Either the one stored in the file or the tally of a scan; after damage it covers just the
    // messages read before it.
    CaptureSummary summary;
    bool fromSummary = false;  ///< read from its summary, without a scan
    // True when the stored summary was read; after a scan, the reader's own verdict.
    bool whole = false;
    std::string why;      ///< why there was no summary to read
    std::string problem;  ///< where a scan stopped at damage
};

// The order of the tests matters: damage is looked at before the version, or a damaged version 1
// capture would be reported as read to its end.
std::string wholeText(const CaptureReader& reader, const Summed& summed) {
    if (summed.whole) {
        return "yes, closed with its summary";
    }
    if (!summed.problem.empty()) {
        return "no: " + summed.problem;
    }
    return reader.header().version == ei::capture::CAPTURE_VERSION_1
               ? "yes, read to its end (version 1 has no summary)"
               : "no summary: not closed, but read to the end of its last record";
}

int print(const BusOptions& options, const CaptureReader& reader, const Summed& summed,
          const MessageNames& names) {
    const CaptureSummary& summary = summed.summary;
    // Both times are offsets from the start of the capture, as the "+" in the text output shows.
    // The subtraction is unsigned, so lastNs must not be below firstNs.
    const std::uint64_t duration = summary.lastNs - summary.firstNs;
    const bool compressed = (reader.header().flags & ei::capture::CAPTURE_FLAG_ZSTD) != 0;
    if (options.json) {
        // The plain json type sorts its keys, so the order of the assignments below does not show
        // in the output.
        nlohmann::json out;
        out["file"] = options.captureFile;
        out["version"] = reader.header().version;
        out["compressed"] = compressed;
        out["bytes"] = reader.fileSize();
        out["whole"] = summed.whole;
        out["from_summary"] = summed.fromSummary;
        // The keys no_summary and damage are present only when there is something to tell, so a
        // reader of the JSON must test for them.
        if (!summed.why.empty()) {
            out["no_summary"] = summed.why;
        }
        if (!summed.problem.empty()) {
            out["damage"] = summed.problem;
        }
        out["started_ns"] = reader.header().startedNs;
        out["first_ns"] = summary.firstNs;
        out["last_ns"] = summary.lastNs;
        out["duration_ns"] = duration;
        out["messages"] = summary.messages;
        out["frame_bytes"] = summary.frameBytes;
        out["rate"] = rate(summary.messages, duration);
        out["counts"] = nlohmann::json::array();
        for (const CaptureCount& count : summary.counts) {
            nlohmann::json line{{"kind", kindWord(count.kind)},
                                {"server", count.server},
                                {"instance", count.instance},
                                {"command", count.command},
                                {"messages", count.messages},
                                {"frame_bytes", count.frameBytes},
                                {"rate", rate(count.messages, duration)}};
            // The number stays in "command" and the name is an extra key, so a command without a
            // name loses nothing. Items are treated the same way.
            if (const char* const name = ei::programs::commandName(count.command)) {
                line["command_name"] = name;
            }
            // Tests whether there is an item, not its value, so item 0 is still written.
            if (count.item) {
                line["item"] = *count.item;
                const std::string itemName = names.item(*count.item);
                if (!itemName.empty()) {
                    line["item_name"] = itemName;
                }
            }
            out["counts"].push_back(line);
        }
        std::cout << out.dump() << '\n';
    } else {
        std::cout << "file:      " << options.captureFile << '\n'
                  << "format:    version " << reader.header().version
                  << (compressed ? ", zstd blocks" : "") << ", " << reader.fileSize() << " bytes\n"
                  << "whole:     " << wholeText(reader, summed) << '\n'
                  << "read from: "
                  << (summed.fromSummary ? "its summary, without a scan"
                                         : "a scan of every message (" + summed.why + ")")
                  << '\n'
                  << "started:   " << utc(reader.header().startedNs) << '\n'
                  << "duration:  " << seconds(duration) << " s, from +" << seconds(summary.firstNs)
                  << " to +" << seconds(summary.lastNs) << '\n'
                  << "messages:  " << summary.messages << ", " << std::fixed << std::setprecision(1)
                  << rate(summary.messages, duration) << " a second, " << summary.frameBytes
                  << " bytes of frames\n";
        // std::fixed, set on std::cout above, still holds here, so the rates below print with one
        // decimal place.
        for (const CaptureCount& count : summary.counts) {
            std::cout << "  " << count.messages << ' ' << kindWord(count.kind) << ' '
                      << count.server << '.' << count.instance << ' ' << commandText(count.command);
            if (count.item) {
                const std::string itemName = names.item(*count.item);
                // Unlike the JSON, the text shows the name in place of the number, and the number
                // only when there is no name.
                std::cout << " item="
                          << (itemName.empty() ? std::to_string(*count.item) : itemName);
            }
            std::cout << " (" << std::setprecision(1) << rate(count.messages, duration)
                      << " a second)\n";
        }
    }
    // Buffered output can fail as late as the flush, on a full disk for instance; without this
    // test the tool would report success. This failure takes precedence over a damaged capture.
    if (!std::cout.flush()) {
        std::cerr << "ei-bus: standard output cannot be written\n";
        return EXIT_NO_OUTPUT;
    }
    // A missing summary alone is no failure; damage gives its own status, though the counts up to
    // it were printed.
    return summed.problem.empty() ? EXIT_OK : EXIT_DAMAGED_CAPTURE;
}

}  // namespace

int runInfo(const BusOptions& options, const MessageNames& names) {
    OpenCapture open("info", options.captureFile);
    if (open.status != EXIT_OK) {
        return open.status;
    }
    CaptureReader& reader = open.reader;
    Summed summed;
    // Tried first because it spares reading every message of a long capture.
    if (reader.readSummary()) {
        summed.summary = *reader.summary();
        summed.fromSummary = true;
        summed.whole = true;
    } else {
        summed.why = reader.summaryProblem();
        // Goes to standard error, so that standard output holds nothing but the report, which
        // matters with JSON.
        std::cerr << "ei-bus: info: " << options.captureFile << ": " << summed.why
                  << "; reading every message\n";
        CapturedMessage message;
        CaptureReader::Next next;
        // The body is empty because the reader keeps the tally itself; the loop only drives it to
        // the end or to the damage.
        while ((next = reader.next(message)) == CaptureReader::Next::MESSAGE) {
        }
        if (next == CaptureReader::Next::DAMAGED) {
            summed.problem = reader.problem();
        }
        summed.whole = reader.whole();
        // Taken after the loop, since the tally is complete only once next has stopped returning
        // messages.
        summed.summary = reader.tally().summary();
    }
    return print(options, reader, summed, names);
}

int runCat(const BusOptions& options, const MessageNames& names) {
    // Declared before the reader that reads from it, so it is destroyed after it.
    std::ifstream in(options.captureFile, std::ios::binary);
    if (!in) {
        std::cerr << "ei-bus: cat: " << options.captureFile << ": " << std::strerror(errno) << '\n';
        return EXIT_FAILED;
    }
    CaptureReader reader(in);
    // The header comes before any message, so this must succeed before listCapture gets the
    // reader. A file that cannot be opened gives EXIT_FAILED, a bad header EXIT_DAMAGED_CAPTURE.
    if (!reader.readHeader()) {
        std::cerr << "ei-bus: cat: " << options.captureFile << ": " << reader.problem() << '\n';
        return EXIT_DAMAGED_CAPTURE;
    }
    return listCapture(options, reader, names);
}

}  // namespace ei::bustool
