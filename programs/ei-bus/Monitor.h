/**
 * @file
 * @brief `ei-bus monitor`: every message that crosses the bus, one line each, from a libnats
 * connection of its own that subscribes to `<root>.>`. It only watches: it registers no client
 * id and sends nothing on the bus.
 */
#ifndef EI_BUS_TOOL_MONITOR_H
#define EI_BUS_TOOL_MONITOR_H

#include "BusMessage.h"
#include "BusOptions.h"
#include "StopSignals.h"

namespace ei::bustool {

/** @brief Whether @p message passes the filters of @p options (--kind, --server, ...). */
bool passes(const BusOptions& options, const BusMessage& message);

/**
 * @brief Prints the messages of the bus (ZIN_BUS_URL) that pass the filters of @p options, with
 * the names of @p names, until the run ends; the exit status.
 */
int runMonitor(const BusOptions& options, const ei::tools::StopSignals& signals,
               const MessageNames& names);

}  // namespace ei::bustool

#endif
