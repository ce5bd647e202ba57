/**
 * @file
 * @brief The codes that an engine-information client and its control module share.
 *
 * Server ids, notification commands, request codes and field tags. A field tag's second-highest
 * byte tells its kind: 0x12 ubyte, 0x24 uword, 0x45 dword, 0x46 udword. Indexed fields (the id
 * list and the value list) are stored under base + index, in 32-bit unsigned arithmetic.
 */
#ifndef EI_CODES_H
#define EI_CODES_H

#include <cstdint>

namespace com_valk::si::ruv {

/** @name Server ids (a module is addressed by server id and server instance)
 * @{ */
constexpr std::uint16_t ZIN_SYSTEM_SERVER_ID = 50; /**< the bus's system server, instance 0 */
constexpr std::uint16_t LOR_SERVER_ID = 300;       /**< control module "LOR" */
constexpr std::uint16_t WEF_SERVER_ID = 400;       /**< control module "WEF" */
/** @} */

/** @name The control modules
 * @{ */
/** A control module: its server id and the description that traces and models name it by. */
struct EIModule {
    std::uint16_t serverId;  /**< LOR_SERVER_ID, ... */
    const char* description; /**< "LOR", ...: the module of a model's `entry` lines */
};
/** Every control module, in server id order: the one list that programs and the client read. */
inline constexpr EIModule EI_MODULES[] = {{LOR_SERVER_ID, "LOR"}, {WEF_SERVER_ID, "WEF"}};
/** The description of the module @p serverId, or null for a server id that no module has. */
constexpr const char* eiModuleDescription(std::uint16_t serverId) noexcept {
    for (const EIModule& module : EI_MODULES) {
        if (module.serverId == serverId) {
            return module.description;
        }
    }
    return nullptr;
}
/** @} */

/** @name Notification commands
 * @{ */
/** One information item (data), or the initial-update marker. */
constexpr std::uint32_t EI_ALL_INFORMATION_DATA = 0x40000078u;
/** A new engine state (data). */
constexpr std::uint32_t EI_ENGINE_STATE_DATA = 0x40000079u;
/** The module is ready for a communication session (marker only). */
constexpr std::uint32_t EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA = 0x4000007Au;
/** The bus connection was lost (marker of the system server). */
constexpr std::uint32_t ZIN_DISCONNECTED = 0x6000000Eu;
/** @} */

/** @name Request codes
 * @{ */
constexpr std::uint32_t EI_START_CONFIGURATION = 100;  /**< no fields */
constexpr std::uint32_t EI_STOP_CONFIGURATION = 101;   /**< no fields */
constexpr std::uint32_t EI_SET_ENGINE_STATE = 102;     /**< the engine state */
constexpr std::uint32_t EI_SET_INFORMATION_ITEM = 104; /**< item id, id list, value list */
/** @} */

/** @name Field tags
 * @{ */
/** udword; 0xFFFFFFFF makes a marker notification, any other value or none a data notification. */
constexpr std::uint32_t EI_TAG_UPDATE_KIND = 0x8046FFF2u;
constexpr std::uint32_t EI_TAG_ITEM_ID = 0x80460014u;      /**< udword: the item's id */
constexpr std::uint32_t EI_TAG_MRI_ID_COUNT = 0x8024003Cu; /**< uword: entries of the id list */
constexpr std::uint32_t EI_TAG_MRI_ID_BASE = 0x80240046u; /**< uword: id list entry i at base + i */
constexpr std::uint32_t EI_TAG_VALUE_COUNT = 0x8024000Au; /**< uword: entries of the value list */
constexpr std::uint32_t EI_TAG_VALUE_BASE = 0x804500C8u;  /**< dword: value i at base + i */
constexpr std::uint32_t EI_TAG_ENGINE_STATE = 0x80120028u; /**< ubyte: the engine state */
/** @} */

/** The update kind of a marker notification. */
constexpr std::uint32_t EI_UPDATE_KIND_MARKER = 0xFFFFFFFFu;

/** The engine state that never reaches state observers. */
constexpr unsigned char EI_ENGINE_STATE_HIDDEN = 9;

}  // namespace com_valk::si::ruv

#endif
