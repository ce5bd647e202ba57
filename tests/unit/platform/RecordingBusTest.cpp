// Misuse of the recording bus: a failure of the running test under GoogleTest, else an abort.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ei_test/RecordingBus.h"

namespace {

using ei::test::RecordingBus;

TEST(RecordingBusMisuseTest, FailsTheRunningTestWhichGoesOn) {
    // The temporary bus is gone when its statement ends, so in the next block only the second bus
    // is one too many.
    EXPECT_NONFATAL_FAILURE(RecordingBus().deliverReply(5, nullptr),
                            "no started client 5 with a reply callback");
    EXPECT_NONFATAL_FAILURE(
        {
            const RecordingBus first;
            const RecordingBus second;
        },
        "only one RecordingBus may exist at a time");
    // This bus can become the current one only after those above have given up the place.
    const RecordingBus after;
    EXPECT_EQ(RecordingBus::current(), &after) << "the bus that was first came and went";
}

TEST(RecordingBusMisuseDeathTest, WithoutGoogleTestsReportAMisuseEndsTheProgram) {
    // The report is removed in the child process that runs the statement, so later tests keep
    // theirs.
    EXPECT_DEATH_IF_SUPPORTED(
        {
            ei::test::setMisuseReport(nullptr);
            RecordingBus().deliverNotification(5, nullptr);
        },
        "RecordingBus misused: no started client 5 with a notification callback");
}

}  // namespace
