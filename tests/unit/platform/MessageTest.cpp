/*
 * Exercises the zin_msg C interface: typed fields stored under 32-bit tags, list adds, header
 * values, reference counts and recycling. Parameterised suites build messages of different lengths
 * and tag patterns, because short, long and scattered messages are looked up in different ways
 * that must give the same answers. Fields go in through the add calls or addAs, and come back
 * either by tag through readAs or by position through zin_msg_field_at. Later tests cover null
 * arguments, the hold count behind retain and release, reuse of retired messages, and one message
 * read by several threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ei_test/TestMessage.h"
#include "zin/zin_msg.h"
#include "zin/zin_msg_ext.h"

namespace {

using ei::test::addAs;
using ei::test::makeMessage;
using ei::test::Message;

// ScatteredFieldsTest::kindAt indexes this with i % 4, so it relies on there being four entries,
// each a different kind.
constexpr zin_field_kind KINDS[] = {ZIN_KIND_UBYTE, ZIN_KIND_UWORD, ZIN_KIND_UDWORD,
                                    ZIN_KIND_DWORD};

/** What a get did: its result, the variable's bits after it, and whether it kept its old value. */
struct Read {
    // A test checks this first: after a failed get, bits holds only the sentinel that readWith put
    // there.
    zin_result result;
    std::uint32_t bits;
    // Meaningful only when the get failed. A successful get of a stored value equal to the
    // sentinel, such as a ubyte 0xA5, would also set it.
    bool untouched;
};

// Presets the variable to the sentinel, calls the getter and compares afterwards, which is how a
// failed get is shown to have written nothing. The cast gives the four kinds one form to compare:
// a uint8_t 0xFF becomes 0x000000FF, while an int32_t -1 becomes 0xFFFFFFFF.
template <typename T>
Read readWith(zin_result (*get)(const zin_msg_tag*, T*, std::uint32_t), const zin_msg_tag* msg,
              std::uint32_t tag, T sentinel) {
    T value = sentinel;
    const zin_result result = get(msg, &value, tag);
    return Read{result, static_cast<std::uint32_t>(value), value == sentinel};
}

// Picks the getter that matches the kind, so tests can loop over kinds at run time although each
// getter takes its own pointer type. Template arguments are spelled out because the sentinel
// literals are plain ints that would not deduce to the narrow types.
Read readAs(const zin_msg_tag* msg, zin_field_kind kind, std::uint32_t tag) {
    switch (kind) {
        case ZIN_KIND_UBYTE:
            return readWith<std::uint8_t>(zin_msg_get_ubyte, msg, tag, 0xA5);
        case ZIN_KIND_UWORD:
            return readWith<std::uint16_t>(zin_msg_get_uword, msg, tag, 0xA5A5);
        case ZIN_KIND_UDWORD:
            return readWith<std::uint32_t>(zin_msg_get_udword, msg, tag, 0xA5A5A5A5u);
        case ZIN_KIND_DWORD:
            // The signed number with the bits 0xA5A5A5A5, since 0x100000000 - 0x5A5A5A5B =
            // 0xA5A5A5A5. It is written as a negative because the positive literal does not fit in
            // an int32_t.
            return readWith<std::int32_t>(zin_msg_get_dword, msg, tag, -0x5A5A5A5B);
    }
    // Reached only for a value outside the four kinds handled above.
    return Read{ZIN_E_INVALID_ARGUMENT, 0, true};
}

