#include "ei_test/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ei::test {
namespace {

using Clock = std::chrono::steady_clock;

/** The child's environment: ours less the bus's settings, which each test gives itself. */
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (name.rfind("ZIN_BUS_", 0) != 0 && extra.count(name) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

/** Closes a descriptor if it is open. */
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment,
                           const std::string& stderrFile) {
    // Socket pairs rather than pipes: a write to a child that has ended fails with EPIPE
    // (MSG_NOSIGNAL) instead of raising SIGPIPE in the test.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0) {
        mError = std::string("socketpair: ") + std::strerror(errno);
        closeFd(input[0]);
        closeFd(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (!stderrFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(environment);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    const int spawned = ::posix_spawn(&mPid, argPointers[0], &actions, nullptr, argPointers.data(),
                                      envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(output[1]);
    mInput = input[0];
    mOutput = output[0];
    if (spawned != 0) {
        mPid = -1;
        mError = argv[0] + ": cannot be started: " + std::strerror(spawned);
        closeFd(mInput);
        closeFd(mOutput);
    }
}

ChildProcess::~ChildProcess() {
    closeFd(mInput);
    closeFd(mOutput);
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &mStatus, 0);  // SIGKILL cannot be caught: this returns
    }
}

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

bool ChildProcess::readSome(int timeoutMs) {
    if (mOutput < 0) {
        return false;
    }
    pollfd ready{mOutput, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeoutMs);
    if (polled <= 0) {
        return polled == 0 || errno == EINTR;  // nothing yet, not the end
    }
    char buffer[4096];
    const ssize_t n = ::read(mOutput, buffer, sizeof buffer);
    if (n <= 0) {
        if (!mPartial.empty()) {
            mLines.push_back(mPartial);
            mPartial.clear();
        }
        closeFd(mOutput);
        return false;
    }
    mPartial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = mPartial.find('\n'); end != std::string::npos;
         end = mPartial.find('\n')) {
        mLines.push_back(mPartial.substr(0, end));
        mPartial.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& accept, std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (bool more = true;;) {
        while (mSeen < mLines.size()) {
            const std::string& line = mLines[mSeen++];
            if (accept(line)) {
                return line;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // After the end of the output or the bound, the lines that came last have been offered.
        if (!more || left.count() <= 0) {
            return std::nullopt;
        }
        more = readSome(static_cast<int>(left.count()) + 1);
    }
}

int ChildProcess::waitForExit(std::chrono::milliseconds bound) {
    if (mPid <= 0) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + bound;
    while (!mReaped) {
        const pid_t reaped = ::waitpid(mPid, &mStatus, WNOHANG);
        if (reaped == mPid || (reaped < 0 && errno != EINTR)) {
            mReaped = true;
            break;
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the condition
    }
    return WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
}

void ChildProcess::signal(int signal) const {
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, signal);
    }
}

int runToEnd(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& environment, std::chrono::milliseconds bound,
             std::string& output) {
    ChildProcess child(argv, environment);
    if (!child.started()) {
        output = child.error();
        return -1;
    }
    child.closeInput();
    // Its output ends when it exits, unless a program that it started keeps the descriptor.
    child.waitForLine([](const std::string&) { return false; }, bound);
    output.clear();
    for (const std::string& line : child.output()) {
        output += line + "\n";
    }
    return child.waitForExit(std::chrono::seconds(10));
}

}  // namespace ei::test
