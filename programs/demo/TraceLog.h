/**
 * @file
 * @brief TraceLog: the process's trace sink while the demo runs.
 *
 * Every trace line is kept, for the scenario's `expect-trace`, whatever is printed: the caller
 * sets the process's trace level to at least RECORDED_LEVEL. A line is printed as a row of the
 * Output when its level is at most the print level. The sink is not told a line's level, so it is
 * taken from the tracing rule: construction and destruction lines (of a function `C::C` or
 * `C::~C`) are level 2, every other line level 1. Installing the sink replaces the default
 * stderr sink; the destructor puts the default back.
 */
#ifndef EI_DEMO_TRACE_LOG_H
#define EI_DEMO_TRACE_LOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Output.h"

namespace ei::demo {

class TraceLog {
public:
    /** The highest level of the client's trace lines: the level at which all are written. */
    static constexpr int RECORDED_LEVEL = 2;

    /** @brief Installs the sink; prints the lines up to @p printLevel (0: none). */
    TraceLog(Output& output, int printLevel);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    /**
     * @brief Waits at most @p bound for a line with exactly @p message that no earlier call took,
     * and takes it.
     */
    bool take(const std::string& message, std::chrono::milliseconds bound);

    /** @brief The level of a line written from @p function (see the file's comment). */
    static int levelOf(const char* function);

private:
    static void sink(void* user, const char* file, int line, const char* function,
                     const char* component, const char* message);

    Output& mOutput;
    const int mPrintLevel;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mUntaken;
};

}  // namespace ei::demo

#endif
