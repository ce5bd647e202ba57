#include "Record.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "BusLink.h"
#include "CaptureWriter.h"
#include "Outbox.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;

/** The capture's kind of @p heard, an addressed message. */
CapturedMessage::Kind kindOf(const TappedMessage& heard) {
    // Tested before the address, because a reply to a request is known by this flag and not by its
    // address kind.
    if (heard.toRequest) {
        return CapturedMessage::Kind::REQUEST_REPLY;
    }
    switch (heard.address.kind) {
        case zin::nats::Subject::Kind::NOTIFICATION:
            return CapturedMessage::Kind::NOTIFICATION;
        case zin::nats::Subject::Kind::REQUEST:
            return CapturedMessage::Kind::REQUEST;
        case zin::nats::Subject::Kind::CLIENT_REPLY:
            break;
    }
    return CapturedMessage::Kind::REPLY;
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
    Outbox outbox;  // before the link: its tap puts records here until the link is gone
    std::atomic<std::uint64_t> foreign{0};
    int status = EXIT_OK;
    const std::unique_ptr<BusLink> link = BusLink::open("record", status);
    if (link == nullptr) {
        return status;
    }
    const zin::nats::Subjects& subjects = link->subjects();
    const bool tapped = link->tap([&](const TappedMessage& heard) {
        if (!heard.addressed || heard.length > ei::capture::CAPTURE_MAX_FRAME) {
            foreign.fetch_add(1);
            return;
        }
        CapturedMessage message;
        message.kind = kindOf(heard);
        message.server = heard.address.serverId;
        message.instance = heard.address.serverInstance;
        const bool notification = message.kind == CapturedMessage::Kind::NOTIFICATION;
        message.client = notification ? 0 : heard.address.clientId;
        message.command = notification ? heard.address.command : 0;
        // Taken as it arrives, one message at a time: the times of a capture never go back.
        message.timeNs =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        std::string record;
        ei::capture::recordBytes(message, heard.frame, heard.length, record);
        outbox.put(std::move(record));
    });
    if (!tapped) {
        return link->listeningRefused() ? EXIT_NOT_PERMITTED : EXIT_FAILED;
    }
    // Made once the bus is there: a run that could not reach it leaves no file behind.
    const std::unique_ptr<ei::capture::CaptureWriter> writer =
        ei::capture::CaptureWriter::create(options.captureFile, header, error);
    if (writer == nullptr) {
        std::cerr << "ei-bus: record: " << error << '\n';
        return EXIT_FAILED;
    }
    std::cerr << ("ei-bus: recording " + subjects.everything() +
                  " and the replies to its requests on " + link->where() + " into " +
                  options.captureFile + "; SIGINT or SIGTERM stops\n")
              << std::flush;
    const int end = outbox.writeUntilEnd(
        signals, options.count, options.watchMs, "message",
        [&](const std::string& record) {
            if (!writer->append(record.data(), record.size(), error)) {
                std::cerr << "ei-bus: record: " << error
                          << ": the capture holds the messages before this one\n";
                return false;
            }
            return true;
        },
        true);  // a stop keeps what was heard before it
    if (foreign.load() > 0) {
        std::cerr << "ei-bus: record: " << foreign.load()
                  << " messages on subjects that are not the bus's were left out\n";
    }
    return end;
}

}  // namespace ei::bustool
