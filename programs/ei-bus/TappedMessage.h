/**
 * @file
 * @brief TappedMessage: one message that a tool heard on the bus, with the address that its
 * subject gives (or, for the reply to a request, the address of the request it answers).
 */
#ifndef EI_BUS_TOOL_TAPPED_MESSAGE_H
#define EI_BUS_TOOL_TAPPED_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "Subjects.h"

namespace ei::bustool {

struct TappedMessage {
    /** The subject it came on; for the reply to a request, the requester's reply subject. */
    const char* subject = "";
    /** Whether the address holds: one of the bus's subjects, or the reply to a request seen. */
    bool addressed = false;
    /**
     * The address; the reply to a request has the kind CLIENT_REPLY and the server, instance and
     * client of its request.
     */
    zin::nats::Subject address{};
    /** A request's reply subject, where its answer goes; null when it has none. */
    const char* replyTo = nullptr;
    /** The reply to a request, on the requester's own reply subject. */
    bool toRequest = false;
    const std::uint8_t* frame = nullptr;
    std::size_t length = 0;
};

}  // namespace ei::bustool

#endif
