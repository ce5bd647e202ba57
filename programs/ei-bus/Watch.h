/**
 * @file
 * @brief `ei-bus watch`: what a host hears of a module, through a real EIClient, one line an
 * event, until a stop signal, the disconnect event, --count or --timeout.
 */
#ifndef EI_BUS_TOOL_WATCH_H
#define EI_BUS_TOOL_WATCH_H

#include <string>

#include "BusOptions.h"
#include "StopSignals.h"

namespace ei::bustool {

/**
 * @brief Follows the module of @p options and prints each event as it is heard, on this
 * thread; the exit status. @p signals were blocked before any other thread began: a thread of
 * its own takes them. @p where names the bus in the line that says it is watching.
 */
int runWatch(const BusOptions& options, const ei::tools::StopSignals& signals,
             const std::string& where);

}  // namespace ei::bustool

#endif
