/*
 * Builds the message that announces a lost connection: the DISCONNECTED command with one marker
 * field, sent as the system server. When creation fails, that error is returned before anything is
 * added.
 */
#include "SystemServer.h"

#include "zin/zin_msg_ext.h"

namespace zin::detail {
namespace {

constexpr std::uint32_t TAG_UPDATE_KIND = 0x8046FFF2u;
constexpr std::uint32_t MARKER = 0xFFFFFFFFu;

}  // namespace

zin_result makeDisconnectMarker(zin_msg_tag** marker) {
    const zin_result created = zin_msg_create(marker, DISCONNECTED);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    zin_msg_add_udword(*marker, MARKER, TAG_UPDATE_KIND);
    zin_msg_set_source(*marker, SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE);
    return ZIN_NO_ERROR;
}

}  // namespace zin::detail
