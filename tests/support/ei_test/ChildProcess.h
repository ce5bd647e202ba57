/**
 * @file
 * @brief A program that a test starts, talks to by lines and always ends: the owner kills and
 * reaps it when it goes out of scope. POSIX only.
 */
#ifndef EI_TEST_CHILD_PROCESS_H
#define EI_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ei::test {

class ChildProcess {
public:
    /**
     * Starts @p argv (argv[0] is the program's path) with this process's environment less every
     * ZIN_BUS_* variable, plus @p environment. Its standard input and output are pipes to this
     * object; its standard error is appended to @p stderrFile (inherited when empty).
     */
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& stderrFile = {});
    /** Kills the program (SIGKILL) unless it has ended, and reaps it. */
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** False, with the reason in error(), when the program could not be started. */
    bool started() const { return mPid > 0; }
    const std::string& error() const { return mError; }
    pid_t pid() const { return mPid; }

    /** Writes @p line and a newline to its standard input. */
    bool writeLine(const std::string& line);
    /** Ends its standard input: it reads the end of its input. */
    void closeInput();
    /**
     * Reads its output until a line for which @p accept holds (returned), at most @p bound;
     * none when the bound passes or the output ends first. Every line read is kept in output().
     */
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& accept,
                                           std::chrono::milliseconds bound);
    /** Every line of its output read so far. */
    const std::vector<std::string>& output() const { return mLines; }

    /** Its exit status, or -1 when it did not end within @p bound (or ended by a signal). */
    int waitForExit(std::chrono::milliseconds bound);
    /** Sends @p signal to it. */
    void signal(int signal) const;

private:
    /** Moves complete lines from the pipe's bytes into mLines; false at the end of the output. */
    bool readSome(int timeoutMs);

    pid_t mPid = -1;
    bool mReaped = false;
    int mStatus = 0;
    int mInput = -1;
    int mOutput = -1;
    std::string mPartial;
    std::vector<std::string> mLines;
    std::size_t mSeen = 0;  // lines already offered to waitForLine
    std::string mError;
};

/**
 * Runs @p argv with @p environment to its end, its standard input empty, reading its output for
 * at most @p bound and then waiting at most 10 s for it to exit: its exit status (-1 as
 * waitForExit() gives it), with its output's lines in @p output, each ended by a newline, or why
 * it could not start.
 */
int runToEnd(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& environment, std::chrono::milliseconds bound,
             std::string& output);

}  // namespace ei::test

#endif
