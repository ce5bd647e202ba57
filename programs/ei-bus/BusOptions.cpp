/*
 * Turns the command line of ei-bus into a BusOptions and tells the caller to run, to stop or that
 * the usage was bad. parseOptions registers the subcommands with CLI11, cuts off what follows
 * "--", looks for an unknown subcommand and then parses. Validators check the text of numbers,
 * sizes and times during the parse; numbers and sizes held as text are converted once the
 * subcommand is known. Subcommands share local strings and BusOptions members, which works because
 * CLI11 accepts exactly one subcommand a run. Rules that span several arguments are checked after
 * the parse.
 */
#include "BusOptions.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "CaptureFilter.h"
#include "Numbers.h"

namespace ei::bustool {
namespace {

const char* const DESCRIPTION =
    "Sees and steers control modules on a running bus between processes (NATS), as a host\n"
    "does: through a real EIClient of the module. The in-process bus reaches no other\n"
    "process, so ei-bus needs --bus URL or ZIN_BUS_URL, and exits 2 without one.";

// The statuses and defaults are plain text here, so a change to one of them elsewhere has to be
// repeated in this string by hand.
const char* const FOOTER =
    "ZIN_BUS_ROOT and the other ZIN_BUS_* settings are read as by every process of the bus.\n"
    "HOF_TRACE_LEVEL sets the trace level (1 unless set; call takes at least 1).\n"
    "While no server can be reached, each subcommand says so once and waits: call at most\n"
    "its --wait (10 s unless given; a stop signal ends it with 130 or 143), the others until\n"
    "a server answers or a stop signal.\n"
    "\n"
    "Exit status: 0 done (watch, monitor, record: stopped by SIGINT or SIGTERM, --count or\n"
    "--timeout; replay: played or listed); 1 call: the request was refused or failed, or the\n"
    "bus could not be reached within --wait; any: the bus refused the process or what it\n"
    "sent, or a file could not be opened; 2 bad\n"
    "usage; 3 watch: the module's disconnect event; 4 watch, monitor, record: --timeout passed\n"
    "before --count lines; 5 watch, monitor, record: the output could not be written; 6 replay:\n"
    "the capture is damaged or cut short (the messages before the damage were played); 7\n"
    "monitor, record: the bus's servers do not let this user listen on the bus's subjects; 8\n"
    "test: the host's requests differ from the golden file; 130, 143 call: ended at once by\n"
    "SIGINT, SIGTERM.\n"
    "\n"
    "Examples: ei-bus --bus nats://127.0.0.1:4222 watch LOR\n"
    "          ei-bus monitor --kind request\n"
    "          ei-bus record rig.cap --timeout 60\n";

// The limits named here are enforced by readRequest and not by CLI11, which sees the arguments
// after REQUEST as a plain list of strings.
const char* const CALL_FOOTER =
    "Requests: start-configuration, stop-configuration, set-engine-state S (0 to 255),\n"
    "set-item PATH NAME V... (the model's segments and item; values signed 32-bit). Numbers are "
    "decimal or hexadecimal after 0x.\n"
    "Prints 'MODULE REQUEST: done' and exits 0, or 'MODULE REQUEST: refused: R' (the module's\n"
    "result) or 'failed: R NAME' (the bus's) after the client's trace lines, and exits 1.\n"
    "\n"
    "Example: ei-bus call LOR set-item engine/boiler setpoint 85\n";

const char* const WATCH_FOOTER =
    "One line an event, as the module's EIClient observers hear it:\n"
    "  LOR state 4\n"
    "  LOR item engine/boiler temperature 20 21\n"
    "  LOR disconnected\n"
    "--json: one object a line, {\"module\":\"LOR\",\"server\":300,\"event\":\"item\",\n"
    "\"resource\":\"engine/boiler\",\"item\":\"temperature\",\"values\":[20,21]}; \"state\" "
    "events\n"
    "carry \"state\":N, \"disconnected\" ones nothing more.\n"
    "\n"
    "Example: ei-bus watch LOR --json --count 4\n";

// The JSON keys named here are written by messageJson, so a key renamed there has to be renamed in
// this text too.
const char* const MONITOR_FOOTER =
    "Every message on the subjects of the bus (<root>.>, ZIN_BUS_ROOT or zin), one line each:\n"
    "  notification 300.0 EI_ENGINE_STATE_DATA state=4\n"
    "  request 302 -> 300.0 EI_SET_ENGINE_STATE state=4\n"
    "  notification 300.0 EI_ALL_INFORMATION_DATA item=0x8 path=[10,11] values=[80]\n"
    "(KIND SERVER.INSTANCE, with the client of a request or reply, the command by name where\n"
    "it is the engine information's, else in hexadecimal with its raw fields TAG=VALUE).\n"
    "--json: one object a line: kind, subject, bytes, server, instance, client (requests and\n"
    "replies), command, command_name (ours), result, marker, item, path, values, state (where\n"
    "the message has them) and fields [{tag, kind, value}]; bad_frame for a frame that is not\n"
    "one message of the wire format; with --model, item_name and resource where the model names\n"
    "every id. It registers no client id and sends nothing.\n"
    "\n"
    "Example: ei-bus monitor --server 300 --kind notification --json\n";

// The units are those of readSize, powers of 1024. That a split and a flight option cannot be
// given together is enforced in parseOptions with excludes, not by this text.
const char* const RECORD_FOOTER =
    "Appends every message on the subjects of the bus, with the time it arrived, to FILE, a new\n"
    "capture (docs/capture-format.md): one record at a time, so a capture cut short by a crash\n"
    "or a full disk loses at most its last message. FILE must not exist. Like monitor, it only\n"
    "listens. The end of the run closes the capture with its summary and index.\n"
    "--split-size / --split-duration: numbered captures (FILE-0001.cap, ...), each message in\n"
    "exactly one. --flight-size / --flight-duration: a flight recorder; the last messages are "
    "kept\n"
    "in memory only and written to the next numbered capture on SIGUSR1, at the end of the run,\n"
    "and with --trigger-state S on that engine state, with --trigger-refused when a module\n"
    "refuses a request. Sizes: bytes, or k, M, G, T (2^10 ...).\n"
    "\n"
    "Example: ei-bus record rig.cap --timeout 600\n";

const char* const REPLAY_FOOTER =
    "Plays FILE back onto the bus as the modules that sent it: their notifications and their\n"
    "replies to clients, on the subjects they were recorded on, at the recorded pace (--speed X:\n"
    "X times as fast; --fast: without waiting). The hosts' requests and their replies are left "
    "out\n"
    "and counted.\n"
    "--list prints the capture as monitor prints messages, each after its time since recording\n"
    "began (+S.UUUUUU; --json: \"time_ns\" first), and needs no bus. A damaged or cut capture is\n"
    "read up to the damage, which is named by message number and byte; the exit status is then 6.\n"
    "\n"
    "Examples: ei-bus replay rig.cap --speed 10\n"
    "          ei-bus replay --list rig.cap --json\n";

const char* const VIEW_FOOTER =
    "Serves one page, at the URL it prints, that shows the bus as a host hears it: the modules\n"
    "and their engine states over time, the items with their values, a plot of an item, and\n"
    "every message, each request with its reply's result and round-trip time. It joins the bus\n"
    "as monitor does, and with --allow-write writes through a real EIClient, after the page\n"
    "asks to confirm. --capture FILE shows a capture on the same page, with a time slider, and\n"
    "needs no bus. docs/view.md tells more.\n"
    "\n"
    "Examples: ei-bus view --model rig.model\n"
    "          ei-bus view --capture rig.cap --listen 127.0.0.1:0\n";

// Any other text gives 400, the empty one included, so the name must have passed the check against
// the four accepted spellings first. Callers that handle an optional module test for an empty
// string before they call.
std::uint16_t moduleId(const std::string& name) {
    return name == "300" || name == "LOR" ? 300 : 400;
}

/** A CLI11 check that @p text is a number from @p low to @p high. */
CLI::Validator numberFrom(std::int64_t low, std::int64_t high, const std::string& what) {
    // The bounds and the wording are captured by value because the check runs inside app.parse,
    // long after this function has returned. For CLI11 an empty result means accepted and any
    // other text is the error: a count of 0 is answered with "'0' is not a count from 1 to
    // 4294967296".
    return CLI::Validator(
        [low, high, what](std::string& text) {
            std::int64_t value = 0;
            return readNumber(text, low, high, value) ? std::string()
                                                      : "'" + text + "' is not " + what;
        },
        "");
}

// Meant for text that an option's validator has accepted. Callers first test that the string is
// not empty, since an option that was not given leaves it so, and they may narrow the result
// because the validator has already bounded it.
std::int64_t numberOf(const std::string& text) {
    std::int64_t value = 0;
    readNumber(text, INT64_MIN, INT64_MAX, value);  // checked by the option's validator
    return value;
}

/** Reads call's arguments for @p request; false with @p error when they do not fit it. */
bool readRequest(const std::string& request, const std::vector<std::string>& arguments,
                 BusOptions& options, std::string& error) {
    // Compares the number of arguments and composes the error when it differs. For
    // start-configuration with one argument the text is "start-configuration takes no arguments,
    // not 1 argument".
    const auto wants = [&](std::size_t count, const char* form) {
        if (arguments.size() == count) {
            return true;
        }
        error = request + " takes " + form + ", not " + std::to_string(arguments.size()) +
                (arguments.size() == 1 ? " argument" : " arguments");
        return false;
    };
    if (request == "start-configuration" || request == "stop-configuration") {
        // The request is stored before the arguments are counted, so a false return can leave
        // options partly filled; parseOptions then answers BAD_USAGE.
        options.request = request == "start-configuration" ? Request::START_CONFIGURATION
                                                           : Request::STOP_CONFIGURATION;
        return wants(0, "no arguments");
    }
    if (request == "set-engine-state") {
        options.request = Request::SET_ENGINE_STATE;
        std::int64_t state = 0;
        if (!wants(1, "one argument, the state S")) {
            return false;
        }
        // The range is checked before the cast below, which would otherwise wrap: 256 would become
        // state 0.
        if (!readNumber(arguments[0], 0, 255, state)) {
            error = "set-engine-state: '" + arguments[0] + "' is not a state from 0 to 255";
            return false;
        }
        options.engineState = static_cast<std::uint8_t>(state);
        return true;
    }
    // No test for the name is needed, because CLI11 has limited REQUEST to four words and the
    // three others have returned above. A request added to that list needs its own branch before
    // this line, or it would be read as set-item.
    options.request = Request::SET_ITEM;
    if (arguments.size() < 3) {
        error = "set-item takes PATH NAME V..., at least one value";
        return false;
    }
    options.path = arguments[0];
    options.item = arguments[1];
    // Values start at index 2, after the path and the item, and the error counts them from 1. In
    // "set-item engine/boiler setpoint 85 x" the text x has index 3 and is reported as value 2.
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        std::int64_t value = 0;
        if (!readNumber(arguments[i], INT32_MIN, INT32_MAX, value)) {
            error = "set-item: value " + std::to_string(i - 1) + ", '" + arguments[i] +
                    "', is not a signed 32-bit number";
            return false;
        }
        options.values.push_back(static_cast<std::int32_t>(value));
    }
    return true;
}

/** The options that end a watch or a monitor, as given. */
struct Ending {
    // Kept as text so that an empty string can mean "not given"; parseOptions then leaves the
    // member of BusOptions untouched.
    std::string count;
    std::string seconds;
};

// Shared by watch and monitor; lines is the word for what --count counts, "events" or "messages".
// CLI11 keeps references to the strings of ending and to options.json and writes them during the
// parse, so both objects must live until then.
void addEnding(CLI::App& subcommand, BusOptions& options, Ending& ending, const char* lines) {
    subcommand.add_flag("--json", options.json, "one JSON object a line");
    // The bound is shifted as a 64-bit value because 2^32 does not fit a 32-bit int.
    subcommand
        .add_option("--count", ending.count, std::string("stop after N ") + lines + ", 1 to 2^32")
        ->check(numberFrom(1, std::int64_t{1} << 32, "a count from 1 to 4294967296"));
    subcommand.add_option("--timeout", ending.seconds, "stop after S seconds, 1 to 86400")
        ->check(numberFrom(1, 86400, "a number of seconds from 1 to 86400"));
}

// Must hold the name of each subcommand that parseOptions registers: unknownSubcommand runs before
// CLI11, so a name missing here would be refused although CLI11 knows it. The error text in
// parseOptions lists the names once more.
const char* const SUBCOMMANDS[] = {"call", "watch", "monitor", "record", "replay", "info",
                                   "cat",  "cut",   "recover", "export", "view",   "test"};

/** @p word as a message repeats it: at most 64 bytes, other bytes than printable ASCII as \xNN. */
std::string shownWord(const char* word) {
    std::string shown;
    const std::size_t length = std::strlen(word);
    // The limit counts bytes of the input, not of the output: a byte that is escaped grows to four
    // characters, so 64 of them give up to 256 before the dots.
    for (std::size_t i = 0; i < length && i < 64; ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += static_cast<char>(byte);
        } else {
            // Room for the backslash, the x, two hexadecimal digits and the terminator. The value
            // comes from an unsigned char, so it does not exceed FF and two digits are enough.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return length > 64 ? shown + "..." : shown;
}

/**
 * The first word of the command line that is neither an option nor the value of --bus, when it
 * is no subcommand; null otherwise. CLI11 would say only that a subcommand is required.
 */
const char* unknownSubcommand(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* const word = argv[i];
        if (std::strcmp(word, "--bus") == 0) {
            // Without this step the URL would be taken for the subcommand. The form --bus=URL is a
            // single word that starts with a dash and needs no step. When --bus is the last word,
            // the index passes argc and the loop ends.
            ++i;  // its value
        } else if (word[0] != '-') {
            for (const char* const known : SUBCOMMANDS) {
                if (std::strcmp(word, known) == 0) {
                    return nullptr;
                }
            }
            return word;
        }
    }
    // Reached when there is no such word, as with --help alone or an empty command line; CLI11
    // then answers.
    return nullptr;
}

const char* const INFO_FOOTER =
    "Says what FILE holds: its format, size, start, duration, messages per kind, server,\n"
    "instance, command and item with their rates, and whether it is whole. A closed capture is\n"
    "summed up from its summary, without reading its messages; one without a summary (cut short,\n"
    "or of version 1) is read in full, and standard error says so. Needs no bus.\n"
    "Exit status 6: the capture is damaged (what was before the damage is summed up).\n"
    "\n"
    "Example: ei-bus info rig.cap --json\n";

const char* const CAT_FOOTER =
    "Prints FILE's messages as monitor prints them, each after its time since recording began\n"
    "(as replay --list). Needs no bus.\n"
    "\n"
    "Example: ei-bus cat rig.cap --json --model rig.model\n";

// The forms of TIME are checked by captureTimeProblem while the command line is parsed; BusOptions
// receives the text as it was typed.
const char* const CUT_FOOTER =
    "Writes the messages of IN that pass the filters to OUT, a new capture, with the same start\n"
    "and times. --from and --to take seconds since the start (90, +1.5) or UTC\n"
    "(2026-12-30T20:10:58.25Z); --from seeks through IN's index when it has one. --item takes an\n"
    "item id, or with --model a glob on the model's item names (\"temp*\"). A compressed IN\n"
    "makes a compressed OUT. Exit status 6: IN is damaged (what was before the damage is "
    "written).\n"
    "\n"
    "Example: ei-bus cut rig.cap part.cap --from 60 --to 120 --module LOR --kind notification\n";

const char* const RECOVER_FOOTER =
    "Writes every sound message of IN, a damaged or cut capture, to OUT, a new capture closed\n"
    "with its summary. Says what was lost: where (byte), how much, and why; reading goes on at\n"
    "the next sound record after each damage. Exits 0 only when OUT reads back whole with every\n"
    "message written, 1 otherwise.\n"
    "\n"
    "Example: ei-bus recover crashed.cap rescued.cap\n";

const char* const EXPORT_FOOTER =
    "Writes FILE as OUT, a new pcapng file: each message one packet at its time, of link type 252\n"
    "(upper-layer PDU) for the dissector 'eibus' that comes with ei-bus:\n"
    "  tshark -X lua_script:/usr/share/ei-bus/wireshark/eibus.lua -r OUT -V\n"
    "(or copy eibus.lua into Wireshark's personal plugins folder). Needs no bus.\n"
    "\n"
    "Example: ei-bus export --pcapng rig.cap rig.pcapng\n";

// HOST and its arguments never reach CLI11: parseOptions cuts the command line at the first "--",
// so options of the host such as --model cannot be mistaken for those of test.
const char* const TEST_FOOTER =
    "Starts a nats-server of its own on free ports of 127.0.0.1 (--nats-server PROGRAM), then\n"
    "HOST with ZIN_BUS_URL set to it and ZIN_BUS_ROOT to a root of this run's own (ZIN_BUS_URL\n"
    "of the environment and --bus are not used). Once the server's monitoring port lists a\n"
    "subscription of the host's to each module that the capture plays (at most\n"
    "--subscribe-wait), it plays the capture as replay does (pace, --speed, --fast and the\n"
    "filters alike), answers each request of the host to a module with the capture's next reply\n"
    "of that module to a request of the same command, and records the host's requests. The run\n"
    "ends"
    " when the host exits, or when it has sent nothing new for --idle after the last played\n"
    "message: then it is ended (SIGTERM, SIGKILL after 5 s). Its ending is said.\n"
    "The requests are compared, in order, with the golden file: one JSON object a line as\n"
    "monitor --json prints them without the subject ('#' lines are comments). The first\n"
    "difference is named by request number, golden line and field. --update writes it instead.\n"
    "Exit status: 0 the same (or written); 1 the host failed (exited with another status than 0\n"
    "or was killed, by itself), did not subscribe in time, the server or host did not start, or\n"
    "SIGINT or SIGTERM cut the run short; 2 bad usage or a malformed golden file (its line\n"
    "named); 6 the capture is damaged (nothing is played); 8 the requests differ from it.\n"
    "\n"
    "Example: ei-bus test rig.cap --golden host.golden -- ./my-host --model rig.model\n";

/** record's sizes and durations, as given. */
struct Sizes {
    // Text as typed, empty when the option was not given. readSizes relies on that to tell which
    // limits to set and whether a flight recorder was asked for.
    std::string split;
    std::string splitSeconds;
    std::string flight;
    std::string flightSeconds;
    std::string triggerState;
};

/** Reads "64M", "512k", "1G", "100" (bytes; k, M, G, T: 2^10, 2^20, 2^30, 2^40) into @p bytes. */
bool readSize(const std::string& text, std::uint64_t& bytes) {
    // text.back() below needs at least one character.
    if (text.empty()) {
        return false;
    }
    const std::string units = "kMGT";
    const std::size_t unit = units.find(text.back());
    const std::string number = unit == std::string::npos ? text : text.substr(0, text.size() - 1);
    std::int64_t value = 0;
    // The position in "kMGT" gives the power of 1024: k is at 0 and shifts by 10, M by 20, G by
    // 30, T by 40. A text without a unit is taken whole and not shifted.
    const int shift = unit == std::string::npos ? 0 : 10 * static_cast<int>(unit + 1);
    // The bound shrinks as the unit grows, so that the size stays within 2^40 and the shift cannot
    // overflow. "64M" allows up to 2^20 and gives 67108864 bytes; "1024G" is just accepted,
    // "1025G" is not, and with T the one number that fits is 1.
    if (!readNumber(number, 1, std::int64_t{1} << (40 - shift), value)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(value) << shift;
    return true;
}

/** The flight recorder's bound when only a duration is given. */
constexpr std::uint64_t DEFAULT_FLIGHT_BYTES = std::uint64_t{256} << 20;

// Runs after the parse, when the validators have accepted the texts, which is why the results of
// readSize are not tested. The one failure left is a trigger without a flight recorder, a rule
// between options that a check on a single value cannot see.
bool readSizes(const Sizes& sizes, BusOptions& options, std::string& error) {
    if (!sizes.split.empty()) {
        readSize(sizes.split, options.splitBytes);
    }
    if (!sizes.splitSeconds.empty()) {
        // Widened to 64 bits before the multiplication; the validator's maximum of 86400 seconds
        // gives 86400000 ms.
        options.splitMs = static_cast<std::uint64_t>(numberOf(sizes.splitSeconds)) * 1000;
    }
    // Either limit alone turns the flight recorder on, and both may be given together.
    options.flight = !sizes.flight.empty() || !sizes.flightSeconds.empty();
    // Set first and overwritten by --flight-size, so a recorder given by duration alone still has
    // a bound of 268435456 bytes on what it keeps.
    options.flightBytes = DEFAULT_FLIGHT_BYTES;
    if (!sizes.flight.empty()) {
        readSize(sizes.flight, options.flightBytes);
    }
    if (!sizes.flightSeconds.empty()) {
        options.flightMs = static_cast<std::uint64_t>(numberOf(sizes.flightSeconds)) * 1000;
    }
    if (!sizes.triggerState.empty()) {
        options.triggerState = static_cast<std::uint8_t>(numberOf(sizes.triggerState));
    }
    if (!options.flight && (options.triggerState || options.triggerRefused)) {
        error =
            "--trigger-state and --trigger-refused need a flight recorder (--flight-size or "
            "--flight-duration)";
        return false;
    }
    return true;
}

/** The filters of the subcommands that read a capture's messages. */
void addCaptureFilters(CLI::App& command, BusOptions& options, std::string& module,
                       std::string& kind, std::string& item) {
    // captureTimeProblem follows the same convention as other CLI11 checks: an empty text accepts,
    // any other is the message. The time is checked here but not converted, so options keep the
    // words as typed.
    const auto time =
        CLI::Validator([](std::string& text) { return captureTimeProblem(text); }, "TIME");
    command.add_option("--from", options.fromText, "from this time on")->check(time);
    command.add_option("--to", options.toText, "up to this time")->check(time);
    // Module, kind and item go into strings of the caller, which parseOptions copies to options
    // after the parse if they are not empty. The kind "other" that monitor accepts is not offered
    // here.
    command.add_option("--module", module, "only this module's messages (300 or LOR, 400 or WEF)")
        ->check(CLI::IsMember({"300", "LOR", "400", "WEF"}));
    command.add_option("--kind", kind, "only messages of this kind")
        ->check(CLI::IsMember({"notification", "request", "reply"}));
    command.add_option("--item", item, "only this item: its id, or with --model a glob on names");
}

/** A subcommand that reads a capture and prints what it finds. */
CLI::App* addCaptureReading(CLI::App& app, BusOptions& options, const char* name,
                            const char* what) {
    CLI::App* const command = app.add_subcommand(name, what);
    command->fallthrough();
    // Compared as a std::string, because == on two character pointers would compare addresses. A
    // name other than "info" gets the footer of cat.
    command->footer(std::string(name) == "info" ? INFO_FOOTER : CAT_FOOTER);
    command->add_option("FILE", options.captureFile, "the capture")->required();
    command->add_flag("--json", options.json, "JSON");
    command->add_option("--model", options.modelFile,
                        "name items and paths by this resource model");
    return command;
}

}  // namespace

// The reverse of moduleId for 300 and 400; any other number is also printed as WEF, so pass an id
// that moduleId gave.
const char* moduleName(std::uint16_t module) {
    return module == 300 ? "LOR" : "WEF";
}

// RUN means that options are filled and the subcommand can start. DONE means that --help or
// --version has been answered, and BAD_USAGE that the reason is already on standard error. After
// the last two, options may be partly filled and should not be used.
Parsed parseOptions(int argc, const char* const* argv, BusOptions& options) {
    CLI::App app(DESCRIPTION, "ei-bus");
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string("ei-bus ") + EI_BUS_VERSION);
    // Exactly one subcommand. The sharing of strings and of members such as captureFile, modelFile
    // and json between subcommands below depends on this.
    app.require_subcommand(1);
    app.add_option("--bus", options.busUrl,
                   "the NATS servers, nats://host:port or a comma-separated list (sets "
                   "ZIN_BUS_URL)")
        ->check([](const std::string& url) {
            // An empty URL is refused here, since an empty string is a value like others to CLI11.
            return url.empty() ? std::string("needs a URL") : std::string();
        });
    // Names are matched exactly, case included, so "lor" is refused. moduleId depends on this
    // list, as it does not check the name itself.
    const auto modules = CLI::IsMember({"300", "LOR", "400", "WEF"});

