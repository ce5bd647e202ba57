// ei-bus: a running bus between processes seen and steered from the command line.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "BusChoice.h"
#include "BusOptions.h"
#include "BusReport.h"
#include "Call.h"
#include "ExitOnStop.h"
#include "Monitor.h"
#include "Record.h"
#include "Replay.h"
#include "StopSignals.h"
#include "Watch.h"
#include "ei_programs/BusShutdown.h"
#include "ei_programs/LoadedModel.h"
#include "ei_programs/ModelFile.h"
#include "resource_model/ResourceModel.h"
#include "zin/zin_bus.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using namespace ei::bustool;

/**
 * Whether the bus takes a client: the client's own sending id (server id + 1) is registered and
 * given back, so that a bus that cannot be reached is said here, with its URL, rather than by
 * the client's contract check.
 */
zin_result probe(std::uint16_t module) {
    zin_handle handle{};
    const zin_result result =
        zin_register_client(&handle, static_cast<std::uint16_t>(module + 1), nullptr, nullptr);
    if (result == ZIN_NO_ERROR) {
        zin_unregister_client(handle);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // First, before the bus starts any thread: each one inherits the blocked signals.
    const ei::tools::StopSignals signals;
    if (!signals.ready()) {
        std::cerr << "ei-bus: cannot block the stop signals: " << std::strerror(errno) << '\n';
        return EXIT_FAILED;
    }
    BusOptions options;
    switch (parseOptions(argc, argv, options)) {
        case Parsed::DONE:
            return EXIT_OK;
        case Parsed::BAD_USAGE:
            return EXIT_BAD_USAGE;
        case Parsed::RUN:
            break;
    }
    const bool listing = options.command == Command::REPLAY && options.listOnly;
    const char* const url = listing ? "" : ei::tools::chooseBus("ei-bus", options.busUrl);
    if (url == nullptr) {
        return EXIT_BAD_USAGE;
    }
    ResourceModel model;
    std::string error;
    if (!ei::programs::loadModel(options.modelFile, model, error)) {
        std::cerr << "ei-bus: " << error << '\n';
        return EXIT_BAD_USAGE;
    }
    // The messages' own subcommands name ids by a model only when one is given.
    const MessageNames names = options.modelFile.empty() ? MessageNames() : MessageNames(model);
    switch (options.command) {
        case Command::MONITOR:
            return runMonitor(options, signals, names);  // the bus's own clients stay unused
        case Command::RECORD:
            return runRecord(options, signals);
        case Command::REPLAY:
            return runReplay(options, signals, names);
        case Command::CALL:
        case Command::WATCH:
            break;
    }
    const std::string problem = callProblem(options, model);
    if (!problem.empty()) {
        std::cerr << "ei-bus: call: set-item: " << problem << '\n';
        return EXIT_BAD_USAGE;
    }
    const std::string where = ei::tools::withoutCredentials(url);
    const ei::programs::LoadedModel loaded(model);
    const ei::programs::BusShutdown shutdown;  // after the model: the bus goes first
    // A call waits inside the bus, where its thread cannot take a stop signal.
    const std::unique_ptr<ExitOnStop> stopping =
        options.command == Command::CALL ? std::make_unique<ExitOnStop>(signals, "call") : nullptr;
    const zin_result reached = probe(options.module);
    if (reached != ZIN_NO_ERROR) {
        std::cerr << "ei-bus: the bus at " << where
                  << " did not take a client: " << ei::tools::resultText(reached) << '\n';
        return reached == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_FAILED;
    }
    return options.command == Command::CALL ? runCall(options) : runWatch(options, signals, where);
}
