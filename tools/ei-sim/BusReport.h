/**
 * @file
 * @brief What ei-sim says about the bus: where it is, and why it refused something.
 */
#ifndef EI_SIM_TOOL_BUS_REPORT_H
#define EI_SIM_TOOL_BUS_REPORT_H

#include <string>

#include "zin/zin_bus.h"

namespace ei::simtool {

/**
 * @brief @p urls (ZIN_BUS_URL: one URL or a comma-separated list) without any credential: each
 * `user:password@` after a scheme is left out, so a message never repeats a secret.
 */
std::string withoutCredentials(const std::string& urls);

/** @brief A bus result as a message gives it: "e0d (the bus's servers cannot be reached)". */
std::string resultText(zin_result result);

}  // namespace ei::simtool

#endif
