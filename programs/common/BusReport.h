/**
 * @file
 * @brief What a bus program says about the bus: where it is, and why it refused something.
 */
#ifndef EI_TOOLS_BUS_REPORT_H
#define EI_TOOLS_BUS_REPORT_H

#include <string>

#include "zin/zin_bus.h"

namespace ei::tools {

/**
 * @brief @p urls (ZIN_BUS_URL: one URL or a comma-separated list) without any credential: each
 * `user:password@` after a scheme is left out, so a message never repeats a secret.
 */
std::string withoutCredentials(const std::string& urls);

/** @brief The bus's name of @p result ("ZIN_E_NO_SUCH_SERVER"); null for a code it does not define.
 */
const char* resultName(zin_result result);

/** @brief A bus result as a message gives it: "e0d (the bus's servers cannot be reached)". */
std::string resultText(zin_result result);

}  // namespace ei::tools

#endif