// Conversion to unsigned is modulo 2^32, so -1 gives 0xFFFFFFFF and the smallest int32_t gives
// 0x80000000, the form in which Read and zin_field are compared.
std::uint32_t bitsOf(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

struct Field {
    zin_field_kind kind;
    std::uint32_t tag;
    // The value widened to 32 bits: zero-extended for ubyte and uword, the two's complement
    // pattern for dword.
    std::uint32_t bits;
};

// The extremes of each kind, and the tags a slot table is most likely to get wrong: 0 and
// all ones (as "empty" markers), and the real id and value bases.
const Field FIELDS[] = {
    {ZIN_KIND_UBYTE, 0u, 0xFFu},
    {ZIN_KIND_UWORD, 0xFFFFFFFFu, 0xFFFFu},
    {ZIN_KIND_UDWORD, 0x80460014u, 0xFFFFFFFFu},
    {ZIN_KIND_DWORD, 0x804500C8u, bitsOf(std::numeric_limits<std::int32_t>::min())},
    {ZIN_KIND_DWORD, 0x804500C9u, bitsOf(-1)},
};
constexpr std::uint32_t FIELD_COUNT = sizeof(FIELDS) / sizeof(FIELDS[0]);

// With 1000 fillers the tags run from 0x1000 to 0x13E7, clear of the tags in FIELDS and of those
// the tests add later, such as 0x50000 and up.
constexpr std::uint32_t FILLER_BASE = 0x1000;

/**
 * A message with GetParam() filler fields (udword i * 3 under FILLER_BASE + i) ahead of FIELDS,
 * so that every case runs on a short, scanned message and on a long, indexed one.
 */
class FieldsTest : public testing::TestWithParam<std::uint32_t> {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can rely on msg being
    // set and completely filled.
    void SetUp() override {
        msg = makeMessage(1);
        ASSERT_NE(msg, nullptr);
        for (std::uint32_t i = 0; i < fillers(); ++i) {
            ASSERT_EQ(zin_msg_add_udword(msg.get(), i * 3, FILLER_BASE + i), ZIN_NO_ERROR);
        }
        for (const Field& field : FIELDS) {
            ASSERT_EQ(addAs(msg.get(), field.kind, field.bits, field.tag), ZIN_NO_ERROR);
        }
    }

    std::uint32_t fillers() const { return GetParam(); }

    // Tests call this again after a refused or growing operation to show that nothing was lost,
    // changed or added. The count comes first because reading known tags alone would not reveal an
    // extra field. An ASSERT that fails here leaves only this function, not the test that called
    // it.
    void expectAllFieldsReadBack() const {
        ASSERT_EQ(zin_msg_field_count(msg.get()), fillers() + FIELD_COUNT);
        for (const Field& field : FIELDS) {
            const Read read = readAs(msg.get(), field.kind, field.tag);
            EXPECT_EQ(read.result, ZIN_NO_ERROR) << "tag " << field.tag;
            EXPECT_EQ(read.bits, field.bits) << "tag " << field.tag;
        }
        for (std::uint32_t i = 0; i < fillers(); ++i) {
            const Read read = readAs(msg.get(), ZIN_KIND_UDWORD, FILLER_BASE + i);
            // ASSERT instead of EXPECT, so a broken lookup stops at the first bad filler and does
            // not print up to 1000 failures.
            ASSERT_EQ(read.result, ZIN_NO_ERROR) << "filler " << i;
            ASSERT_EQ(read.bits, i * 3) << "filler " << i;
        }
    }

    Message msg;
};

TEST_P(FieldsTest, EachFieldReadsBackUnderItsTagAsItsKind) {
    expectAllFieldsReadBack();
}

TEST_P(FieldsTest, ReadingAsAnotherKindFailsAndLeavesTheVariable) {
    for (const Field& field : FIELDS) {
        for (const zin_field_kind kind : KINDS) {
            if (kind == field.kind) {
                continue;
            }
            const Read read = readAs(msg.get(), kind, field.tag);
            // The tag exists under another kind, so the answer is ZIN_E_WRONG_KIND;
            // ZIN_E_NO_SUCH_FIELD is for a tag that no field has.
            EXPECT_EQ(read.result, ZIN_E_WRONG_KIND) << "tag " << field.tag << " as " << kind;
            EXPECT_TRUE(read.untouched) << "tag " << field.tag << " as " << kind;
        }
    }
}

TEST_P(FieldsTest, ReadingAMissingTagFailsAndLeavesTheVariable) {
    // Neighbours of stored tags: the first places a wrong probe sequence would find a field.
    const std::uint32_t missing[] = {1u,          0xFFFFFFFEu,     0x80460015u,
                                     0x804500CAu, FILLER_BASE - 1, FILLER_BASE + fillers()};
    // The last entry is the first tag after the fillers: 0x13E8 with 1000 of them, and with none
    // 0x1000 itself, which is then still free.
    for (const std::uint32_t tag : missing) {
        for (const zin_field_kind kind : KINDS) {
            const Read read = readAs(msg.get(), kind, tag);
            EXPECT_EQ(read.result, ZIN_E_NO_SUCH_FIELD) << "tag " << tag << " as " << kind;
            EXPECT_TRUE(read.untouched) << "tag " << tag << " as " << kind;
        }
    }
}

TEST_P(FieldsTest, ASecondFieldOfOneKindUnderATagIsRefusedAndChangesNothing) {
    std::vector<std::pair<std::uint32_t, zin_field_kind>> taken;
    for (const Field& field : FIELDS) {
        taken.emplace_back(field.tag, field.kind);
    }
    // Without fillers, FILLER_BASE + 0 - 1 is 0xFFF, a tag nobody holds: the add below would
    // succeed and spoil the field count.
    if (fillers() > 0) {
        taken.emplace_back(FILLER_BASE + fillers() - 1, ZIN_KIND_UDWORD);
    }
    for (const auto& [tag, kind] : taken) {
        // 7 differs from each value stored under these tags (the last filler holds 6, 9 or 2997),
        // so a refused add that still overwrote its field would show in the read-back.
        EXPECT_EQ(addAs(msg.get(), kind, 7, tag), ZIN_E_DUPLICATE_TAG)
            << "tag " << tag << " as " << kind;
    }
    expectAllFieldsReadBack();
}

TEST_P(FieldsTest, FieldsOfDifferentKindsShareATagAndEachReadsBack) {
    // As value 65356 of a value list (0x804500C8 + 0xFF4C) lands on the item id's tag 0x80460014.
    const std::uint32_t shared = 0x12460001u;
    // Uniqueness goes by tag and kind together: the second add under the same tag succeeds because
    // its kind differs.
    ASSERT_EQ(addAs(msg.get(), ZIN_KIND_UDWORD, 5, shared), ZIN_NO_ERROR);
    ASSERT_EQ(addAs(msg.get(), ZIN_KIND_DWORD, 0xFFFFFFF0u, shared), ZIN_NO_ERROR);
    EXPECT_EQ(readAs(msg.get(), ZIN_KIND_UDWORD, shared).bits, 5u);
    EXPECT_EQ(readAs(msg.get(), ZIN_KIND_DWORD, shared).bits, 0xFFFFFFF0u);
    // The tag now holds two fields, but neither is a ubyte, so a third kind still gets
    // ZIN_E_WRONG_KIND.
    const Read other = readAs(msg.get(), ZIN_KIND_UBYTE, shared);
    EXPECT_EQ(other.result, ZIN_E_WRONG_KIND);
    EXPECT_TRUE(other.untouched);
}

TEST_P(FieldsTest, FieldsAreListedInTheOrderTheyWereAdded) {
    const std::uint32_t count = zin_msg_field_count(msg.get());
    ASSERT_EQ(count, fillers() + FIELD_COUNT);
    for (std::uint32_t i = 0; i < count; ++i) {
        zin_field field{};
        ASSERT_EQ(zin_msg_field_at(msg.get(), i, &field), ZIN_NO_ERROR);
        if (i < fillers()) {
            EXPECT_EQ(field.tag, FILLER_BASE + i);
            EXPECT_EQ(field.kind, ZIN_KIND_UDWORD);
            EXPECT_EQ(field.bits, i * 3);
        } else {
            // Positions after the fillers map onto FIELDS in order: with 3 fillers, position 5 is
            // FIELDS[2].
            const Field& expected = FIELDS[i - fillers()];
            EXPECT_EQ(field.tag, expected.tag);
            EXPECT_EQ(field.kind, expected.kind);
            EXPECT_EQ(field.bits, expected.bits);
        }
    }
    zin_field past{};
    // Positions start at 0, so count is the first one past the end.
    EXPECT_EQ(zin_msg_field_at(msg.get(), count, &past), ZIN_E_INVALID_ARGUMENT);
}

TEST_P(FieldsTest, ReservingLaterKeepsEveryFieldAndAcceptsMore) {
    const std::uint32_t before = zin_msg_field_count(msg.get());
    // The number passed covers the fields already present as well as the 3000 to come.
    ASSERT_EQ(zin_msg_reserve(msg.get(), before + 3000), ZIN_NO_ERROR);
    expectAllFieldsReadBack();
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // These tags, 0x50000 to 0x50BB7, are used by no other field here, and i stays below
        // 65536, so the cast to uword loses nothing and bits can be compared with i directly.
        ASSERT_EQ(zin_msg_add_uword(msg.get(), static_cast<std::uint16_t>(i), 0x50000 + i),
                  ZIN_NO_ERROR);
    }
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const Read read = readAs(msg.get(), ZIN_KIND_UWORD, 0x50000 + i);
        ASSERT_EQ(read.result, ZIN_NO_ERROR) << i;
        ASSERT_EQ(read.bits, i) << i;
    }
}

