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
        fakes.push_back(reinterpret_cast<zin_msg_tag*>(i * alignof(std::max_align_t)));
    }
    return fakes;
}

std::vector<zin_msg_tag*> takeAll(MessageKeep& keep) {
    std::vector<zin_msg_tag*> taken;
    while (zin_msg_tag* const msg = keep.take()) {
        taken.push_back(msg);
    }
    return taken;
}

TEST(MessageKeepTest, KeepsABatchUpToItsBoundSkippingNullsAndSaysWhereItStopped) {
    MessageKeep keep;
    std::vector<zin_msg_tag*> batch = fakeMessages(MessageKeep::CAPACITY + 10);
    batch[3] = nullptr;  // takes no room
    const auto count = static_cast<std::uint32_t>(batch.size());
    EXPECT_EQ(keep.keep(batch.data(), count), MessageKeep::CAPACITY + 1);
    EXPECT_EQ(keep.keep(&batch.back(), 1), 0u) << "a full keep takes nothing more";

    std::vector<zin_msg_tag*> expected;
    for (std::size_t i = MessageKeep::CAPACITY + 1; i-- > 0;) {
        if (batch[i] != nullptr) {
            expected.push_back(batch[i]);
        }
    }
    EXPECT_EQ(takeAll(keep), expected) << "each kept message comes back once, the last first";
}

TEST(MessageKeepTest, AnEmptyKeepGivesNothingAndATakenPlaceIsFreeAgain) {
    MessageKeep keep;
    EXPECT_EQ(keep.take(), nullptr);
    EXPECT_EQ(keep.keep(nullptr, 0), 0u);

    std::vector<zin_msg_tag*> full = fakeMessages(MessageKeep::CAPACITY + 1);
    const zin_msg_tag* const left = full.back();
    ASSERT_EQ(keep.keep(full.data(), static_cast<std::uint32_t>(full.size())),
              MessageKeep::CAPACITY);
    EXPECT_EQ(keep.take(), full[MessageKeep::CAPACITY - 1]);
    EXPECT_EQ(keep.keep(&full.back(), 1), 1u);
    EXPECT_EQ(keep.take(), left);
}

}  // namespace
