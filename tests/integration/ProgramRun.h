// A program of the build run as a child process, owned by the test: its output is read through a
// pipe with bounded waits, and whatever way the test ends, the child is ended and reaped.
#ifndef EI_TESTS_PROGRAM_RUN_H
#define EI_TESTS_PROGRAM_RUN_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ei::test {

class ProgramRun {
public:
    /**
     * @brief Starts @p program with @p arguments (after its name) and this process's
     * environment, changed by @p environment (each NAME and value; an empty value unsets it).
     * Standard output and standard error both go to one pipe that the test reads; standard input
     * is /dev/null.
     */
    ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment = {});
    /** @brief Ends a child still running (SIGTERM, SIGKILL after a bound) and reaps it. */
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    /** @brief Whether the child was started; else what went wrong is in output(). */
    bool started() const { return mPid > 0; }

    /**
     * @brief Reads the output until it holds @p text, at most @p bound.
     * @return false when the bound passed, or the child closed its output, before.
     */
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound);

    /** @brief What the child wrote so far (as read by the waits). */
    const std::string& output() const { return mOutput; }

    /** @brief Sends @p signal to the child; false when it is not running. */
    bool signal(int signal) const;

    /**
     * @brief Waits at most @p bound for the child to end, reading its output meanwhile.
     * @return its exit status, 128 + the signal that ended it, or none when it did not end.
     */
    std::optional<int> waitForExit(std::chrono::milliseconds bound);

private:
    /** Reads what is there within @p bound; false at the end of the output. */
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t mPid = -1;
    int mOutputPipe = -1;  ///< the read end; -1 once the child has closed the write end
    std::optional<int> mStatus;
    std::string mOutput;
};

}  // namespace ei::test

#endif
