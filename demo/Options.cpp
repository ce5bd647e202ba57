/*
 * Turns the command line into an Options and holds the usage text. parseOptions() walks the
 * arguments from left to right, and an option that takes a value also consumes the argument after
 * it. The first bad argument ends the walk with false and a message in error, while fields set by
 * earlier arguments keep their new values. A repeated option overwrites the earlier one.
 */
#include "Options.h"

namespace ei::demo {
namespace {

// Accepts only plain decimal digits, so a sign, a space or an empty text is refused. The limit of
// nine characters keeps std::stol from overflowing, as 999999999 fits even a 32-bit long; it
// counts leading zeros too. The value is stored before it is compared with max, so callers must
// not use it when the result is false.
bool number(const std::string& text, long max, long& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stol(text);
    return value <= max;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Sets the error and returns false, so that a branch can fail in one return statement, as
        // in "--model needs a file".
        const auto needsValue = [&](const char* what) {
            error = option + " needs " + what;
            return false;
        };
        long value = 0;
        if (option == "--help" || option == "-h") {
            // Parsing goes on after this, so a bad argument later in the line still makes the call
            // fail.
            options.help = true;
        } else if (option == "--monitor") {
            options.monitor = true;
        } else if (option == "--scenario") {
            if (!hasValue) {
                return needsValue("a file");
            }
            options.scenarioFile = arguments[++i];
        } else if (option == "--model") {
            if (!hasValue) {
                return needsValue("a file");
            }
            options.modelFile = arguments[++i];
        } else if (option == "--trace-level") {
            // hasValue has to be tested first, because arguments[i + 1] does not exist for the
            // last argument. The index moves on only once the value is accepted.
            if (!hasValue || !number(arguments[i + 1], 9, value)) {
                return needsValue("a level from 0 to 9");
            }
            options.traceLevel = static_cast<int>(value);
            ++i;
        } else if (option == "--wait-ms") {
            // number() has no lower limit, so zero is refused here, after the call has filled
            // value. With "--wait-ms 250" the bound becomes 250 ms and the loop skips the 250; "0"
            // and "600001" both give the error.
            if (!hasValue || !number(arguments[i + 1], 600000, value) || value == 0) {
                return needsValue("a number of milliseconds from 1 to 600000");
            }
            options.bound = std::chrono::milliseconds(value);
            ++i;
        } else {
            error = "unknown argument '" + option + "'";
            return false;
        }
    }
    return true;
}

// The defaults, module numbers and exit statuses in this text are written out by hand, so a change
// to any of them must be repeated here. Only the program name is filled in.
std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " [--scenario FILE] [--model FILE] [--trace-level N] [--monitor] [--wait-ms MS]\n"
           "\n"
           "Runs, on one in-process message bus, the simulated control modules 300 (LOR) and\n"
           "400 (WEF) and a host with one EIClient for each, and plays a scenario: the modules\n"
           "publish, the host sends requests, and the scenario's expect lines check what the\n"
           "host's observers hear. Each event the observers receive is printed as a numbered\n"
           "row: time since start, the module's client, the kind (state, item, disconnected),\n"
           "the resource identifier, the item name and the values or the state. Rows marked\n"
           "'script' are the scenario's steps, 'trace' the trace lines, 'bus' bus crossings.\n"
           "\n"
           "Without --scenario it plays the built-in tour: the initial update, engine states\n"
           "(9 among them, which a host never hears), item updates, a configuration phase in\n"
           "which the host's writes come back, requests the module refuses, and a disconnect.\n"
           "\n"
           "Options:\n"
           "  --scenario FILE   play FILE instead (the line format is in the README and in\n"
           "                    demo/scenarios/)\n"
           "  --model FILE      load this resource model instead of the built-in one\n"
           "                    (segment, item and entry lines; the entries fill the modules)\n"
           "  --trace-level N   print trace lines up to level N (default 1: errors and the\n"
           "                    initial-update markers; 2 adds creation and destruction; 0\n"
           "                    prints none). Level 1 stays on inside, so expect-trace works\n"
           "                    at 0 too; this overrides HOF_TRACE_LEVEL\n"
           "  --monitor         also print every message that crosses the bus\n"
           "  --wait-ms MS      how long an expectation waits for its event (default 5000)\n"
           "  --help, -h        this text\n"
           "\n"
           "Exit status: 0 the scenario ran as expected; 1 an expectation failed (the message\n"
           "names its line); 2 bad usage, or a scenario or model file that cannot be read or\n"
           "is invalid (the message names file:line).\n";
}

}  // namespace ei::demo
