/**
 * @file
 * @brief `ei-bus monitor`: every message that crosses the bus, one line each, from a libnats
 * connection of its own that subscribes to `<root>.>`. It only watches: it registers no client
 * id and sends nothing on the bus.
 */
#ifndef EI_BUS_TOOL_MONITOR_H
#define EI_BUS_TOOL_MONITOR_H

#include <string>

#include "BusOptions.h"
#include "StopSignals.h"

namespace ei::bustool {

/**
 * @brief Prints the messages of the bus at @p url (ZIN_BUS_URL) that pass the filters of
 * @p options until the run ends; the exit status. @p where names the bus in messages.
 */
int runMonitor(const BusOptions& options, const ei::tools::StopSignals& signals,
               const std::string& url, const std::string& where);

}  // namespace ei::bustool

#endif
