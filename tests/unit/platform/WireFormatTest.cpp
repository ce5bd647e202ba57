/*
 * Checks that a bus message survives the trip to a byte frame and back, and that malformed frames
 * are refused at the right byte offset. Round-trip tests build a message, turn it into bytes with
 * encode, rebuild it with decode and compare the field listings through expectSameFields. A second
 * path, frameFromTheListing, works out the same bytes without calling the encoder, so an error
 * shared by encoder and decoder cannot hide in a round trip. Refusal tests start from the small
 * frame of oneFieldFrame, damage it and read back the reported offset and reason. The tests share
 * constant case tables but no mutable state.
 */
#include <gtest/gtest.h>

#include "ei_test/TestMessage.h"
#include "ei_test/TestNames.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zin/zin_bus.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace {

using ei::test::makeMessage;
using ei::test::Message;

using Frame = std::vector<std::uint8_t>;

// Writes value low byte first, so 0x60000003 becomes 03 00 00 60 on any host. The frame must
// already hold at + 4 bytes, since operator[] neither grows the vector nor checks the index.
void put32(Frame& frame, std::size_t at, std::uint32_t value) {
    for (std::size_t b = 0; b < 4; ++b) {
        frame[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

// Allocates exactly what zin_wire_size announces, then requires the encoder to report the same
// count, so each use also checks that the two functions agree.
Frame encode(const zin_msg_tag* msg) {
    Frame frame(zin_wire_size(msg));
    std::uint32_t written = 0;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns a Frame.
    EXPECT_EQ(
        zin_wire_encode(msg, frame.data(), static_cast<std::uint32_t>(frame.size()), &written),
        ZIN_NO_ERROR);
    EXPECT_EQ(written, frame.size());
    return frame;
}

std::vector<zin_field> fieldsOf(const zin_msg_tag* msg) {
    std::vector<zin_field> fields(zin_msg_field_count(msg));
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(zin_msg_field_at(msg, i, &fields[i]), ZIN_NO_ERROR);
    }
    return fields;
}

// Compares by position, so the order of the fields counts as well as their tags, kinds and raw
// bits.
void expectSameFields(const zin_msg_tag* expected, const zin_msg_tag* actual) {
    const std::vector<zin_field> want = fieldsOf(expected);
    const std::vector<zin_field> got = fieldsOf(actual);
    // Keeps the loop from reading past the end of got. A failure here leaves this helper only; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i));
        EXPECT_EQ(got[i].tag, want[i].tag);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].bits, want[i].bits);
    }
}

/** Every kind, lists under consecutive tags, the highest tag, one tag under two kinds. */
Message mixedMessage() {
    // This makes seven runs: two lone udwords, a list of three uwords, a list of four dwords, a
    // ubyte and a dword that share tag 0xFFFFFFFF, and a last ubyte. The frame takes 16 + 7 * 9 +
    // 36 = 115 bytes.
    Message msg = makeMessage(0x60000003u);
    zin_msg_set_result(msg.get(), 0x51u);
    zin_msg_set_source(msg.get(), 300, 7);
    zin_msg_add_udword(msg.get(), 0xFFFFFFFFu, 0x8046FFF2u);
    zin_msg_add_udword(msg.get(), 5, 0x80460014u);
    const std::uint16_t ids[] = {12, 30, 65535};
    zin_msg_add_uword_list(msg.get(), ids, 3, 0x80240046u);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    // As the fourth value it lands under tag 0x804500C8 + 3 = 0x804500CB.
    const std::int32_t values[] = {1, -2, 2147483647, -2147483647 - 1};
    zin_msg_add_dword_list(msg.get(), values, 4, 0x804500C8u);
    zin_msg_add_ubyte(msg.get(), 255, 0xFFFFFFFFu);
    zin_msg_add_dword(msg.get(), -9, 0xFFFFFFFFu);
    zin_msg_add_ubyte(msg.get(), 4, 0x80010001u);
    return msg;
}

