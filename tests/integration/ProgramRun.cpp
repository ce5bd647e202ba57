/*
 * Runs a program as a child process and collects its output for a test. The constructor spawns it
 * with both output streams on one pipe; the waits then pull text from that pipe into mOutput
 * through readSome, which nothing else fills. Once the child is reaped its status is kept in
 * mStatus, and from then on its pid is neither signalled nor waited for again.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace ei::test {
namespace {

using Clock = std::chrono::steady_clock;

/** How long a child that did not end when asked gets before it is killed. */
constexpr auto END_BOUND = std::chrono::seconds(10);

/** This process's environment with @p changes applied, as "NAME=value" texts. */
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    // Keyed by name, so a change replaces the inherited value instead of adding a second entry.
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives the name A and the
    // value "b=c".
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        variables[text.substr(0, equals)] =
            equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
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

}  // namespace

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
    int pipeEnds[2];
    // Close-on-exec keeps both original pipe ends out of the child; the copies that dup2 makes on
    // 1 and 2 do not inherit the flag and stay open there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        mOutput = "pipe2: " + std::string(std::strerror(errno));
        return;
    }
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(actions.get(), pipeEnds[1], 2);

    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = environmentWith(environment);
    // argv and envp only point into the texts, so both text vectors must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below is made from the result
    // and not from errno.
    const int spawned =
        posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    close(pipeEnds[1]);  // the child holds the write end now; its end closes the pipe
    if (spawned != 0) {
        close(pipeEnds[0]);
        mOutput = "posix_spawn " + program + ": " + std::strerror(spawned);
        return;
    }
    mPid = pid;
    mOutputPipe = pipeEnds[0];
}

ProgramRun::~ProgramRun() {
    if (mPid > 0 && !mStatus) {
        signal(SIGTERM);
        if (!waitForExit(END_BOUND)) {
            kill(mPid, SIGKILL);
            int status = 0;
            waitpid(mPid, &status, 0);  // SIGKILL cannot be ignored: this returns
        }
    }
    if (mOutputPipe >= 0) {
        close(mOutputPipe);
    }
}

// True means only that the output has not ended, not that something was read, so callers loop and
// check the deadline themselves.
bool ProgramRun::readSome(Clock::time_point deadline) {
    if (mOutputPipe < 0) {
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{mOutputPipe, POLLIN, 0};
    // A negative time-out would make poll wait without limit; clamped to 0, a passed deadline
    // still picks up what is already in the pipe.
    const int polled = poll(&ready, 1, static_cast<int>(left > 0 ? left : 0));
    if (polled < 0 && errno == EINTR) {
        return true;
    }
    if (polled <= 0) {
        return true;  // nothing within the bound: the caller sees its deadline passed
    }
    char buffer[4096];
    const ssize_t got = read(mOutputPipe, buffer, sizeof buffer);
    if (got > 0) {
        mOutput.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR) {
        return true;
    }
    close(mOutputPipe);  // the end of the output: the child has ended, or is ending
    mOutputPipe = -1;
    return false;
}

bool ProgramRun::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    // The whole output is searched each time, so a text split between two reads is found, and one
    // read by an earlier wait matches at once.
    while (mOutput.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || !readSome(deadline)) {
            return mOutput.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ProgramRun::signal(int signal) const {
    // After the reaping the system may give the pid to another process, so a known status blocks
    // the signal.
    return mPid > 0 && !mStatus && kill(mPid, signal) == 0;
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds bound) {
    // A repeated call returns the stored status, since a child can be reaped only once; without a
    // started child the result is empty.
    if (mPid <= 0 || mStatus) {
        return mStatus;
    }
    // The output ends when the child does: read it to its end within the bound, then reap.
    const auto deadline = Clock::now() + bound;
    while (readSome(deadline)) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
    int status = 0;
    if (waitpid(mPid, &status, 0) != mPid) {
        return std::nullopt;
    }
    // A child that exits with 3 gives 3; one ended by SIGTERM, signal 15, gives 128 + 15 = 143.
    mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return mStatus;
}

}  // namespace ei::test