    // --bus may also follow the subcommand: what it does not know falls through to here.
    CLI::App* const call = app.add_subcommand("call", "send one request to a module");
    call->fallthrough();
    call->footer(CALL_FOOTER);
    std::string callModule;
    std::string request;
    std::vector<std::string> arguments;
    call->add_option("MODULE", callModule, "300 or LOR, 400 or WEF")->required()->check(modules);
    call->add_option("REQUEST", request, "the request")
        ->required()
        ->check(CLI::IsMember(
            {"start-configuration", "stop-configuration", "set-engine-state", "set-item"}));
    // Takes whatever words remain after MODULE and REQUEST. Their number depends on the request,
    // so readRequest checks it after the parse.
    call->add_option("ARGS", arguments, "the request's arguments");
    const char* const modelHelp =
        "the resource model that names the paths and items ('-': standard input; default the "
        "demo's model, as ei-sim's)";
    call->add_option("--model", options.modelFile, modelHelp);
    // The strings bound to options are locals of this function and must stay in scope until
    // app.parse, which writes them. An empty one afterwards means that the default in options
    // stands.
    std::string timeout;
    call->add_option("--timeout", timeout, "the send time-out in ms, 1 to 3600000 (default 5000)")
        ->check(numberFrom(1, 3600000, "a number of ms from 1 to 3600000"));
    std::string wait;
    call->add_option("--wait", wait,
                     "how long to wait for the bus's servers, in s, 0 to 3600 (default 10)")
        ->check(numberFrom(0, 3600, "a number of seconds from 0 to 3600"));

