/**
 * @file
 * @brief One message as `ei-bus monitor` sees it on NATS: its subject read as the bus's address
 * (notification, request or reply outside a request), its frame read in the wire format, and
 * its line, as text or one JSON object (the schema of `ei-bus monitor --help` and docs/ei-bus.md).
 */
#ifndef EI_BUS_TOOL_BUS_MESSAGE_H
#define EI_BUS_TOOL_BUS_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TappedMessage.h"
#include "ei_programs/MessageWords.h"
#include "resource_model/ResourceModel.h"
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
    bool toRequest = false;    ///< a reply to a request (on the requester's reply subject)
    std::uint32_t command = 0;
    std::uint32_t result = 0;
    std::vector<zin_field> fields;
    std::size_t bytes = 0;
    /** Empty when the frame was read; else why not ("byte 3: ..."), and no fields. */
    std::string badFrame;
};

/**
 * @brief Reads the address and the frame of @p tapped. A message without an address (a subject
 * that the bus would not write) is of kind OTHER; its frame is not read.
 */
BusMessage readMessage(const TappedMessage& tapped);

/** The names of a resource model's ids (`monitor --model`), as every program prints them. */
using MessageNames = ei::programs::MessageNames;

/** The protocol's fields by name: what a host reads of an engine-information message. */
using Decoded = ei::programs::DecodedFields;

/** @brief The fields of @p message by name; a broken list is left empty. */
Decoded decode(const BusMessage& message);

/** @brief "notification", "request", "reply" or "other", as --kind and the JSON name them. */
const char* kindName(BusMessage::Kind kind);

/**
 * @brief The message as one line of text, with the names of @p names; a capture's message starts
 * with its time since recording began, @p timeNs, in seconds ("+1.250000"); its kind is in
 * colour when @p colour.
 */
std::string messageText(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs = std::nullopt, bool colour = false);

/**
 * @brief The message as one JSON object, without a line end, with the names of @p names; a
 * capture's message has its time since recording began, @p timeNs, as "time_ns" first.
 */
std::string messageJson(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs = std::nullopt);

}  // namespace ei::bustool

#endif