TEST_P(FieldsTest, AReservationBeyondWhatFitsInMemoryIsRefused) {
    // Asks for room for 4294967295 fields. The refusal must come back as a result and leave the
    // existing storage usable, which the read-back then checks.
    EXPECT_EQ(zin_msg_reserve(msg.get(), std::numeric_limits<std::uint32_t>::max()),
              ZIN_E_NO_MEMORY);
    expectAllFieldsReadBack();
}

// 3 + 5 fields are still scanned; 4 + 5 makes the message build its index midway through
// FIELDS; 1000 has it grow several times.
INSTANTIATE_TEST_SUITE_P(ShortAndLong, FieldsTest, testing::Values(0u, 3u, 4u, 1000u),
                         [](const testing::TestParamInfo<std::uint32_t>& tested) {
                             // Becomes the end of the test's name, as in Fillers1000. GoogleTest
                             // requires these to be unique and made of letters, digits and
                             // underscores.
                             return "Fillers" + std::to_string(tested.param);
                         });

/**
 * GetParam() fields under tags two apart, kinds in turn: each field starts a run of its own, so
 * past eight of them the message finds its fields through a table instead of its runs.
 */
class ScatteredFieldsTest : public testing::TestWithParam<std::uint32_t> {
protected:
    // The step of two leaves each tagAt(i) + 1 free, and the test uses those as its missing tags:
    // field 0 has 0x1000, 0x1001 is missing, and field 1 has 0x1002.
    static std::uint32_t tagAt(std::uint32_t i) { return FILLER_BASE + 2 * i; }
    // Two steps on is another kind, so kindAt(i + 2) serves as the wrong kind: for i = 1, a uword
    // field is read as dword.
    static zin_field_kind kindAt(std::uint32_t i) { return KINDS[i % 4]; }
    // Masked to eight bits because a quarter of the fields are ubytes: i = 7 gives 259 & 0xFF = 3.
    static std::uint32_t bitsAt(std::uint32_t i) { return (i * 37) & 0xFFu; }
};

TEST_P(ScatteredFieldsTest, FindsEachFieldByTagAndKindAndRefusesDuplicates) {
    const Message msg = makeMessage(1);
    ASSERT_NE(msg, nullptr);
    for (std::uint32_t i = 0; i < GetParam(); ++i) {
        ASSERT_EQ(addAs(msg.get(), kindAt(i), bitsAt(i), tagAt(i)), ZIN_NO_ERROR) << i;
    }
    // A field of another kind under the first tag, added once the table exists (if it does).
    const zin_field_kind other = kindAt(1);
    // The first tag then holds a ubyte and a uword. The wrong-kind read for i = 0 uses kindAt(2),
    // udword, so it must still fail.
    ASSERT_EQ(addAs(msg.get(), other, 0x42, tagAt(0)), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_field_count(msg.get()), GetParam() + 1);

    for (std::uint32_t i = 0; i < GetParam(); ++i) {
        const Read read = readAs(msg.get(), kindAt(i), tagAt(i));
        ASSERT_EQ(read.result, ZIN_NO_ERROR) << i;
        ASSERT_EQ(read.bits, bitsAt(i)) << i;
        EXPECT_EQ(addAs(msg.get(), kindAt(i), 1, tagAt(i)), ZIN_E_DUPLICATE_TAG) << i;
        const Read wrong = readAs(msg.get(), kindAt(i + 2), tagAt(i));
        EXPECT_EQ(wrong.result, ZIN_E_WRONG_KIND) << i;
        EXPECT_TRUE(wrong.untouched) << i;
        const Read missing = readAs(msg.get(), kindAt(i), tagAt(i) + 1);
        EXPECT_EQ(missing.result, ZIN_E_NO_SUCH_FIELD) << i;
        EXPECT_TRUE(missing.untouched) << i;
    }
    const Read second = readAs(msg.get(), other, tagAt(0));
    EXPECT_EQ(second.result, ZIN_NO_ERROR);
    EXPECT_EQ(second.bits, 0x42u);
    // The loop tried one duplicate per field; an unchanged count shows that none of them was
    // stored.
    EXPECT_EQ(zin_msg_field_count(msg.get()), GetParam() + 1);
}

