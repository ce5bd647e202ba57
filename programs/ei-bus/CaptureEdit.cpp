/*
 * Copies the messages of one capture into a new one, either a filtered selection or whatever can
 * still be read from a damaged file. Both commands open the source, create a writer from its
 * header, append message by message and then close the writer. runCut() stops at the first damage,
 * keeps what it has and reports the damage in its status. runRecover() searches for the next sound
 * record instead, tallies the lost bytes, and reads the finished capture back before it reports
 * success.
 */
#include "CaptureEdit.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "CaptureFilter.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "OpenCapture.h"
#include "Replay.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;
using ei::capture::CaptureWriter;

/** The new capture, of the same start as @p from's and compressed when it is or @p compress. */
std::unique_ptr<CaptureWriter> newCapture(const char* command, const std::string& path,
                                          const CaptureReader& from, bool compress) {
    ei::capture::CaptureHeader header;
    // With the same start, a time given in seconds since the start means the same moment in both
    // captures.
    header.startedNs = from.header().startedNs;
    // Compression is never taken away: a compressed source gives a compressed copy even when
    // compress is false. No other flag of the source is carried over.
    header.flags = compress || (from.header().flags & ei::capture::CAPTURE_FLAG_ZSTD) != 0
                       ? ei::capture::CAPTURE_FLAG_ZSTD
                       : 0;
    std::string error;
    // A null writer is passed on to the caller once the error has been printed.
    auto writer = CaptureWriter::create(path, header, error);
    if (writer == nullptr) {
        std::cerr << "ei-bus: " << command << ": " << error << '\n';
    }
    return writer;
}

// Encodes the message anew instead of copying the source's bytes. On false the error is already
// printed, so callers just return.
bool append(const char* command, CaptureWriter& writer, const CapturedMessage& message) {
    const auto record = ei::capture::recordBytes(message);
    std::string error;
    if (!writer.append(record.data(), record.size(), error)) {
        std::cerr << "ei-bus: " << command << ": " << error << '\n';
        return false;
    }
    return true;
}

// Closing can fail even when each append succeeded, so its result counts as much as theirs.
bool close(const char* command, CaptureWriter& writer) {
    std::string error;
    if (!writer.close(error)) {
        std::cerr << "ei-bus: " << command << ": " << error << '\n';
        return false;
    }
    return true;
}

/** Whether @p path reads back whole, with @p messages messages; says why not. */
bool readsBackWhole(const std::string& path, std::uint64_t messages) {
    OpenCapture written("recover", path);
    if (written.status != EXIT_OK) {
        return false;
    }
    CapturedMessage message;
    CaptureReader::Next next;
    // The body is empty because reading to the end is itself the check; next keeps the reason the
    // loop ended.
    while ((next = written.reader.next(message)) == CaptureReader::Next::MESSAGE) {
    }
    // Three things must hold: a regular end, a capture the reader calls whole, and the expected
    // count. With 10 messages written and 9 read without a reported problem, the text is "9
    // messages of 10".
    if (next != CaptureReader::Next::END || !written.reader.whole() ||
        written.reader.messages() != messages) {
        std::cerr << "ei-bus: recover: " << path << " does not read back whole: "
                  << (written.reader.problem().empty()
                          ? std::to_string(written.reader.messages()) + " messages of " +
                                std::to_string(messages)
                          : written.reader.problem())
                  << '\n';
        return false;
    }
    return true;
}

}  // namespace

