/**
 * @file
 * @brief `ei-bus test CAPTURE --golden FILE [--update] -- HOST [ARGS]`: a host under test, fed
 * the modules' side of a capture, and the requests it sends compared with a golden file.
 *
 * The run has a nats-server of its own on loopback and a bus root of its own; the host gets
 * both (ZIN_BUS_URL, ZIN_BUS_ROOT). The capture is played once the server's monitoring port
 * lists a subscription of the host's for each module that the capture plays (the first subject
 * of each); each of the host's requests to a module is answered, at once and with the host's
 * token, with the first reply of that module to a request of the same command that the capture
 * holds and that has not answered one yet. The run ends when
 * the host exits, or --idle after the last played message and the last request, when the host is
 * ended (SIGTERM, then SIGKILL after 5 s).
 */
#ifndef EI_BUS_TOOL_HOST_TEST_H
#define EI_BUS_TOOL_HOST_TEST_H

#include "BusMessage.h"
#include "BusOptions.h"
#include "StopSignals.h"

namespace ei::bustool {

/** @brief Runs the test of @p options; the exit status. */
int runHostTest(const BusOptions& options, const ei::tools::StopSignals& signals,
                const MessageNames& names);

}  // namespace ei::bustool

#endif