// 7 fields and the extra one fit in eight runs; 8 make the extra one build the table; 1000 grow it.
INSTANTIATE_TEST_SUITE_P(RunsAndTable, ScatteredFieldsTest, testing::Values(7u, 8u, 1000u),
                         [](const testing::TestParamInfo<std::uint32_t>& tested) {
                             return "Fields" + std::to_string(tested.param);
                         });

constexpr std::uint32_t LIST_LENGTH = 65535;
// The two lists stay apart: ids take 0x80240046 to 0x80250044, values 0x804500C8 to 0x804600C6.
constexpr std::uint32_t ID_BASE = 0x80240046u;
constexpr std::uint32_t VALUE_BASE = 0x804500C8u;

// Wraps at 65536: i = 9362 gives 65535 and i = 9363 gives 6. As 7 is odd, no two positions in a
// list share an id, so a lookup that lands on the wrong field is noticed.
std::uint16_t idAt(std::uint32_t i) {
    return static_cast<std::uint16_t>(i * 7 + 1);
}

// The unsigned product wraps modulo 2^32, and the odd factor keeps the values different for
// different i. They spread over both signs: i = 0 gives 0 and i = 1 gives -1640531535.
std::int32_t valueAt(std::uint32_t i) {
    return static_cast<std::int32_t>(i * 2654435761u);
}

/** The largest notification: a full id list and a full value list. Param: reserved up front. */
class FullListsTest : public testing::TestWithParam<bool> {};

TEST_P(FullListsTest, EveryOneOf131070FieldsReadsBack) {
    const Message msg = makeMessage(0x40000078u);
    ASSERT_NE(msg, nullptr);
    // Both parameters then run the same checks, so storage reserved in one go and storage grown
    // along the way must behave alike.
    if (GetParam()) {
        ASSERT_EQ(zin_msg_reserve(msg.get(), 2 * LIST_LENGTH), ZIN_NO_ERROR);
    }
    // Ids and values are added alternately, so two runs of consecutive tags grow side by side,
    // neither being finished before the other starts.
    for (std::uint32_t i = 0; i < LIST_LENGTH; ++i) {
        ASSERT_EQ(zin_msg_add_uword(msg.get(), idAt(i), ID_BASE + i), ZIN_NO_ERROR) << i;
        ASSERT_EQ(zin_msg_add_dword(msg.get(), valueAt(i), VALUE_BASE + i), ZIN_NO_ERROR) << i;
    }
    ASSERT_EQ(zin_msg_field_count(msg.get()), 2 * LIST_LENGTH);

    for (std::uint32_t i = 0; i < LIST_LENGTH; ++i) {
        std::uint16_t id = 0;
        std::int32_t value = 0;
        ASSERT_EQ(zin_msg_get_uword(msg.get(), &id, ID_BASE + i), ZIN_NO_ERROR) << i;
        ASSERT_EQ(zin_msg_get_dword(msg.get(), &value, VALUE_BASE + i), ZIN_NO_ERROR) << i;
        ASSERT_EQ(id, idAt(i)) << i;
        ASSERT_EQ(value, valueAt(i)) << i;
    }
    for (std::uint32_t i = 0; i < 2 * LIST_LENGTH; ++i) {
        zin_field field{};
        ASSERT_EQ(zin_msg_field_at(msg.get(), i, &field), ZIN_NO_ERROR);
        // Follows from the alternating adds: even positions are ids, odd ones values. Position 5
        // is the value with index 5 / 2 = 2, tag VALUE_BASE + 2.
        ASSERT_EQ(field.tag, (i % 2 == 0 ? ID_BASE : VALUE_BASE) + i / 2) << i;
    }
    // The tags just outside both ends of each list, where an off-by-one in a run's bounds would
    // find a field.
    for (const std::uint32_t tag :
         {ID_BASE + LIST_LENGTH, VALUE_BASE + LIST_LENGTH, ID_BASE - 1, VALUE_BASE - 1}) {
        const Read read = readAs(msg.get(), ZIN_KIND_DWORD, tag);
        EXPECT_EQ(read.result, ZIN_E_NO_SUCH_FIELD) << tag;
        EXPECT_TRUE(read.untouched) << tag;
    }
}

INSTANTIATE_TEST_SUITE_P(Growth, FullListsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& tested) {
                             return tested.param ? "Reserved" : "GrownOneByOne";
                         });

/**
 * A list run that grows up to and into an earlier run: tags 100 ... 104 as `earlier`, then a list
 * from 95 upwards as udword. Param: the earlier run's kind, and how many scattered runs come
 * first (0: the runs are searched; 9: the message has its table).
 */
class GrowingRunTest : public testing::TestWithParam<std::tuple<zin_field_kind, std::uint32_t>> {
protected:
    static zin_field_kind earlierKind() { return std::get<0>(GetParam()); }
    static std::uint32_t scattered() { return std::get<1>(GetParam()); }
};

