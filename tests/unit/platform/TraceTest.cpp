#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ei_test/ScopedEnvironment.h"
#include "ei_test/TestNames.h"
#include "hof/hof_trace.h"

namespace {

using ei::test::ScopedEnvironment;

constexpr std::chrono::seconds BOUND(10);

struct Line {
    std::string file;
    int line;
    std::string function;
    std::string component;
    std::string message;
};

/** A sink that keeps its lines and notes whether a call ever began while another ran. */
struct Recorder {
    std::mutex mutex;
    std::vector<Line> lines;
    std::atomic<int>* inside = nullptr;
    std::atomic<bool>* overlapped = nullptr;

    static void sink(void* user, const char* file, int line, const char* function,
                     const char* component, const char* message) {
        Recorder& self = *static_cast<Recorder*>(user);
        if (self.inside != nullptr && self.inside->fetch_add(1) != 0) {
            *self.overlapped = true;
        }
        {
            const std::lock_guard<std::mutex> lock(self.mutex);
            self.lines.push_back(Line{file, line, function, component, message});
        }
        if (self.inside != nullptr) {
            self.inside->fetch_sub(1);
        }
    }
};

/** Puts the level and the default sink back after each test. */
class TraceTest : public testing::Test {
protected:
    ~TraceTest() override {
        hof_trc_set_sink(nullptr, nullptr);
        hof_trc_set_level(mLevel);
    }

private:
    const int mLevel = hof_trc_get_level();
};

struct Gate {
    int current;
    int level;
    bool wanted;
};

void PrintTo(const Gate& gate, std::ostream* out) {
    *out << "line level " << gate.level << " at level " << gate.current;
}

class TraceGateTest : public TraceTest, public testing::WithParamInterface<Gate> {};

TEST_P(TraceGateTest, WantsALineWhileTheLevelIsAtLeastItsOwn) {
    hof_trc_set_level(GetParam().current);
    EXPECT_EQ(hof_trc_get_level(), GetParam().current);
    EXPECT_EQ(trace_enabled(GetParam().level) != 0, GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(Levels, TraceGateTest,
                         testing::Values(Gate{0, 0, false}, Gate{0, 1, false}, Gate{1, 0, false},
                                         Gate{1, 1, true}, Gate{1, 2, false}, Gate{3, 1, true},
                                         Gate{3, 3, true}, Gate{3, 4, false}, Gate{3, -1, false},
                                         Gate{INT_MAX, INT_MAX, true},
                                         Gate{INT_MAX, INT_MIN, false}),
                         ei::test::PrintedName());

TEST_F(TraceTest, TheSinkGetsTheFiveItemsAndItsUserArgument) {
    Recorder recorder;
    hof_trc_set_sink(&Recorder::sink, &recorder);
    hof_trc_log("EIClient.cpp", 42, "ns::Class::op", "RUV", "hello");
    ASSERT_EQ(recorder.lines.size(), 1u);
    const Line& line = recorder.lines.front();
    EXPECT_EQ(line.file, "EIClient.cpp");
    EXPECT_EQ(line.line, 42);
    EXPECT_EQ(line.function, "ns::Class::op");
    EXPECT_EQ(line.component, "RUV");
    EXPECT_EQ(line.message, "hello");
}

TEST_F(TraceTest, ANullSinkPutsBackTheStderrLine) {
    Recorder recorder;
    hof_trc_set_sink(&Recorder::sink, &recorder);
    hof_trc_set_sink(nullptr, &recorder);
    testing::internal::CaptureStderr();
    hof_trc_log("EIClient.cpp", 42, "ns::Class::op", "RUV", "hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[RUV] EIClient.cpp:42 ns::Class::op: hello\n");
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(TraceTest, MessagesAreFormattedWhole) {
    EXPECT_STREQ(hof_trc_msg("%s=%d (%#x)", "state", 7, 255u), "state=7 (0xff)");
    const std::string longText(100000, 'x');
    const char* const text = hof_trc_msg("<%s|%d>", longText.c_str(), -5);
    EXPECT_EQ(std::string(text), "<" + longText + "|-5>");
    // The grown buffer is reused: a short text after a long one must not show the old tail.
    EXPECT_STREQ(hof_trc_msg("%s", "ok"), "ok");
}

TEST_F(TraceTest, AMessageThatCannotBeFormattedSaysSo) {
#if !defined(_WIN32)
    // In the C locale a non-ASCII wide character has no multibyte form: vsnprintf fails.
    // (MinGW's vsnprintf writes nothing for it and reports no failure: nothing to detect there.)
    const char* const failed = hof_trc_msg("%ls", L"\u00e9");
    ASSERT_NE(failed, nullptr);
    EXPECT_THAT(failed, testing::HasSubstr("could not be formatted"));
#endif
    EXPECT_THAT(hof_trc_msg(nullptr), testing::HasSubstr("could not be formatted"));
    EXPECT_STREQ(hof_trc_msg("%d", 3), "3");
}

TEST_F(TraceTest, EachThreadFormatsIntoItsOwnBuffer) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 400;
    std::vector<std::future<int>> wrongTexts;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        std::packaged_task<int()> task([t] {
            int wrong = 0;
            for (int i = 0; i < ROUNDS; ++i) {
                // Lengths vary from round to round, so the buffers grow while others format.
                const std::string pad(static_cast<std::size_t>((i * 37 + t * 101) % 3000), 'a');
                const std::string expected =
                    std::to_string(t) + "/" + std::to_string(i) + "/" + pad;
                if (hof_trc_msg("%d/%d/%s", t, i, pad.c_str()) != expected) {
                    ++wrong;
                }
            }
            return wrong;
        });
        wrongTexts.push_back(task.get_future());
        threads.emplace_back(std::move(task));
    }
    for (std::future<int>& wrong : wrongTexts) {
        ASSERT_EQ(wrong.wait_for(BOUND), std::future_status::ready);
        EXPECT_EQ(wrong.get(), 0);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

/** Formats a message when its thread ends, as a host's thread-local or static object may. */
struct TracesWhenDestroyed {
    std::promise<std::string>* seen = nullptr;
    std::string pad;
    ~TracesWhenDestroyed() {
        if (seen != nullptr) {
            seen->set_value(hof_trc_msg("late %s", pad.c_str()));
        }
    }
};

// Not on Windows: MinGW emulates thread-local storage and frees each variable on its own at
// thread exit, in no set order, so no thread-local destructor there may touch another
// thread-local, and the promise is not made there.
#if !defined(_WIN32)
class TraceAtThreadEndTest : public TraceTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(TraceAtThreadEndTest, FormatsFromObjectsDestroyedAfterTheThreadsBuffer) {
    // Made before the thread's first message, so destroyed after the thread's own buffer.
    std::promise<std::string> seen;
    const std::string pad(GetParam(), 'p');
    std::thread thread([&] {
        thread_local TracesWhenDestroyed tracer;
        tracer.seen = &seen;
        tracer.pad = pad;
        static_cast<void>(hof_trc_msg("%s", "first"));
    });
    thread.join();
    std::future<std::string> text = seen.get_future();
    ASSERT_EQ(text.wait_for(BOUND), std::future_status::ready);
    const std::string expected = "late " + pad;
    if (expected.size() < 512) {
        EXPECT_EQ(text.get(), expected);
    } else {  // the fallback cuts long messages, visibly
        const std::string got = text.get();
        EXPECT_EQ(got.size(), 511u);
        EXPECT_EQ(got.substr(0, 400), expected.substr(0, 400));
        EXPECT_THAT(got, testing::EndsWith("...<cut>"));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TraceAtThreadEndTest,
                         testing::Values(std::size_t{3}, std::size_t{2000}),
                         [](const testing::TestParamInfo<std::size_t>& tested) {
                             return "Pad" + std::to_string(tested.param);
                         });
#endif

TEST_F(TraceTest, LinesOfConcurrentCallersNeverOverlapWhileSinksChange) {
    constexpr int THREADS = 6;
    constexpr int LINES = 1500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Recorder first;
    Recorder second;
    for (Recorder* recorder : {&first, &second}) {
        recorder->inside = &inside;
        recorder->overlapped = &overlapped;
    }
    hof_trc_set_sink(&Recorder::sink, &first);

    std::atomic<int> running{THREADS};
    std::vector<std::future<void>> finished;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        std::packaged_task<void()> task([t, &running] {
            for (int i = 0; i < LINES; ++i) {
                hof_trc_log("f.cpp", i, "op", "T", hof_trc_msg("%d:%d", t, i));
            }
            running.fetch_sub(1);
        });
        finished.push_back(task.get_future());
        threads.emplace_back(std::move(task));
    }
    for (bool toFirst = false; running.load() > 0; toFirst = !toFirst) {
        hof_trc_set_sink(&Recorder::sink, toFirst ? &first : &second);
    }
    for (std::future<void>& done : finished) {
        ASSERT_EQ(done.wait_for(BOUND), std::future_status::ready);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    hof_trc_set_sink(nullptr, nullptr);

    EXPECT_FALSE(overlapped);
    EXPECT_EQ(first.lines.size() + second.lines.size(), std::size_t{THREADS} * LINES);
    // A line is whole: its message still matches its line number.
    for (const Recorder* recorder : {&first, &second}) {
        for (const Line& line : recorder->lines) {
            const std::string suffix = ":" + std::to_string(line.line);
            ASSERT_GE(line.message.size(), suffix.size());
            EXPECT_EQ(
                line.message.compare(line.message.size() - suffix.size(), suffix.size(), suffix), 0)
                << line.message;
        }
    }
}

struct StartLevel {
    const char* label;
    const char* value;  // null: HOF_TRACE_LEVEL unset
    int level;
};

void PrintTo(const StartLevel& start, std::ostream* out) {
    *out << "HOF_TRACE_LEVEL=" << (start.value != nullptr ? start.value : "(unset)");
}

// Unset or unusable, the level is 1: errors show unless tracing is turned off with 0.
const StartLevel START_LEVELS[] = {
    {"Unset", nullptr, 1},
    {"Three", "3", 3},
    {"Blanks", " 2 ", 2},
    {"Zero", "0", 0},
    {"Empty", "", 1},
    {"Word", "abc", 1},
    {"TrailingText", "7x", 1},
    {"Negative", "-1", 1},
    {"BeyondInt", "2147483648", 1},
    {"BeyondLong", "99999999999999999999", 1},
};

class TraceStartDeathTest : public testing::TestWithParam<StartLevel> {};

// The level is read while the library loads, so only a fresh process shows it: the
// "threadsafe" style runs the statement in a re-executed copy of this program, which inherits
// the environment set here.
TEST_P(TraceStartDeathTest, FollowsHOF_TRACE_LEVEL) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ScopedEnvironment environment("HOF_TRACE_LEVEL", GetParam().value);
    const int expected = GetParam().level;
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "level %d\n", hof_trc_get_level());
            std::exit(hof_trc_get_level() == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Environment, TraceStartDeathTest, testing::ValuesIn(START_LEVELS),
                         [](const testing::TestParamInfo<StartLevel>& tested) {
                             return std::string(tested.param.label);
                         });

}  // namespace
