/**
 * @file
 * @brief SimOptions: ei-sim's command line.
 */
#ifndef EI_SIM_TOOL_SIM_OPTIONS_H
#define EI_SIM_TOOL_SIM_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ei/EICodes.h"

namespace ei::simtool {

/** The exit statuses, as --help lists them. */
constexpr int EXIT_STOPPED = 0;      ///< stopped by SIGINT or SIGTERM, or --help, --version
constexpr int EXIT_BUS_REFUSED = 1;  ///< the bus did not take a module, or its publication
constexpr int EXIT_BAD_USAGE = 2;    ///< options, settings or a model that cannot be used
/** The bus's servers do not let this user take a module's requests or publish as it. */
constexpr int EXIT_NOT_PERMITTED = 3;

struct SimOptions {
    /** The NATS servers (ZIN_BUS_URL is set to them); empty: ZIN_BUS_URL decides. */
    std::string busUrl;
    /** The server ids served, in the order given, each once. */
    std::vector<std::uint16_t> modules{com_valk::si::ruv::LOR_SERVER_ID,
                                       com_valk::si::ruv::WEF_SERVER_ID};
    /** Empty: the built-in model; "-": standard input. */
    std::string modelFile;
    /** The engine state each module starts in. */
    std::uint8_t engineState = 0;
    /** How often the initial update is published again; none: only at the start and on SIGUSR1. */
    std::optional<std::chrono::milliseconds> republish;
};

/** What parsing the command line came to. */
enum class Parsed {
    RUN,        ///< @p options hold what to serve
    DONE,       ///< --help or --version: printed on standard output
    BAD_USAGE,  ///< the error is printed on standard error
};

/** @brief Reads the command line: an option's value follows it, or '=' (`--modules=LOR`). */
Parsed parseOptions(int argc, const char* const* argv, SimOptions& options);

}  // namespace ei::simtool

#endif