TEST_P(GrowingRunTest, RefusesOnlyTagsItsKindHoldsAndListsEveryFieldInOrder) {
    const Message msg = makeMessage(1);
    ASSERT_NE(msg, nullptr);
    std::vector<zin_field> added;
    // Adds to the message and, only on success, to `added`, which so becomes the expected content
    // in the expected order. Refused adds must leave no trace in either.
    const auto add = [&](zin_field_kind kind, std::uint32_t bits, std::uint32_t tag) {
        const zin_result result = addAs(msg.get(), kind, bits, tag);
        if (result == ZIN_NO_ERROR) {
            added.push_back(zin_field{tag, bits, kind});
        }
        return result;
    };
    for (std::uint32_t i = 0; i < scattered(); ++i) {
        // Tags two apart, 0x9000 to 0x9010 for nine fields, so that no two of them join into one
        // run.
        ASSERT_EQ(add(ZIN_KIND_UBYTE, i, 0x9000 + 2 * i), ZIN_NO_ERROR);
    }
    for (std::uint32_t tag = 100; tag < 105; ++tag) {
        // The tags themselves serve as values; 100 to 104 fit even the ubyte kind.
        ASSERT_EQ(add(earlierKind(), tag & 0xFFu, tag), ZIN_NO_ERROR);
    }
    const bool sameKind = earlierKind() == ZIN_KIND_UDWORD;
    for (std::uint32_t tag = 95; tag < 110; ++tag) {
        // Differs from what the earlier run stored: tag 100 holds 100 there, and the list offers
        // 100000, so an overwrite by a refused add would be seen when reading back.
        const zin_result result = add(ZIN_KIND_UDWORD, tag * 1000, tag);
        // With the same kind, 95 to 99 are accepted, 100 to 104 refused and 105 to 109 accepted
        // again, so the list must resume beyond the run it met. With another kind all 15 are
        // accepted and the tags 100 to 104 hold two fields each.
        const bool taken = sameKind && tag >= 100 && tag < 105;
        EXPECT_EQ(result, taken ? ZIN_E_DUPLICATE_TAG : ZIN_NO_ERROR) << tag;
    }

    ASSERT_EQ(zin_msg_field_count(msg.get()), added.size());
    for (std::uint32_t i = 0; i < added.size(); ++i) {
        zin_field field{};
        ASSERT_EQ(zin_msg_field_at(msg.get(), i, &field), ZIN_NO_ERROR) << i;
        EXPECT_EQ(field.tag, added[i].tag) << i;
        EXPECT_EQ(field.bits, added[i].bits) << i;
        EXPECT_EQ(field.kind, added[i].kind) << i;
    }
    zin_field past{};
    EXPECT_EQ(zin_msg_field_at(msg.get(), static_cast<std::uint32_t>(added.size()), &past),
              ZIN_E_INVALID_ARGUMENT);
    // Read back in an order that jumps between runs, so a remembered run is often the wrong one.
    for (std::uint32_t i = 0; i < added.size(); ++i) {
        // A step of 7 visits each field once because it shares no factor with the sizes that occur
        // here: 15, 20, 24 and 29. With 15 fields the order starts 0, 7, 14, 6. A size divisible
        // by 7 would leave fields unread.
        const zin_field& field = added[(i * 7) % added.size()];
        const Read read = readAs(msg.get(), field.kind, field.tag);
        ASSERT_EQ(read.result, ZIN_NO_ERROR) << field.tag;
        EXPECT_EQ(read.bits, field.bits) << field.tag;
    }
    if (!sameKind) {
        // Tag 102 holds a udword from the list as well as the earlier field. The ubyte must be
        // found if the earlier run was of that kind; otherwise the tag has only a dword and a
        // udword, hence the wrong kind.
        const Read read = readAs(msg.get(), ZIN_KIND_UBYTE, 102);
        EXPECT_EQ(read.result, earlierKind() == ZIN_KIND_UBYTE ? ZIN_NO_ERROR : ZIN_E_WRONG_KIND);
    }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndLookups, GrowingRunTest,
    testing::Combine(testing::Values(ZIN_KIND_UDWORD, ZIN_KIND_DWORD, ZIN_KIND_UBYTE),
                     testing::Values(0u, 9u)),
    [](const testing::TestParamInfo<std::tuple<zin_field_kind, std::uint32_t>>& tested) {
        return "EarlierKind" + std::to_string(std::get<0>(tested.param)) + "Scattered" +
               std::to_string(std::get<1>(tested.param));
    });

/** Every field of @p msg in the order added. */
std::vector<std::tuple<std::uint32_t, std::uint32_t, zin_field_kind>> fieldsOf(
    const zin_msg_tag* msg) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, zin_field_kind>> fields;
    for (std::uint32_t i = 0; i < zin_msg_field_count(msg); ++i) {
        zin_field field{};
        // EXPECT because GoogleTest's ASSERT macros return without a value, which does not compile
        // in a function that returns a vector.
        EXPECT_EQ(zin_msg_field_at(msg, i, &field), ZIN_NO_ERROR);
        fields.emplace_back(field.tag, field.bits, field.kind);
    }
    return fields;
}

/** A list added in one call after some fields already there, and what it must meet. */
struct ListCase {
    // Also ends the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    zin_field_kind kind;  // of the list: uword or dword
    std::uint32_t firstTag;
    std::uint32_t count;
    std::uint32_t scattered;  // ubyte runs added first; 9 gives the message its table
};

