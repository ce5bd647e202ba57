/**
 * @file
 * @brief The byte form of one fuzzed bus message, read by the fuzz targets and written by the
 * seed generator, so that seeds and targets can never disagree on it.
 *
 * Layout: a flags byte, a command selector (one byte, four more when raw), a source selector (one
 * byte, two more when raw), the update kind when its flag is set (one byte: 0 the marker, else
 * four raw bytes), then fields to the end of the input: a kind byte, a tag selector (one byte; two
 * more for an index above a list base; four more for a raw tag) and the value in its own width.
 * Selectors name the protocol's codes and tags, so the fuzzer reaches the decoding paths quickly;
 * raw forms reach everything else.
 */
#ifndef EI_FUZZ_FUZZ_INPUT_H
#define EI_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ei/EICodes.h"
#include "zin/zin_msg_ext.h"

namespace ei::fuzz {

/** Flags of the first byte. */
enum Flag : std::uint8_t {
    NULL_USER = 0x01,           ///< the callback gets a null user argument
    TRANSLATED_CLIENT = 0x02,   ///< the client made while a model was loaded
    THROWING_OBSERVER = 0x04,   ///< an observer that throws sits in the middle of the lists
    DETACHING_OBSERVER = 0x08,  ///< an observer detaches the next one from inside its callback
    UPDATE_KIND = 0x10,         ///< the message carries an update kind
    NULL_MESSAGE = 0x20         ///< the reply callback gets a null message
};

/** Command selectors; anything at or above COMMAND_RAW is followed by four raw bytes. */
enum CommandSelector : std::uint8_t {
    COMMAND_ALL_INFORMATION,
    COMMAND_ENGINE_STATE,
    COMMAND_READY,
    COMMAND_DISCONNECTED,
    COMMAND_RAW
};

/** Source selectors; anything at or above SOURCE_RAW is followed by two raw bytes. */
enum SourceSelector : std::uint8_t { SOURCE_LOR, SOURCE_WEF, SOURCE_SYSTEM, SOURCE_RAW };

/** Tag selectors; ID_AT and VALUE_AT take a 16-bit index, RAW a 32-bit tag. */
enum TagSelector : std::uint8_t {
    TAG_ITEM_ID,
    TAG_ID_COUNT,
    TAG_VALUE_COUNT,
    TAG_ENGINE_STATE,
    TAG_UPDATE_KIND,
    TAG_ID_AT,
    TAG_VALUE_AT,
    TAG_RAW
};

/** Reads the input front to back; past its end every read yields zeros. */
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    bool atEnd() const { return mPos >= mSize; }

    std::uint8_t u8() { return mPos < mSize ? mData[mPos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};

/** One field as the input spells it, with the tag already resolved. */
struct FuzzField {
    zin_field_kind kind;
    std::uint32_t tag;
    std::uint32_t bits;
};

/** One decoded input. */
struct FuzzMessage {
    std::uint8_t flags = 0;
    std::uint32_t command = 0;
    std::uint16_t source = 0;
    std::uint32_t updateKind = 0;
    std::vector<FuzzField> fields;

    bool has(Flag flag) const { return (flags & flag) != 0; }
};

inline std::uint32_t commandOf(ByteReader& in) {
    using namespace com_valk::si::ruv;
    switch (in.u8()) {
        case COMMAND_ALL_INFORMATION:
            return EI_ALL_INFORMATION_DATA;
        case COMMAND_ENGINE_STATE:
            return EI_ENGINE_STATE_DATA;
        case COMMAND_READY:
            return EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA;
        case COMMAND_DISCONNECTED:
            return ZIN_DISCONNECTED;
        default:
            return in.u32();
    }
}

inline std::uint16_t sourceOf(ByteReader& in) {
    using namespace com_valk::si::ruv;
    switch (in.u8()) {
        case SOURCE_LOR:
            return LOR_SERVER_ID;
        case SOURCE_WEF:
            return WEF_SERVER_ID;
        case SOURCE_SYSTEM:
            return ZIN_SYSTEM_SERVER_ID;
        default:
            return in.u16();
    }
}

inline std::uint32_t tagOf(ByteReader& in) {
    using namespace com_valk::si::ruv;
    switch (in.u8()) {
        case TAG_ITEM_ID:
            return EI_TAG_ITEM_ID;
        case TAG_ID_COUNT:
            return EI_TAG_MRI_ID_COUNT;
        case TAG_VALUE_COUNT:
            return EI_TAG_VALUE_COUNT;
        case TAG_ENGINE_STATE:
            return EI_TAG_ENGINE_STATE;
        case TAG_UPDATE_KIND:
            return EI_TAG_UPDATE_KIND;
        case TAG_ID_AT:
            return EI_TAG_MRI_ID_BASE + in.u16();
        case TAG_VALUE_AT:
            return EI_TAG_VALUE_BASE + in.u16();
        default:
            return in.u32();
    }
}

inline FuzzMessage decode(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    FuzzMessage message;
    message.flags = in.u8();
    message.command = commandOf(in);
    message.source = sourceOf(in);
    if (message.has(UPDATE_KIND)) {
        message.updateKind = in.u8() == 0 ? com_valk::si::ruv::EI_UPDATE_KIND_MARKER : in.u32();
    }
    while (!in.atEnd()) {
        FuzzField field{};
        field.kind = static_cast<zin_field_kind>(ZIN_KIND_UBYTE + in.u8() % 4);
        field.tag = tagOf(in);
        switch (field.kind) {
            case ZIN_KIND_UBYTE:
                field.bits = in.u8();
                break;
            case ZIN_KIND_UWORD:
                field.bits = in.u16();
                break;
            default:
                field.bits = in.u32();
                break;
        }
        message.fields.push_back(field);
    }
    return message;
}

/** Writes inputs in the same form, for seeds. */
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t value) {
        mBytes.push_back(value);
        return *this;
    }
    ByteWriter& u16(std::uint16_t value) {
        return u8(static_cast<std::uint8_t>(value)).u8(static_cast<std::uint8_t>(value >> 8));
    }
    ByteWriter& u32(std::uint32_t value) {
        return u16(static_cast<std::uint16_t>(value)).u16(static_cast<std::uint16_t>(value >> 16));
    }
    /** A field under a selected tag (@p index for TAG_ID_AT and TAG_VALUE_AT). */
    ByteWriter& field(zin_field_kind kind, TagSelector tag, std::uint32_t bits,
                      std::uint16_t index = 0) {
        u8(static_cast<std::uint8_t>(kind - ZIN_KIND_UBYTE)).u8(tag);
        if (tag == TAG_ID_AT || tag == TAG_VALUE_AT) {
            u16(index);
        }
        switch (kind) {
            case ZIN_KIND_UBYTE:
                return u8(static_cast<std::uint8_t>(bits));
            case ZIN_KIND_UWORD:
                return u16(static_cast<std::uint16_t>(bits));
            default:
                return u32(bits);
        }
    }
    const std::vector<std::uint8_t>& bytes() const { return mBytes; }

private:
    std::vector<std::uint8_t> mBytes;
};

}  // namespace ei::fuzz

#endif
