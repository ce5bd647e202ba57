/**
 * @file
 * @brief One message as `ei-bus monitor` sees it on NATS: its subject read as the bus's address
 * (notification, request or reply outside a request), its frame read in the wire format, and
 * its line, as text or one JSON object (the schema of `ei-bus monitor --help` and the README).
 */
#ifndef EI_BUS_TOOL_BUS_MESSAGE_H
#define EI_BUS_TOOL_BUS_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zin/zin_msg_ext.h"

namespace ei::bustool {

/** What a message's subject says, and what its frame holds. */
struct BusMessage {
    enum class Kind { NOTIFICATION, REQUEST, REPLY, OTHER };
    Kind kind = Kind::OTHER;
    std::string subject;
    std::uint16_t server = 0;
    std::uint16_t instance = 0;
    std::uint16_t client = 0;  ///< requests and replies only
    std::uint32_t command = 0;
    std::uint32_t result = 0;
    std::vector<zin_field> fields;
    std::size_t bytes = 0;
    /** Empty when the frame was read; else why not ("byte 3: ..."), and no fields. */
    std::string badFrame;
};

/**
 * @brief Reads @p subject (of the bus whose subjects start with @p root and '.') and the
 * @p length bytes of @p frame. A subject that the bus would not write is of kind OTHER; its
 * frame is not read.
 */
BusMessage readMessage(const std::string& root, const std::string& subject,
                       const unsigned char* frame, std::size_t length);

/** @brief "notification", "request", "reply" or "other", as --kind and the JSON name them. */
const char* kindName(BusMessage::Kind kind);

/** @brief The message as one line of text. */
std::string messageText(const BusMessage& message);

/** @brief The message as one JSON object, without a line end. */
std::string messageJson(const BusMessage& message);

}  // namespace ei::bustool

#endif
