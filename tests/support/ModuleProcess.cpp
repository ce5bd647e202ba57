// The module process of the cross-process tests: one simulated module (ei::sim) on the bus that
// the environment names (ZIN_BUS_*), steered line by line from its standard input.
//
//   ei_test_module SERVER_ID MODEL_FILE
//
// It writes "ready" once the module is registered ("not registered" and exit 1 when not), then
// reads commands, each answered with "done R" (R the publishing call's result, in hexadecimal):
//
//   initial           the initial update: marker, every item of the table, ready marker
//   state N           the engine state N
//   states FROM TO    the engine states FROM .. TO-1, one after another
//   silent N          the next N requests get no reply at all (their senders time out)
//
// Every trace line it writes (level 1 unless HOF_TRACE_LEVEL says otherwise) is also written to
// standard output as "trace MESSAGE", so that a test sees what the bus says about this process.
// The end of its input ends it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ei_sim/ControlModule.h"
#include "hof/hof_trace.h"
#include "resource_model/ResourceModel.h"
#include "zin/zin_server.h"

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
    const std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void forwardTrace(void*, const char*, int, const char*, const char* component,
                  const char* message) {
    say(std::string("trace [") + component + "] " + message);
}

/** Runs one command line; false when it is not one. */
bool run(ei::sim::ControlModule& module, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    zin_result result = ZIN_NO_ERROR;
    if (command == "initial") {
        result = module.publishInitialUpdate();
    } else if (command == "state") {
        unsigned state = 0;
        if (!(in >> state) || state > 255) {
            return false;
        }
        result = module.publishEngineState(static_cast<std::uint8_t>(state));
    } else if (command == "states") {
        unsigned from = 0;
        unsigned to = 0;
        if (!(in >> from >> to) || from > to || to > 256) {
            return false;
        }
        for (unsigned state = from; state < to && result == ZIN_NO_ERROR; ++state) {
            result = module.publishEngineState(static_cast<std::uint8_t>(state));
        }
    } else if (command == "silent") {
        unsigned count = 0;
        if (!(in >> count) || count > 1000) {
            return false;
        }
        module.planReplies(std::vector<ei::sim::ReplyPlan>(
            count, ei::sim::ReplyPlan{std::nullopt, std::chrono::milliseconds(0), false}));
    } else {
        return false;
    }
    std::ostringstream done;
    done << "done " << std::hex << result;
    say(done.str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ei_test_module SERVER_ID MODEL_FILE\n";
        return 2;
    }
    const unsigned long serverId = std::strtoul(argv[1], nullptr, 10);
    std::ifstream file(argv[2]);
    com_valk::si::modular_protocol::ResourceModel model;
    std::string error;
    if (serverId == 0 || serverId > 65535 || !file ||
        !com_valk::si::modular_protocol::ResourceModel::parse(file, model, error)) {
        std::cerr << "ei_test_module: bad server id or model " << argv[2] << ": " << error << "\n";
        return 2;
    }
    hof_trc_set_sink(&forwardTrace, nullptr);
    int status = 0;
    {
        ei::sim::ControlModule module(static_cast<std::uint16_t>(serverId), 0, model);
        if (!module.registered()) {
            say("not registered");
            status = 1;
        } else {
            say("ready");
            for (std::string line; std::getline(std::cin, line);) {
                if (!run(module, line)) {
                    say("unknown command: " + line);
                }
            }
        }
    }
    zin_bus_shutdown();
    hof_trc_set_sink(nullptr, nullptr);
    return status;
}
