// The outbox of ei-bus's watch, monitor and record: what it cannot hold is dropped and counted,
// never lost silently, and a line that ends the run is never the one dropped.
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BusOptions.h"
#include "Outbox.h"
#include "StopSignals.h"
#include "ei_test/TestNames.h"

namespace ei::bustool {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/** Standard error, the file descriptor itself, caught in a file for a scope. */
class CaughtStandardError {
public:
    CaughtStandardError() : mFile(std::tmpfile()), mSaved(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (mFile != nullptr && mSaved >= 0) {
            dup2(fileno(mFile), STDERR_FILENO);
        }
    }
    ~CaughtStandardError() {
        std::fflush(stderr);
        if (mSaved >= 0) {
            dup2(mSaved, STDERR_FILENO);
            close(mSaved);
        }
        if (mFile != nullptr) {
            std::fclose(mFile);
        }
    }
    CaughtStandardError(const CaughtStandardError&) = delete;
    CaughtStandardError& operator=(const CaughtStandardError&) = delete;

    /** What was written so far. */
    std::string text() const {
        std::fflush(stderr);
        std::string text;
        if (mFile == nullptr) {
            return text;
        }
        std::rewind(mFile);
        char chunk[512];
        for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, mFile)) > 0;) {
            text.append(chunk, got);
        }
        return text;
    }

private:
    std::FILE* const mFile;
    const int mSaved;
};

TEST(AFullOutbox, DropsAndCountsWhatItCannotHoldButKeepsTheLastLine) {
    const ei::tools::StopSignals signals;
    ASSERT_TRUE(signals.ready());
    Outbox outbox(2, 1000);
    outbox.put("one");
    outbox.put("two");
    outbox.put("three");                 // beyond the bound of lines
    outbox.put(std::string(2000, 'x'));  // beyond the bound of bytes
    outbox.put("disconnected", true);    // the end of the run is held all the same
    std::vector<std::string> written;
    const CaughtStandardError caught;
    const int status = outbox.writeUntilEnd(signals, std::nullopt, std::nullopt, "message",
                                            [&written](const std::string& line) {
                                                written.push_back(line);
                                                return true;
                                            });
    EXPECT_EQ(status, EXIT_DISCONNECTED);
    EXPECT_THAT(written, ElementsAre("one", "two", "disconnected"));
    EXPECT_THAT(caught.text(),
                HasSubstr("ei-bus: 2 messages dropped: they came faster than they could be "
                          "written\n"));
}

TEST(AFullOutbox, TakesLinesAgainOnceTheWriterHasMadeRoom) {
    const ei::tools::StopSignals signals;
    ASSERT_TRUE(signals.ready());
    Outbox outbox(1, 1000);
    outbox.put("one");
    std::vector<std::string> written;
    const int status =
        outbox.writeUntilEnd(signals, 2, std::nullopt, "message", [&](const std::string& line) {
            written.push_back(line);
            if (line == "one") {
                outbox.put("two");  // the writer made room: taken, not dropped
            }
            return true;
        });
    EXPECT_EQ(status, EXIT_OK);
    EXPECT_THAT(written, ElementsAre("one", "two"));
}

/** A run stopped by a signal before it wrote anything: whether it finishes what it held. */
struct Stop {
    const char* name;
    bool finish;
    std::vector<std::string> written;
};

class AStoppedRun : public ::testing::TestWithParam<Stop> {};

TEST_P(AStoppedRun, WritesWhatCameBeforeTheStopOnlyWhenAskedToFinish) {
    const ei::tools::StopSignals signals;
    ASSERT_TRUE(signals.ready());
    Outbox outbox;
    outbox.put("one");
    outbox.put("two");
    outbox.stop(SIGTERM);
    std::vector<std::string> written;
    const CaughtStandardError caught;
    const int status = outbox.writeUntilEnd(
        signals, std::nullopt, std::nullopt, "message",
        [&written](const std::string& line) {
            written.push_back(line);
            return true;
        },
        GetParam().finish);
    EXPECT_EQ(status, EXIT_OK);
    EXPECT_EQ(written, GetParam().written);
    EXPECT_THAT(caught.text(), HasSubstr("ei-bus: stopped by SIGTERM after " +
                                         std::to_string(GetParam().written.size()) + " message"));
}

INSTANTIATE_TEST_SUITE_P(Ways, AStoppedRun,
                         ::testing::Values(Stop{"at_once", false, {}},
                                           Stop{"finishing", true, {"one", "two"}}),
                         ei::test::NameMember());

TEST(ABusyRun, EndsAtItsTimeoutThoughALineIsAlwaysWaiting) {
    const ei::tools::StopSignals signals;
    ASSERT_TRUE(signals.ready());
    Outbox outbox;
    outbox.put("first");
    std::uint64_t written = 0;
    const CaughtStandardError caught;
    const int status =
        outbox.writeUntilEnd(signals, std::nullopt, 50, "message", [&](const std::string&) {
            ++written;
            outbox.put("more");  // as a busy bus does: the next is there before this is out
            return true;
        });
    EXPECT_EQ(status, EXIT_OK);
    EXPECT_GT(written, 0U);
    EXPECT_THAT(caught.text(), HasSubstr("ei-bus: --timeout passed after "));
}

}  // namespace
}  // namespace ei::bustool
