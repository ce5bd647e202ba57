/**
 * @file
 * @brief Options: the demo's command line.
 */
#ifndef EI_DEMO_OPTIONS_H
#define EI_DEMO_OPTIONS_H

#include <chrono>
#include <string>
#include <vector>

namespace ei::demo {

struct Options {
    bool help = false;
    std::string scenarioFile;  ///< empty: the built-in scenario
    std::string modelFile;     ///< empty: the built-in model
    int traceLevel = 1;        ///< 0: trace lines are checked but not printed
    bool monitor = false;
    std::chrono::milliseconds bound{5000};
};

/**
 * @brief Reads the arguments after the program name.
 * @return false with @p error set to what is wrong.
 */
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

/** @brief The text of --help. */
std::string helpText(const std::string& program);

}  // namespace ei::demo

#endif
