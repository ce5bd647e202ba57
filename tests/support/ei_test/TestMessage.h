/**
 * @file
 * @brief The tests' messages: a new empty message and a builder that adds fields one after
 * another (over ei_test/OwnedMessage.h).
 */
#ifndef EI_TEST_TEST_MESSAGE_H
#define EI_TEST_TEST_MESSAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "ei_test/OwnedMessage.h"

namespace ei::test {

/** A new message of @p code without fields. */
inline Message makeMessage(std::uint32_t code) {
    zin_msg_tag* raw = nullptr;
    EXPECT_EQ(zin_msg_create(&raw, code), ZIN_NO_ERROR);
    return Message(raw);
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
