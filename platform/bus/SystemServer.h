/**
 * @file
 * @brief The system server (50, 0): the bus's own voice, which tells this process's clients that
 * its connection to the bus is lost.
 */
#ifndef ZIN_BUS_SYSTEM_SERVER_H
#define ZIN_BUS_SYSTEM_SERVER_H

#include <cstdint>

#include "zin/zin_bus.h"

namespace zin::detail {

constexpr std::uint16_t SYSTEM_SERVER_ID = 50;
constexpr std::uint16_t SYSTEM_SERVER_INSTANCE = 0;
/** The disconnect marker's command. */
constexpr std::uint32_t DISCONNECTED = 0x6000000Eu;

/** Writes a new disconnect marker from the system server: the caller's. */
zin_result makeDisconnectMarker(zin_msg_tag** marker);

}  // namespace zin::detail

#endif
