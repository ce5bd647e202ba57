// The message keep alone: a bounded store of dead messages that never looks inside one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MessageKeep.h"

namespace {

using zin::detail::MessageKeep;

/** Addresses of no message at all: a keep that read one would fault. */
std::vector<zin_msg_tag*> fakeMessages(std::size_t count) {
    std::vector<zin_msg_tag*> fakes;
    for (std::size_t i = 1; i <= count; ++i) {
        // Counting from 1 keeps every address non-null, since a null entry means "skip" to the
        // keep, and the multiple of the strictest alignment makes each one distinct and aligned.
        fakes.push_back(reinterpret_cast<zin_msg_tag*>(i * alignof(std::max_align_t)));
    }
    return fakes;
}

/** Takes one at a time until the keep is empty. */
std::vector<zin_msg_tag*> takeAll(MessageKeep& keep) {
    std::vector<zin_msg_tag*> taken;
    zin_msg_tag* msg = nullptr;
    // Asking for one at a time makes the result run from the message kept last to the one kept
    // first; a single larger take would give its batch in the order of keeping.
    while (keep.take(&msg, 1) == 1) {
        taken.push_back(msg);
    }
    return taken;
}

/** Keeps @p msgs as messages of @p bytes each. */
std::uint32_t keepAll(MessageKeep& keep, const std::vector<zin_msg_tag*>& msgs,
                      std::uint32_t bytes = 1) {
    // The keep reads sizes from an array parallel to the messages, so a null entry has a size too.
    const std::vector<std::uint32_t> sizes(msgs.size(), bytes);
    return keep.keep(msgs.data(), sizes.data(), static_cast<std::uint32_t>(msgs.size()));
}

TEST(MessageKeepTest, KeepsABatchUpToItsBoundSkippingNullsAndSaysWhereItStopped) {
    MessageKeep keep;
    std::vector<zin_msg_tag*> batch = fakeMessages(MessageKeep::CAPACITY + 10);
    batch[3] = nullptr;  // takes no room
    // The result counts the entries passed, not the messages stored: indexes 0 to CAPACITY are
    // CAPACITY + 1 entries, one of them the null.
    EXPECT_EQ(keepAll(keep, batch), MessageKeep::CAPACITY + 1);
    EXPECT_EQ(keepAll(keep, {batch.back()}), 0u) << "a full keep takes nothing more";

    std::vector<zin_msg_tag*> expected;
    // The test comes before the decrement, so the body sees CAPACITY down to 0 and the unsigned
    // index never wraps inside it.
    for (std::size_t i = MessageKeep::CAPACITY + 1; i-- > 0;) {
        if (batch[i] != nullptr) {
            expected.push_back(batch[i]);
        }
    }
    EXPECT_EQ(takeAll(keep), expected) << "each kept message comes back once, the last first";
}

TEST(MessageKeepTest, AnEmptyKeepGivesNothingAndATakenPlaceIsFreeAgain) {
    MessageKeep keep;
    zin_msg_tag* msg = nullptr;
    EXPECT_EQ(keep.take(&msg, 1), 0u);
    EXPECT_EQ(keep.keep(nullptr, nullptr, 0), 0u);

    std::vector<zin_msg_tag*> full = fakeMessages(MessageKeep::CAPACITY + 1);
    const zin_msg_tag* const left = full.back();
    ASSERT_EQ(keepAll(keep, full), MessageKeep::CAPACITY);
    ASSERT_EQ(keep.take(&msg, 1), 1u);
    // The batch was one too long, so its last message stayed out and the one before it was kept
    // last.
    EXPECT_EQ(msg, full[MessageKeep::CAPACITY - 1]);
    EXPECT_EQ(keepAll(keep, {full.back()}), 1u);
    ASSERT_EQ(keep.take(&msg, 1), 1u);
    EXPECT_EQ(msg, left);
}

TEST(MessageKeepTest, GivesABatchWithTheMessageKeptLastAtItsEnd) {
    MessageKeep keep;
    const std::vector<zin_msg_tag*> kept = fakeMessages(5);
    ASSERT_EQ(keepAll(keep, kept), 5u);
    zin_msg_tag* taken[8] = {};
    ASSERT_EQ(keep.take(taken, 3), 3u);
    // Three of five are the messages at indexes 2, 3 and 4, in the order they were kept; indexes 0
    // and 1 remain for the next take.
    EXPECT_EQ(std::vector<zin_msg_tag*>(taken, taken + 3),
              std::vector<zin_msg_tag*>(kept.begin() + 2, kept.end()));
    EXPECT_EQ(keep.take(taken, 8), 2u) << "no more than it keeps";
    EXPECT_EQ(keep.take(taken, 8), 0u);
}

TEST(MessageKeepTest, KeepsNoMoreBytesThanItsBudgetAndATakenMessageFreesItsBytes) {
    MessageKeep keep;
    // The budget must divide by four without remainder, or four quarters would leave room for the
    // one-byte message refused at the end.
    constexpr std::uint32_t QUARTER = MessageKeep::BYTE_BUDGET / 4;
    const std::vector<zin_msg_tag*> msgs = fakeMessages(5);
    EXPECT_EQ(keepAll(keep, msgs, QUARTER), 4u) << "the fifth would pass the budget";
    zin_msg_tag* taken = nullptr;
    ASSERT_EQ(keep.take(&taken, 1), 1u);
    EXPECT_EQ(keepAll(keep, {msgs[4]}, QUARTER), 1u) << "a taken message's bytes are free again";
    // The fifth message took over the quarter that the taken one freed, so four quarters are held
    // again and even one byte is too many.
    EXPECT_EQ(keepAll(keep, {taken}, 1), 0u) << "full to the byte";
}

}  // namespace
