// How the platform's waiting threads poll, by the CPUs that the process may run on: each case that
// confines the process runs in a fresh child (a threadsafe death test re-runs the program), so the
// plan is chosen there for the first time, under that confinement.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "PollFor.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

using zin::detail::cpusAllowed;
using zin::detail::cpusContended;
using zin::detail::noteNotRun;
using zin::detail::pollFor;
using zin::detail::pollPlanFor;
using zin::detail::SPIN_BEFORE_SLEEP;

TEST(APollPlan, PausesWithCpusToSpareYieldsOnTwoOrThreeAndNeverPollsOnOne) {
    struct Case {
        unsigned cpus;
        bool polls;
        bool yields;
    };
    const Case cases[] = {{1, false, false}, {2, true, true},   {3, true, true},
                          {4, true, false},  {15, true, false}, {256, true, false}};
    for (const Case& c : cases) {
        const zin::detail::PollPlan plan = pollPlanFor(c.cpus);
        EXPECT_EQ(plan.budget.count() != 0, c.polls) << c.cpus << " CPUs";
        EXPECT_EQ(plan.yieldEachRound, c.yields) << c.cpus << " CPUs";
        EXPECT_LE(plan.budget, SPIN_BEFORE_SLEEP) << c.cpus << " CPUs";
    }
}

/** Confines this process to the first CPU it may use; false where that cannot be done. */
bool confineToOneCpu() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return false;
    }
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) {
        return false;
    }
    return SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)) != 0;
#else
    return false;
#endif
}

/** In the child: confined to one CPU, the process counts one and polls a condition once. */
[[noreturn]] void pollOnceConfined() {
    if (!confineToOneCpu()) {
        std::exit(2);
    }
    if (cpusAllowed() != 1) {
        std::exit(3);
    }
    int looks = 0;
    const bool ready = pollFor(SPIN_BEFORE_SLEEP, [&] { return ++looks > 1'000'000; });
    std::exit(!ready && looks == 1 ? 0 : 4);
}

TEST(APollPlan, CountsTheCpusOfTheAffinityMaskAndDoesNotPollOnOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process chooses its plan anew
    EXPECT_EXIT(pollOnceConfined(), testing::ExitedWithCode(0), "")
        << "exit 2: could not confine; 3: the count ignored the mask; 4: it polled on one CPU";
}

TEST(APollFor, ReturnsOnceReadyAndGivesUpOnAConditionThatNeverHolds) {
    if (cpusAllowed() == 1) {
        GTEST_SKIP() << "on one CPU nothing is polled (the case above)";
    }
    // A budget that no descheduling of this thread uses up: a yield may give a loaded CPU away
    // for a whole time slice.
    int looks = 0;
    EXPECT_TRUE(pollFor(std::chrono::seconds(10), [&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);
    EXPECT_FALSE(pollFor(std::chrono::microseconds(200), [] { return false; }));
}

TEST(APollFor, YieldsForAShortTimeAfterAPollerFoundItWasNotRun) {
    const auto now = std::chrono::steady_clock::now() + std::chrono::hours(1);  // past any before
    EXPECT_FALSE(cpusContended(now));
    noteNotRun(now);
    EXPECT_TRUE(cpusContended(now));
    EXPECT_TRUE(cpusContended(now + std::chrono::milliseconds(50)));
    EXPECT_FALSE(cpusContended(now + std::chrono::seconds(1))) << "the CPUs are free again";
}

}  // namespace
