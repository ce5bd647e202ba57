/**
 * @file
 * @brief Whether the bus's servers let this process's user serve each module: take its requests
 * and publish as it, asked once at the start (see PermissionProbe.h), so that a user who may not
 * does not serve on in silence while the servers drop every publication.
 */
#ifndef EI_SIM_TOOL_MODULE_PERMISSIONS_H
#define EI_SIM_TOOL_MODULE_PERMISSIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "PermissionProbe.h"

namespace ei::simtool {

/**
 * @brief Asks, for each of @p modules (served at instance 0) in order, whether this user may
 * subscribe to its request subjects and publish on its notification subjects; the first refusal
 * in @p refusal.
 */
ei::tools::Permitted checkModules(const std::vector<std::uint16_t>& modules, std::string& refusal);

}  // namespace ei::simtool

#endif
