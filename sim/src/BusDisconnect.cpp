/*
 * Passes the bus call's result straight through to the caller.
 */
#include "ei_sim/BusDisconnect.h"

namespace ei::sim {

zin_result publishBusDisconnect() {
    return zin_system_publish_disconnect();
}

}  // namespace ei::sim
