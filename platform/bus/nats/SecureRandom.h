/**
 * @file
 * @brief Bytes that no other process can guess, from the operating system's random source.
 */
#ifndef ZIN_BUS_NATS_SECURE_RANDOM_H
#define ZIN_BUS_NATS_SECURE_RANDOM_H

#include <cstddef>

namespace zin::nats {

/**
 * Fills @p out with @p length bytes of the kernel's cryptographic random source (getrandom(2)),
 * on the caller's thread; false when it cannot. It waits only while the kernel's pool is not yet
 * set up, early in a boot.
 */
bool secureRandom(void* out, std::size_t length);

}  // namespace zin::nats

#endif