    CLI::App* const watch = app.add_subcommand("watch", "print what a host hears of a module");
    watch->fallthrough();
    watch->footer(WATCH_FOOTER);
    std::string watchModule;
    watch->add_option("MODULE", watchModule, "300 or LOR, 400 or WEF")->required()->check(modules);
    watch->add_option("--model", options.modelFile, modelHelp);
    // One object for watch, monitor and record, as a single one of them can be parsed in a run.
    Ending ending;
    addEnding(*watch, options, ending, "events");

    CLI::App* const monitor =
        app.add_subcommand("monitor", "print every message that crosses the bus");
    monitor->fallthrough();
    monitor->footer(MONITOR_FOOTER);
    std::string kind;
    monitor->add_option("--kind", kind, "only messages of this kind")
        ->check(CLI::IsMember({"notification", "request", "reply", "other"}));
    std::string server;
    monitor->add_option("--server", server, "only messages to or from this server id")
        ->check(numberFrom(0, 65535, "a server id from 0 to 65535"));
    std::string instance;
    monitor->add_option("--instance", instance, "only messages to or from this server instance")
        ->check(numberFrom(0, 65535, "an instance from 0 to 65535"));
    std::string command;
    monitor->add_option("--command", command, "only messages of this command")
        ->check(numberFrom(0, 0xffffffffLL, "a command from 0 to 0xffffffff"));
    monitor->add_option("--model", options.modelFile,
                        "name items and paths by this resource model ('-': standard input)");
    addEnding(*monitor, options, ending, "messages");

