/**
 * @file
 * @brief TraceLog: the process's trace sink while the demo runs.
 *
 * Every trace line is kept, for the scenario's `expect-trace`, and printed as a row of the
 * Output when printing is on. Installing the sink replaces the default stderr sink; the
 * destructor puts the default back.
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
    /** @brief Installs the sink; @p print: also print each line. */
    TraceLog(Output& output, bool print);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    /**
     * @brief Waits at most @p bound for a line with exactly @p message that no earlier call took,
     * and takes it.
     */
    bool take(const std::string& message, std::chrono::milliseconds bound);

private:
    static void sink(void* user, const char* file, int line, const char* function,
                     const char* component, const char* message);

    Output& mOutput;
    const bool mPrint;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mUntaken;
};

}  // namespace ei::demo

#endif
