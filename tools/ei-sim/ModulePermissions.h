/**
 * @file
 * @brief Whether the bus's servers let this process's user serve each module: take its requests
 * and publish as it. Asked once at the start, so that a user who may not does not serve on in
 * silence while the servers drop every publication.
 *
 * NATS refuses a subscription or a publication that a user may not make without failing the
 * call: the refusal comes later, on the connection. So the check makes a connection of its own,
 * with the process's settings (ZIN_BUS_URL, the credentials, TLS, ZIN_BUS_ROOT), and for each
 * module subscribes to its request subjects (without the modules' queue group, so it takes no
 * request from a module that serves already), publishes an empty message on the module's
 * notification subject one level above its commands (`<root>.n.<server>.<instance>`, which no
 * host listens on: they listen on `<root>.n.<server>.<instance>.*`), and asks the server for a
 * round trip, which comes back after the server's refusal of either.
 */
#ifndef EI_SIM_TOOL_MODULE_PERMISSIONS_H
#define EI_SIM_TOOL_MODULE_PERMISSIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ei::simtool {

/** What the check came to. */
enum class Permitted {
    YES,          ///< every module may be served
    NO,           ///< a module may not: @p refusal says which, and what the server said
    NOT_CHECKED,  ///< no server or no usable settings: the bus's own calls say why
};

/**
 * @brief Checks @p modules (served at instance 0) in order and stops at the first refusal,
 * which it describes in @p refusal ("take the requests of 300 (LOR): Permissions Violation
 * ..."). Waits at most a few seconds (the connection's and the round trip's bounds).
 */
Permitted checkPermissions(const std::vector<std::uint16_t>& modules, std::string& refusal);

}  // namespace ei::simtool

#endif
