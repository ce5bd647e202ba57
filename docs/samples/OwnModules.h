// The guide's samples serve their own simulated modules on the in-process bus. Run with
// ZIN_BUS_URL set (beside ei-sim, say), each would become a second server of the same module on
// that bus, and either server could answer a request: so they say so, and do not start.
#ifndef EI_DOCS_SAMPLES_OWN_MODULES_H
#define EI_DOCS_SAMPLES_OWN_MODULES_H

#include <cstdio>
#include <cstdlib>

/** True, after a line on standard error, where ZIN_BUS_URL names a bus between processes. */
inline bool besideAnotherBus(const char* sample) {
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (url == nullptr || *url == '\0') {
        return false;
    }
    std::fprintf(stderr,
                 "%s serves its own simulated modules: on the bus of ZIN_BUS_URL (beside ei-sim) "
                 "it would be a second server of them; run it without ZIN_BUS_URL\n",
                 sample);
    return true;
}

#endif
