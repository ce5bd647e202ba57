/**
 * @file
 * @brief Turns a decoded fuzz input into a bus message, as a server would have sent it.
 */
#ifndef EI_FUZZ_FUZZ_MESSAGE_BUILDER_H
#define EI_FUZZ_FUZZ_MESSAGE_BUILDER_H

#include <memory>

#include "FuzzInput.h"
#include "zin/zin_msg_ext.h"

namespace ei::fuzz {

struct ReleaseMessage {
    void operator()(zin_msg_tag* msg) const { zin_msg_release(msg); }
};
using OwnedMessage = std::unique_ptr<zin_msg_tag, ReleaseMessage>;

/** The message of @p input: its command and source, then every field in order (a field whose
 * tag and kind are taken already is refused by the message, as on the bus). */
inline OwnedMessage build(const FuzzMessage& input) {
    zin_msg_tag* raw = nullptr;
    if (zin_msg_create(&raw, input.command) != ZIN_NO_ERROR) {
        return nullptr;
    }
    OwnedMessage msg(raw);
    zin_msg_set_source(raw, input.source, 0);
    if (input.has(UPDATE_KIND)) {
        zin_msg_add_udword(raw, input.updateKind, com_valk::si::ruv::EI_TAG_UPDATE_KIND);
    }
    for (const FuzzField& field : input.fields) {
        switch (field.kind) {
            case ZIN_KIND_UBYTE:
                zin_msg_add_ubyte(raw, static_cast<std::uint8_t>(field.bits), field.tag);
                break;
            case ZIN_KIND_UWORD:
                zin_msg_add_uword(raw, static_cast<std::uint16_t>(field.bits), field.tag);
                break;
            case ZIN_KIND_UDWORD:
                zin_msg_add_udword(raw, field.bits, field.tag);
                break;
            case ZIN_KIND_DWORD:
                zin_msg_add_dword(raw, static_cast<std::int32_t>(field.bits), field.tag);
                break;
        }
    }
    return msg;
}

}  // namespace ei::fuzz

#endif
