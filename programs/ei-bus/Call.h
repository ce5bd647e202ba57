/**
 * @file
 * @brief `ei-bus call`: one request through a real EIClient, and what came of it.
 */
#ifndef EI_BUS_TOOL_CALL_H
#define EI_BUS_TOOL_CALL_H

#include <string>

#include "BusOptions.h"
#include "resource_model/ResourceModel.h"

namespace ei::bustool {

/**
 * @brief What is wrong with the request of @p options for @p model: a set-item's path segment
 * or item that the model does not define; empty when nothing is.
 */
std::string callProblem(const BusOptions& options,
                        const com_valk::si::modular_protocol::ResourceModel& model);

/**
 * @brief Sends the request of @p options to its module through a client of its own, as runCall()
 * does, and says what came of it: "done", "refused: R" (the module's result) or "failed: ...".
 * One at a time: the trace lines of the process are caught while it runs.
 */
std::string callOutcome(const BusOptions& options);

/**
 * @brief Sends the request of @p options to its module, whose names and ids the model in the
 * translator gives, once callProblem() found nothing wrong, and prints the outcome; the exit
 * status.
 *
 * The client's requests return nothing: a failure is known by its level-1 trace line ("ERROR
 * ... reply [51]"), which is caught while the request runs and repeated on standard error.
 */
int runCall(const BusOptions& options);

}  // namespace ei::bustool

#endif