// The Message takes over the decoded pointer. It is null when decoding gave no message, and since
// the check here does not stop the test, callers assert on the result before they use it.
Message decode(const Frame& frame, zin_result expected = ZIN_NO_ERROR) {
    zin_msg_tag* raw = nullptr;
    zin_wire_refusal refusal{};
    EXPECT_EQ(zin_wire_decode(frame.data(), frame.size(), &raw, &refusal), expected)
        << refusal.reason;
    return Message(raw);
}

TEST(AWireFrame, ReadsBackTheCommandTheResultAndEveryFieldButNotTheSender) {
    const Message original = mixedMessage();
    const Message copy = decode(encode(original.get()));
    ASSERT_NE(copy, nullptr);
    std::uint32_t command = 0;
    EXPECT_EQ(zin_msg_get_command(copy.get(), &command), ZIN_NO_ERROR);
    EXPECT_EQ(command, 0x60000003u);
    EXPECT_EQ(zin_msg_get_result(copy.get()), 0x51u);
    expectSameFields(original.get(), copy.get());
    // Both start at 1 so that the zeros expected below prove that the getter wrote them.
    std::uint16_t serverId = 1;
    std::uint16_t instance = 1;
    EXPECT_EQ(zin_msg_get_source(copy.get(), &serverId, &instance), ZIN_NO_ERROR);
    EXPECT_EQ(serverId, 0);  // the transport says who sent it, never the frame
    EXPECT_EQ(instance, 0);
    std::int32_t last = 0;
    EXPECT_EQ(zin_msg_get_dword(copy.get(), &last, 0x804500CBu), ZIN_NO_ERROR);
    EXPECT_EQ(last, -2147483647 - 1);
}

TEST(AWireFrame, OfAMessageWithoutFieldsIsItsHeader) {
    const Message empty = makeMessage(100);
    const Frame frame = encode(empty.get());
    EXPECT_EQ(frame.size(), ZIN_WIRE_HEADER_SIZE);
    const Message copy = decode(frame);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(zin_msg_field_count(copy.get()), 0u);
}

// A list costs one 9-byte run header however long it is: 16 for the header, 18 for two runs, 2 for
// the uword and 262140 for the dwords make 262176 bytes.
TEST(AWireFrame, OfTheLongestItemIsItsValuesAndOneRunHeaderEach) {
    Message item = makeMessage(0x60000003u);
    std::vector<std::int32_t> values(65535);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::int32_t>(i) - 30000;
    }
    zin_msg_add_uword(item.get(), 65535, 0x8024000Au);
    zin_msg_add_dword_list(item.get(), values.data(), 65535, 0x804500C8u);
    const Frame frame = encode(item.get());
    EXPECT_EQ(frame.size(), 16u + 2 * 9 + 2 + 4 * 65535);
    const Message copy = decode(frame);
    ASSERT_NE(copy, nullptr);
    expectSameFields(item.get(), copy.get());
}

/**
 * The frame as the layout describes it, made the plain way: from the field listing, a run
 * wherever the kind changes, the tag does not follow on, or the last tag was 0xFFFFFFFF.
 */
