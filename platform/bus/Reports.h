/**
 * @file
 * @brief What the bus reports: its trace lines and its fatal reports, under the component "ZIN".
 */
#ifndef ZIN_BUS_REPORTS_H
#define ZIN_BUS_REPORTS_H

#include <cstdint>

namespace zin::detail {

/** The component tag of the bus's trace lines and fatal reports. */
constexpr const char* COMPONENT = "ZIN";

/**
 * Reports the exception that is being handled, which left @p where (a callback or a handler that
 * the bus called): a level-1 trace line, or a line on stderr while level 1 is off, so that it is
 * seen once wherever the host's trace goes and never lost. Call it from a catch block only.
 */
void reportEscapedException(const char* function, int line, const char* where) noexcept;

/**
 * Ends the process: a client's own callback asked to stop it (@p operation names the call).
 * Returning would be worse: the delivery thread cannot wait for itself, so the caller would go on
 * to free what the client's next callback uses (an EIClient destroyed by its own observer) and
 * leave a thread that no one joins.
 */
[[noreturn]] void stoppedFromOwnCallback(std::uint16_t clientId, const char* operation);

/** A level-1 trace line: @p why a setting of the environment is refused. */
void traceBadSetting(const char* why);

/** A level-1 trace line: @p clientId is held by another client. */
void traceClientIdInUse(std::uint16_t clientId);

/**
 * A level-1 line for a request that found no module on the in-process bus: it says that this bus
 * reaches no other process, as a host whose module runs elsewhere has most likely not set
 * ZIN_BUS_URL. The caller's own failure line follows with the code.
 */
void traceNoModuleInProcess(std::uint16_t serverId, std::uint16_t serverInstance);

}  // namespace zin::detail

#endif
