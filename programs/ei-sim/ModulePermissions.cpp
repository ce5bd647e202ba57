/*
 * Builds one list of permission probes for the modules to be served and has probePermissions put
 * it to the bus's servers.
 */
#include "ModulePermissions.h"

#include <cstdlib>

#include "Subjects.h"

namespace ei::simtool {

ei::tools::Permitted checkModules(const std::vector<std::uint16_t>& modules, std::string& refusal) {
    using ei::tools::Probe;
    const char* const root = std::getenv("ZIN_BUS_ROOT");
    // An unset and an empty ZIN_BUS_ROOT both mean the root "zin".
    const zin::nats::Subjects subjects(root != nullptr && *root != '\0' ? root : "zin");
    std::vector<Probe> probes;
    // Modules 300 and 400 give four probes: subscribe, then publish for 300, and the same for 400.
    for (const std::uint16_t module : modules) {
        const std::string name = ei::tools::moduleName(module);
        probes.push_back({Probe::Kind::SUBSCRIBE, subjects.requestWildcard(module, 0),
                          "take the requests of " + name});
        probes.push_back(
            {Probe::Kind::PUBLISH, ei::tools::moduleProbeSubject(module, 0), "publish as " + name});
    }
    return ei::tools::probePermissions(probes, refusal);
}

}  // namespace ei::simtool
