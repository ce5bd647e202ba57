/**
 * @file
 * @brief publishBusDisconnect(): a lost bus connection, as a host hears it.
 */
#ifndef EI_SIM_BUS_DISCONNECT_H
#define EI_SIM_BUS_DISCONNECT_H

#include "zin/zin_server.h"

namespace ei::sim {

/**
 * @brief Has the bus's system server (50, 0) publish the disconnect marker, which every host's
 * client hears as the loss of its bus connection.
 *
 * No module takes part: the marker comes from the system server, as the controller's does. Runs
 * on the caller's thread and never waits for a subscriber (see zin_publish()).
 */
zin_result publishBusDisconnect();

}  // namespace ei::sim

#endif