// The fields every case starts with: udword 100..104 and uword 200..204.
const ListCase LIST_CASES[] = {
    {"fresh_run", ZIN_KIND_DWORD, 0x804500C8u, 250, 0},
    {"fresh_run_with_table", ZIN_KIND_DWORD, 0x804500C8u, 250, 9},
    {"over_another_kind", ZIN_KIND_DWORD, 98, 10, 0},
    {"into_its_own_kind", ZIN_KIND_UWORD, 195, 20, 0},
    {"into_its_own_kind_with_table", ZIN_KIND_UWORD, 195, 20, 9},
    {"continuing_its_own_run", ZIN_KIND_UWORD, 205, 40, 0},
    {"onto_a_taken_first_tag", ZIN_KIND_UWORD, 202, 3, 0},
    {"wrapping_the_tag_space", ZIN_KIND_DWORD, 0xFFFFFFFEu, 4, 0},
    {"empty", ZIN_KIND_UWORD, 300, 0, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const ListCase& listCase, std::ostream* out) {
    *out << listCase.name;
}

class ListAddTest : public testing::TestWithParam<ListCase> {};

// Uses single adds as the reference for the list call: two messages start out equal, one gets the
// list field by field, the other in one call, and results and contents must match. The expected
// outcome of a case is therefore written down nowhere; it comes from the single adds.
TEST_P(ListAddTest, AddsWhatFieldByFieldAddsWouldAndStopsWhereTheyWouldFail) {
    const ListCase& c = GetParam();
    const Message byField = makeMessage(1);
    const Message byList = makeMessage(1);
    ASSERT_NE(byField, nullptr);
    ASSERT_NE(byList, nullptr);
    for (zin_msg_tag* msg : {byField.get(), byList.get()}) {
        for (std::uint32_t i = 0; i < c.scattered; ++i) {
            ASSERT_EQ(zin_msg_add_ubyte(msg, 1, 0x9000 + 2 * i), ZIN_NO_ERROR);
        }
        for (std::uint32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(zin_msg_add_udword(msg, i, 100 + i), ZIN_NO_ERROR);
            ASSERT_EQ(zin_msg_add_uword(msg, static_cast<std::uint16_t>(i), 200 + i), ZIN_NO_ERROR);
        }
    }
    std::vector<std::uint16_t> words;
    std::vector<std::int32_t> dwords;
    zin_result expected = ZIN_NO_ERROR;
    // Stops after the first refusal, keeping its result. For the list 195 to 214 onto uword 200 to
    // 204, five fields go in and tag 200 is refused; for the one starting at 202 nothing goes in.
    for (std::uint32_t i = 0; i < c.count && expected == ZIN_NO_ERROR; ++i) {
        // Values from 0xF000 up have the top bit set, so a uword wrongly sign-extended on its way
        // through the list call would differ from the single add.
        words.push_back(static_cast<std::uint16_t>(0xF000 + i));
        dwords.push_back(-static_cast<std::int32_t>(i) - 7);
        expected = c.kind == ZIN_KIND_UWORD
                       ? zin_msg_add_uword(byField.get(), words.back(), c.firstTag + i)
                       : zin_msg_add_dword(byField.get(), dwords.back(), c.firstTag + i);
    }
    // After an early stop the vectors hold only the values tried, yet the list call is told
    // c.count and may read that many. In the 195 case 6 values are padded with zeros to 20.
    words.resize(c.count);
    dwords.resize(c.count);
    const zin_result result =
        c.kind == ZIN_KIND_UWORD
            ? zin_msg_add_uword_list(byList.get(), words.data(), c.count, c.firstTag)
            : zin_msg_add_dword_list(byList.get(), dwords.data(), c.count, c.firstTag);

    EXPECT_EQ(result, expected);
    // Compares tags, bits, kinds and order, so fields added before a refusal must be there and
    // those after it must not.
    EXPECT_EQ(fieldsOf(byList.get()), fieldsOf(byField.get()));
    for (const auto& [tag, bits, kind] : fieldsOf(byField.get())) {
        // The comparison above went by position; this goes by tag, which shows that fields added
        // as a list can also be looked up.
        const Read read = readAs(byList.get(), kind, tag);
        ASSERT_EQ(read.result, ZIN_NO_ERROR) << tag;
        EXPECT_EQ(read.bits, bits) << tag;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListAddTest, testing::ValuesIn(LIST_CASES),
                         [](const testing::TestParamInfo<ListCase>& tested) {
                             return std::string(tested.param.name);
                         });

TEST(ListAddArgumentsTest, AMissingListOrMessageIsRefused) {
    const Message msg = makeMessage(1);
    ASSERT_NE(msg, nullptr);
    const std::int32_t one = 1;
    EXPECT_EQ(zin_msg_add_dword_list(msg.get(), nullptr, 1, 5), ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(zin_msg_add_uword_list(msg.get(), nullptr, 1, 5), ZIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(zin_msg_add_dword_list(nullptr, &one, 1, 5), ZIN_E_INVALID_ARGUMENT);
    // A null list is fine when its count is 0. The "empty" case above relies on this too, as
    // data() of an empty vector may be null.
    EXPECT_EQ(zin_msg_add_dword_list(msg.get(), nullptr, 0, 5), ZIN_NO_ERROR);
    EXPECT_EQ(zin_msg_field_count(msg.get()), 0u);
}

TEST(MessageRecyclingTest, OnlyTheLastHoldRetiresAMessage) {
    zin_msg_tag* msg = nullptr;
    ASSERT_EQ(zin_msg_create(&msg, 1), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_retain(msg), ZIN_NO_ERROR);
    // Two holds exist, so this drops one and returns null: the message is still in use and must
    // not be recycled.
    EXPECT_EQ(zin_msg_release_retire(msg), nullptr);
    EXPECT_EQ(zin_msg_ref_count(msg), 1u) << "a retire that was not the last must drop one hold";
    // The last hold returns the message itself, which the caller then has to pass to
    // zin_msg_recycle, as happens below.
    EXPECT_EQ(zin_msg_release_retire(msg), msg);
    EXPECT_EQ(zin_msg_release_retire(nullptr), nullptr);
    zin_msg_prefetch(nullptr);  // ignored, as the other calls ignore null
    zin_msg_recycle(&msg, 1);
    // A null list must be ignored even though the count claims three entries.
    zin_msg_recycle(nullptr, 3);
}

TEST(MessageRecyclingTest, AReusedMessageIsAsNewWhateverItHeld) {
    // A message with everything set: header, a long list, enough runs for a table.
    zin_msg_tag* used = nullptr;
    ASSERT_EQ(zin_msg_create(&used, 0x40000078u), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_set_result(used, ZIN_E_TIMEOUT), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_set_source(used, 300, 2), ZIN_NO_ERROR);
    for (std::uint32_t i = 0; i < 500; ++i) {
        ASSERT_EQ(zin_msg_add_dword(used, valueAt(i), VALUE_BASE + i), ZIN_NO_ERROR);
    }
    for (std::uint32_t i = 0; i < 12; ++i) {
        ASSERT_EQ(zin_msg_add_ubyte(used, 1, 0x9000 + 2 * i), ZIN_NO_ERROR);
    }
    // The leading null stands for a retire that was not the last, so a caller can pass on results
    // unfiltered and recycle must skip the nulls.
    zin_msg_tag* const dead[] = {nullptr, zin_msg_release_retire(used)};
    ASSERT_EQ(dead[1], used);
    zin_msg_recycle(dead, 2);

    // One thread here: the message just kept is the one the next create takes.
    zin_msg_tag* again = nullptr;
    ASSERT_EQ(zin_msg_create(&again, 7), ZIN_NO_ERROR);
    const Message reused(again);
    EXPECT_EQ(again, used) << "the kept message was not reused";
    std::uint32_t command = 0;
    ASSERT_EQ(zin_msg_get_command(again, &command), ZIN_NO_ERROR);
    EXPECT_EQ(command, 7u);
    EXPECT_EQ(zin_msg_get_result(again), ZIN_NO_ERROR);
    // Start at 1 so that the zeros expected below must have been written by the call.
    std::uint16_t serverId = 1;
    std::uint16_t instance = 1;
    ASSERT_EQ(zin_msg_get_source(again, &serverId, &instance), ZIN_NO_ERROR);
    EXPECT_EQ(serverId, 0);
    EXPECT_EQ(instance, 0);
    EXPECT_EQ(zin_msg_ref_count(again), 1u);
    EXPECT_EQ(zin_msg_field_count(again), 0u);
    // One tag from the old list and one from the scattered fields: neither kind of lookup may
    // still find what the message held before.
    EXPECT_EQ(readAs(again, ZIN_KIND_DWORD, VALUE_BASE).result, ZIN_E_NO_SUCH_FIELD);
    EXPECT_EQ(readAs(again, ZIN_KIND_UBYTE, 0x9000).result, ZIN_E_NO_SUCH_FIELD);
    // And it fills again as a new one would: the same tags are free.
    for (std::uint32_t i = 0; i < 300; ++i) {
        // Uses the value of the next position, so each tag gets something other than before:
        // VALUE_BASE held 0 and now gets -1640531535. A stale value would then fail the read-back.
        ASSERT_EQ(zin_msg_add_dword(again, valueAt(i + 1), VALUE_BASE + i), ZIN_NO_ERROR) << i;
    }
    for (std::uint32_t i = 0; i < 300; ++i) {
        const Read read = readAs(again, ZIN_KIND_DWORD, VALUE_BASE + i);
        ASSERT_EQ(read.result, ZIN_NO_ERROR) << i;
        EXPECT_EQ(read.bits, bitsOf(valueAt(i + 1))) << i;
    }
}

TEST(MessageRecyclingTest, MoreDeadMessagesThanTheKeepHoldsAreFreed) {
    // Under the sanitizers a message neither kept nor freed shows as a leak at exit.
    std::vector<zin_msg_tag*> dead;
    // Nothing is recycled until the loop ends, so these are 2000 separate messages handed over in
    // one call.
    for (int i = 0; i < 2000; ++i) {
        zin_msg_tag* msg = nullptr;
        ASSERT_EQ(zin_msg_create(&msg, 1), ZIN_NO_ERROR);
        dead.push_back(zin_msg_release_retire(msg));
    }
    zin_msg_recycle(dead.data(), static_cast<std::uint32_t>(dead.size()));
    std::vector<Message> taken;
    for (int i = 0; i < 600; ++i) {
        zin_msg_tag* msg = nullptr;
        ASSERT_EQ(zin_msg_create(&msg, 2), ZIN_NO_ERROR);
        taken.emplace_back(msg);
        // Each message is still held in `taken`, so the same tag works each time only if every
        // create gives an empty message that nobody else has. A leftover field or a message given
        // out twice could end in a duplicate tag.
        ASSERT_EQ(zin_msg_add_uword(msg, 1, 1), ZIN_NO_ERROR);
    }
}

TEST(MessageHeaderTest, CarriesCommandResultAndSource) {
    const Message msg = makeMessage(0x40000079u);
    ASSERT_NE(msg, nullptr);
    std::uint32_t command = 0;
    ASSERT_EQ(zin_msg_get_command(msg.get(), &command), ZIN_NO_ERROR);
    EXPECT_EQ(command, 0x40000079u);
    EXPECT_EQ(zin_msg_get_result(msg.get()), ZIN_NO_ERROR);

    ASSERT_EQ(zin_msg_set_result(msg.get(), ZIN_E_TIMEOUT), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_set_source(msg.get(), 300, 2), ZIN_NO_ERROR);
    EXPECT_EQ(zin_msg_get_result(msg.get()), ZIN_E_TIMEOUT);

    std::uint16_t serverId = 0;
    std::uint16_t instance = 0;
    ASSERT_EQ(zin_msg_get_source(msg.get(), &serverId, &instance), ZIN_NO_ERROR);
    EXPECT_EQ(serverId, 300);
    EXPECT_EQ(instance, 2);
    // Cleared so that the next check cannot pass on the value from the call before.
    serverId = 0;
    // The instance is optional and may be null; the server id is not, as the "get_source id" entry
    // in NullPointersAreRefused shows.
    ASSERT_EQ(zin_msg_get_source(msg.get(), &serverId, nullptr), ZIN_NO_ERROR);
    EXPECT_EQ(serverId, 300);
}

TEST(MessageArgumentsTest, NullPointersAreRefused) {
    const Message msg = makeMessage(1);
    ASSERT_NE(msg, nullptr);
    zin_msg_tag* const m = msg.get();
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    zin_field field{};
    // The calls run only in the loop below, so the lambdas that capture by reference need the
    // variables above to be declared first and to stay alive. Each entry breaks one argument, and
    // its name tells which one in a failure.
    const std::pair<const char*, std::function<zin_result()>> calls[] = {
        {"create", [] { return zin_msg_create(nullptr, 1); }},
        {"release", [] { return zin_msg_release(nullptr); }},
        {"retain", [] { return zin_msg_retain(nullptr); }},
        {"get_result", [] { return zin_msg_get_result(nullptr); }},
        {"set_result", [] { return zin_msg_set_result(nullptr, 0); }},
        {"get_command msg", [&] { return zin_msg_get_command(nullptr, &u32); }},
        {"get_command out", [&] { return zin_msg_get_command(m, nullptr); }},
        {"get_source msg", [&] { return zin_msg_get_source(nullptr, &u16, &u16); }},
        {"get_source id", [&] { return zin_msg_get_source(m, nullptr, &u16); }},
        {"set_source", [] { return zin_msg_set_source(nullptr, 1, 2); }},
        {"add_ubyte", [] { return zin_msg_add_ubyte(nullptr, 1, 1); }},
        {"add_uword", [] { return zin_msg_add_uword(nullptr, 1, 1); }},
        {"add_udword", [] { return zin_msg_add_udword(nullptr, 1, 1); }},
        {"add_dword", [] { return zin_msg_add_dword(nullptr, 1, 1); }},
        {"get_ubyte msg", [&] { return zin_msg_get_ubyte(nullptr, &u8, 1); }},
        {"get_uword msg", [&] { return zin_msg_get_uword(nullptr, &u16, 1); }},
        {"get_udword msg", [&] { return zin_msg_get_udword(nullptr, &u32, 1); }},
        {"get_dword msg", [&] { return zin_msg_get_dword(nullptr, &i32, 1); }},
        {"get_ubyte out", [&] { return zin_msg_get_ubyte(m, nullptr, 1); }},
        {"get_uword out", [&] { return zin_msg_get_uword(m, nullptr, 1); }},
        {"get_udword out", [&] { return zin_msg_get_udword(m, nullptr, 1); }},
        {"get_dword out", [&] { return zin_msg_get_dword(m, nullptr, 1); }},
        {"field_at msg", [&] { return zin_msg_field_at(nullptr, 0, &field); }},
        {"field_at out", [&] { return zin_msg_field_at(m, 0, nullptr); }},
        {"reserve", [] { return zin_msg_reserve(nullptr, 10); }},
    };
    // Makes tag 1 and position 0 exist, so "get_udword out" and "field_at out" can fail only
    // because of the null pointer. The other getters must report the null before the wrong kind.
    ASSERT_EQ(zin_msg_add_udword(m, 5, 1), ZIN_NO_ERROR);
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), ZIN_E_INVALID_ARGUMENT) << name;
    }
    // These two return a number, not a result, so null reads as zero fields and zero holds.
    EXPECT_EQ(zin_msg_field_count(nullptr), 0u);
    EXPECT_EQ(zin_msg_ref_count(nullptr), 0u);
}

TEST(MessageSharingTest, EachHolderReleasesItsShare) {
    zin_msg_tag* msg = nullptr;
    ASSERT_EQ(zin_msg_create(&msg, 1), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_add_uword(msg, 42, 9), ZIN_NO_ERROR);
    EXPECT_EQ(zin_msg_ref_count(msg), 1u);
    ASSERT_EQ(zin_msg_retain(msg), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_retain(msg), ZIN_NO_ERROR);
    // The creator's share plus two retains.
    EXPECT_EQ(zin_msg_ref_count(msg), 3u);
    ASSERT_EQ(zin_msg_release(msg), ZIN_NO_ERROR);
    ASSERT_EQ(zin_msg_release(msg), ZIN_NO_ERROR);
    // One share is left, so the message must still be whole (the sanitizer builds see a free).
    EXPECT_EQ(zin_msg_ref_count(msg), 1u);
    const Read read = readAs(msg, ZIN_KIND_UWORD, 9);
    EXPECT_EQ(read.result, ZIN_NO_ERROR);
    EXPECT_EQ(read.bits, 42u);
    // The last share: msg may not be used after this.
    EXPECT_EQ(zin_msg_release(msg), ZIN_NO_ERROR);
}

TEST(MessageSharingTest, SubscribersOnSeveralThreadsReadOneNotification) {
    constexpr int READERS = 4;
    constexpr std::uint32_t VALUES = 4000;
    zin_msg_tag* msg = nullptr;
    ASSERT_EQ(zin_msg_create(&msg, 0x40000078u), ZIN_NO_ERROR);
    for (std::uint32_t i = 0; i < VALUES; ++i) {
        ASSERT_EQ(zin_msg_add_dword(msg, valueAt(i), VALUE_BASE + i), ZIN_NO_ERROR);
    }

    std::vector<std::future<std::uint32_t>> mismatches;
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
        // Taken here and not in the thread: a reader that started late could otherwise find the
        // message already freed by this thread's release below.
        ASSERT_EQ(zin_msg_retain(msg), ZIN_NO_ERROR);
        // Copies the pointer, and counts mismatches instead of using assertions, so the verdict
        // reaches the test thread through the future. The readers take no lock: adding fields
        // ended before the first of them started.
        std::packaged_task<std::uint32_t()> task([msg] {
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < VALUES; ++i) {
                std::int32_t value = 0;
                if (zin_msg_get_dword(msg, &value, VALUE_BASE + i) != ZIN_NO_ERROR ||
                    value != valueAt(i)) {
                    ++wrong;
                }
            }
            zin_msg_release(msg);
            return wrong;
        });
        mismatches.push_back(task.get_future());
        readers.emplace_back(std::move(task));
    }
    // The readers may outlive this share: whichever holder is last frees the message.
    ASSERT_EQ(zin_msg_release(msg), ZIN_NO_ERROR);
    for (std::future<std::uint32_t>& result : mismatches) {
        // Waits with a limit first, because get() alone would block for as long as a reader hangs.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(result.get(), 0u);
    }
    // Needed even though the results have arrived: destroying a std::thread that was not joined
    // ends the program.
    for (std::thread& reader : readers) {
        reader.join();
    }
}

}  // namespace
