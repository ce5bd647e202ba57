#include "BusMessage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "Colour.h"
#include "ei/EICodes.h"
#include "ei_programs/CommandNames.h"
#include "zin/zin_wire.h"

namespace ei::bustool {
namespace {

namespace codes = com_valk::si::ruv;

// Deleter for unique_ptr, so that a decoded message is released on each way out of readMessage().
struct Released {
    void operator()(zin_msg_tag* msg) const { zin_msg_release(msg); }
};

const char* fieldKindName(zin_field_kind kind) {
    switch (kind) {
        case ZIN_KIND_UBYTE:
            return "ubyte";
        case ZIN_KIND_UWORD:
            return "uword";
        case ZIN_KIND_UDWORD:
            return "udword";
        case ZIN_KIND_DWORD:
            return "dword";
    }
    // Reached for a value outside the four kinds, so the caller always gets a printable string.
    return "?";
}

/** A field's value as its kind reads it: a dword's 32 bits are two's complement. */
std::int64_t valueOf(const zin_field& field) {
    // Bits 0xffffffff give -1 for a dword and 4294967295 for the other kinds; 64 signed bits hold
    // both.
    return field.kind == ZIN_KIND_DWORD ? std::int64_t{static_cast<std::int32_t>(field.bits)}
                                        : std::int64_t{field.bits};
}

/** The values of the list counted under @p countTag and held from @p baseTag on. */
std::vector<std::int64_t> listOf(const std::vector<zin_field>& fields, std::uint32_t countTag,
                                 std::uint32_t baseTag) {
    // Stays 0 when the count field is absent, and the list is then empty.
    std::uint32_t count = 0;
    // A pass of its own, so the count field may come after the elements.
    for (const zin_field& field : fields) {
        if (field.tag == countTag) {
            count = field.bits;
        }
    }
    std::vector<std::int64_t> values(count, 0);
    std::uint32_t found = 0;
    for (const zin_field& field : fields) {
        // The lower bound is tested first because the unsigned difference would wrap; comparing
        // the difference also avoids an overflow of baseTag + count.
        if (field.tag >= baseTag && field.tag - baseTag < count) {
            values[field.tag - baseTag] = valueOf(field);
            ++found;
        }
    }
    // With a count of 3, elements at base, base+1 and base+2 make found 3; without base+1 it is 2,
    // and the result is empty rather than a list with an invented 0.
    return found == count ? values : std::vector<std::int64_t>();  // a broken list: raw fields
}

}  // namespace

Decoded decode(const BusMessage& message) {
    Decoded decoded;
    for (const zin_field& field : message.fields) {
        if (field.tag == codes::EI_TAG_ENGINE_STATE) {
            decoded.hasState = true;
            decoded.state = field.bits;
        } else if (field.tag == codes::EI_TAG_UPDATE_KIND) {
            decoded.hasUpdateKind = true;
            decoded.updateKind = field.bits;
        } else if (field.tag == codes::EI_TAG_ITEM_ID) {
            decoded.hasItem = true;
            decoded.item = field.bits;
        }
    }
    decoded.path = listOf(message.fields, codes::EI_TAG_MRI_ID_COUNT, codes::EI_TAG_MRI_ID_BASE);
    decoded.values = listOf(message.fields, codes::EI_TAG_VALUE_COUNT, codes::EI_TAG_VALUE_BASE);
    return decoded;
}

namespace {

std::string hex(std::uint32_t value) {
    char text[16];
    // The prefix, up to 8 digits and the terminator take at most 11 bytes.
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text;
    for (const std::int64_t value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return "[" + text + "]";
}

}  // namespace

BusMessage readMessage(const TappedMessage& tapped) {
    BusMessage message;
    message.subject = tapped.subject;
    message.bytes = tapped.length;
    if (!tapped.addressed) {
        return message;  // of kind OTHER
    }
    const zin::nats::Subject& address = tapped.address;
    const std::uint8_t* const frame = tapped.frame;
    const std::size_t length = tapped.length;
    message.toRequest = tapped.toRequest;
    // Filled from the subject before the frame is decoded, so a bad frame is still shown with its
    // address.
    message.server = address.serverId;
    message.instance = address.serverInstance;
    switch (address.kind) {
        case zin::nats::Subject::Kind::NOTIFICATION:
            message.kind = BusMessage::Kind::NOTIFICATION;
            // A notification's subject carries the command; once the frame is decoded, the frame's
            // own command is asked for below.
            message.command = address.command;
            break;
        case zin::nats::Subject::Kind::REQUEST:
            message.kind = BusMessage::Kind::REQUEST;
            message.client = address.clientId;
            break;
        case zin::nats::Subject::Kind::CLIENT_REPLY:
            message.kind = BusMessage::Kind::REPLY;
            message.client = address.clientId;
            break;
    }
    zin_msg_tag* raw = nullptr;
    zin_wire_refusal refusal{};
    const zin_result decoded = zin_wire_decode(frame, length, &raw, &refusal);
    // Owns raw from here on, for the early return too; unique_ptr does not call its deleter on
    // null.
    const std::unique_ptr<zin_msg_tag, Released> msg(raw);
    if (decoded != ZIN_NO_ERROR) {
        // The refusal's offset and reason are used for ZIN_E_BAD_FRAME alone; another error is
        // given by its code.
        message.badFrame = decoded == ZIN_E_BAD_FRAME
                               ? "byte " + std::to_string(refusal.offset) + ": " + refusal.reason
                               : "cannot be read: " + hex(decoded);
        return message;
    }
    zin_msg_get_command(msg.get(), &message.command);
    message.result = zin_msg_get_result(msg.get());
    const std::uint32_t count = zin_msg_field_count(msg.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        zin_field field{};
        // A field that cannot be fetched is left out, not stored as zeros.
        if (zin_msg_field_at(msg.get(), i, &field) == ZIN_NO_ERROR) {
            message.fields.push_back(field);
        }
    }
    return message;
}

const char* kindName(BusMessage::Kind kind) {
    switch (kind) {
        case BusMessage::Kind::NOTIFICATION:
            return "notification";
        case BusMessage::Kind::REQUEST:
            return "request";
        case BusMessage::Kind::REPLY:
            return "reply";
        case BusMessage::Kind::OTHER:
            break;
    }
    // OTHER breaks out to here, and a value outside the enumeration ends here too.
    return "other";
}

// Both tables are filled once, here; path() and item() just look ids up in them.
MessageNames::MessageNames(const com_valk::si::modular_protocol::ResourceModel& model) {
    for (const auto& segment : model.segments()) {
        mSegments.emplace(segment.id, segment.name);
    }
    for (const auto& item : model.items()) {
        mItems.emplace(item.id, item.name);
    }
}

std::string MessageNames::path(const std::vector<std::int64_t>& path) const {
    std::string text;
    for (const std::int64_t id : path) {
        const auto found = mSegments.find(id);
        // One unknown id empties the whole name, so a partial path never passes for a full one:
        // with 3 named "a" and 9 unnamed, the path 3, 9 gives "" and not "a".
        if (found == mSegments.end()) {
            return std::string();
        }
        text += (text.empty() ? "" : "/") + found->second;
    }
    return text;
}

std::string MessageNames::item(std::uint32_t item) const {
    const auto found = mItems.find(item);
    return found == mItems.end() ? std::string() : found->second;
}

std::string messageText(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs, bool colour) {
    std::string line;
    if (timeNs) {
        char time[32];
        // Whole seconds, then the rest cut to microseconds: 1234567890 ns prints as +1.234567, and
        // %06 keeps leading zeros.
        std::snprintf(time, sizeof time, "+%llu.%06llu ",
                      static_cast<unsigned long long>(*timeNs / 1000000000u),
                      static_cast<unsigned long long>(*timeNs % 1000000000u / 1000u));
        line = time;
    }
    // Indexed by the numeric value of Kind, so the order here must follow the enumeration and a
    // new kind needs a hue of its own.
    static constexpr Hue HUES[] = {Hue::GREEN, Hue::YELLOW, Hue::CYAN, Hue::MAGENTA};
    line += painted(kindName(message.kind), HUES[static_cast<int>(message.kind)], colour);
    // readMessage() reads neither address nor frame for this kind, so subject and size are all
    // there is to print.
    if (message.kind == BusMessage::Kind::OTHER) {
        return line + ' ' + message.subject + ' ' + std::to_string(message.bytes) + " bytes";
    }
    const std::string address =
        std::to_string(message.server) + '.' + std::to_string(message.instance);
    // The arrow runs from sender to receiver: with client 5 and server 2, instance 0, a request
    // prints "5 -> 2.0", a reply "2.0 -> 5" and a notification just "2.0".
    line += message.kind == BusMessage::Kind::REQUEST
                ? " " + std::to_string(message.client) + " -> " + address
            : message.kind == BusMessage::Kind::REPLY
                ? " " + address + " -> " + std::to_string(message.client)
                : " " + address;
    if (!message.badFrame.empty()) {
        return line + ' ' + painted("bad frame:", Hue::RED, colour) + ' ' + message.badFrame;
    }
    const char* const name = ei::programs::commandName(message.command);
    line += ' ' + (name != nullptr ? std::string(name) : hex(message.command));
    // A result of 0 is left out, except in a reply to a request, where it tells that the request
    // succeeded.
    if (message.result != 0 || message.toRequest) {
        line += " result=" + hex(message.result);
    }
    const Decoded decoded = decode(message);
    if (decoded.hasUpdateKind) {
        line += decoded.updateKind == codes::EI_UPDATE_KIND_MARKER
                    ? std::string(" marker")
                    : " update-kind=" + std::to_string(decoded.updateKind);
    }
    // Path and values are printed only along with an item; a list that is absent or broken shows
    // as [].
    if (decoded.hasItem) {
        const std::string itemName = names.item(decoded.item);
        const std::string pathName = names.path(decoded.path);
        line += " item=" + hex(decoded.item) + (itemName.empty() ? "" : " " + itemName) +
                " path=" + listText(decoded.path) + (pathName.empty() ? "" : " " + pathName) +
                " values=" + listText(decoded.values);
    }
    if (decoded.hasState) {
        line += " state=" + std::to_string(decoded.state);
    }
    // A command without a name gets its raw fields as well, in the order of the message.
    if (name == nullptr) {
        for (const zin_field& field : message.fields) {
            line += ' ' + hex(field.tag) + '=' + std::to_string(valueOf(field));
        }
    }
    return line;
}

std::string messageJson(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs) {
    // ordered_json keeps insertion order, so the keys come out in the order they are set below.
    nlohmann::ordered_json object;
    if (timeNs) {
        object["time_ns"] = *timeNs;
    }
    object["kind"] = kindName(message.kind);
    object["subject"] = message.subject;
    object["bytes"] = message.bytes;
    if (message.kind != BusMessage::Kind::OTHER) {
        object["server"] = message.server;
        object["instance"] = message.instance;
        if (message.kind != BusMessage::Kind::NOTIFICATION) {
            object["client"] = message.client;
        }
        if (message.kind == BusMessage::Kind::REPLY) {
            // Tells a reply matched to a tapped request from one sent on the bus's own subjects.
            object["to_request"] = message.toRequest;
        }
    }
    if (!message.badFrame.empty()) {
        object["bad_frame"] = message.badFrame;
    }
    if (message.kind != BusMessage::Kind::OTHER && message.badFrame.empty()) {
        object["command"] = message.command;
        const char* const name = ei::programs::commandName(message.command);
        if (name != nullptr) {
            object["command_name"] = name;
        }
        object["result"] = message.result;
        const Decoded decoded = decode(message);
        if (decoded.hasUpdateKind) {
            // The key is missing when the message has no update kind, so false means a different
            // kind, not an absent field.
            object["marker"] = decoded.updateKind == codes::EI_UPDATE_KIND_MARKER;
        }
        if (decoded.hasItem) {
            object["item"] = decoded.item;
            object["path"] = decoded.path;
            object["values"] = decoded.values;
            const std::string itemName = names.item(decoded.item);
            const std::string pathName = names.path(decoded.path);
            if (!itemName.empty()) {
                object["item_name"] = itemName;
            }
            if (!pathName.empty()) {
                object["resource"] = pathName;
            }
        }
        if (decoded.hasState) {
            object["state"] = decoded.state;
        }
        // Given for each decoded message, whereas messageText() lists raw fields only when the
        // command has no name.
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const zin_field& field : message.fields) {
            // The library reads a braced list of pairs that start with a string as an object, so
            // each field becomes one object.
            fields.push_back({{"tag", field.tag},
                              {"kind", fieldKindName(field.kind)},
                              {"value", valueOf(field)}});
        }
        object["fields"] = std::move(fields);
    }
    // Indent -1 keeps the object on one line; replace puts U+FFFD for invalid UTF-8, where the
    // default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ei::bustool
