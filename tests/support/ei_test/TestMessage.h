/**
 * @file
 * @brief The tests' messages: an owned hold, a new empty message, a field added by its kind, and
 * a builder that adds fields one after another.
 */
#ifndef EI_TEST_TEST_MESSAGE_H
#define EI_TEST_TEST_MESSAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "zin/zin_msg.h"
#include "zin/zin_msg_ext.h"

namespace ei::test {

struct ReleaseMessage {
    void operator()(zin_msg_tag* msg) const { zin_msg_release(msg); }
};
/** One hold of a message, given up at the end of its owner's scope. */
using Message = std::unique_ptr<zin_msg_tag, ReleaseMessage>;

/** A new message of @p code without fields. */
inline Message makeMessage(std::uint32_t code) {
    zin_msg_tag* raw = nullptr;
    EXPECT_EQ(zin_msg_create(&raw, code), ZIN_NO_ERROR);
    return Message(raw);
}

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

/**
 * Builds a message field by field; it keeps its hold until the end of its scope. An add's result
 * is not checked: tests build refused fields on purpose.
 */
class MessageBuilder {
public:
    explicit MessageBuilder(std::uint32_t command) : mMsg(makeMessage(command)) {}

    MessageBuilder& ubyte(std::uint32_t tag, std::uint8_t value) {
        return add(ZIN_KIND_UBYTE, value, tag);
    }
    MessageBuilder& uword(std::uint32_t tag, std::uint16_t value) {
        return add(ZIN_KIND_UWORD, value, tag);
    }
    MessageBuilder& udword(std::uint32_t tag, std::uint32_t value) {
        return add(ZIN_KIND_UDWORD, value, tag);
    }
    MessageBuilder& dword(std::uint32_t tag, std::int32_t value) {
        return add(ZIN_KIND_DWORD, static_cast<std::uint32_t>(value), tag);
    }
    MessageBuilder& source(std::uint16_t serverId, std::uint16_t serverInstance = 0) {
        zin_msg_set_source(mMsg.get(), serverId, serverInstance);
        return *this;
    }

    zin_msg_tag* get() const { return mMsg.get(); }
    /** The message, for a caller that hands it on (a bus takes its hold). */
    Message take() { return std::move(mMsg); }

private:
    MessageBuilder& add(zin_field_kind kind, std::uint32_t bits, std::uint32_t tag) {
        addAs(mMsg.get(), kind, bits, tag);
        return *this;
    }

    Message mMsg;
};

}  // namespace ei::test

#endif