Frame frameFromTheListing(const zin_msg_tag* msg) {
    const std::vector<zin_field> fields = fieldsOf(msg);
    struct Run {
        std::uint32_t firstTag;
        zin_field_kind kind;
        std::vector<std::uint32_t> bits;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const zin_field& field = fields[i];
        // The test against 0xFFFFFFFF is needed because tag + 1 wraps to 0 in unsigned arithmetic;
        // without it a field tagged 0 would wrongly extend the run that ended at the top.
        const bool goesOn = i != 0 && field.kind == fields[i - 1].kind &&
                            fields[i - 1].tag != 0xFFFFFFFFu && field.tag == fields[i - 1].tag + 1;
        if (!goesOn) {
            runs.push_back(Run{field.tag, field.kind, {}});
        }
        runs.back().bits.push_back(field.bits);
    }
    // Header layout: three letters, the version in byte 3, the command at 4, the result at 8 and
    // the number of runs at 12.
    Frame frame(16, 0);
    frame[0] = 'Z';
    frame[1] = 'I';
    frame[2] = 'N';
    frame[3] = ZIN_WIRE_VERSION_NO_TOKEN;
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    put32(frame, 4, command);
    put32(frame, 8, zin_msg_get_result(msg));
    put32(frame, 12, static_cast<std::uint32_t>(runs.size()));
    // The headers of all runs come first and the values follow in the same run order, hence two
    // loops. Each header is the first tag, the field count and one byte of kind.
    for (const Run& run : runs) {
        const std::size_t at = frame.size();
        frame.resize(at + 9);
        put32(frame, at, run.firstTag);
        put32(frame, at + 4, static_cast<std::uint32_t>(run.bits.size()));
        frame[at + 8] = static_cast<std::uint8_t>(run.kind);
    }
    for (const Run& run : runs) {
        // Ubytes take one byte, uwords two and the remaining kinds four; values are packed with no
        // padding between them.
        const std::size_t width = run.kind == ZIN_KIND_UBYTE   ? 1
                                  : run.kind == ZIN_KIND_UWORD ? 2
                                                               : 4;
        for (const std::uint32_t bits : run.bits) {
            for (std::size_t b = 0; b < width; ++b) {
                frame.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
            }
        }
    }
    return frame;
}

// The message is built by a function so that each test gets one of its own; the captureless
// lambdas in the table convert to plain function pointers.
struct Shape {
    const char* name;
    Message (*make)();
};

const Shape SHAPES[] = {
    {"mixed", [] { return mixedMessage(); }},
    {"no_fields", [] { return makeMessage(7); }},
    // The message keeps one run from 0xFFFFFFFE over the top to 1; a frame's runs end at the top.
    {"tags_over_the_top",
     [] {
         // The expected frame splits these four fields into two runs of two, 0xFFFFFFFE to
         // 0xFFFFFFFF and 0 to 1. The XOR gives each a different value, so swapped fields would
         // show.
         Message msg = makeMessage(7);
         for (const std::uint32_t tag : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}) {
             zin_msg_add_udword(msg.get(), tag ^ 0x5A5A5A5Au, tag);
         }
         return msg;
     }},
    // More runs than a message searches without a table, added out of tag order.
    {"many_runs",
     [] {
         // Bases go down from 0xB00 to 0. Each gives a run of two ubytes and, because the kind
         // changes at base + 2, a run of one uword: 24 runs in all.
         Message msg = makeMessage(7);
         for (std::uint32_t r = 0; r < 12; ++r) {
             const std::uint32_t base = (11 - r) * 0x100u;
             zin_msg_add_ubyte(msg.get(), static_cast<std::uint8_t>(r), base);
             zin_msg_add_ubyte(msg.get(), static_cast<std::uint8_t>(r + 1), base + 1);
             zin_msg_add_uword(msg.get(), static_cast<std::uint16_t>(r), base + 2);
         }
         return msg;
     }},
    {"one_long_list",
     [] {
         Message msg = makeMessage(7);
         std::vector<std::int32_t> values(1000);
         for (std::size_t i = 0; i < values.size(); ++i) {
             // The cast keeps the low 32 bits, which spreads the values over the whole range,
             // negatives included: i = 1 gives -1640531535.
             values[i] = static_cast<std::int32_t>(i * 2654435761u);
         }
         zin_msg_add_dword_list(msg.get(), values.data(), 1000, 0x804500C8u);
         return msg;
     }},
};

class AWireEncoderOfEachShape : public ::testing::TestWithParam<Shape> {};

TEST_P(AWireEncoderOfEachShape, WritesTheFrameThatTheFieldListingDescribes) {
    const Message msg = GetParam().make();
    const Frame expected = frameFromTheListing(msg.get());
    EXPECT_EQ(zin_wire_size(msg.get()), expected.size());
    EXPECT_EQ(encode(msg.get()), expected);
    // Decodes the hand-built frame rather than the encoder's output, so the decoder is tested
    // against the layout itself.
    const Message copy = decode(expected);
    ASSERT_NE(copy, nullptr);
    expectSameFields(msg.get(), copy.get());
}

