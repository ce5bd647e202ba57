/*
 * Fills the buffer by calling getrandom() repeatedly, since one call may return fewer bytes than
 * asked or be interrupted by a signal.
 */
#include "SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace zin::nats {

bool secureRandom(void* out, std::size_t length) {
    auto* at = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        const ssize_t got = getrandom(at, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already written stay in the buffer.
            return false;
        }
        at += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zin::nats
