/**
 * @file
 * @brief BusShutdown: the end of a program's bus, at the end of a scope.
 */
#ifndef EI_PROGRAMS_BUS_SHUTDOWN_H
#define EI_PROGRAMS_BUS_SHUTDOWN_H

#include "zin/zin_server.h"

namespace ei::programs {

/**
 * Stops every bus thread and closes the bus's connections when it goes out of scope: declared
 * before what the bus calls back (taps, modules, clients), so nothing of the bus outlives them,
 * on every way out.
 */
class BusShutdown {
public:
    BusShutdown() = default;
    ~BusShutdown() { zin_bus_shutdown(); }
    BusShutdown(const BusShutdown&) = delete;
    BusShutdown& operator=(const BusShutdown&) = delete;
};

}  // namespace ei::programs

#endif
