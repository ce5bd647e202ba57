/**
 * @file
 * @brief Whether the bus's servers let this process's user subscribe or publish on subjects,
 * asked before a program relies on it: NATS refuses what a user may not do without failing the
 * call, later, on the connection, so a program that did not ask would go on in silence while
 * the servers drop what it does.
 *
 * The probe makes a connection of its own with the process's settings (ZIN_BUS_URL, the
 * credentials, TLS, ZIN_BUS_ROOT), makes each subscription or publishes one message of no bytes,
 * and asks the server for a round trip after each: the server's refusal comes before its end.
 * It stops at the first refusal. A probe's subjects are chosen so that no process of the bus
 * hears them: a subscription without the modules' queue group takes no request from a module,
 * and moduleProbeSubject() is one level above any subject a host listens on.
 */
#ifndef EI_TOOLS_PERMISSION_PROBE_H
#define EI_TOOLS_PERMISSION_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ei::tools {

/** One thing to ask. */
struct Probe {
    enum class Kind { SUBSCRIBE, PUBLISH };
    Kind kind = Kind::PUBLISH;
    std::string subject;
    /** What it is for, as the refusal names it: "take the requests of 300 (LOR)". */
    std::string what;
};

/** What the probe came to. */
enum class Permitted {
    YES,          ///< every probe passed
    NO,           ///< one was refused: the refusal says which, and what the server said
    NOT_CHECKED,  ///< no server or no usable settings: the program's own bus calls say why
};

/**
 * @brief Asks @p probes in order, on one connection, and stops at the first refusal, which it
 * describes in @p refusal ("take the requests of 300 (LOR): Permissions Violation ..."). Waits
 * at most the connection's bound and a few seconds for each round trip.
 */
Permitted probePermissions(const std::vector<Probe>& probes, std::string& refusal);

/**
 * @brief `<root>.n.<server>.<instance>` of this process's bus: within a module's notification
 * subjects as a rig's permissions name them (`<root>.n.<server>.>`), and heard by no host, which
 * listens on `<root>.n.<server>.<instance>.*`.
 */
std::string moduleProbeSubject(std::uint16_t server, std::uint16_t instance);

/**
 * @brief Whether a message on @p subject of @p length bytes is a probe of moduleProbeSubject()
 * under @p root: what a monitor of all the bus leaves out, as no process of the bus sent it.
 */
bool isModuleProbe(const std::string& root, const char* subject, std::size_t length);

/** @brief "300 (LOR)"; "301 (?)" for an id that names no module. */
std::string moduleName(std::uint16_t server);

}  // namespace ei::tools

#endif