INSTANTIATE_TEST_SUITE_P(EachShape, AWireEncoderOfEachShape, ::testing::ValuesIn(SHAPES),
                         ei::test::NameMember());

// The buffer is one byte too small. The 0xAA fill and the 7 in written are markers that must both
// survive, which rules out a partly written frame.
TEST(AWireEncoder, WritesNothingWithoutRoomForTheWholeFrame) {
    const Message msg = mixedMessage();
    Frame frame(zin_wire_size(msg.get()) - 1, 0xAA);
    std::uint32_t written = 7;
    EXPECT_EQ(zin_wire_encode(msg.get(), frame.data(), static_cast<std::uint32_t>(frame.size()),
                              &written),
              ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(frame, Frame(frame.size(), 0xAA));
    EXPECT_EQ(zin_wire_size(nullptr), 0u);
}

TEST(AWireEncoderWithAToken, WritesVersion2WithTheTokenBeforeTheRunsAndReadsItBack) {
    const Message msg = mixedMessage();
    const Frame plain = encode(msg.get());
    // The bytes count up from 0xA0, so they are nonzero and a misplaced or reordered token would
    // not compare equal.
    zin_wire_token token{};
    for (std::uint8_t i = 0; i < ZIN_WIRE_TOKEN_SIZE; ++i) {
        token.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    Frame frame(plain.size() + ZIN_WIRE_TOKEN_SIZE);
    std::uint32_t written = 0;
    ASSERT_EQ(zin_wire_encode_with_token(msg.get(), &token, frame.data(),
                                         static_cast<std::uint32_t>(frame.size()), &written),
              ZIN_NO_ERROR);
    ASSERT_EQ(written, frame.size());
    // The version 1 frame with the version changed and the token put in after its header.
    Frame expected = plain;
    expected[3] = ZIN_WIRE_VERSION;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(ZIN_WIRE_HEADER_SIZE),
                    token.bytes, token.bytes + ZIN_WIRE_TOKEN_SIZE);
    EXPECT_EQ(frame, expected);

    zin_msg_tag* raw = nullptr;
    zin_wire_token read{};
    ASSERT_EQ(zin_wire_decode_with_token(frame.data(), frame.size(), &raw, &read, nullptr),
              ZIN_NO_ERROR);
    // Takes ownership of the first message, which lets raw be reused for the second decode below;
    // that one is released by hand.
    const Message copy(raw);
    expectSameFields(msg.get(), copy.get());
    EXPECT_EQ(Frame(read.bytes, read.bytes + ZIN_WIRE_TOKEN_SIZE),
              Frame(token.bytes, token.bytes + ZIN_WIRE_TOKEN_SIZE));
    // A frame of version 1 has none; no token at all is written as version 1.
    read.bytes[0] = 1;
    ASSERT_EQ(zin_wire_decode_with_token(plain.data(), plain.size(), &raw, &read, nullptr),
              ZIN_NO_ERROR);
    zin_msg_release(raw);
    EXPECT_EQ(Frame(read.bytes, read.bytes + ZIN_WIRE_TOKEN_SIZE), Frame(ZIN_WIRE_TOKEN_SIZE, 0));
    const zin_wire_token none{};
    // An all-zero token counts as no token. The buffer is still the larger one, so it is trimmed
    // to the written length before the comparison.
    ASSERT_EQ(zin_wire_encode_with_token(msg.get(), &none, frame.data(),
                                         static_cast<std::uint32_t>(frame.size()), &written),
              ZIN_NO_ERROR);
    frame.resize(written);
    EXPECT_EQ(frame, plain);
}

/** A frame of one uword field 7 under tag 0x10, then what a case changes. */
Frame oneFieldFrame() {
    // The result is 27 bytes: the header in 0 to 15, the run's first tag at 16, its count at 20,
    // its kind at 24 and the value in 25 and 26. The offsets in the table below refer to this
    // layout.
    Message msg = makeMessage(0x102);
    zin_msg_add_uword(msg.get(), 7, 0x10);
    return encode(msg.get());
}

// The offset is the exact position the decoder must report, while reason need only occur somewhere
// within its text.
struct BadFrame {
    const char* name;
    void (*spoil)(Frame&);
    std::uint32_t offset;
    const char* reason;
};

const BadFrame BAD_FRAMES[] = {
    {"short", [](Frame& f) { f.resize(15); }, 15, "shorter than its 16-byte header"},
    {"magic", [](Frame& f) { f[0] = 'X'; }, 0, "not a bus frame"},
    {"version", [](Frame& f) { f[3] = 3; }, 3, "version 3; this bus reads versions 1 and 2"},
    // Version 2 puts a token between the header and the runs: this frame has no room for one.
    {"version_2_without_its_token", [](Frame& f) { f[3] = 2; }, 27, "header and token"},
    {"runs_beyond_length", [](Frame& f) { put32(f, 12, 0x40000000u); }, 12, "do not fit"},
    {"empty_run", [](Frame& f) { put32(f, 20, 0); }, 20, "run 0 has no fields"},
    {"unknown_kind", [](Frame& f) { f[24] = 9; }, 24, "kind 9, which does not exist"},
    {"tags_past_the_top",
     [](Frame& f) {
         // The two added bytes hold the second uword, so the length agrees with the count of 2 and
         // the tag range is what remains to refuse.
         put32(f, 16, 0xFFFFFFFFu);
         put32(f, 20, 2);
         f.insert(f.end(), {0, 0});
     },
     16, "passes tag 0xFFFFFFFF"},
    {"extra_byte", [](Frame& f) { f.push_back(0); }, 27, "its runs describe 27"},
    {"missing_value_byte", [](Frame& f) { f.pop_back(); }, 26, "its runs describe 27"},
    {"duplicate_field",
     [](Frame& f) {
         // A second run of one uword under the same tag.
         put32(f, 12, 2);
         // Copied out first because a vector may not insert a range of its own elements into
         // itself. The new header goes in at 25, ahead of the values, and the second value is
         // appended at the end, giving 38 bytes.
         const Frame run(f.begin() + 16, f.begin() + 25);
         f.insert(f.begin() + 25, run.begin(), run.end());
         f.insert(f.end(), {7, 0});
     },
     25, "repeats a field"},
};

class AWireDecoder : public ::testing::TestWithParam<BadFrame> {};

TEST_P(AWireDecoder, RefusesAndSaysWhere) {
    // Each case spoils a fresh frame, so no damage carries over to the next.
    Frame frame = oneFieldFrame();
    GetParam().spoil(frame);
    zin_msg_tag* msg = nullptr;
    zin_wire_refusal refusal{};
    EXPECT_EQ(zin_wire_decode(frame.data(), frame.size(), &msg, &refusal), ZIN_E_BAD_FRAME);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(refusal.offset, GetParam().offset);
    EXPECT_NE(std::string(refusal.reason).find(GetParam().reason), std::string::npos)
        << refusal.reason;
}

INSTANTIATE_TEST_SUITE_P(EachFault, AWireDecoder, ::testing::ValuesIn(BAD_FRAMES),
                         ei::test::NameMember());

// Tries each cut from 0 to 114 bytes of the 115-byte frame, so the end falls inside the header,
// the run headers and the values in turn. It also passes no refusal, which the decoder must
// accept.
TEST(AWireDecoderOfACutFrame, RefusesEveryLengthButTheWhole) {
    const Frame whole = encode(mixedMessage().get());
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        zin_msg_tag* msg = nullptr;
        EXPECT_EQ(zin_wire_decode(whole.data(), length, &msg, nullptr), ZIN_E_BAD_FRAME);
        EXPECT_EQ(msg, nullptr);
    }
}

}  // namespace
