/**
 * @file
 * @brief `ei-bus cut IN OUT` (the messages of a capture that pass the filters, into a new one)
 * and `ei-bus recover IN OUT` (every sound message of a damaged capture, into a new one that is
 * read back whole before it is called done). Neither needs a bus.
 */
#ifndef EI_BUS_TOOL_CAPTURE_EDIT_H
#define EI_BUS_TOOL_CAPTURE_EDIT_H

#include "BusMessage.h"
#include "BusOptions.h"

namespace ei::bustool {

/** @brief Writes the messages of options.captureFile that pass its filters to options.captureOut.
 */
int runCut(const BusOptions& options, const MessageNames& names);

/** @brief Writes the sound messages of options.captureFile to options.captureOut. */
int runRecover(const BusOptions& options);

}  // namespace ei::bustool

#endif
