#include "BusMessage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "ei/EICodes.h"
#include "ei_programs/CommandNames.h"
#include "zin/zin_wire.h"

namespace ei::bustool {
namespace {

namespace codes = com_valk::si::ruv;

/** A decimal number of 0 to 65535 without leading zeros, all of @p text. */
bool readId(const std::string& text, std::uint16_t& id) {
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) {
        return false;
    }
    id = static_cast<std::uint16_t>(value);
    return true;
}

/** Eight lower-case hexadecimal digits, all of @p text. */
bool readCommand(const std::string& text, std::uint32_t& command) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    command = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

/** Reads the address of @p subject into @p message; false when it is none of the bus's. */
bool readSubject(const std::string& root, const std::string& subject, BusMessage& message) {
    const std::vector<std::string> parts = tokens(subject);
    if (parts.size() != 5 || parts[0] != root || parts[1].size() != 1) {
        return false;
    }
    switch (parts[1][0]) {
        case 'n':
            message.kind = BusMessage::Kind::NOTIFICATION;
            return readId(parts[2], message.server) && readId(parts[3], message.instance) &&
                   readCommand(parts[4], message.command);
        case 'r':
            message.kind = BusMessage::Kind::REQUEST;
            return readId(parts[2], message.server) && readId(parts[3], message.instance) &&
                   readId(parts[4], message.client);
        case 'c':
            message.kind = BusMessage::Kind::REPLY;
            return readId(parts[2], message.client) && readId(parts[3], message.server) &&
                   readId(parts[4], message.instance);
        default:
            return false;
    }
}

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
    return "?";
}

/** A field's value as its kind reads it: a dword's 32 bits are two's complement. */
std::int64_t valueOf(const zin_field& field) {
    return field.kind == ZIN_KIND_DWORD ? std::int64_t{static_cast<std::int32_t>(field.bits)}
                                        : std::int64_t{field.bits};
}

/** The protocol's fields by name: what a host reads of an engine-information message. */
struct Decoded {
    bool hasState = false;
    unsigned state = 0;
    bool hasUpdateKind = false;
    std::uint32_t updateKind = 0;
    bool hasItem = false;
    std::uint32_t item = 0;
    std::vector<std::int64_t> path;
    std::vector<std::int64_t> values;
};

/** The values of the list counted under @p countTag and held from @p baseTag on. */
std::vector<std::int64_t> listOf(const std::vector<zin_field>& fields, std::uint32_t countTag,
                                 std::uint32_t baseTag) {
    std::uint32_t count = 0;
    for (const zin_field& field : fields) {
        if (field.tag == countTag) {
            count = field.bits;
        }
    }
    std::vector<std::int64_t> values(count, 0);
    std::uint32_t found = 0;
    for (const zin_field& field : fields) {
        if (field.tag >= baseTag && field.tag - baseTag < count) {
            values[field.tag - baseTag] = valueOf(field);
            ++found;
        }
    }
    return found == count ? values : std::vector<std::int64_t>();  // a broken list: raw fields
}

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

std::string hex(std::uint32_t value) {
    char text[16];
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

BusMessage readMessage(const std::string& root, const std::string& subject,
                       const unsigned char* frame, std::size_t length) {
    BusMessage message;
    message.subject = subject;
    message.bytes = length;
    if (!readSubject(root, subject, message)) {
        BusMessage other;
        other.subject = subject;
        other.bytes = length;
        return other;
    }
    zin_msg_tag* raw = nullptr;
    zin_wire_refusal refusal{};
    const zin_result decoded = zin_wire_decode(frame, length, &raw, &refusal);
    const std::unique_ptr<zin_msg_tag, Released> msg(raw);
    if (decoded != ZIN_NO_ERROR) {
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
    return "other";
}

std::string messageText(const BusMessage& message) {
    std::string line = kindName(message.kind);
    if (message.kind == BusMessage::Kind::OTHER) {
        return line + ' ' + message.subject + ' ' + std::to_string(message.bytes) + " bytes";
    }
    const std::string address =
        std::to_string(message.server) + '.' + std::to_string(message.instance);
    line += message.kind == BusMessage::Kind::REQUEST
                ? " " + std::to_string(message.client) + " -> " + address
            : message.kind == BusMessage::Kind::REPLY
                ? " " + address + " -> " + std::to_string(message.client)
                : " " + address;
    if (!message.badFrame.empty()) {
        return line + " bad frame: " + message.badFrame;
    }
    const char* const name = ei::programs::commandName(message.command);
    line += ' ' + (name != nullptr ? std::string(name) : hex(message.command));
    if (message.result != 0) {
        line += " result=" + hex(message.result);
    }
    const Decoded decoded = decode(message);
    if (decoded.hasUpdateKind) {
        line += decoded.updateKind == codes::EI_UPDATE_KIND_MARKER
                    ? std::string(" marker")
                    : " update-kind=" + std::to_string(decoded.updateKind);
    }
    if (decoded.hasItem) {
        line += " item=" + hex(decoded.item) + " path=" + listText(decoded.path) +
                " values=" + listText(decoded.values);
    }
    if (decoded.hasState) {
        line += " state=" + std::to_string(decoded.state);
    }
    if (name == nullptr) {
        for (const zin_field& field : message.fields) {
            line += ' ' + hex(field.tag) + '=' + std::to_string(valueOf(field));
        }
    }
    return line;
}

std::string messageJson(const BusMessage& message) {
    nlohmann::ordered_json object;
    object["kind"] = kindName(message.kind);
    object["subject"] = message.subject;
    object["bytes"] = message.bytes;
    if (message.kind != BusMessage::Kind::OTHER) {
        object["server"] = message.server;
        object["instance"] = message.instance;
        if (message.kind != BusMessage::Kind::NOTIFICATION) {
            object["client"] = message.client;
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
        }
        if (decoded.hasState) {
            object["state"] = decoded.state;
        }
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const zin_field& field : message.fields) {
            fields.push_back({{"tag", field.tag},
                              {"kind", fieldKindName(field.kind)},
                              {"value", valueOf(field)}});
        }
        object["fields"] = std::move(fields);
    }
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ei::bustool
