// Decoding of the receiving client's notifications into observer events.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "ModuleDescription.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "resource_model/EngineInformationItem.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_msg.h"

namespace com_valk::si::ruv {
namespace {

using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_WEF;

constexpr const char* FN_NOTIFY = "com_valk::si::ruv::EIClient::notifyHandler";

// Every field is read into a variable zeroed just before the read, and the accessor's result is
// not looked at: a missing field counts as 0.

std::uint32_t readUdword(zin_msg_tag* msg, std::uint32_t tag) {
    std::uint32_t value = 0;
    zin_msg_get_udword(msg, &value, tag);
    return value;
}

std::uint16_t readUword(zin_msg_tag* msg, std::uint32_t tag) {
    std::uint16_t value = 0;
    zin_msg_get_uword(msg, &value, tag);
    return value;
}

std::uint32_t readCommand(zin_msg_tag* msg) {
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    return command;
}

std::uint16_t readSource(zin_msg_tag* msg) {
    std::uint16_t source = 0;
    zin_msg_get_source(msg, &source, nullptr);
    return source;
}

// The lists are read straight into their entries: each entry is zeroed when the list is sized
// (once, to the announced count) and then read, so a missing field stays 0 as for any field.
static_assert(std::is_same_v<unsigned short, std::uint16_t> && std::is_same_v<int, std::int32_t>,
              "list entries are read through the bus's own types");

/** The id list: as many entries as its count announces, entry i under EI_TAG_MRI_ID_BASE + i. */
std::vector<unsigned short> readIdList(zin_msg_tag* msg) {
    std::vector<unsigned short> ids(readUword(msg, EI_TAG_MRI_ID_COUNT));
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
        zin_msg_get_uword(msg, &ids[i], EI_TAG_MRI_ID_BASE + i);
    }
    return ids;
}

/** The value list, read as the id list is. */
std::vector<int> readValueList(zin_msg_tag* msg) {
    std::vector<int> values(readUword(msg, EI_TAG_VALUE_COUNT));
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        zin_msg_get_dword(msg, &values[i], EI_TAG_VALUE_BASE + i);
    }
    return values;
}

/** The target of an item that @p source sent: only the two modules send items. */
TARGET_ID targetOf(std::uint16_t source, const char* module) {
    if (source == LOR_SERVER_ID) {
        return TARGET_LOR;
    }
    if (source == WEF_SERVER_ID) {
        return TARGET_WEF;
    }
    EI_FATAL_ABOUT(FN_NOTIFY, module, "unknown serverID [" + std::to_string(source) + "]");
}

}  // namespace

void EIClient::notifyHandler(zin_msg_tag* msg, void* user) {
    if (user == nullptr) {
        // No client to describe: the class names itself instead.
        EI_FATAL_ABOUT(FN_NOTIFY, "EIClient", "user argument must be valid: [pThis != 0]");
    }
    EIClient* const pThis = static_cast<EIClient*>(user);

    // The update kind first: a marker is never data, whatever its command.
    if (readUdword(msg, EI_TAG_UPDATE_KIND) == EI_UPDATE_KIND_MARKER) {
        pThis->handleMarker(msg);
        return;
    }
    const std::uint32_t command = readCommand(msg);
    if (command == EI_ENGINE_STATE_DATA) {
        pThis->handleEngineState(msg);
    } else if (command == EI_ALL_INFORMATION_DATA) {
        pThis->handleInformationItem(msg);
    } else {
        EI_FATAL_ABOUT(FN_NOTIFY, detail::moduleDescription(pThis->mServerId),
                       "unknown commandID [" + std::to_string(command) + "]");
    }
}

void EIClient::handleMarker(zin_msg_tag* msg) {
    const std::uint16_t source = readSource(msg);
    if (source == ZIN_SYSTEM_SERVER_ID) {
        if (readCommand(msg) == ZIN_DISCONNECTED) {
            notifyDisconnected();
        }
    } else if (source == LOR_SERVER_ID || source == WEF_SERVER_ID) {
        const std::uint32_t command = readCommand(msg);
        if (command == EI_ALL_INFORMATION_DATA) {
            EI_TRACE(1, FN_NOTIFY,
                     "%s: NotifyHandler: Received Initial update EI_ALL_INFORMATION_DATA",
                     detail::moduleDescription(mServerId));
        } else if (command == EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA) {
            EI_TRACE(1, FN_NOTIFY,
                     "%s: NotifyHandler: Received Initial update "
                     "EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA",
                     detail::moduleDescription(mServerId));
        }
    }
}

void EIClient::handleEngineState(zin_msg_tag* msg) {
    std::uint8_t state = 0;
    zin_msg_get_ubyte(msg, &state, EI_TAG_ENGINE_STATE);
    if (state != EI_ENGINE_STATE_HIDDEN) {
        notifyEngineState(state);
    }
}

void EIClient::handleInformationItem(zin_msg_tag* msg) {
    // Read in the order the protocol lays the item out; the source only once there is a
    // translator, so that an item from anywhere is dropped silently without one.
    const std::uint32_t itemId = readUdword(msg, EI_TAG_ITEM_ID);
    std::vector<unsigned short> ids = readIdList(msg);
    const ResourceModelZINTranslator* const translator = mTranslator;
    if (translator == nullptr) {
        return;
    }
    const TARGET_ID target = targetOf(readSource(msg), detail::moduleDescription(mServerId));

    Mri mri(target, translator->Id2Mri(ids));
    std::vector<int> values = readValueList(msg);
    // The item id travels as 32 unsigned bits and is handed on as a long with the same bits,
    // whatever the width of long on the target.
    std::string itemName =
        translator->Id2EiItemName(static_cast<long>(static_cast<std::int32_t>(itemId)));
    // Moved where the item classes can take them over (copied where they cannot); the moved-from
    // objects still live until the fan-out has returned.
    EngineInformationItem item(std::move(mri), std::move(itemName), false);
    notifyInformationItem(item, values);
}

}  // namespace com_valk::si::ruv
