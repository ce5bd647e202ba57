// ei-demo: simulated modules and a host on one bus (in-process, or NATS), playing a scenario.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Builtins.h"
#include "BusMonitor.h"
#include "Options.h"
#include "Output.h"
#include "Scenario.h"
#include "ScenarioRunner.h"
#include "Text.h"
#include "TraceLog.h"
#include "ei_programs/BusChoice.h"
#include "ei_programs/BusShutdown.h"
#include "ei_programs/BusWait.h"
#include "ei_programs/InputFile.h"
#include "ei_programs/LoadedModel.h"
#include "ei_programs/ModelFile.h"
#include "hof/hof_trace.h"
#include "resource_model/ResourceModel.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using namespace ei::demo;

constexpr int EXIT_AS_EXPECTED = 0;
constexpr int EXIT_NOT_AS_EXPECTED = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_OUTPUT_FAILED = 3;

/** The level up to which trace lines are printed: the option's, else HOF_TRACE_LEVEL's, else 1. */
int printLevel(const Options& options) {
    if (options.traceLevel) {
        return *options.traceLevel;
    }
    // The tracing library has read the variable already; unset, its level counts as 1 here.
    return std::getenv("HOF_TRACE_LEVEL") != nullptr ? hof_trc_get_level() : 1;
}

int badInput(const std::string& message) {
    std::cerr << "ei-demo: " << message << '\n';
    return EXIT_BAD_INPUT;
}

/**
 * @p status, unless what was written to stdout did not all get there; @p error: the system's
 * code of a write that failed before, if known.
 */
int afterOutput(int status, int error = 0) {
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout || error != 0) {
        error = error != 0 ? error : errno;
        std::cerr << "ei-demo: cannot write the output"
                  << (error != 0 ? std::string(": ") + std::strerror(error) : std::string())
                  << '\n';
        return EXIT_OUTPUT_FAILED;
    }
    return status;
}

int play(const Options& options) {
    std::string error;
    ResourceModel model;
    if (!ei::programs::loadModel(options.modelFile, model, error)) {
        return badInput(error);
    }

    Scenario scenario;
    ei::programs::Input input;
    if (!ei::programs::readInputOr(options.scenarioFile, builtinScenarioText(), "built-in tour",
                                   input, error)) {
        return badInput(error);
    }
    std::istringstream scenarioText(input.text);
    if (!parseScenario(scenarioText, input.source, scenario, error)) {
        return badInput(error);
    }

    // Every line is written, so that expect-trace sees it; the log prints those asked for.
    const int level = printLevel(options);
    hof_trc_set_level(std::max(level, TraceLog::RECORDED_LEVEL));
    Output output(std::cout, options.showTime);
    TraceLog trace(output, level);
    std::unique_ptr<BusMonitor> monitor;
    if (options.monitor) {
        monitor = std::make_unique<BusMonitor>(output);
    }
    const ei::programs::LoadedModel loaded(model);
    ScenarioRunner runner(model, output, trace, options.bound, options.hostOnly);
    if (!runner.check(scenario, error)) {
        return badInput(error);
    }

    bool ranAsExpected = false;
    {
        const ei::programs::BusShutdown shutdown;  // before the taps that its threads call
        // Across processes the scenario starts once the servers are there, however long that
        // takes (Ctrl-C ends it); a refusal is left to the scenario's first step to report.
        const char* const url = std::getenv("ZIN_BUS_URL");
        zin_result reached = ZIN_NO_ERROR;
        ei::programs::waitForBus(
            "ei-demo", url != nullptr ? url : "", std::nullopt, [] { return false; }, reached);
        output.header();
        ranAsExpected = runner.run(scenario, error);
    }
    if (!ranAsExpected) {
        std::cerr << "ei-demo: FAILED: " << error << '\n';
        return afterOutput(EXIT_NOT_AS_EXPECTED, output.writeError());
    }
    std::cout << "ei-demo: " << scenario.source
              << " ran as expected: " << counted(scenario.steps.size(), "step") << ", "
              << counted(runner.expectationsMet(), "expectation") << " met\n";
    return afterOutput(EXIT_AS_EXPECTED, output.writeError());
}

int run(const std::vector<std::string>& arguments) {
    Options options;
    std::string error;
    if (!parseOptions(arguments, options, error)) {
        std::cerr << "ei-demo: " << error << "\nTry 'ei-demo --help'.\n";
        return EXIT_BAD_INPUT;
    }
    if (options.help) {
        std::cout << helpText("ei-demo");
        return afterOutput(EXIT_AS_EXPECTED);
    }
    if (options.version) {
        std::cout << "ei-demo " << versionText() << '\n';
        return afterOutput(EXIT_AS_EXPECTED);
    }
    // Before the first bus call: that call chooses the transport from the environment.
    if (!ei::programs::setBusUrl("ei-demo", options.busUrl)) {
        return EXIT_BAD_INPUT;
    }
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (options.hostOnly && (url == nullptr || *url == '\0')) {
        return badInput(
            "--host-only follows the modules of another process, which only NATS servers can "
            "carry: give --bus URL or set ZIN_BUS_URL");
    }
    return play(options);
}

}  // namespace

int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
