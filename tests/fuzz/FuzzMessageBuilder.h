/**
 * @file
 * @brief Turns a decoded fuzz input into a bus message, as a server would have sent it.
 */
#ifndef EI_FUZZ_FUZZ_MESSAGE_BUILDER_H
#define EI_FUZZ_FUZZ_MESSAGE_BUILDER_H

#include "FuzzInput.h"
#include "ei_test/OwnedMessage.h"
#include "zin/zin_msg_ext.h"

namespace ei::fuzz {

using OwnedMessage = ei::test::Message;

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
        ei::test::addAs(raw, field.kind, field.bits, field.tag);
    }
    return msg;
}

}  // namespace ei::fuzz

#endif
