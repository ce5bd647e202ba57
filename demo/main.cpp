// ei-demo: simulated modules and a host on one in-process bus, playing a scenario.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Builtins.h"
#include "BusMonitor.h"
#include "Options.h"
#include "Output.h"
#include "Scenario.h"
#include "ScenarioRunner.h"
#include "TraceLog.h"
#include "hof/hof_trace.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using namespace ei::demo;

constexpr int EXIT_AS_EXPECTED = 0;
constexpr int EXIT_EXPECTATION_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

/** Reads @p file, or @p builtin when no file is given; false with @p error when unreadable. */
bool readText(const std::string& file, const char* builtin, std::string& text, std::string& error) {
    if (file.empty()) {
        text = builtin;
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    if (!in || !(content << in.rdbuf())) {
        error = file + ": cannot be read";
        return false;
    }
    text = content.str();
    return true;
}

/** The model parser says "line N: what"; this makes it "file:N: what" like the scenario's. */
std::string modelError(const std::string& source, const std::string& error) {
    const std::string head = "line ";
    if (error.compare(0, head.size(), head) == 0) {
        return source + ":" + error.substr(head.size());
    }
    return source + ": " + error;
}

/** Loads the translator for the run and forgets it afterwards. */
class LoadedModel {
public:
    explicit LoadedModel(const ResourceModel& model) { ResourceModelZINTranslator::load(model); }
    ~LoadedModel() { ResourceModelZINTranslator::unload(); }
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;
};

/** Stops every bus thread at the end of the run, before the taps they may call go away. */
class BusShutdown {
public:
    BusShutdown() = default;
    ~BusShutdown() { zin_bus_shutdown(); }
    BusShutdown(const BusShutdown&) = delete;
    BusShutdown& operator=(const BusShutdown&) = delete;
};

int play(const Options& options) {
    std::string text;
    std::string error;
    const std::string modelSource =
        options.modelFile.empty() ? "built-in model" : options.modelFile;
    ResourceModel model;
    if (!readText(options.modelFile, builtinModelText(), text, error)) {
        std::cerr << "ei-demo: " << error << '\n';
        return EXIT_BAD_INPUT;
    }
    std::istringstream modelText(text);
    if (!ResourceModel::parse(modelText, model, error)) {
        std::cerr << "ei-demo: " << modelError(modelSource, error) << '\n';
        return EXIT_BAD_INPUT;
    }

    const std::string scenarioSource =
        options.scenarioFile.empty() ? "built-in tour" : options.scenarioFile;
    Scenario scenario;
    if (!readText(options.scenarioFile, builtinScenarioText(), text, error)) {
        std::cerr << "ei-demo: " << error << '\n';
        return EXIT_BAD_INPUT;
    }
    std::istringstream scenarioText(text);
    if (!parseScenario(scenarioText, scenarioSource, scenario, error)) {
        std::cerr << "ei-demo: " << error << '\n';
        return EXIT_BAD_INPUT;
    }

    // Level 1 stays on even when nothing is printed, so that expect-trace sees its lines.
    hof_trc_set_level(std::max(options.traceLevel, 1));
    Output output(std::cout);
    TraceLog trace(output, options.traceLevel > 0);
    std::unique_ptr<BusMonitor> monitor;
    if (options.monitor) {
        monitor = std::make_unique<BusMonitor>(output);
    }
    const LoadedModel loaded(model);
    ScenarioRunner runner(model, output, trace, options.bound);
    if (!runner.check(scenario, error)) {
        std::cerr << "ei-demo: " << error << '\n';
        return EXIT_BAD_INPUT;
    }

    bool ranAsExpected = false;
    {
        const BusShutdown shutdown;
        output.header();
        ranAsExpected = runner.run(scenario, error);
    }
    if (!ranAsExpected) {
        std::cerr << "ei-demo: FAILED: " << error << '\n';
        return EXIT_EXPECTATION_FAILED;
    }
    std::cout << "ei-demo: " << scenarioSource << " ran as expected: " << scenario.steps.size()
              << " steps, " << runner.expectationsMet() << " expectations met\n";
    return EXIT_AS_EXPECTED;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!parseOptions(arguments, options, error)) {
        std::cerr << "ei-demo: " << error << "\nTry 'ei-demo --help'.\n";
        return EXIT_BAD_INPUT;
    }
    if (options.help) {
        std::cout << helpText("ei-demo");
        return EXIT_AS_EXPECTED;
    }
    return play(options);
}
