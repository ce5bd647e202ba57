/**
 * @file
 * @brief `ei-bus record FILE`: every message of the bus's subjects, with the time it arrived,
 * appended to a new capture file (programs/capture/CaptureFormat.h) until the run ends. Like a
 * monitor it only listens.
 */
#ifndef EI_BUS_TOOL_RECORD_H
#define EI_BUS_TOOL_RECORD_H

#include "BusOptions.h"
#include "StopSignals.h"

namespace ei::bustool {

/** @brief Records into options.captureFile until a signal, --count or --timeout; the exit status.
 */
int runRecord(const BusOptions& options, const ei::tools::StopSignals& signals);

}  // namespace ei::bustool

#endif