int runCut(const BusOptions& options, const MessageNames& names) {
    OpenCapture in("cut", options.captureFile);
    if (in.status != EXIT_OK) {
        return in.status;
    }
    CaptureFilter filter;
    // Checked before the new capture is created, so unusable filter options leave the output path
    // alone.
    if (!startFiltered(options, in.reader, filter)) {
        return EXIT_BAD_USAGE;
    }
    const auto writer = newCapture("cut", options.captureOut, in.reader, options.compress);
    if (writer == nullptr) {
        return EXIT_FAILED;
    }
    // True only for a model named on the command line; the built-in one does not count, and the
    // filter's item is then an id rather than a glob.
    const bool withModel = !options.modelFile.empty();
    CapturedMessage message;
    int status = EXIT_OK;
    for (;;) {
        const CaptureReader::Next next = in.reader.next(message);
        // The messages before the damage are kept: the loop ends, the new capture is closed
        // normally, and only the status tells of the damage.
        if (next == CaptureReader::Next::DAMAGED) {
            std::cerr << "ei-bus: cut: " << options.captureFile << ": " << in.reader.problem()
                      << "; stopped reading there\n";
            status = EXIT_DAMAGED_CAPTURE;
            break;
        }
        // Reading ends at the first message past the range, so damage further on goes unnoticed
        // and the status stays EXIT_OK.
        if (next == CaptureReader::Next::END || filter.pastTheEnd(message)) {
            break;
        }
        // Comes before the filter, so a skipped message is reported even if the filter would have
        // dropped it.
        if (fromTheSystemServer(message)) {
            saySystemServerSkipped("cut", options.captureFile, in.reader.messages());
            continue;
        }
        if (filter.passes(message, names, withModel) && !append("cut", *writer, message)) {
            return EXIT_FAILED;
        }
    }
    if (!close("cut", *writer)) {
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: cut: wrote " << writer->messages() << " messages to "
              << options.captureOut << '\n';
    return status;
}

int runRecover(const BusOptions& options) {
    OpenCapture in("recover", options.captureFile);
    if (in.status != EXIT_OK) {
        return EXIT_FAILED;  // without its header, nothing says how to read the rest
    }
    const auto writer = newCapture("recover", options.captureOut, in.reader, false);
    if (writer == nullptr) {
        return EXIT_FAILED;
    }
    std::uint64_t lostBytes = 0;
    std::uint64_t places = 0;
    CapturedMessage message;
    for (;;) {
        const CaptureReader::Next next = in.reader.next(message);
        if (next == CaptureReader::Next::MESSAGE) {
            if (fromTheSystemServer(message)) {
                saySystemServerSkipped("recover", options.captureFile, in.reader.messages());
            } else if (!append("recover", *writer, message)) {
                return EXIT_FAILED;
            }
            continue;
        }
        if (next == CaptureReader::Next::END) {
            break;
        }
        // Offset and reason are taken before resync(), which moves the reader on to another
        // record.
        const std::uint64_t from = in.reader.recordOffset();
        const std::string why = in.reader.problem();
        const bool resumed = in.reader.resync();
        // The stream may have hit its end while searching, and seeking fails until that state is
        // cleared. The end position serves as the file size when nothing sound follows: damage at
        // 4096 in a file of 5000 bytes loses 904, but only 64 if a record is found at 4160.
        in.in.clear();
        in.in.seekg(0, std::ios::end);
        const std::uint64_t to =
            resumed ? in.reader.recordOffset() : static_cast<std::uint64_t>(in.in.tellg());
        if (resumed) {
            // Measuring the end moved the stream, so it goes back to the start of the record
            // found, where the next read begins.
            in.in.seekg(static_cast<std::streamoff>(to));
        }
        std::cerr << "ei-bus: recover: " << options.captureFile << ": lost bytes " << from << " to "
                  << to << " (" << (to - from) << " bytes): " << why
                  << (resumed ? "; went on at the next sound record\n" : "; nothing sound after\n");
        lostBytes += to - from;
        ++places;
        if (!resumed) {
            break;
        }
    }
    // A missing summary alone is no loss, so this case is only reported and does not change the
    // status.
    if (places == 0 && !in.reader.whole()) {
        std::cerr << "ei-bus: recover: " << options.captureFile
                  << " ended after a whole record, without its summary: nothing was lost\n";
    }
    // Must come before the read-back below, which opens the file afresh and expects it complete.
    if (!close("recover", *writer)) {
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: recover: wrote " << writer->messages() << " messages to "
              << options.captureOut;
    if (places > 0) {
        std::cerr << "; lost " << lostBytes << " bytes in " << places
                  << (places == 1 ? " place" : " places");
    }
    std::cerr << '\n';
    // Success depends on the new capture alone: bytes lost from the source are reported in the
    // text, yet the status is EXIT_OK.
    if (!readsBackWhole(options.captureOut, writer->messages())) {
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: recover: " << options.captureOut << " reads back whole\n";
    return EXIT_OK;
}

}  // namespace ei::bustool
