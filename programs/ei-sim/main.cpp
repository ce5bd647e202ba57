// ei-sim: simulated control modules served on the bus between processes until interrupted.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "BusReport.h"
#include "ErrorLine.h"
#include "ModulePermissions.h"
#include "SimOptions.h"
#include "StopSignals.h"
#include "ei/EICodes.h"
#include "ei_programs/BusChoice.h"
#include "ei_programs/BusShutdown.h"
#include "ei_programs/BusWait.h"
#include "ei_programs/InputFile.h"
#include "ei_programs/ModelFile.h"
#include "ei_sim/ControlModule.h"
#include "resource_model/ResourceModel.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using ei::sim::ControlModule;
using namespace ei::simtool;
using namespace ei::tools;

/** A served module is one of the table's (--modules takes no other). */
const char* nameOf(std::uint16_t module) {
    return com_valk::si::ruv::eiModuleDescription(module);
}

/**
 * Publishes each module's initial update and then its engine state (@p state, or the one it is
 * in); false when the bus refused one of them (said on standard error).
 */
bool publishAll(const std::vector<std::unique_ptr<ControlModule>>& modules,
                std::optional<std::uint8_t> state, const char* what) {
    bool published = true;
    for (const auto& module : modules) {
        zin_result result = module->publishInitialUpdate();
        if (result == ZIN_NO_ERROR) {
            result = module->publishEngineState(state.value_or(module->engineState()));
        }
        if (result != ZIN_NO_ERROR) {
            ErrorLine() << "ei-sim: " << module->serverId() << " (" << nameOf(module->serverId())
                        << ") could not publish " << what << ": " << resultText(result);
            published = false;
        }
    }
    return published;
}

std::string servedList(const std::vector<std::unique_ptr<ControlModule>>& modules) {
    std::string list;
    for (const auto& module : modules) {
        const std::size_t items = module->items().size();
        list += (list.empty() ? "" : ", ") + std::to_string(module->serverId()) + " (" +
                nameOf(module->serverId()) + ", " + std::to_string(items) +
                (items == 1 ? " item)" : " items)");
    }
    return list;
}

/**
 * Serves the modules until a stop signal, which it writes to @p stopSignal; the exit status.
 * Every module has left the bus, and the bus has closed its connection, when it returns.
 */
int serve(const SimOptions& options, const ResourceModel& model, const StopSignals& signals,
          const std::string& where, int& stopSignal) {
    const ei::programs::BusShutdown shutdown;  // declared first: it goes after the modules
    zin_result reached = ZIN_NO_ERROR;
    const auto stopped = [&] {
        return signals.wait(std::chrono::milliseconds(0), stopSignal) == StopSignals::Event::STOP;
    };
    switch (ei::programs::waitForBus("ei-sim", where, std::nullopt, stopped, reached)) {
        case ei::programs::BusWait::READY:
            break;
        case ei::programs::BusWait::STOPPED:
            return EXIT_STOPPED;
        case ei::programs::BusWait::REFUSED:
        case ei::programs::BusWait::TIMED_OUT:
            ErrorLine() << "ei-sim: the bus at " << where << " refused ei-sim: "
                        << resultText(reached);
            return reached == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_BUS_REFUSED;
    }
    std::vector<std::unique_ptr<ControlModule>> modules;
    for (const std::uint16_t id : options.modules) {
        // Keeps no request: nothing here reads them back, and any peer may send large ones.
        modules.push_back(std::make_unique<ControlModule>(id, 0, model, 0));
        const zin_result registration = modules.back()->registration();
        if (registration != ZIN_NO_ERROR) {
            ErrorLine() << "ei-sim: the bus at " << where << " did not take the module " << id
                        << " (" << nameOf(id) << "): " << resultText(registration);
            return registration == ZIN_E_BAD_SETTINGS ? EXIT_BAD_USAGE : EXIT_BUS_REFUSED;
        }
    }
    std::string refusal;
    if (checkModules(options.modules, refusal) == ei::tools::Permitted::NO) {
        ErrorLine() << "ei-sim: the bus at " << where << " does not let this user " << refusal
                    << "; the rig's configuration decides who may serve which module";
        return EXIT_NOT_PERMITTED;
    }
    const char* const root = std::getenv("ZIN_BUS_ROOT");
    ErrorLine() << "ei-sim: connected to " << where << " (subject root "
                << (root != nullptr && *root != '\0' ? root : "zin") << ")";
    ErrorLine() << "ei-sim: serving " << servedList(modules) << " from "
                << (options.modelFile.empty() ? "the built-in model"
                                              : ei::programs::inputName(options.modelFile));
    if (!publishAll(modules, options.engineState, "its initial update")) {
        return EXIT_BUS_REFUSED;
    }
    // The process id, so that a signal can name this ei-sim among others of the same name.
    {
        ErrorLine line;
        line << "ei-sim: published the initial update; SIGUSR1 (kill -USR1 " << getpid()
             << ") publishes it again";
        if (options.republish) {
            line << ", and so does every " << options.republish->count() << " ms";
        }
        line << "; SIGINT or SIGTERM stops";
    }

    while (signals.wait(options.republish, stopSignal) != StopSignals::Event::STOP) {
        // A refusal now (while a lost connection is restored, say) leaves the modules serving.
        publishAll(modules, std::nullopt, "its initial update again");
    }
    return EXIT_STOPPED;
}

}  // namespace

int main(int argc, char** argv) {
    // First, before the bus starts any thread: each one inherits the blocked signals.
    const StopSignals signals;
    if (!signals.ready()) {
        std::cerr << "ei-sim: cannot block the stop signals: " << std::strerror(errno) << '\n';
        return EXIT_BUS_REFUSED;
    }
    SimOptions options;
    switch (parseOptions(argc, argv, options)) {
        case Parsed::DONE:
            return EXIT_STOPPED;
        case Parsed::BAD_USAGE:
            return EXIT_BAD_USAGE;
        case Parsed::RUN:
            break;
    }
    const char* const url = ei::programs::chooseBus("ei-sim", options.busUrl);
    if (url == nullptr) {
        return EXIT_BAD_USAGE;
    }
    ResourceModel model;
    std::string error;
    if (!ei::programs::loadModel(options.modelFile, model, error)) {
        std::cerr << "ei-sim: " << error << '\n';
        return EXIT_BAD_USAGE;
    }
    int stopSignal = 0;
    const int status = serve(options, model, signals, withoutCredentials(url), stopSignal);
    if (status == EXIT_STOPPED) {
        std::cerr << "ei-sim: stopped by " << signalName(stopSignal) << std::endl;
    }
    return status;
}