    CLI::App* const record =
        app.add_subcommand("record", "write every message that crosses the bus to a capture");
    record->fallthrough();
    record->footer(RECORD_FOOTER);
    record->add_option("FILE", options.captureFile, "the capture, a new file")->required();
    // Added by hand rather than through addEnding, which would also give record a --json flag. The
    // two limits are the same as there.
    record->add_option("--count", ending.count, "stop after N messages, 1 to 2^32")
        ->check(numberFrom(1, std::int64_t{1} << 32, "a count from 1 to 4294967296"));
    record->add_option("--timeout", ending.seconds, "stop after S seconds, 1 to 86400")
        ->check(numberFrom(1, 86400, "a number of seconds from 1 to 86400"));

    CLI::App* const replay =
        app.add_subcommand("replay", "play a capture back onto the bus, or list it");
    replay->fallthrough();
    replay->footer(REPLAY_FOOTER);
    replay->add_option("FILE", options.captureFile, "the capture")->required();
    replay->add_flag("--list", options.listOnly, "print the capture; send nothing");
    replay->add_flag("--json", options.json, "--list: one JSON object a line");
    replay->add_option("--model", options.modelFile,
                       "--list: name items and paths by this resource model");
    const auto pace = CLI::Validator(
        [](std::string& text) {
            // Not CLI::Range: "nan" passes every comparison it makes.
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The whole text must be a number: end equal to the start means that nothing was read,
            // and a character left over, as in "2x", refuses it. isfinite turns away "nan" and
            // "inf", both of which strtod accepts.
            const bool fits = end != text.c_str() && *end == '\0' && std::isfinite(value) &&
                              value >= 0.01 && value <= 1000.0;
            return fits ? std::string() : "'" + text + "' is not a speed from 0.01 to 1000";
        },
        "");
    CLI::Option* const speed =
        replay->add_option("--speed", options.speed, "X times the recorded pace, 0.01 to 1000")
            ->check(pace);
    // CLI11 applies an exclusion in both directions, so naming it on one of the two options is
    // enough.
    replay->add_flag("--fast", options.fast, "as fast as the bus takes them")->excludes(speed);
    record->add_flag("--compress", options.compress, "the records in zstd blocks");
    Sizes sizes;
    const auto size = CLI::Validator(
        [](std::string& text) {
            // The result is thrown away here; the check wants to know only whether the text can be
            // read. readSizes reads it again after the parse.
            std::uint64_t bytes = 0;
            return readSize(text, bytes) ? std::string()
                                         : "'" + text + "' is not a size from 1 to 1T (k, M, G, T)";
        },
        "SIZE");
    const auto seconds = numberFrom(1, 86400, "a number of seconds from 1 to 86400");
    // Kept as a pointer so that the flight options can exclude it. The two split options do not
    // exclude each other and may be combined.
    CLI::Option* const splitSize =
        record->add_option("--split-size", sizes.split, "numbered captures of at most SIZE each")
            ->check(size);
    CLI::Option* const splitDuration =
        record->add_option("--split-duration", sizes.splitSeconds, "numbered captures of S s each")
            ->check(seconds);
    // The exclusion keeps the two ways of recording apart: numbered captures on disk, or a
    // recorder that holds the last messages in memory. Each flight option has to name both split
    // options.
    record->add_option("--flight-size", sizes.flight, "keep the last SIZE in memory only")
        ->check(size)
        ->excludes(splitSize)
        ->excludes(splitDuration);
    record->add_option("--flight-duration", sizes.flightSeconds, "keep the last S s only")
        ->check(seconds)
        ->excludes(splitSize)
        ->excludes(splitDuration);
    record->add_option("--trigger-state", sizes.triggerState, "flight: write on this engine state")
        ->check(numberFrom(0, 255, "an engine state from 0 to 255"));
    record->add_flag("--trigger-refused", options.triggerRefused,
                     "flight: write when a module refuses a request");
    CLI::App* const info =
        addCaptureReading(app, options, "info", "say what a capture holds, from its summary");
    CLI::App* const cat =
        addCaptureReading(app, options, "cat", "print a capture's messages as monitor does");
    // The same three strings serve cat, replay, cut and test; the subcommand that is parsed is the
    // one that fills them.
    std::string filterModule;
    std::string filterKind;
    std::string filterItem;
    addCaptureFilters(*cat, options, filterModule, filterKind, filterItem);
    addCaptureFilters(*replay, options, filterModule, filterKind, filterItem);
    CLI::App* const cut = app.add_subcommand("cut", "write part of a capture to a new one");
    CLI::App* const recover =
        app.add_subcommand("recover", "write the sound messages of a damaged capture to a new one");
    // IN and OUT are positional and are filled in the order in which they are added, so IN must
    // stay first. Swapping the two lines would swap the meaning of the command line.
    for (CLI::App* const editing : {cut, recover}) {
        editing->fallthrough();
        editing->add_option("IN", options.captureFile, "the capture")->required();
        editing->add_option("OUT", options.captureOut, "the new capture")->required();
    }
    cut->footer(CUT_FOOTER);
    recover->footer(RECOVER_FOOTER);
    addCaptureFilters(*cut, options, filterModule, filterKind, filterItem);
    cut->add_option("--model", options.modelFile, "name items by this resource model (--item)");
    cut->add_flag("--compress", options.compress, "the records in zstd blocks");
    CLI::App* const exporting =
        app.add_subcommand("export", "write a capture as a pcapng file for Wireshark");
    exporting->fallthrough();
    exporting->footer(EXPORT_FOOTER);
    // Bound to no variable: it has to be present, but its value chooses nothing.
    exporting->add_flag("--pcapng", "the format (the only one)")->required();
    exporting->add_option("FILE", options.captureFile, "the capture")->required();
    exporting->add_option("OUT", options.captureOut, "the pcapng file, a new file")->required();

