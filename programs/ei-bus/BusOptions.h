/**
 * @file
 * @brief BusOptions: ei-bus's command line, its subcommands and its exit statuses.
 */
#ifndef EI_BUS_TOOL_BUS_OPTIONS_H
#define EI_BUS_TOOL_BUS_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ei::bustool {

/** The exit statuses, as --help lists them. */
constexpr int EXIT_OK = 0;      ///< done; watch, monitor: stopped by a signal, --count, --timeout
constexpr int EXIT_FAILED = 1;  ///< call: refused or failed; the bus could not be reached
constexpr int EXIT_BAD_USAGE = 2;     ///< options, settings or a model that cannot be used
constexpr int EXIT_DISCONNECTED = 3;  ///< watch: the module's disconnect event was heard
constexpr int EXIT_TOO_FEW = 4;       ///< watch, monitor: --timeout passed before --count lines
constexpr int EXIT_NO_OUTPUT = 5;     ///< watch, monitor, record: the output could not be written
constexpr int EXIT_DAMAGED_CAPTURE = 6;  ///< replay: the capture is damaged or cut short
constexpr int EXIT_NOT_PERMITTED = 7;    ///< monitor, record: this user may not listen on the bus
constexpr int EXIT_DIFFERS = 8;          ///< test: the host's requests differ from the golden file
constexpr int EXIT_INTERRUPTED = 130;    ///< call: ended by SIGINT (128 + 2), at once
constexpr int EXIT_TERMINATED = 143;     ///< call: ended by SIGTERM (128 + 15), at once

/** The subcommand given. */
enum class Command {
    CALL,
    WATCH,
    MONITOR,
    RECORD,
    REPLAY,
    INFO,
    CAT,
    CUT,
    RECOVER,
    EXPORT,
    VIEW,
    TEST
};

/** A request of `call`, as named on the command line. */
enum class Request { START_CONFIGURATION, STOP_CONFIGURATION, SET_ENGINE_STATE, SET_ITEM };

struct BusOptions {
    Command command = Command::WATCH;
    /** The NATS servers (ZIN_BUS_URL is set to them); empty: ZIN_BUS_URL decides. */
    std::string busUrl;
    /** The module: 300 (LOR) or 400 (WEF). */
    std::uint16_t module = 300;
    /** Empty: the built-in model (the demo's); "-": standard input. */
    std::string modelFile;

    /** call: the request and its arguments as given (checked against the model later). */
    Request request = Request::START_CONFIGURATION;
    std::uint8_t engineState = 0;
    std::string path;
    std::string item;
    std::vector<std::int32_t> values;
    /** call: the bus's send time-out; none: the bus's default. */
    std::optional<std::uint32_t> timeoutMs;
    /** call: how long it waits for the bus's servers (--wait S). */
    std::uint32_t waitMs = 10000;

    /** monitor: only the messages of this kind ("notification", "request", "reply", "other"),
     * server id, instance and command. */
    std::optional<std::string> onlyKind;
    std::optional<std::uint16_t> onlyServer;
    std::optional<std::uint16_t> onlyInstance;
    std::optional<std::uint32_t> onlyCommand;

    /** record, replay: the capture file. */
    std::string captureFile;
    /** replay: the pace, a multiple of the recorded one; fast: no waits at all. */
    double speed = 1.0;
    bool fast = false;
    /** cut, recover: the new capture. */
    std::string captureOut;
    /** replay, cat, cut: the time range as given (seconds since the start, or UTC), the module
     * (its server id), and the item (an id, or with --model a glob on the item names); --kind is
     * onlyKind. */
    std::string fromText;
    std::string toText;
    std::optional<std::uint16_t> onlyModule;
    std::optional<std::string> onlyItem;
    /** record: numbered captures of at most this many bytes or milliseconds each (0: no). */
    std::uint64_t splitBytes = 0;
    std::uint64_t splitMs = 0;
    /** record: a flight recorder of the last flightBytes (and flightMs, when not 0), written on
     * SIGUSR1, at the end of the run, and on --trigger-state / --trigger-refused. */
    bool flight = false;
    std::uint64_t flightBytes = 0;
    std::uint64_t flightMs = 0;
    std::optional<std::uint8_t> triggerState;
    bool triggerRefused = false;
    /** record, cut: the records in zstd blocks. */
    bool compress = false;
    /** replay: print the capture instead of playing it. */
    bool listOnly = false;

    /** test: the golden file, and whether to write it rather than compare with it. */
    std::string goldenFile;
    bool update = false;
    /** test: the host under test, the words after "--". */
    std::vector<std::string> hostCommand;
    /** test: how long the host may take to subscribe, and how long the run waits for a new
     * request after the last played message (or the last request) before it ends the host. */
    std::uint32_t subscribeWaitMs = 10000;
    std::uint32_t idleMs = 2000;
    /** test: the nats-server program that it starts. */
    std::string natsServer = "nats-server";

    /** view: where the page is served; another address than loopback needs allowRemote. */
    std::string listen = "127.0.0.1:8080";
    bool allowRemote = false;
    /** view: whether the page may set states and items, start and stop configurations. */
    bool allowWrite = false;
    /** view: the history's bound, in MiB. */
    std::uint64_t historyMb = 64;

    /** watch, monitor, replay --list, cat, info: one JSON object a line. */
    bool json = false;
    /** watch, monitor, record: stop after this many lines (messages). */
    std::optional<std::uint64_t> count;
    /** watch, monitor, record: stop after this many milliseconds. */
    std::optional<std::uint64_t> watchMs;
};

/** What parsing the command line came to. */
enum class Parsed {
    RUN,        ///< @p options hold what to do
    DONE,       ///< --help or --version: printed on standard output
    BAD_USAGE,  ///< the error is printed on standard error
};

/** @brief Reads the command line: an option's value follows it, or '=' (`--timeout=500`). */
Parsed parseOptions(int argc, const char* const* argv, BusOptions& options);

/** @brief "LOR" for 300, "WEF" for 400. */
const char* moduleName(std::uint16_t module);

}  // namespace ei::bustool

#endif
