#include "ei_programs/BusChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace ei::programs {

bool setBusUrl(const char* program, const std::string& busUrl) {
    if (busUrl.empty()) {
        return true;
    }
#ifdef _WIN32
    const bool set = _putenv_s("ZIN_BUS_URL", busUrl.c_str()) == 0;
#else
    const bool set = setenv("ZIN_BUS_URL", busUrl.c_str(), 1) == 0;
#endif
    if (!set) {
        std::cerr << program << ": --bus: cannot set ZIN_BUS_URL: " << std::strerror(errno) << '\n';
    }
    return set;
}

const char* chooseBus(const char* program, const std::string& busUrl) {
    if (!setBusUrl(program, busUrl)) {
        return nullptr;
    }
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

}  // namespace ei::programs
