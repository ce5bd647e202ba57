/**
 * @file
 * @brief A program that a test or a benchmark starts, reads with bounded waits and always ends:
 * whatever way the test ends, the owner ends the program and reaps it. POSIX only. Needs no
 * GoogleTest (ei::test_child_process), but for startProgram (ei::test_nats).
 */
#ifndef EI_TEST_CHILD_PROCESS_H
#define EI_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ei::test {

/** How a program ended: its exit status, or the signal that ended it; never both. */
struct ExitStatus {
    int code = -1;   ///< 0 to 255 when it exited; -1 when a signal ended it
    int signal = 0;  ///< the signal that ended it; 0 when it exited

    bool operator==(const ExitStatus& other) const {
        return code == other.code && signal == other.signal;
    }
    bool operator!=(const ExitStatus& other) const { return !(*this == other); }
};

/** A program that exited with @p code. */
inline ExitStatus exitedWith(int code) {
    return {code, 0};
}
/** A program that @p signal ended. */
inline ExitStatus killedBy(int signal) {
    return {-1, signal};
}
/** "exit status 3" or "killed by signal 15 (Terminated)", for a failed assertion's message. */
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

/** How a program is started: its environment and where its standard streams go. */
struct ChildOptions {
    /** Where its standard error goes. */
    enum class Errors {
        IntoOutput,  ///< into the one pipe of its standard output, in the order written
        ToFile,      ///< appended to errorFile
        Inherited,   ///< this process's standard error
    };

    /** Changes to this process's environment: each NAME and value; an empty value unsets it. */
    std::map<std::string, std::string> environment;
    /**
     * Whether every ZIN_BUS_* variable of this process is left out first, for a program that
     * must reach only the bus that environment names.
     */
    bool withoutBusSettings = false;
    Errors errors = Errors::IntoOutput;
    std::string errorFile;  ///< with Errors::ToFile
    /** Whether its standard input is a pipe that writeLine() feeds; else /dev/null. */
    bool inputPipe = false;

    /** The options that change only the environment, by @p changes. */
    static ChildOptions withEnvironment(std::map<std::string, std::string> changes) {
        ChildOptions options;
        options.environment = std::move(changes);
        return options;
    }
    /**
     * The options of one of the tests' scripts: none of this process's bus settings, @p changes
     * to the environment, and its standard error the test's own.
     */
    static ChildOptions forScript(std::map<std::string, std::string> changes = {}) {
        ChildOptions options = withEnvironment(std::move(changes));
        options.withoutBusSettings = true;
        options.errors = Errors::Inherited;
        return options;
    }
};

class ChildProcess {
public:
    /** Starts @p argv (argv[0] is the program's path) as @p options say. */
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    /**
     * Ends the program unless it has ended (its input closed, SIGTERM, SIGKILL when it has not
     * ended within a bound) and reaps it.
     */
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** False, with the reason in error(), when the program could not be started. */
    bool started() const { return mPid > 0; }
    const std::string& error() const { return mError; }

    /** Writes @p line and a newline to its standard input (ChildOptions::inputPipe). */
    bool writeLine(const std::string& line);
    /** Ends its standard input: it reads the end of its input. */
    void closeInput();

    /**
     * Reads its output until it holds @p text anywhere, at most @p bound.
     * @return false when the bound passed, or the output ended, before.
     */
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound);
    /**
     * Reads its output until a line for which @p accept holds (returned), at most @p bound;
     * none when the bound passes or the output ends first. Each line is offered once.
     */
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& accept,
                                           std::chrono::milliseconds bound);
    /** Its output read so far, as written. */
    const std::string& output() const { return mText; }
    /** Its output read so far, one line each (a last line without its newline once it ends). */
    const std::vector<std::string>& lines() const { return mLines; }

    /** Sends @p signal to it; false when it is not running. */
    bool signal(int signal) const;
    /**
     * Waits at most @p bound for it to end, reading its output meanwhile: how it ended, with all
     * that it wrote in output(); none when it did not end within the bound (or never started).
     */
    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds bound);

private:
    using Clock = std::chrono::steady_clock;

    /** Reads output and reaps the program until @p done holds or @p deadline passes. */
    bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline);
    /**
     * Waits until @p deadline for output or the program's end and takes what came; false when
     * neither can come any more.
     */
    bool step(Clock::time_point deadline);
    /** Appends @p count bytes of output, and each line that they complete. */
    void take(const char* bytes, std::size_t count);
    /** Reads what the pipe holds (at least a byte, or its end) into the output. */
    void readOnce();
    /** Takes what is left in the pipe without waiting (once the program has ended). */
    void drain();
    void endOutput();
    void reap();

    pid_t mPid = -1;
    std::optional<ExitStatus> mStatus;  ///< set once reaped
    int mEnded = -1;                    ///< readable once the program has ended (a pidfd)
    int mInput = -1;
    int mOutput = -1;  ///< -1 once the output has ended
    std::string mText;
    std::size_t mLineStart = 0;  ///< where in mText the line not yet complete begins
    std::vector<std::string> mLines;
    std::size_t mOffered = 0;  ///< lines already offered to waitForLine
    std::string mError;
};

/**
 * Starts @p program with @p arguments (after its name) as @p options say; a test failure, naming
 * why, when it cannot be started.
 */
std::unique_ptr<ChildProcess> startProgram(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           ChildOptions options = {});

/** A program run to its end: how it ended (none: it did not), and what it wrote. */
struct Finished {
    std::optional<ExitStatus> status;
    std::string output;
};

/**
 * Runs @p argv as @p options say until it ends, at most @p bound; output is what it wrote, or
 * why it could not start.
 */
Finished runToEnd(const std::vector<std::string>& argv, const ChildOptions& options,
                  std::chrono::milliseconds bound);

}  // namespace ei::test

#endif
