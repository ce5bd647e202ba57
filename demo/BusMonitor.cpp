/*
 * Prints one row of Output for each crossing the bus reports. The constructor registers the static
 * tap with this object's address as the user pointer, and the destructor registers null in its
 * place. In between, tap() casts that pointer back and takes only the Output reference from it.
 * The row's text is built from the message in layers: the command's name, then a tag=value pair
 * for each field shown.
 */
#include "BusMonitor.h"

#include <cstdio>
#include <string>

#include "ei/EICodes.h"
#include "ei_programs/CommandNames.h"
#include "zin/zin_msg_ext.h"

namespace ei::demo {
namespace {

namespace codes = com_valk::si::ruv;

/** Crossings show this many fields at most: an item may carry 65535 values. */
constexpr std::uint32_t SHOWN_FIELDS = 12;

// The longest result, "0x" with eight digits and the terminating null, takes 11 of the 16 bytes.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string commandName(std::uint32_t command) {
    const char* const name = ei::programs::commandName(command);
    return name != nullptr ? std::string(name) : "command " + hex(command);
}

/** A readable name for a field tag; the entries of the indexed lists are named by index. */
std::string tagName(std::uint32_t tag) {
    // Named tags first: the value list's range of 65535 tags reaches over the item id's tag.
    switch (tag) {
        case codes::EI_TAG_UPDATE_KIND:
            return "kind";
        case codes::EI_TAG_ITEM_ID:
            return "item";
        case codes::EI_TAG_MRI_ID_COUNT:
            return "ids";
        case codes::EI_TAG_VALUE_COUNT:
            return "values";
        case codes::EI_TAG_ENGINE_STATE:
            return "state";
        default:
            break;
    }
    // The comparison with the base comes first because the subtraction is unsigned: a smaller tag
    // would wrap to a huge offset. The base plus 2 gives "id[2]"; an offset of 0xFFFF or more
    // falls through to the next test.
    if (tag >= codes::EI_TAG_MRI_ID_BASE && tag - codes::EI_TAG_MRI_ID_BASE < 0xFFFFu) {
        return "id[" + std::to_string(tag - codes::EI_TAG_MRI_ID_BASE) + "]";
    }
    if (tag >= codes::EI_TAG_VALUE_BASE && tag - codes::EI_TAG_VALUE_BASE < 0xFFFFu) {
        return "value[" + std::to_string(tag - codes::EI_TAG_VALUE_BASE) + "]";
    }
    return hex(tag);
}

// A dword is printed as signed, so bits 0xFFFFFFFF read as -1; fields of other kinds are printed
// unsigned.
std::string fieldValue(const zin_field& field) {
    if (field.kind == ZIN_KIND_DWORD) {
        return std::to_string(static_cast<std::int32_t>(field.bits));
    }
    if (field.tag == codes::EI_TAG_UPDATE_KIND) {
        return field.bits == codes::EI_UPDATE_KIND_MARKER ? "marker" : hex(field.bits);
    }
    return std::to_string(field.bits);
}

// A field that cannot be read is left out without a note. With 20 fields the first 12 are tried
// and " ... (20 fields)" follows; with exactly 12 nothing is added.
std::string describe(const zin_msg_tag* msg) {
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    std::string text = commandName(command);
    const std::uint32_t count = zin_msg_field_count(msg);
    for (std::uint32_t i = 0; i < count && i < SHOWN_FIELDS; ++i) {
        zin_field field{};
        if (zin_msg_field_at(msg, i, &field) == ZIN_NO_ERROR) {
            text += " " + tagName(field.tag) + "=" + fieldValue(field);
        }
    }
    if (count > SHOWN_FIELDS) {
        text += " ... (" + std::to_string(count) + " fields)";
    }
    return text;
}

}  // namespace

BusMonitor::BusMonitor(Output& output) : mOutput(output) {
    zin_set_monitor_tap(&BusMonitor::tap, this);
}

BusMonitor::~BusMonitor() {
    zin_set_monitor_tap(nullptr, nullptr);
}

void BusMonitor::tap(void* user, zin_crossing crossing, std::uint16_t serverId,
                     std::uint16_t serverInstance, std::uint16_t clientId, const zin_msg_tag* msg) {
    if (user == nullptr) {
        return;
    }
    const std::string server = std::to_string(serverId) + "/" + std::to_string(serverInstance);
    const std::string client = "client " + std::to_string(clientId);
    Output& output = static_cast<BusMonitor*>(user)->mOutput;
    // A notification names no client. The arrow points from sender to receiver, so a reply swaps
    // the two ends, and only a reply shows a result.
    switch (crossing) {
        case ZIN_CROSS_NOTIFICATION:
            output.note("bus", "notification", server + " " + describe(msg));
            break;
        case ZIN_CROSS_REQUEST:
            output.note("bus", "request", client + " -> " + server + " " + describe(msg));
            break;
        case ZIN_CROSS_REPLY:
            output.note("bus", "reply",
                        server + " -> " + client + " " + describe(msg) +
                            " result=" + hex(zin_msg_get_result(msg)));
            break;
    }
}

}  // namespace ei::demo
