/*
 * Turns ei-sim's arguments into a SimOptions. CLI11 splits the arguments and runs the checks given
 * to the options; the modules, the engine state and the republish interval wait in locals and are
 * copied only after parsing has succeeded and neither --help nor --version was asked for. The bus
 * URL and the model file are written straight into the options. An option that is not given leaves
 * the default of SimOptions in place.
 */
#include "SimOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ei/EICodes.h"

namespace ei::simtool {
namespace {

using com_valk::si::ruv::EI_MODULES;
using com_valk::si::ruv::EIModule;

// The ranges and defaults stated here are kept elsewhere: the ranges by the checks in
// parseOptions, the defaults by SimOptions. A change to one needs the same change to the other.
const char* const HELP =
    "Usage: ei-sim [--bus URL] [--modules M[,M]] [--model FILE] [--engine-state S]\n"
    "              [--republish SECONDS]\n"
    "\n"
    "Serves simulated control modules, 300 (LOR) and 400 (WEF), on the message bus between\n"
    "processes (NATS) until it is interrupted. A module's item table is the model's entry\n"
    "lines for it. It answers startConfiguration, stopConfiguration, setEngineState and\n"
    "setInformationItem as ei::sim::ControlModule does and publishes every change, so a\n"
    "host in another process hears its own writes come back; setInformationItem of an\n"
    "item that the module does not hold is refused with 0x51. At the start, on SIGUSR1\n"
    "and every --republish seconds, each module publishes its initial update (the\n"
    "marker, every item of its table, the ready marker) and then its engine state.\n"
    "Standard error says where it is connected and what it serves.\n"
    "\n"
    "Options (a value may also follow '=', as in --modules=LOR):\n"
    "  --bus URL            the NATS servers, nats://host:port, or a comma-separated list\n"
    "                       for a cluster: sets ZIN_BUS_URL, which does the same without it\n"
    "  --modules M[,M]      the modules served: 300 or LOR, 400 or WEF (default both)\n"
    "  --model FILE         the resource model whose entry lines fill the item tables\n"
    "                       ('-': standard input); without it the built-in one, the demo's\n"
    "                       model, installed as share/ei-demo/DemoModel.txt\n"
    "  --engine-state S     the engine state the modules start in, 0 to 255 (default 0)\n"
    "  --republish SECONDS  publish the initial update again every SECONDS (0.1 to 86400),\n"
    "                       for hosts that start later\n"
    "  --version            the version\n"
    "  --help, -h           this text\n"
    "\n"
    "ZIN_BUS_URL (or --bus) names the NATS servers: the in-process bus reaches no other\n"
    "process, so without it ei-sim exits 2. ZIN_BUS_ROOT and the other ZIN_BUS_* settings\n"
    "(credentials, TLS) are read as by every process of the bus, and a host hears the\n"
    "modules only under the same ZIN_BUS_ROOT. HOF_TRACE_LEVEL sets the trace level (1\n"
    "unless set). While no server can be reached, ei-sim says so once and waits for one.\n"
    "\n"
    "Signals: SIGINT or SIGTERM stops it; SIGUSR1 publishes the initial update again.\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM (or --help, --version); 1 the bus refused\n"
    "a module or its initial update (credentials refused: e10; a TLS that does not fit: e11);\n"
    "2 bad usage: an option, a ZIN_BUS_* setting or a model that cannot be used, or no\n"
    "ZIN_BUS_URL; 3 the bus's servers do not let this user take a module's requests or\n"
    "publish as it (checked once at the start, before the modules publish).\n";

/** A decimal number without sign, of at most 9 digits: CLI11 would read "010" as octal. */
bool decimal(const std::string& text, unsigned long& value) {
    // Nine digits are at most 999999999, which fits even a 32-bit unsigned long, so std::stoul
    // cannot throw below. The digit test also turns away signs and spaces, which std::stoul would
    // accept.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // std::stoul reads base 10 unless told otherwise, so "010" gives 10.
    value = std::stoul(text);
    return true;
}

/** The server id of a module named by its server id or its description (one of moduleNames()). */
std::uint16_t moduleId(const std::string& name) {
    for (const EIModule& module : EI_MODULES) {
        // The comparison is exact, case included, as the check on --modules is.
        if (name == module.description || name == std::to_string(module.serverId)) {
            return module.serverId;
        }
    }
    return 0;  // unreachable: --modules takes only the names below
}

/** Every module's two names: "300", "LOR", ... */
std::vector<std::string> moduleNames() {
    // Built from the same table that moduleId searches, so that every name the check accepts has
    // an id.
    std::vector<std::string> names;
    for (const EIModule& module : EI_MODULES) {
        names.push_back(std::to_string(module.serverId));
        names.push_back(module.description);
    }
    return names;
}

}  // namespace

Parsed parseOptions(int argc, const char* const* argv, SimOptions& options) {
    // CLI11 parses and reports errors; the help is written by hand, laid out as the demo's.
    CLI::App app("", "ei-sim");
    // Called without a name, this removes CLI11's own help flag, which frees -h and --help for the
    // plain flag below.
    app.set_help_flag();
    bool help = false;
    bool version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);

