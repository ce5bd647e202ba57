#include "Record.h"

#include <atomic>
#include <chrono>
#include <iostream>

#include "BusLink.h"
#include "CaptureWriter.h"
#include "Outbox.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;

/** @p subject as a capture's address; false when it is not one of the bus's subjects. */
bool addressOf(const zin::nats::Subjects& subjects, const char* subject, CapturedMessage& message) {
    zin::nats::Subject address{};
    if (!subjects.parse(subject, address)) {
        return false;
    }
    message.server = address.serverId;
    message.instance = address.serverInstance;
    switch (address.kind) {
        case zin::nats::Subject::Kind::NOTIFICATION:
            message.kind = CapturedMessage::Kind::NOTIFICATION;
            message.command = address.command;
            break;
        case zin::nats::Subject::Kind::REQUEST:
            message.kind = CapturedMessage::Kind::REQUEST;
            message.client = address.clientId;
            break;
        case zin::nats::Subject::Kind::CLIENT_REPLY:
            message.kind = CapturedMessage::Kind::REPLY;
            message.client = address.clientId;
            break;
    }
    return true;
}

std::int64_t nowSinceEpochNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int runRecord(const BusOptions& options, const ei::tools::StopSignals& signals) {
    std::string error;
    ei::capture::CaptureHeader header;
    header.startedNs = nowSinceEpochNs();
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<ei::capture::CaptureWriter> writer =
        ei::capture::CaptureWriter::create(options.captureFile, header, error);
    if (writer == nullptr) {
        std::cerr << "ei-bus: record: " << error << '\n';
        return EXIT_FAILED;
    }
    Outbox outbox;  // before the link: its tap puts records here until the link is gone
    std::atomic<std::uint64_t> foreign{0};
    int status = EXIT_OK;
    const std::unique_ptr<BusLink> link = BusLink::open("record", status);
    if (link == nullptr) {
        return status;
    }
    const zin::nats::Subjects& subjects = link->subjects();
    const bool tapped =
        link->tap([&](const char* subject, const std::uint8_t* frame, std::size_t length) {
            CapturedMessage message;
            if (!addressOf(subjects, subject, message) || length > ei::capture::CAPTURE_MAX_FRAME) {
                foreign.fetch_add(1);
                return;
            }
            // Taken as it arrives, on this one thread: the times of a capture never go back.
            message.timeNs =
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count());
            message.frame.assign(frame, frame + length);
            const std::vector<std::uint8_t> record = ei::capture::recordBytes(message);
            outbox.put(std::string(record.begin(), record.end()));
        });
    if (!tapped) {
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: recording " << subjects.everything() << " on " << link->where()
              << " into " << options.captureFile << "; SIGINT or SIGTERM stops" << std::endl;
    const int end = outbox.writeUntilEnd(
        signals, options.count, options.watchMs, "message", [&](const std::string& record) {
            if (!writer->append(record.data(), record.size(), error)) {
                std::cerr << "ei-bus: record: " << error
                          << ": the capture holds the messages before this one\n";
                return false;
            }
            return true;
        });
    if (foreign.load() > 0) {
        std::cerr << "ei-bus: record: " << foreign.load()
                  << " messages on subjects that are not the bus's were left out\n";
    }
    return end;
}

}  // namespace ei::bustool
