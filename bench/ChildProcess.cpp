#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace ei::bench {
namespace {

/** Closes a descriptor that is open, and marks it closed. */
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

/** The actions of a spawn, destroyed however the constructor leaves. */
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& roleArguments)
    : mRole(roleArguments.empty() ? std::string("?") : roleArguments.front()) {
    // Close-on-exec: only the ends that the child is given as 0 and 1 reach it (dup2 clears the
    // flag on the copies), not those of any other child.
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        fail(std::string("cannot make its pipes: ") + std::strerror(errno));
        closeFd(toChild[0]);
        closeFd(toChild[1]);
        return;
    }
    // The program's own path rather than /proc/self/exe itself: the same file, and the path that
    // a tool running this program (valgrind --trace-children=yes) can follow into the child.
    char self[4096] = {};
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = selfLength > 0
                                    ? std::string(self, static_cast<std::size_t>(selfLength))
                                    : std::string("/proc/self/exe");
    std::vector<std::string> words{program, "--role"};
    words.insert(words.end(), roleArguments.begin(), roleArguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    closeFd(toChild[0]);
    closeFd(fromChild[1]);
    mToChild = toChild[1];
    mFromChild = fromChild[0];
    if (spawned != 0) {
        fail(std::string("cannot start: ") + std::strerror(spawned));
        closeFd(mToChild);
        closeFd(mFromChild);
        return;
    }
    mPid = pid;
    mChannel = LineChannel(mFromChild, mToChild);
}

ChildProcess::~ChildProcess() {
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        if (!reap()) {
            ::kill(mPid, SIGKILL);
            reap();  // a child that not even SIGKILL ends within the bound is left, not waited on
        }
    }
    closeFd(mToChild);
    closeFd(mFromChild);
}

bool ChildProcess::reap() {
    int status = 0;
    // A pidfd becomes readable when the process ends: a wait with a bound and without polling.
    // The child is not reaped before this, so its pid cannot have been reused.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        int polled = 0;
        do {
            polled = ::poll(&ended, 1, static_cast<int>(STOP_BOUND.count()));
        } while (polled < 0 && errno == EINTR);
        ::close(pidfd);
        return ::waitpid(mPid, &status, WNOHANG) == mPid;
    }
    // Without pidfds (a kernel before 5.3, or valgrind): the child's standard output ends when
    // the process has closed its files on its way out, after which its end is only moments off.
    return waitForOutputEnd() && ::waitpid(mPid, &status, 0) == mPid;
}

bool ChildProcess::waitForOutputEnd() {
    LineChannel output(mFromChild, -1);
    std::string error;
    return output.waitForClose(STOP_BOUND, error);
}

void ChildProcess::fail(const std::string& what) {
    mError = "child process '" + mRole + "': " + what;
}

bool ChildProcess::waitReady(std::chrono::milliseconds bound) {
    std::string line;
    if (!receive(line, bound)) {
        return false;
    }
    if (line != "ready") {
        fail("said '" + line + "' instead of 'ready'");
        return false;
    }
    return true;
}

bool ChildProcess::send(const std::string& line) {
    std::string error;
    if (!started() || !mChannel.write(line, error)) {
        fail(started() ? error : "not started");
        return false;
    }
    return true;
}

bool ChildProcess::receive(std::string& line, std::chrono::milliseconds bound) {
    std::string error;
    if (!started() || !mChannel.read(line, bound, error)) {
        fail(started() ? error : "not started");
        return false;
    }
    return true;
}

}  // namespace ei::bench
