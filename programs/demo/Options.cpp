/*
 * Turns the command line into Options in one pass from left to right, and holds the help text. An
 * argument that starts with two dashes is split at its first '=', then matched against the flags
 * and after them against a table whose functions check and store a value. The first bad argument
 * ends the pass with a message in error, while options keeps what earlier arguments set. A
 * repeated option with a value overwrites the earlier one. The check that spans two options
 * follows the loop.
 */
#include "Options.h"

#include "Text.h"

namespace ei::demo {
namespace {

/** A decimal number of at most 9 digits, no greater than @p max. */
bool number(const std::string& text, long max, long& value) {
    // Nine digits fit a long on every platform, so std::stol below cannot throw. Signs and blanks
    // are refused as non-digits, and leading zeros count towards the length: "0000000005" has ten
    // characters and fails.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Written even when the result is false for being above max, so callers pass a local and copy
    // it into the options after success.
    value = std::stol(text);
    return value <= max;
}

/** Takes an option's value; false when it is not one. */
using ValueTaker = bool (*)(const std::string& value, Options& options);

// The parser joins name and what into its message, as in "--trace-level needs a level from 0 to 9,
// not '12'", so what must read well after "needs".
struct ValuedOption {
    const char* name;
    const char* what;  ///< what the value must be, for the message
    ValueTaker take;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// ValueTaker. A new option with a value needs a row here and its lines in helpText(), but no
// change to the parser.
const ValuedOption VALUED[] = {
    {"--scenario", "a file",
     [](const std::string& value, Options& options) {
         options.scenarioFile = value;
         return true;
     }},
    {"--model", "a file",
     [](const std::string& value, Options& options) {
         options.modelFile = value;
         return true;
     }},
    {"--bus", "a URL",
     [](const std::string& value, Options& options) {
         options.busUrl = value;
         return true;
     }},
    {"--trace-level", "a level from 0 to 9",
     [](const std::string& value, Options& options) {
         long level = 0;
         if (!number(value, 9, level)) {
             return false;
         }
         options.traceLevel = static_cast<int>(level);
         return true;
     }},
    {"--wait-ms", "a number of milliseconds from 1 to 600000",
     [](const std::string& value, Options& options) {
         long ms = 0;
         // number() has an upper limit but no lower one, so 0 is refused separately: "600000"
         // passes, "600001" and "0" do not.
         if (!number(value, 600000, ms) || ms == 0) {
             return false;
         }
         options.bound = std::chrono::milliseconds(ms);
         return true;
     }},
};

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> attached;  // the value after '=', if any
        const std::size_t equals = option.find('=');
        // Splitting at the first '=' leaves later ones in the value: "--scenario=a=b.txt" gives
        // "--scenario" and "a=b.txt". A single dash is not split, so "-h=1" ends as an unknown
        // argument.
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            attached = option.substr(equals + 1);
            option.erase(equals);
        }
        bool* flag = nullptr;
        if (option == "--help" || option == "-h") {
            flag = &options.help;
        } else if (option == "--version") {
            flag = &options.version;
        } else if (option == "--monitor") {
            flag = &options.monitor;
        } else if (option == "--host-only") {
            flag = &options.hostOnly;
        }
        // The flags reached through the pointer are set to true. --no-time clears showTime
        // instead, so it has no pointer and is tested by name.
        if (flag != nullptr || option == "--no-time") {
            // An empty value counts as well: "--monitor=" is refused because attached holds an
            // empty string.
            if (attached) {
                error = option + " takes no value";
                return false;
            }
            if (flag != nullptr) {
                *flag = true;
            } else {
                options.showTime = false;
            }
            continue;
        }
        const ValuedOption* valued = nullptr;
        for (const ValuedOption& candidate : VALUED) {
            // The whole name must match, so an abbreviation such as "--scen" is unknown.
            if (option == candidate.name) {
                valued = &candidate;
            }
        }
        if (valued == nullptr) {
            // Quotes the argument as it was given, since option has lost any '=' part by now.
            error = "unknown argument '" + shown(arguments[i]) + "'";
            return false;
        }
        // The next argument is taken even if it starts with a dash, which lets "-" stand for
        // standard input. Advancing i keeps the loop from parsing the value as an option.
        if (!attached && i + 1 < arguments.size()) {
            attached = arguments[++i];
        }
        // The order matters: take() runs last, on a value that is present and not empty. "--bus="
        // and a final "--bus" both fail before it, and their message leaves out the "not '...'"
        // part.
        if (!attached || attached->empty() || !valued->take(*attached, options)) {
            error = option + " needs " + valued->what +
                    (attached && !attached->empty() ? ", not '" + shown(*attached) + "'" : "");
            return false;
        }
    }
    // Standard input can be read to its end once, so it cannot supply both texts. Tested after the
    // loop because the two options may come in either order.
    if (options.scenarioFile == "-" && options.modelFile == "-") {
        error = "--scenario and --model cannot both read standard input";
        return false;
    }
    return true;
}

