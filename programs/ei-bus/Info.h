/**
 * @file
 * @brief `ei-bus info FILE`: what a capture holds (its format, size, times, counts per kind,
 * server, instance, command and item, rates) and whether it is whole, from its summary without
 * reading the messages; a capture without one (cut short, or of version 1) is read in full, and
 * the output says so. Needs no bus.
 */
#ifndef EI_BUS_TOOL_INFO_H
#define EI_BUS_TOOL_INFO_H

#include "BusMessage.h"
#include "BusOptions.h"

namespace ei::bustool {

/** @brief Prints what options.captureFile holds, as text or (options.json) one JSON object. */
int runInfo(const BusOptions& options, const MessageNames& names);

/** @brief Prints options.captureFile's messages as `replay --list` does. */
int runCat(const BusOptions& options, const MessageNames& names);

}  // namespace ei::bustool

#endif
