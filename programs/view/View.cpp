/*
 * Runs the view command from its options to its exit status. runView() checks the listen address,
 * builds the model and the hub, and then fills the hub either from a capture file or from messages
 * tapped on the bus; serve() starts the web server on that hub and blocks until a stop signal. The
 * locals of runView() own these objects and refer to one another, so the order of their
 * declarations matters for how they are torn down.
 */
#include "View.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "BusLink.h"
#include "Call.h"
#include "ViewHub.h"
#include "ViewServer.h"

namespace ei::bustool::view {
namespace {

/** Waits for SIGINT or SIGTERM: the page is served meanwhile by the server's threads. */
void waitForStop(const ei::tools::StopSignals& signals) {
    int signal = 0;
    // No bound: a view runs until it is told to stop.
    while (signals.wait(std::nullopt, signal) != ei::tools::StopSignals::Event::STOP) {
    }
}

/** The address to listen on, checked: false (said) when it cannot be used. */
bool listenAddress(const BusOptions& options, ListenAddress& address) {
    std::string error;
    if (!readListenAddress(options.listen, address, error)) {
        std::cerr << "ei-bus: view: --listen: " << error << '\n';
        return false;
    }
    if (!address.loopback() && !options.allowRemote) {
        std::cerr << "ei-bus: view: --listen " << options.listen
                  << " is not a loopback address: the bus would be seen from other machines; "
                     "add --allow-remote to mean it (the URL then carries a token)\n";
        return false;
    }
    return true;
}

/** Serves @p hub until a stop signal; the exit status. */
int serve(ViewHub& hub, const ListenAddress& address, const ei::tools::StopSignals& signals,
          std::function<void()> beforeTick, const std::string& what) {
    std::string error;
    // Only an address beyond loopback gets a token; on loopback the server is handed an empty one.
    const std::string token = address.loopback() ? std::string() : makeToken();
    // Held until serve() returns, so the server ends before the hub it refers to and before the
    // locals of runView() that beforeTick uses.
    const std::unique_ptr<ViewServer> server =
        ViewServer::start(hub, address, token, std::move(beforeTick), error);
    if (server == nullptr) {
        std::cerr << "ei-bus: view: " << error << '\n';
        return EXIT_FAILED;
    }
    std::cerr << ("ei-bus: view: " + what + " at " + server->url() + "; SIGINT or SIGTERM stops\n")
              << std::flush;
    waitForStop(signals);
    return EXIT_OK;
}

}  // namespace

int runView(const BusOptions& options, const ei::tools::StopSignals& signals,
            const MessageNames& names, const com_valk::si::modular_protocol::ResourceModel& model) {
    ListenAddress address;
    if (!listenAddress(options, address)) {
        return EXIT_BAD_USAGE;
    }
    // Mebibytes to bytes: 64 << 20 is 67108864. The cast comes first so that the shift is done in
    // size_t; ViewModel clamps the result to its limits.
    const std::size_t historyBytes = static_cast<std::size_t>(options.historyMb) << 20;
    auto viewModel = std::make_unique<ViewModel>(names, historyBytes);
    if (!options.captureFile.empty()) {
        if (options.allowWrite) {
            std::cerr << "ei-bus: view: --allow-write: a capture is not written to\n";
            return EXIT_BAD_USAGE;
        }
        std::string error;
        std::unique_ptr<CapturePlayback> playback =
            CapturePlayback::open(options.captureFile, error);
        if (playback == nullptr) {
            std::cerr << "ei-bus: view: --capture " << error << '\n';
            return EXIT_BAD_USAGE;
        }
        if (!playback->damage().empty()) {
            std::cerr << "ei-bus: view: " << options.captureFile
                      << ": shown up to its damage: " << playback->damage() << '\n';
        }
        ViewHub hub(std::move(viewModel), model, std::move(playback));
        return serve(hub, address, signals, nullptr, "showing " + options.captureFile);
    }
    ViewHub hub(std::move(viewModel), model);
    if (options.allowWrite) {
        // Done before serve() starts the server, as allowWrites() sets the writer without taking
        // the hub's lock.
        hub.allowWrites(std::make_unique<ModuleWriter>(
            [](const BusOptions& call) { return callOutcome(call); },
            [&hub](std::uint64_t page, const std::string& text) { hub.answer(page, text); }));
    }
    int status = EXIT_OK;
    // Declared after the hub, so destroyed before it: the tap's callback keeps a reference to the
    // hub.
    const std::unique_ptr<BusLink> link = BusLink::open("view", signals, status);
    if (link == nullptr) {
        return status;
    }
    // Message times count from here on the steady clock, so setting the system time does not shift
    // them.
    const auto started = std::chrono::steady_clock::now();
    const bool tapped = link->tap([&](const TappedMessage& heard) {
        const auto since = std::chrono::steady_clock::now() - started;
        hub.hear(static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()),
                 readMessage(heard));
    });
    if (!tapped) {
        return link->listeningRefused() ? EXIT_NOT_PERMITTED : EXIT_FAILED;
    }
    // Set before serving, so that the first snapshot already says connected.
    hub.setConnection("connected");
    // The state the pages were last told; comparing against it keeps an unchanged connection from
    // being announced at every tick.
    bool connected = true;
    return serve(
        hub, address, signals,
        [&]() {
            if (link->connected() != connected) {
                connected = link->connected();
                hub.setConnection(connected ? "connected" : "reconnecting");
            }
        },
        "showing " + link->subjects().everything() + " on " + link->where());
}

}  // namespace ei::bustool::view