// One string built from adjacent literals, each carrying its own line break. Option names, limits
// and defaults are written out by hand here, so a change to the table or to a default must be
// repeated in this text.
std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " [--scenario FILE] [--model FILE] [--trace-level N] [--monitor] [--no-time]\n"
           "               [--wait-ms MS] [--bus URL [--host-only]]\n"
           "\n"
           "Runs, on one in-process message bus (or through NATS servers: --bus URL or\n"
           "ZIN_BUS_URL), the simulated control modules 300 (LOR) and 400 (WEF) and a host\n"
           "with one EIClient for each, and plays a scenario: the modules publish, the host\n"
           "sends requests, and the scenario's expect lines check what the host's observers\n"
           "hear. Each event they heard is a numbered row: time since start,\n"
           "the module's client, the kind (state, item, disconnected), the resource identifier,\n"
           "the item name and the values or the state. Rows marked 'script' are the scenario's\n"
           "steps, 'trace' the trace lines, 'bus' bus crossings. Events are printed as the\n"
           "expect lines take them, so the rows of a run come in the same order each time;\n"
           "events that no expect line took follow at the end, module by module.\n"
           "\n"
           "Without --scenario it plays the built-in tour: the initial update, engine states\n"
           "(9 among them, which a host never hears), item updates, a configuration phase in\n"
           "which the host's writes come back, requests the module refuses, and a disconnect.\n"
           "\n"
           "Options (a value may also follow '=', as in --scenario=FILE):\n"
           "  --scenario FILE   play FILE instead ('-': standard input)\n"
           "  --model FILE      load this resource model instead of the built-in one ('-':\n"
           "                    standard input): segment, item and entry lines; the entries\n"
           "                    fill the modules' item tables\n"
           "  --trace-level N   print trace lines up to level N: 1 errors, request entries and\n"
           "                    markers; 2 also creation and destruction; 0 none. Without it\n"
           "                    HOF_TRACE_LEVEL decides, and 1 when that is unset. expect-trace\n"
           "                    sees every line, whatever is printed\n"
           "  --monitor         also print every message that crosses the bus\n"
           "  --no-time         leave out the time column (output that a diff can compare)\n"
           "  --wait-ms MS      how long an expectation waits for its event (default 5000)\n"
           "  --bus URL         play through the NATS servers at URL (nats://host:port, a\n"
           "                    comma-separated list for a cluster): sets ZIN_BUS_URL, which\n"
           "                    does the same when the option is not given\n"
           "  --host-only       the host alone, for modules that another process serves on\n"
           "                    that bus (ei-sim): the scenario may hold only the host's\n"
           "                    requests, disconnect and expectations\n"
           "  --version         the version\n"
           "  --help, -h        this text\n"
           "\n"
           "Scenario lines, one step a line ('#' starts a comment line):\n"
           "  publish-initial M | engine-state M S | item M I V... | refuse M R | disconnect\n"
           "  start-configuration M | stop-configuration M | set-engine-state M S\n"
           "  set-item M I V... | expect M state S | expect M item PATH NAME V...\n"
           "  expect M disconnected | expect-trace TEXT\n"
           "M is 300 or LOR, 400 or WEF; an item I is an index into the module's table (its\n"
           "entry lines of the model, from 0) or PATH NAME. Numbers are decimal, or hexadecimal\n"
           "after 0x; S is 0 to 255, V a signed 32-bit value, R a result other than 0.\n"
           "Examples and the built-in model are installed with the package in share/ei-demo/\n"
           "(from this program's folder: ../share/ei-demo/scenarios/); man ei-demo and\n"
           "docs/ei-demo.md have the rest.\n"
           "\n"
           "Exit status: 0 the scenario ran as expected; 1 it did not (the message names the\n"
           "line); 2 bad usage, or a scenario or model that cannot be read or is invalid (the\n"
           "message names file:line); 3 the output could not be written.\n";
}

}  // namespace ei::demo
