#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "ei_test/ContractSwitch.h"
#include "ei_test/FatalCapture.h"
#include "ei_test/ScopedEnvironment.h"
#include "valk/lang/Assertion.h"
#include "valk/lang/DbC.h"

namespace {

using ei::test::FatalCapture;
using ei::test::FatalError;
using ei::test::FatalReport;
using ei::test::ScopedEnvironment;
using valk::lang::Assertion;
using valk::lang::DbC;

// How abort() ends a process: by SIGABRT on POSIX, by exit code 3 from the Windows C runtime.
#if defined(_WIN32)
const auto ABORTED = testing::ExitedWithCode(3);
#else
const auto ABORTED = testing::KilledBySignal(SIGABRT);
#endif

/** Each test flips the switch; the fixture puts it back as it was. */
class ContractSwitchTest : public testing::Test {
private:
    const ei::test::ContractSwitch mAsItWas{DbC::isEnabled()};
};

TEST_F(ContractSwitchTest, EachDbCKeepsTheSwitchAsItWasWhenMade) {
    DbC::setEnabled(true);
    const DbC madeOn;
    DbC::setEnabled(false);
    const DbC madeOff;
    EXPECT_TRUE(madeOn.enabled);
    EXPECT_FALSE(madeOff.enabled);
    EXPECT_FALSE(DbC::isEnabled());
    DbC::setEnabled(true);
    EXPECT_TRUE(DbC::isEnabled());
    EXPECT_FALSE(madeOff.enabled);
}

TEST_F(ContractSwitchTest, TheSwitchIsOneForTheWholeProcess) {
    DbC::setEnabled(false);
    std::packaged_task<bool()> sample([] { return DbC().enabled; });
    std::future<bool> seen = sample.get_future();
    std::thread other(std::move(sample));
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    other.join();
    EXPECT_FALSE(seen.get());
}

struct StartValue {
    const char* label;
    const char* value;  // null: VALK_DBC unset
    bool enabled;
};

void PrintTo(const StartValue& start, std::ostream* out) {
    *out << "VALK_DBC=" << (start.value != nullptr ? start.value : "(unset)");
}

const StartValue START_VALUES[] = {
    {"Unset", nullptr, true},  {"Zero", "0", false},       {"Off", "off", false},
    {"False", "false", false}, {"One", "1", true},         {"Empty", "", true},
    {"On", "on", true},        {"Offset", "offset", true},
};

class ContractSwitchStartDeathTest : public testing::TestWithParam<StartValue> {};

// The switch is read while the library loads, so only a fresh process shows it: the
// "threadsafe" style runs the statement in a re-executed copy of this program, which inherits
// the environment set here.
TEST_P(ContractSwitchStartDeathTest, FollowsVALK_DBC) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ScopedEnvironment environment("VALK_DBC", GetParam().value);
    const bool expected = GetParam().enabled;
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "contract checks %s\n", DbC::isEnabled() ? "on" : "off");
            std::exit(DbC::isEnabled() == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Environment, ContractSwitchStartDeathTest, testing::ValuesIn(START_VALUES),
                         [](const testing::TestParamInfo<StartValue>& tested) {
                             return std::string(tested.param.label);
                         });

TEST(AssertionTest, TheHandlerGetsTheFiveItemsInOrder) {
    const FatalCapture capture;
    try {
        Assertion::fatal("RUV", "file.cpp", "ns::Class::op", 42, "message");
        ADD_FAILURE() << "fatal() returned";
    } catch (const FatalError& error) {
        const FatalReport& fatal = error.report;
        EXPECT_EQ(fatal.component, "RUV");
        EXPECT_EQ(fatal.file, "file.cpp");
        EXPECT_EQ(fatal.function, "ns::Class::op");
        EXPECT_EQ(fatal.line, 42);
        EXPECT_EQ(fatal.message, "message");
    }
}

void firstHandler(const char*, const char*, const char*, int, const char*) {}
void secondHandler(const char*, const char*, const char*, int, const char*) {}

TEST(AssertionTest, SetHandlerHandsBackTheOneItReplacesAndNullMeansTheDefault) {
    const Assertion::Handler original = Assertion::setHandler(&firstHandler);
    EXPECT_EQ(original, &Assertion::reportAndAbort);
    EXPECT_EQ(Assertion::setHandler(&secondHandler), &firstHandler);
    EXPECT_EQ(Assertion::setHandler(nullptr), &secondHandler);
    EXPECT_EQ(Assertion::setHandler(original), &Assertion::reportAndAbort);
}

TEST(AssertionDeathTest, TheDefaultHandlerWritesOneLineAndAborts) {
    EXPECT_EXIT(Assertion::fatal("RUV", "file.cpp", "ns::Class::op", 42, "message"), ABORTED,
                "^FATAL \\[RUV\\] file\\.cpp:42 ns::Class::op: message\n$");
}

void returningHandler(const char*, const char*, const char*, int, const char* message) {
    std::fprintf(stderr, "handler saw '%s'\n", message);
}

TEST(AssertionDeathTest, AHandlerThatReturnsIsFollowedByAbort) {
    EXPECT_EXIT(
        {
            Assertion::setHandler(&returningHandler);
            Assertion::fatal("RUV", "file.cpp", "ns::Class::op", 42, "broken");
        },
        ABORTED, "handler saw 'broken'");
}

std::mutex gHeldByAnother;

/** A thread-local whose end takes a lock, as the end of a bus thread's own state may. */
struct TakesALockAtItsEnd {
    ~TakesALockAtItsEnd() { const std::lock_guard<std::mutex> lock(gHeldByAnother); }
};

// A fatal report comes while the host's other threads go on, and one of them may hold a lock
// that the reporting thread's end would take. The process must still end: the way out must not
// end the other threads first and then run the reporting thread's end, which waits for ever.
TEST(AssertionDeathTest, TheDefaultHandlerEndsTheProcessWhileAnotherThreadHoldsALock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            thread_local TakesALockAtItsEnd atThisThreadsEnd;
            std::promise<void> locked;
            // Not joined: the report ends the process with this thread still holding the lock.
            std::thread holder([&locked] {
                const std::lock_guard<std::mutex> lock(gHeldByAnother);
                locked.set_value();
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::hours(1));  // until the process ends
                }
            });
            locked.get_future().wait();
            Assertion::fatal("RUV", "file.cpp", "ns::Class::op", 42, "message");
        },
        ABORTED, "^FATAL \\[RUV\\] file\\.cpp:42 ns::Class::op: message\n$");
}

}  // namespace
