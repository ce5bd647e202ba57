#include "Record.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "BusLink.h"
#include "BusMessage.h"
#include "CaptureSink.h"
#include "ErrorLine.h"
#include "LittleEndian.h"
#include "Outbox.h"
#include "ei/EICodes.h"

namespace ei::bustool {
namespace {

using ei::capture::CapturedMessage;

/** The capture's kind of @p heard, an addressed message. */
CapturedMessage::Kind kindOf(const TappedMessage& heard) {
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

/**
 * What makes a flight recorder write its ring, where @p heard, of @p kind, is one: an engine state
 * of --trigger-state, or a reply that refuses a request with --trigger-refused; empty otherwise.
 */
std::string triggerOf(const BusOptions& options, const TappedMessage& heard,
                      CapturedMessage::Kind kind) {
    if (kind == CapturedMessage::Kind::REQUEST_REPLY && options.triggerRefused &&
        heard.length >= 12 && std::memcmp(heard.frame, "ZIN", 3) == 0 &&
        (heard.frame[3] == 1 || heard.frame[3] == 2)) {
        const std::uint32_t result =
            static_cast<std::uint32_t>(ei::capture::getLittle(heard.frame + 8, 4));
        return result != 0 ? "a refused request" : std::string();
    }
    if (kind != CapturedMessage::Kind::NOTIFICATION || !options.triggerState ||
        heard.address.command != com_valk::si::ruv::EI_ENGINE_STATE_DATA) {
        return std::string();
    }
    const BusMessage read = readMessage(heard);
    for (const zin_field& field : read.fields) {
        if (field.tag == com_valk::si::ruv::EI_TAG_ENGINE_STATE &&
            field.bits == *options.triggerState) {
            return "engine state " + std::to_string(field.bits);
        }
    }
    return std::string();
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
    header.flags = options.compress ? ei::capture::CAPTURE_FLAG_ZSTD : 0;
    const auto started = std::chrono::steady_clock::now();
    Outbox outbox;  // before the link: its tap puts records here until the link is gone
    std::atomic<std::uint64_t> foreign{0};
    std::atomic<std::uint64_t> processOwn{0};
    int status = EXIT_OK;
    const std::unique_ptr<BusLink> link = BusLink::open("record", signals, status);
    if (link == nullptr) {
        return status;
    }
    const zin::nats::Subjects& subjects = link->subjects();
    const bool tapped = link->tap([&](const TappedMessage& heard) {
        if (!heard.addressed || heard.length > ei::capture::CAPTURE_MAX_FRAME) {
            foreign.fetch_add(1);
            return;
        }
        // The system server's notifications belong to each process, never to a capture.
        if (heard.address.kind == zin::nats::Subject::Kind::NOTIFICATION && !heard.toRequest &&
            heard.address.serverId == 50 && heard.address.serverInstance == 0) {
            processOwn.fetch_add(1);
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
        if (options.flight) {
            const std::string why = triggerOf(options, heard, message.kind);
            if (!why.empty()) {
                outbox.put(why);
            }
        }
    });
    if (!tapped) {
        return link->listeningRefused() ? EXIT_NOT_PERMITTED : EXIT_FAILED;
    }
    // Made once the bus is there: a run that could not reach it leaves no file behind.
    CaptureSink sink({options.captureFile, header, options.splitBytes, options.splitMs * 1000000,
                      options.flight, options.flightBytes, options.flightMs * 1000000});
    if (!sink.open(error)) {
        ei::tools::ErrorLine() << "ei-bus: record: " << error;
        return EXIT_FAILED;
    }
    if (options.flight) {
        outbox.onSigusr1([&outbox] { outbox.put("SIGUSR1"); });
    }
    ei::tools::ErrorLine() << ("ei-bus: recording " + subjects.everything() +
                               " and the replies to its requests on " + link->where() + " into " +
                               options.captureFile + "; SIGINT or SIGTERM stops");
    const int end = outbox.writeUntilEnd(
        signals, options.count, options.watchMs, "message",
        [&](const std::string& record) {
            // A line shorter than any record is a flight recorder's trigger, named by it.
            const bool written = record.size() < ei::capture::recordSize(0)
                                     ? sink.trigger(record, error)
                                     : sink.take(record, error);
            if (!written) {
                ei::tools::ErrorLine() << "ei-bus: record: " << error
                                       << ": the capture holds the messages before this one";
            }
            return written;
        },
        true);  // a stop keeps what was heard before it
    // The summary and index, after the last record: a run that ended so is whole.
    if (!sink.close(error)) {
        ei::tools::ErrorLine() << "ei-bus: record: " << error << ": the capture has no summary";
        return end == EXIT_OK ? EXIT_NO_OUTPUT : end;
    }
    if (foreign.load() > 0) {
        ei::tools::ErrorLine() << "ei-bus: record: " << foreign.load()
                               << " messages on subjects that are not the bus's were left out";
    }
    if (processOwn.load() > 0) {
        ei::tools::ErrorLine()
            << "ei-bus: record: " << processOwn.load()
            << " notifications of the system server (50.0), which each process makes for "
               "itself, were left out";
    }
    return end;
}

}  // namespace ei::bustool
