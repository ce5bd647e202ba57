/**
 * @file
 * @brief `ei-bus view`: the running bus, or a capture, on a page in a browser (docs/view.md).
 */
#ifndef EI_BUS_TOOL_VIEW_VIEW_H
#define EI_BUS_TOOL_VIEW_VIEW_H

#include "BusMessage.h"
#include "BusOptions.h"
#include "StopSignals.h"
#include "resource_model/ResourceModel.h"

namespace ei::bustool::view {

/**
 * @brief Serves the page for the bus (ZIN_BUS_URL) or options.captureFile until a stop signal;
 * the exit status. With options.allowWrite the caller has set up the bus's clients (the model's
 * translator, the bus's shutdown) and @p model names the writes' paths and items.
 */
int runView(const BusOptions& options, const ei::tools::StopSignals& signals,
            const MessageNames& names, const com_valk::si::modular_protocol::ResourceModel& model);

}  // namespace ei::bustool::view

#endif