    CLI::App* const view =
        app.add_subcommand("view", "show the running bus, or a capture, in a browser");
    view->fallthrough();
    view->footer(VIEW_FOOTER);
    view->add_option("--listen", options.listen,
                     "serve the page on HOST:PORT (default 127.0.0.1:8080; port 0: any free one)");
    view->add_flag("--allow-remote", options.allowRemote,
                   "let --listen name an address other than loopback; the URL then has a token");
    view->add_flag("--allow-write", options.allowWrite,
                   "let the page set engine states and items, start and stop configurations");
    view->add_option("--history", options.historyMb, "the history's bound in MiB, 1 to 16384")
        ->check(CLI::Range(1, 16384));
    view->add_option("--model", options.modelFile, "name items and paths by this resource model");
    view->add_option("--capture", options.captureFile, "show this capture instead of the bus");

    CLI::App* const test =
        app.add_subcommand("test", "play a capture to a host and compare its requests with a file");
    test->fallthrough();
    test->footer(TEST_FOOTER);
    test->add_option("CAPTURE", options.captureFile, "the capture")->required();
    test->add_option("--golden", options.goldenFile, "the host's requests, one JSON line each")
        ->required();
    test->add_flag("--update", options.update, "write the golden file from this run");
    test->add_option("--model", options.modelFile, "name items and paths by this resource model");
    CLI::Option* const testSpeed =
        test->add_option("--speed", options.speed, "X times the recorded pace, 0.01 to 1000")
            ->check(pace);
    test->add_flag("--fast", options.fast, "as fast as the bus takes them")->excludes(testSpeed);
    addCaptureFilters(*test, options, filterModule, filterKind, filterItem);
    std::string subscribeWait;
    test->add_option("--subscribe-wait", subscribeWait,
                     "how long the host may take to subscribe, in s, 1 to 3600 (default 10)")
        ->check(numberFrom(1, 3600, "a number of seconds from 1 to 3600"));
    std::string idle;
    test->add_option("--idle", idle,
                     "end the host after S s without a new request, 1 to 3600 (default 2)")
        ->check(numberFrom(1, 3600, "a number of seconds from 1 to 3600"));
    test->add_option("--nats-server", options.natsServer,
                     "the server program (default nats-server on the PATH)");

