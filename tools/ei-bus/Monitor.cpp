#include "Monitor.h"

#include <nats/nats.h>

#include <cstdlib>
#include <iostream>

#include "BusMessage.h"
#include "Outbox.h"

namespace ei::bustool {
namespace {

/** The subject root: ZIN_BUS_ROOT, as every process of the bus reads it; empty when invalid. */
std::string subjectRoot() {
    const char* const set = std::getenv("ZIN_BUS_ROOT");
    const std::string root = set != nullptr && *set != '\0' ? set : "zin";
    const bool valid =
        root.size() <= 32 && root.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789-_") == std::string::npos;
    return valid ? root : std::string();
}

/** What the subscription's callback needs: the filters, and where the lines go. */
struct Tap {
    const BusOptions& options;
    const std::string root;
    Outbox& outbox;

    bool passes(const BusMessage& message) const {
        const bool addressed = message.kind != BusMessage::Kind::OTHER;
        return (!options.onlyKind || kindName(message.kind) == *options.onlyKind) &&
               (!options.onlyServer || (addressed && message.server == *options.onlyServer)) &&
               (!options.onlyInstance ||
                (addressed && message.instance == *options.onlyInstance)) &&
               (!options.onlyCommand ||
                (addressed && message.badFrame.empty() && message.command == *options.onlyCommand));
    }

    static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        const Tap& tap = *static_cast<const Tap*>(closure);
        const int length = natsMsg_GetDataLength(msg);
        const BusMessage message =
            readMessage(tap.root, natsMsg_GetSubject(msg),
                        reinterpret_cast<const unsigned char*>(natsMsg_GetData(msg)),
                        length > 0 ? static_cast<std::size_t>(length) : 0);
        natsMsg_Destroy(msg);
        if (tap.passes(message)) {
            tap.outbox.put(tap.options.json ? messageJson(message) : messageText(message));
        }
    }
};

/**
 * The connection and its subscription, ended at the end of the scope; once it is gone, every
 * libnats thread has ended, so no callback reaches what was declared before it.
 */
struct Connection {
    natsConnection* connection = nullptr;
    natsSubscription* subscription = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (subscription != nullptr) {
            natsSubscription_Unsubscribe(subscription);
            natsSubscription_Destroy(subscription);
        }
        natsConnection_Destroy(connection);
        nats_CloseAndWait(0);  // waits for libnats's threads, the callbacks' among them
    }
};

}  // namespace

int runMonitor(const BusOptions& options, const ei::tools::StopSignals& signals,
               const std::string& url, const std::string& where) {
    const std::string root = subjectRoot();
    if (root.empty()) {
        std::cerr << "ei-bus: monitor: ZIN_BUS_ROOT is not 1 to 32 letters, digits, '-' or '_'\n";
        return EXIT_BAD_USAGE;
    }
    Outbox outbox;
    const Tap tap{options, root, outbox};
    Connection nats;
    natsStatus status = natsConnection_ConnectTo(&nats.connection, url.c_str());
    if (status == NATS_OK) {
        status =
            natsConnection_Subscribe(&nats.subscription, nats.connection, (root + ".>").c_str(),
                                     &Tap::onMessage, const_cast<Tap*>(&tap));
    }
    if (status == NATS_OK) {
        status = natsConnection_Flush(nats.connection);  // subscribed at the server from here
    }
    if (status != NATS_OK) {
        std::cerr << "ei-bus: monitor: the bus at " << where
                  << " cannot be reached: " << natsStatus_GetText(status) << '\n';
        return EXIT_FAILED;
    }
    std::cerr << "ei-bus: monitoring " << root << ".> on " << where << "; SIGINT or SIGTERM stops"
              << std::endl;
    const int end = outbox.printUntilEnd(signals, options.count, options.watchMs, "message");
    int64_t dropped = 0;
    if (natsSubscription_GetDropped(nats.subscription, &dropped) == NATS_OK && dropped > 0) {
        std::cerr << "ei-bus: monitor: " << dropped
                  << " messages dropped: they came faster than they could be printed\n";
    }
    return end;
}

}  // namespace ei::bustool
