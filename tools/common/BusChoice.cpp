/*
 * Settles the bus URL in the environment, where the bus looks for it: a given --bus URL replaces
 * ZIN_BUS_URL, and a URL that is still unset or empty is refused with a message.
 */
#include "BusChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace ei::tools {

const char* chooseBus(const char* program, const std::string& busUrl) {
    if (!busUrl.empty() && setenv("ZIN_BUS_URL", busUrl.c_str(), 1) != 0) {
        std::cerr << program << ": --bus: cannot set ZIN_BUS_URL: " << std::strerror(errno) << '\n';
        return nullptr;
    }
    // Read back from the environment, so both sources pass the same check; a later setenv of the
    // variable may invalidate the pointer.
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (url == nullptr || *url == '\0') {
        std::cerr << program
                  << ": no bus between processes: set ZIN_BUS_URL or give --bus URL "
                     "(nats://host:port); the in-process bus reaches no other process, so it "
                     "makes no sense here\nTry '"
                  << program << " --help'.\n";
        return nullptr;
    }
    return url;
}

}  // namespace ei::tools