    // The host's command line is everything after "--", given to no option of ei-bus.
    int parsedArgc = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            // For "ei-bus test c.cap --golden g -- ./host -x" the mark is at index 5: the host's
            // command becomes "./host" and "-x", and CLI11 gets the five words before it. Only the
            // first "--" counts, so a later one belongs to the host.
            options.hostCommand.assign(argv + i + 1, argv + argc);
            parsedArgc = i;
            break;
        }
    }
    // Must come before app.parse, which would report a missing subcommand instead of the mistyped
    // word. It looks at the shortened count, so a word of the host's command line is not taken for
    // a subcommand. The word is shown through shownWord, which keeps control bytes off the
    // terminal.
    if (const char* const unknown = unknownSubcommand(parsedArgc, argv)) {
        std::cerr << "ei-bus: unknown subcommand '" << shownWord(unknown)
                  << "': call, watch, monitor, record, replay, info, cat, cut, recover, export, "
                     "view or test\nTry 'ei-bus --help'.\n";
        return Parsed::BAD_USAGE;
    }
    try {
        app.parse(parsedArgc, argv);
    } catch (const CLI::Success& done) {
        // CLI::Success derives from CLI::ParseError, so its handler has to stand first; otherwise
        // a request for help would be reported as bad usage.
        app.exit(done);  // --help or --version, on standard output
        return Parsed::DONE;
    } catch (const CLI::ParseError& error) {
        std::cerr << "ei-bus: " << error.what() << "\nTry 'ei-bus --help'.\n";
        return Parsed::BAD_USAGE;
    }

    // From here on the texts have passed their validators. One branch runs, chosen by the
    // subcommand that CLI11 has parsed.
    if (call->parsed()) {
        options.command = Command::CALL;
        options.module = moduleId(callModule);
        if (!timeout.empty()) {
            options.timeoutMs = static_cast<std::uint32_t>(numberOf(timeout));
        }
        if (!wait.empty()) {
            // Multiplied as a 64-bit number and then narrowed: the maximum of 3600 s gives 3600000
            // ms, which fits 32 bits. A wait of 0 is a value of its own and is stored, unlike an
            // option that was not given.
            options.waitMs = static_cast<std::uint32_t>(numberOf(wait) * 1000);
        }
        std::string error;
        if (!readRequest(request, arguments, options, error)) {
            std::cerr << "ei-bus: call: " << error << "\nTry 'ei-bus call --help'.\n";
            return Parsed::BAD_USAGE;
        }
    } else if (replay->parsed()) {
        options.command = Command::REPLAY;
    } else if (view->parsed()) {
        options.command = Command::VIEW;
    } else if (test->parsed()) {
        options.command = Command::TEST;
        // Empty both without a "--" and with nothing after it. CLI11 cannot require the host's
        // command line, because it has never seen it.
        if (options.hostCommand.empty()) {
            std::cerr << "ei-bus: test: the host's command line follows '--': ei-bus test "
                         "CAPTURE --golden FILE -- HOST [ARGS]\nTry 'ei-bus test --help'.\n";
            return Parsed::BAD_USAGE;
        }
        if (!subscribeWait.empty()) {
            options.subscribeWaitMs = static_cast<std::uint32_t>(numberOf(subscribeWait) * 1000);
        }
        if (!idle.empty()) {
            options.idleMs = static_cast<std::uint32_t>(numberOf(idle) * 1000);
        }
    } else if (exporting->parsed()) {
        options.command = Command::EXPORT;
    } else if (info->parsed() || cat->parsed() || cut->parsed() || recover->parsed()) {
        options.command = info->parsed()  ? Command::INFO
                          : cat->parsed() ? Command::CAT
                          : cut->parsed() ? Command::CUT
                                          : Command::RECOVER;
    } else {
        // What is left is watch, monitor or record. Options that one of them does not have leave
        // their strings empty, so the tests below need not ask which one it is.
        options.command = watch->parsed()     ? Command::WATCH
                          : monitor->parsed() ? Command::MONITOR
                                              : Command::RECORD;
        options.module = moduleId(watchModule);
        if (!ending.count.empty()) {
            // 64 bits are needed, because the largest count allowed, 4294967296, is one more than
            // 32 bits can hold.
            options.count = static_cast<std::uint64_t>(numberOf(ending.count));
        }
        if (!ending.seconds.empty()) {
            options.watchMs = static_cast<std::uint64_t>(numberOf(ending.seconds)) * 1000;
        }
        if (!kind.empty()) {
            options.onlyKind = kind;
        }
        if (!server.empty()) {
            options.onlyServer = static_cast<std::uint16_t>(numberOf(server));
        }
        if (!instance.empty()) {
            options.onlyInstance = static_cast<std::uint16_t>(numberOf(instance));
        }
        if (!command.empty()) {
            options.onlyCommand = static_cast<std::uint32_t>(numberOf(command));
        }
    }
    // CLI11 has not seen the "--", so it must be refused here for the other subcommands; otherwise
    // the words after it would be dropped without a message. A bare "--" at the end is refused as
    // well, since it too makes the two counts differ.
    if (!test->parsed() && parsedArgc != argc) {
        std::cerr << "ei-bus: only test takes a command line after '--'\nTry 'ei-bus --help'.\n";
        return Parsed::BAD_USAGE;
    }
    if (!filterModule.empty()) {
        options.onlyModule = moduleId(filterModule);
    }
    if (!filterKind.empty()) {
        // Writes the same member as monitor's --kind above. The two cannot collide, because
        // monitor does not have the capture filters.
        options.onlyKind = filterKind;
    }
    if (!filterItem.empty()) {
        options.onlyItem = filterItem;
    }
    // The triggers are checked here, after the parse, since --trigger-refused is stored in options
    // directly while the sizes are still text. For the other subcommands readSizes does not run,
    // and the split and flight members keep their defaults.
    if (record->parsed()) {
        std::string error;
        if (!readSizes(sizes, options, error)) {
            std::cerr << "ei-bus: record: " << error << "\nTry 'ei-bus record --help'.\n";
            return Parsed::BAD_USAGE;
        }
    }
    return Parsed::RUN;
}

}  // namespace ei::bustool
