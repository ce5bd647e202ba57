/*
 * Prints the bus messages that pass the command line's filters, as text or JSON lines. The tap's
 * callback reads, filters and formats each message it hears and puts the line in an Outbox; the
 * calling thread writes what the Outbox hands it until the Outbox ends the run and gives the exit
 * status.
 */
#include "Monitor.h"

#include <iostream>

#include "BusLink.h"
#include "Colour.h"
#include "Outbox.h"

namespace ei::bustool {

bool passes(const BusOptions& options, const BusMessage& message) {
    // An OTHER message fails as soon as a server, instance or command filter is set. A message
    // with a bad frame can still match by server or instance, but never by command.
    const bool addressed = message.kind != BusMessage::Kind::OTHER;
    return (!options.onlyKind || kindName(message.kind) == *options.onlyKind) &&
           (!options.onlyServer || (addressed && message.server == *options.onlyServer)) &&
           (!options.onlyInstance || (addressed && message.instance == *options.onlyInstance)) &&
           (!options.onlyCommand ||
            (addressed && message.badFrame.empty() && message.command == *options.onlyCommand));
}

int runMonitor(const BusOptions& options, const ei::tools::StopSignals& signals,
               const MessageNames& names) {
    // Before the link: its tap uses them until the link is gone.
    Outbox outbox;
    const bool colour = colourOnStandardOutput(options.json);
    int status = EXIT_OK;
    const std::unique_ptr<BusLink> link = BusLink::open("monitor", signals, status);
    if (link == nullptr) {
        return status;
    }
    const zin::nats::Subjects& subjects = link->subjects();
    const bool tapped = link->tap([&](const TappedMessage& heard) {
        const BusMessage message = readMessage(heard);
        if (passes(options, message)) {
            outbox.put(options.json ? messageJson(message, names)
                                    : messageText(message, names, std::nullopt, colour));
        }
    });
    if (!tapped) {
        return link->listeningRefused() ? EXIT_NOT_PERMITTED : EXIT_FAILED;
    }
    // Goes to standard error, so that standard output carries message lines alone and can be
    // piped.
    std::cerr << ("ei-bus: monitoring " + subjects.everything() +
                  " and the replies to its requests on " + link->where() +
                  "; SIGINT or SIGTERM stops\n")
              << std::flush;
    return outbox.printUntilEnd(signals, options.count, options.watchMs, "message");
}

}  // namespace ei::bustool
