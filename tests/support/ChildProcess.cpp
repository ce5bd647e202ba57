/*
 * Starts a program with its input, output and environment under the test's control, collects what
 * it writes, and waits for text, lines or its end within a time bound. No thread runs in the
 * background: output is read and the end noticed only while a wait runs, each wait being a loop of
 * waitUntil() over step(). step() polls the output pipe and the descriptor that tells of the
 * program's end, then hands bytes to take() or the exit status to reap(). The destructor ends a
 * program that still runs.
 */
#include "ei_test/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

extern char** environ;

namespace ei::test {
namespace {

/** How long a program that was asked to end gets, for each ask, before the next. */
constexpr auto END_BOUND = std::chrono::seconds(10);
/** Without a pidfd, how often a wait looks whether the program has ended. */
constexpr int REAP_TICK_MS = 5;

/** This process's environment changed as @p options say, as "NAME=value" texts. */
std::vector<std::string> environmentFor(const ChildOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        // Inherited bus settings are dropped here, before the options' own variables are applied,
        // so a test can still set a ZIN_BUS_ variable itself.
        if (!options.withoutBusSettings || name.rfind("ZIN_BUS_", 0) != 0) {
            variables[name] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        // An empty value removes the variable instead of setting it to an empty text.
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is used. The closing null is the end mark that posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Setting -1 makes a second call harmless and marks the descriptor as gone for the waits.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

/** A pair of descriptors, closed on every way out that has not taken them. */
struct FdPair {
    int ends[2] = {-1, -1};
    ~FdPair() {
        closeFd(ends[0]);
        closeFd(ends[1]);
    }
};

/** A posix_spawn file-actions object, destroyed on every way out. */
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&mActions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&mActions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &mActions; }

private:
    posix_spawn_file_actions_t mActions;
};

// Rounds up, so that 0.4 ms left becomes 1 and poll does not spin on a timeout of 0. A passed
// deadline gives 0, and the cap of one hour fits an int; waitUntil() goes round again if more time
// is left.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    if (status.signal != 0) {
        return out << "killed by signal " << status.signal << " (" << ::strsignal(status.signal)
                   << ")";
    }
    return out << "exit status " << status.code;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options) {
    if (argv.empty()) {
        mError = "no program to start";
        return;
    }
    // The input is a socket pair rather than a pipe: a write to a program that has ended then
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the test.
    FdPair input;
    // Both pairs are close-on-exec, so the program does not inherit the test's ends. The copies
    // that dup2 makes below lack that flag and stay open in it.
    FdPair output;
    if ((options.inputPipe &&
         ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.ends) != 0) ||
        ::pipe2(output.ends, O_CLOEXEC) != 0) {
        mError = std::string("socketpair or pipe2: ") + std::strerror(errno);
        return;
    }
    FileActions actions;
    if (options.inputPipe) {
        posix_spawn_file_actions_adddup2(actions.get(), input.ends[1], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(actions.get(), output.ends[1], STDOUT_FILENO);
    if (options.errors == ChildOptions::Errors::IntoOutput) {
        posix_spawn_file_actions_adddup2(actions.get(), output.ends[1], STDERR_FILENO);
    } else if (options.errors == ChildOptions::Errors::ToFile) {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentFor(options);
    const std::vector<char*> argumentPointers = pointers(arguments);
    const std::vector<char*> environmentPointers = pointers(environment);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // rather than setting errno.
    const int spawned = ::posix_spawn(&pid, argumentPointers[0], actions.get(), nullptr,
                                      argumentPointers.data(), environmentPointers.data());
    if (spawned != 0) {
        mError = argv[0] + ": cannot be started: " + std::strerror(spawned);
        return;
    }
    mPid = pid;
    // The program holds the other ends now: its end closes the output.
    std::swap(mInput, input.ends[0]);
    // The swaps move ownership to this object; the FdPairs close the ends left to them on return.
    // If the write end stayed open here, the output would never reach its end.
    std::swap(mOutput, output.ends[0]);
    // A descriptor that is readable once the program has ended lets each wait sleep until then.
#if defined(SYS_pidfd_open)
    mEnded = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
#endif
}

// Asks in steps: end of input, then SIGTERM, then SIGKILL. The waits between go on reading output,
// so a program blocked on a full pipe can still finish.
ChildProcess::~ChildProcess() {
    if (mPid > 0 && !mStatus) {
        closeInput();
        signal(SIGTERM);
        if (!waitForExit(END_BOUND)) {
            ::kill(mPid, SIGKILL);  // cannot be caught: the program ends within the bound
            waitForExit(END_BOUND);
        }
    }
    closeFd(mInput);
    closeFd(mOutput);
    closeFd(mEnded);
}

// send may take only part of the text, so the loop goes on from what was written. After
// closeInput() the result is false.
bool ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (mInput >= 0 && written < text.size()) {
        const ssize_t n =
            ::send(mInput, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return written == text.size();
}

void ChildProcess::closeInput() {
    closeFd(mInput);
}

// Keeps an unfinished line for the next bytes: "ab\ncd" yields "ab" and sets mLineStart to 3, and
// a following "e\n" then yields "cde".
void ChildProcess::take(const char* bytes, std::size_t count) {
    mText.append(bytes, count);
    for (std::size_t end = mText.find('\n', mLineStart); end != std::string::npos;
         end = mText.find('\n', mLineStart)) {
        mLines.push_back(mText.substr(mLineStart, end - mLineStart));
        mLineStart = end + 1;
    }
}

// Text after the last newline still counts as a line once no more can come.
void ChildProcess::endOutput() {
    if (mLineStart < mText.size()) {
        mLines.push_back(mText.substr(mLineStart));
        mLineStart = mText.size();
    }
    closeFd(mOutput);
}

void ChildProcess::reap() {
    int status = 0;
    // WNOHANG returns 0 while the program runs, which leaves mStatus empty.
    const pid_t reaped = ::waitpid(mPid, &status, WNOHANG);
    if (reaped == mPid) {
        mStatus = WIFEXITED(status) ? exitedWith(WEXITSTATUS(status)) : killedBy(WTERMSIG(status));
    }
}

void ChildProcess::readOnce() {
    char buffer[4096];
    const ssize_t got = ::read(mOutput, buffer, sizeof buffer);
    if (got > 0) {
        take(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        endOutput();
    }
}

// Reads only what is there now. Waiting for the end of the pipe could block, as a process started
// by the program may still hold it open.
void ChildProcess::drain() {
    pollfd ready{mOutput, POLLIN, 0};
    while (mOutput >= 0 && ::poll(&ready, 1, 0) > 0) {
        readOnce();
    }
}

// Does one round of waiting; false means that nothing is left to wait for or that poll failed.
bool ChildProcess::step(Clock::time_point deadline) {
    if (mPid <= 0 || (mOutput < 0 && mStatus)) {
        return false;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (mOutput >= 0) {
        watched[count++] = {mOutput, POLLIN, 0};
    }
    if (!mStatus && mEnded >= 0) {
        watched[count++] = {mEnded, POLLIN, 0};
    }
    int timeout = millisecondsUntil(deadline);
    if (!mStatus && mEnded < 0) {
        timeout = std::min(timeout, REAP_TICK_MS);  // no pidfd: look again after a tick
    }
    if (::poll(watched, count, timeout) < 0) {
        // A signal that interrupts poll counts as a round, so the caller checks its condition and
        // deadline again.
        return errno == EINTR;
    }
    if (mOutput >= 0 && watched[0].revents != 0) {
        readOnce();
    }
    // When present, the end descriptor is the last entry, whether or not the output stands before
    // it.
    if (!mStatus && (mEnded < 0 || watched[count - 1].revents != 0)) {
        reap();
        if (mStatus) {
            drain();  // all that it wrote before its end is in the pipe
        }
    }
    return true;
}

// The condition is tested before the clock, so one that already holds succeeds even past the
// deadline. It is tested once more when waiting stops.
bool ChildProcess::waitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
        if (Clock::now() >= deadline || !step(deadline)) {
            return done();
        }
    }
    return true;
}

// Searches everything written since the start, so text that came before the call is found too,
// even without a newline.
bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    const auto holds = [&] { return mText.find(text) != std::string::npos; };
    waitUntil([&] { return holds() || mOutput < 0; }, Clock::now() + bound);
    return holds();
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& accept, std::chrono::milliseconds bound) {
    std::optional<std::string> found;
    const auto offer = [&] {
        // mOffered outlasts the call, so a line is offered once, even if refused. Of "a", "b",
        // "c", a call that accepts "b" leaves the next call to begin at "c".
        while (!found && mOffered < mLines.size()) {
            const std::string& line = mLines[mOffered++];
            if (accept(line)) {
                found = line;
            }
        }
        return found.has_value();
    };
    waitUntil([&] { return offer() || mOutput < 0; }, Clock::now() + bound);
    return offer() ? found : std::nullopt;
}

bool ChildProcess::signal(int signal) const {
    // Once the program is reaped, its pid may belong to another process, so no signal is sent
    // then.
    return mPid > 0 && !mStatus && ::kill(mPid, signal) == 0;
}

std::optional<ExitStatus> ChildProcess::waitForExit(std::chrono::milliseconds bound) {
    waitUntil([&] { return mStatus.has_value(); }, Clock::now() + bound);
    return mStatus;
}

// Without a status, the text is either the start error or the output up to the bound; in the
// latter case the child's destructor then ends the program.
Finished runToEnd(const std::vector<std::string>& argv, const ChildOptions& options,
                  std::chrono::milliseconds bound) {
    ChildProcess child(argv, options);
    if (!child.started()) {
        return {std::nullopt, child.error()};
    }
    const std::optional<ExitStatus> status = child.waitForExit(bound);
    return {status, child.output()};
}

}  // namespace ei::test
