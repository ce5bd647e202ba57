// ei-bus: a running bus between processes seen and steered from the command line.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "BusOptions.h"
#include "BusReport.h"
#include "Call.h"
#include "CaptureEdit.h"
#include "ErrorLine.h"
#include "ExitOnStop.h"
#include "Export.h"
#include "HostTest.h"
#include "Info.h"
#include "Monitor.h"
#include "Record.h"
#include "Replay.h"
#include "StopSignals.h"
#include "Watch.h"
#include "ei_programs/BusChoice.h"
#include "ei_programs/BusShutdown.h"
#include "ei_programs/BusWait.h"
#include "ei_programs/LoadedModel.h"
#include "ei_programs/ModelFile.h"
#include "resource_model/ResourceModel.h"
#include "view/View.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using namespace ei::bustool;

/**
 * Waits for the bus as every program of it does: call at most its --wait, the others until a
 * stop signal. The exit status when it does not come, or -1 when it came; a bus that refuses
 * is said here, with its URL, rather than by the client's contract check.
 */
int waitForTheBus(const BusOptions& options, const ei::tools::StopSignals& signals,
                  const std::string& where) {
    const bool call = options.command == Command::CALL;
    int signal = 0;
    // A call's stop signals are taken by its ExitOnStop, which ends the process at once.
    const auto stopped = [&] {
        return !call && signals.wait(std::chrono::milliseconds(0), signal) ==
                            ei::tools::StopSignals::Event::STOP;
    };
    zin_result reached = ZIN_NO_ERROR;
    const std::optional<std::chrono::milliseconds> bound =
        call ? std::optional<std::chrono::milliseconds>(options.waitMs) : std::nullopt;
    const char* const program = call                               ? "ei-bus: call"
                                : options.command == Command::VIEW ? "ei-bus: view"
                                                                   : "ei-bus: watch";
    switch (ei::programs::waitForBus(program, where, bound, stopped, reached)) {
        case ei::programs::BusWait::READY:
            return -1;
        case ei::programs::BusWait::STOPPED:
            ei::tools::ErrorLine() << "ei-bus: stopped by " << ei::tools::signalName(signal);
            return EXIT_OK;
        case ei::programs::BusWait::TIMED_OUT:
            return EXIT_FAILED;
        case ei::programs::BusWait::REFUSED:
            break;
    }
    ei::tools::ErrorLine() << "ei-bus: the bus at " << where
                           << " did not take a client: " << ei::tools::resultText(reached);
    return reached == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    // First, before the bus starts any thread: each one inherits the blocked signals.
    const ei::tools::StopSignals signals;
    if (!signals.ready()) {
        ei::tools::ErrorLine() << "ei-bus: cannot block the stop signals: " << std::strerror(errno);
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
    const bool listing = (options.command == Command::REPLAY && options.listOnly) ||
                         options.command == Command::INFO || options.command == Command::CAT ||
                         options.command == Command::CUT || options.command == Command::RECOVER ||
                         options.command == Command::EXPORT ||
                         (options.command == Command::VIEW && !options.captureFile.empty());
    // A capture that cannot be read is said before anything about the bus, which it never needs.
    if (options.command == Command::REPLAY &&
        !std::ifstream(options.captureFile, std::ios::binary)) {
        ei::tools::ErrorLine() << "ei-bus: replay: " << options.captureFile << ": "
                               << std::strerror(errno);
        return EXIT_FAILED;
    }
    if (options.command == Command::TEST && !options.busUrl.empty()) {
        ei::tools::ErrorLine()
            << "ei-bus: test: starts a nats-server of its own; --bus is not used";
        return EXIT_BAD_USAGE;
    }
    // A test makes its own bus: what the environment names is not its.
    const char* const url = listing || options.command == Command::TEST
                                ? ""
                                : ei::programs::chooseBus("ei-bus", options.busUrl);
    if (url == nullptr) {
        return EXIT_BAD_USAGE;
    }
    ResourceModel model;
    std::string error;
    if (!ei::programs::loadModel(options.modelFile, model, error)) {
        ei::tools::ErrorLine() << "ei-bus: " << error;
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
        case Command::INFO:
            return runInfo(options, names);
        case Command::CAT:
            return runCat(options, names);
        case Command::CUT:
            return runCut(options, names);
        case Command::RECOVER:
            return runRecover(options);
        case Command::EXPORT:
            return runExport(options);
        case Command::TEST:
            return runHostTest(options, signals, names);
        case Command::VIEW:
            if (!options.allowWrite || listing) {
                return view::runView(options, signals, names, model);  // no client: only a tap
            }
            break;
        case Command::CALL:
        case Command::WATCH:
            break;
    }
    const std::string problem = callProblem(options, model);
    if (!problem.empty()) {
        ei::tools::ErrorLine() << "ei-bus: call: set-item: " << problem;
        return EXIT_BAD_USAGE;
    }
    const std::string where = ei::tools::withoutCredentials(url);
    const ei::programs::LoadedModel loaded(model);
    const ei::programs::BusShutdown shutdown;  // after the model: the bus goes first
    // A call waits inside the bus, where its thread cannot take a stop signal.
    const std::unique_ptr<ExitOnStop> stopping =
        options.command == Command::CALL ? std::make_unique<ExitOnStop>(signals, "call") : nullptr;
    const int unreached = waitForTheBus(options, signals, where);
    if (unreached >= 0) {
        return unreached;
    }
    if (options.command == Command::VIEW) {
        return view::runView(options, signals, names, model);  // writes through clients
    }
    return options.command == Command::CALL ? runCall(options) : runWatch(options, signals, where);
}
