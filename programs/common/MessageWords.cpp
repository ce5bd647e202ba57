#include "ei_programs/MessageWords.h"

#include <cstdio>

#include "ei/EICodes.h"
#include "ei_programs/CommandNames.h"

namespace ei::programs {
namespace {

namespace codes = com_valk::si::ruv;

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
            values[field.tag - baseTag] = fieldValue(field);
            ++found;
        }
    }
    return found == count ? values : std::vector<std::int64_t>();  // a broken list: raw fields
}

}  // namespace

std::int64_t fieldValue(const zin_field& field) {
    return field.kind == ZIN_KIND_DWORD ? std::int64_t{static_cast<std::int32_t>(field.bits)}
                                        : std::int64_t{field.bits};
}

DecodedFields decodeFields(const std::vector<zin_field>& fields) {
    DecodedFields decoded;
    for (const zin_field& field : fields) {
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
    decoded.path = listOf(fields, codes::EI_TAG_MRI_ID_COUNT, codes::EI_TAG_MRI_ID_BASE);
    decoded.values = listOf(fields, codes::EI_TAG_VALUE_COUNT, codes::EI_TAG_VALUE_BASE);
    return decoded;
}

std::vector<zin_field> fieldsOf(const zin_msg_tag* msg) {
    std::vector<zin_field> fields;
    const std::uint32_t count = zin_msg_field_count(msg);
    for (std::uint32_t i = 0; i < count; ++i) {
        zin_field field{};
        if (zin_msg_field_at(msg, i, &field) == ZIN_NO_ERROR) {
            fields.push_back(field);
        }
    }
    return fields;
}

std::string hexText(std::uint32_t value) {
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

std::string addressText(Crossing crossing, std::uint16_t server, std::uint16_t instance,
                        std::uint16_t client) {
    const std::string address = std::to_string(server) + '.' + std::to_string(instance);
    switch (crossing) {
        case Crossing::REQUEST:
            return std::to_string(client) + " -> " + address;
        case Crossing::REPLY:
            return address + " -> " + std::to_string(client);
        case Crossing::NOTIFICATION:
            break;
    }
    return address;
}

std::string messageWords(std::uint32_t command, std::uint32_t result, bool withResult,
                         const std::vector<zin_field>& fields, const MessageNames& names) {
    const char* const name = commandName(command);
    std::string words = name != nullptr ? std::string(name) : hexText(command);
    if (result != 0 || withResult) {
        words += " result=" + hexText(result);
    }
    const DecodedFields decoded = decodeFields(fields);
    if (decoded.hasUpdateKind) {
        words += decoded.updateKind == codes::EI_UPDATE_KIND_MARKER
                     ? std::string(" marker")
                     : " update-kind=" + std::to_string(decoded.updateKind);
    }
    if (decoded.hasItem) {
        const std::string itemName = names.item(decoded.item);
        const std::string pathName = names.path(decoded.path);
        words += " item=" + hexText(decoded.item) + (itemName.empty() ? "" : " " + itemName) +
                 " path=" + listText(decoded.path) + (pathName.empty() ? "" : " " + pathName) +
                 " values=" + listText(decoded.values);
    }
    if (decoded.hasState) {
        words += " state=" + std::to_string(decoded.state);
    }
    if (name == nullptr) {
        for (const zin_field& field : fields) {
            words += ' ' + hexText(field.tag) + '=' + std::to_string(fieldValue(field));
        }
    }
    return words;
}

}  // namespace ei::programs
