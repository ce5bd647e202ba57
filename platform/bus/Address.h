/**
 * @file
 * @brief A server's address, (server id, instance) in 32 bits: what the bus and its transports
 * name a server by.
 */
#ifndef ZIN_BUS_ADDRESS_H
#define ZIN_BUS_ADDRESS_H

#include <cstdint>

namespace zin::detail {

/** A server address: (server id, instance) in 32 bits. */
using Address = std::uint32_t;

inline Address addressOf(std::uint16_t serverId, std::uint16_t serverInstance) {
    return (Address{serverId} << 16) | serverInstance;
}
inline std::uint16_t serverIdOf(Address address) {
    return static_cast<std::uint16_t>(address >> 16);
}
inline std::uint16_t instanceOf(Address address) {
    return static_cast<std::uint16_t>(address);
}

}  // namespace zin::detail

#endif
