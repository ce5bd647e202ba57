// Bus messages as ei-bus's tap reads them, made for the view's tests.
#ifndef EI_TEST_VIEW_TEST_MESSAGES_H
#define EI_TEST_VIEW_TEST_MESSAGES_H

#include <cstdint>
#include <vector>

#include "BusMessage.h"
#include "ei/EICodes.h"

namespace ei::bustool::view::testing {

namespace codes = com_valk::si::ruv;

inline void addField(BusMessage& message, std::uint32_t tag, std::int64_t value,
                     zin_field_kind kind = ZIN_KIND_UDWORD) {
    message.fields.push_back(
        {tag, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), kind});
}

/** A module's notification of @p item at @p path with @p values. */
inline BusMessage itemMessage(std::uint16_t server, std::vector<std::int64_t> path,
                              std::uint32_t item, std::vector<std::int64_t> values) {
    BusMessage message;
    message.kind = BusMessage::Kind::NOTIFICATION;
    message.server = server;
    message.command = codes::EI_ALL_INFORMATION_DATA;
    addField(message, codes::EI_TAG_ITEM_ID, item);
    addField(message, codes::EI_TAG_MRI_ID_COUNT, static_cast<std::int64_t>(path.size()));
    for (std::size_t i = 0; i < path.size(); ++i) {
        addField(message, codes::EI_TAG_MRI_ID_BASE + static_cast<std::uint32_t>(i), path[i]);
    }
    addField(message, codes::EI_TAG_VALUE_COUNT, static_cast<std::int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        addField(message, codes::EI_TAG_VALUE_BASE + static_cast<std::uint32_t>(i), values[i],
                 ZIN_KIND_DWORD);
    }
    return message;
}

/** A module's notification of its engine state. */
inline BusMessage stateMessage(std::uint16_t server, unsigned state) {
    BusMessage message;
    message.kind = BusMessage::Kind::NOTIFICATION;
    message.server = server;
    message.command = codes::EI_ENGINE_STATE_DATA;
    addField(message, codes::EI_TAG_ENGINE_STATE, state, ZIN_KIND_UBYTE);
    return message;
}

/** A host's request to @p server from @p client, or (@p reply) the module's reply to it. */
inline BusMessage requestMessage(std::uint16_t server, std::uint16_t client, bool reply,
                                 std::uint32_t result = 0) {
    BusMessage message;
    message.kind = reply ? BusMessage::Kind::REPLY : BusMessage::Kind::REQUEST;
    message.toRequest = reply;
    message.server = server;
    message.client = client;
    message.command = 0x1234;
    message.result = result;
    return message;
}

}  // namespace ei::bustool::view::testing

#endif