    // A check returns an empty string to accept a value and the error text to refuse it; the
    // checks below follow the same convention.
    app.add_option("--bus", options.busUrl)->check([](const std::string& url) {
        return url.empty() ? std::string("needs a URL") : std::string();
    });
    std::vector<std::string> modules;
    // The delimiter splits the value first, so each name is checked alone: "300,WEF" is tested as
    // "300" and as "WEF".
    app.add_option("--modules", modules)->delimiter(',')->check(CLI::IsMember(moduleNames()));
    app.add_option("--model", options.modelFile);
    // Taken as text so that decimal() reads it and not CLI11's number conversion. An empty value
    // fails the check, so after parsing an empty string means that the option was not given.
    std::string state;
    app.add_option("--engine-state", state)->check([](const std::string& text) {
        unsigned long value = 0;
        return decimal(text, value) && value <= 255
                   ? std::string()
                   : "'" + text + "' is not a number from 0 to 255";
    });
    double seconds = 0;
    app.add_option("--republish", seconds)->check([](const std::string& text) {
        char* end = nullptr;
        // Text after the number leaves end short of the terminator, so "5s" is refused. For an
        // empty text end is at the terminator, but the value is 0 and fails the lower bound.
        const double value = std::strtod(text.c_str(), &end);
        // Written as what must hold: a NaN fails every comparison.
        return *end == '\0' && value >= 0.1 && value <= 86400
                   ? std::string()
                   : "'" + text + "' is not a number of seconds from 0.1 to 86400";
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Parse errors come before the help: --help next to an unknown option is bad usage.
        std::cerr << "ei-sim: " << error.what() << "\nTry 'ei-sim --help'.\n";
        return Parsed::BAD_USAGE;
    }
    if (help || version) {
        std::cout << (help ? HELP : "ei-sim " EI_SIM_VERSION "\n") << std::flush;
        return Parsed::DONE;
    }

    // The defaults are cleared only when modules were named; the list given replaces them and does
    // not add to them.
    if (!modules.empty()) {
        options.modules.clear();
        for (const std::string& name : modules) {
            const std::uint16_t id = moduleId(name);
            // A module may be named twice, by id and by description: "300,LOR" gives 300 once. The
            // first mention sets its place in the order.
            if (std::find(options.modules.begin(), options.modules.end(), id) ==
                options.modules.end()) {
                options.modules.push_back(id);
            }
        }
    }
    unsigned long value = 0;
    // False for the empty text of an option not given, which keeps the default state. The check
    // has already held any other value to 255, so the cast loses nothing.
    if (decimal(state, value)) {
        options.engineState = static_cast<std::uint8_t>(value);
    }
    if (app.count("--republish") > 0) {
        // Rounded to the nearest millisecond: 0.25 becomes 250 ms. The lower bound of 0.1 gives
        // 100 ms, so the interval is never zero.
        options.republish = std::chrono::milliseconds(std::lround(seconds * 1000));
    }
    return Parsed::RUN;
}

}  // namespace ei::simtool
