/**
 * @file
 * @brief A held message and a field added by its kind, without GoogleTest: for the tests and the
 * fuzz targets alike.
 */
#ifndef EI_TEST_OWNED_MESSAGE_H
#define EI_TEST_OWNED_MESSAGE_H

#include <cstdint>
#include <memory>

#include "zin/zin_msg.h"
#include "zin/zin_msg_ext.h"

namespace ei::test {

struct ReleaseMessage {
    void operator()(zin_msg_tag* msg) const { zin_msg_release(msg); }
};
/** One hold of a message, given up at the end of its owner's scope. */
using Message = std::unique_ptr<zin_msg_tag, ReleaseMessage>;

/** Adds a field of @p kind: its value's low bits, as the message's own listing gives them. */
inline zin_result addAs(zin_msg_tag* msg, zin_field_kind kind, std::uint32_t bits,
                        std::uint32_t tag) {
    switch (kind) {
        case ZIN_KIND_UBYTE:
            return zin_msg_add_ubyte(msg, static_cast<std::uint8_t>(bits), tag);
        case ZIN_KIND_UWORD:
            return zin_msg_add_uword(msg, static_cast<std::uint16_t>(bits), tag);
        case ZIN_KIND_UDWORD:
            return zin_msg_add_udword(msg, bits, tag);
        case ZIN_KIND_DWORD:
            return zin_msg_add_dword(msg, static_cast<std::int32_t>(bits), tag);
    }
    return ZIN_E_INVALID_ARGUMENT;
}

}  // namespace ei::test

#endif
