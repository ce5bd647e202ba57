/*
 * Turns a message tapped from NATS into a BusMessage and prints that as a line of text or as a
 * JSON object. readMessage takes the address first and decodes the frame second, so a message
 * whose frame is refused still shows which server it concerns. Both printers look at the same two
 * marks, the kind OTHER and a non-empty badFrame, before they use the command, the result and the
 * fields. The functions share no state: what they know of a message travels in the BusMessage.
 */
#include "BusMessage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "Colour.h"
#include "ei/EICodes.h"
#include "ei_programs/CommandNames.h"
#include "ei_programs/MessageWords.h"
#include "zin/zin_wire.h"

namespace ei::bustool {
namespace {

namespace codes = com_valk::si::ruv;

struct Released {
    // A unique_ptr does not run its deleter on a null pointer, so this is not called when the
    // decoder handed out no message.
    void operator()(zin_msg_tag* msg) const { zin_msg_release(msg); }
};

// A value outside the four listed kinds leaves the switch and gives "?", so messageJson still has
// a text to write for it.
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
    return "?";
}

using ei::programs::hexText;

}  // namespace

Decoded decode(const BusMessage& message) {
    return ei::programs::decodeFields(message.fields);
}

BusMessage readMessage(const TappedMessage& tapped) {
    BusMessage message;
    // Set before the first return, because the subject and the size are what a message of kind
    // OTHER is printed with.
    message.subject = tapped.subject;
    message.bytes = tapped.length;
    if (!tapped.addressed) {
        return message;  // of kind OTHER
    }
    const zin::nats::Subject& address = tapped.address;
    const std::uint8_t* const frame = tapped.frame;
    const std::size_t length = tapped.length;
    message.toRequest = tapped.toRequest;
    message.server = address.serverId;
    message.instance = address.serverInstance;
    switch (address.kind) {
        case zin::nats::Subject::Kind::NOTIFICATION:
            message.kind = BusMessage::Kind::NOTIFICATION;
            // Taken from the subject, where a notification names its command; a frame that decodes
            // has its own command read into the same member below.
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
    // Takes ownership before the result is looked at, so both the early return and the normal one
    // release what the decoder handed out.
    const std::unique_ptr<zin_msg_tag, Released> msg(raw);
    if (decoded != ZIN_NO_ERROR) {
        // The refusal is used for a bad frame alone, as in "byte 3: " and its reason; for other
        // results the text holds the result code in hexadecimal.
        message.badFrame = decoded == ZIN_E_BAD_FRAME
                               ? "byte " + std::to_string(refusal.offset) + ": " + refusal.reason
                               : "cannot be read: " + hexText(decoded);
        return message;
    }
    zin_msg_get_command(msg.get(), &message.command);
    message.result = zin_msg_get_result(msg.get());
    message.fields = ei::programs::fieldsOf(msg.get());
    return message;
}

// These words are also what parseOptions accepts for monitor's --kind, so a changed or added word
// has to be changed there too.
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
    return "other";
}

std::string messageText(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs, bool colour) {
    std::string line;
    if (timeNs) {
        // The largest 64-bit time has 11 digits of seconds, which makes 21 bytes with the sign,
        // the point, six decimals, the space and the terminator. A time of 1250000000 gives
        // "+1.250000 "; nanoseconds below a microsecond are cut off, not rounded.
        char time[32];
        std::snprintf(time, sizeof time, "+%llu.%06llu ",
                      static_cast<unsigned long long>(*timeNs / 1000000000u),
                      static_cast<unsigned long long>(*timeNs % 1000000000u / 1000u));
        line = time;
    }
    // Indexed by the value of BusMessage::Kind, so the order must follow the enum: a notification
    // is green, a request yellow, a reply cyan and OTHER magenta.
    static constexpr Hue HUES[] = {Hue::GREEN, Hue::YELLOW, Hue::CYAN, Hue::MAGENTA};
    line += painted(kindName(message.kind), HUES[static_cast<int>(message.kind)], colour);
    if (message.kind == BusMessage::Kind::OTHER) {
        return line + ' ' + message.subject + ' ' + std::to_string(message.bytes) + " bytes";
    }
    // OTHER has already returned, so the last arm stands for a notification alone.
    const ei::programs::Crossing crossing =
        message.kind == BusMessage::Kind::REQUEST ? ei::programs::Crossing::REQUEST
        : message.kind == BusMessage::Kind::REPLY ? ei::programs::Crossing::REPLY
                                                  : ei::programs::Crossing::NOTIFICATION;
    line +=
        ' ' + ei::programs::addressText(crossing, message.server, message.instance, message.client);
    if (!message.badFrame.empty()) {
        return line + ' ' + painted("bad frame:", Hue::RED, colour) + ' ' + message.badFrame;
    }
    return line + ' ' +
           ei::programs::messageWords(message.command, message.result, message.toRequest,
                                      message.fields, names);
}

std::string messageJson(const BusMessage& message, const MessageNames& names,
                        std::optional<std::uint64_t> timeNs) {
    // The ordered variant keeps keys in the order of insertion, which puts "time_ns" first; plain
    // nlohmann::json would sort them by name.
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
            object["marker"] = decoded.updateKind == codes::EI_UPDATE_KIND_MARKER;
        }
        if (decoded.hasItem) {
            object["item"] = decoded.item;
            object["path"] = decoded.path;
            object["values"] = decoded.values;
            const std::string itemName = names.item(decoded.item);
            const std::string pathName = names.path(decoded.path);
            // An id that the model does not name gets no key at all, rather than an empty string.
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
        // Made an array up front, so a message without fields prints [] and not null.
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const zin_field& field : message.fields) {
            fields.push_back({{"tag", field.tag},
                              {"kind", fieldKindName(field.kind)},
                              {"value", ei::programs::fieldValue(field)}});
        }
        object["fields"] = std::move(fields);
    }
    // An indent of -1 keeps the object on one line. The replace handler writes U+FFFD for bytes
    // that are not UTF-8, where the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ei::bustool
