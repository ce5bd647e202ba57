/**
 * @file
 * @brief Options: the demo's command line.
 */
#ifndef EI_DEMO_OPTIONS_H
#define EI_DEMO_OPTIONS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ei::demo {

struct Options {
    bool help = false;
    bool version = false;
    std::string scenarioFile;  ///< empty: the built-in scenario; "-": standard input
    std::string modelFile;     ///< empty: the built-in model; "-": standard input
    /** The trace lines printed, up to this level; none given: HOF_TRACE_LEVEL decides. */
    std::optional<int> traceLevel;
    bool monitor = false;
    /** The NATS servers to play through (ZIN_BUS_URL is set to it); empty: ZIN_BUS_URL decides. */
    std::string busUrl;
    /** The host alone: the modules are another process's (ei-sim). */
    bool hostOnly = false;
    bool showTime = true;
    std::chrono::milliseconds bound{5000};
};

/**
 * @brief Reads the arguments after the program name; an option's value follows it as the next
 * argument or after '=' (`--scenario=FILE`).
 * @return false with @p error set to what is wrong.
 */
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

/** @brief The text of --help. */
std::string helpText(const std::string& program);

}  // namespace ei::demo

#endif
