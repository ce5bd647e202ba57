/*
 * Starts a program with posix_spawnp and sees that it is reaped exactly once. ended() polls
 * without blocking and keeps the wait status in mStatus; end() and the destructor build on it,
 * asking with SIGTERM first and forcing with SIGKILL after a bound. Once mStatus is set the pid
 * may belong to another process, so nothing may signal or wait for it again.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ei::bustool {
namespace {

/** posix_spawn's attributes and file actions, released however start() returns. */
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::unique_ptr<ChildProgram> ChildProgram::start(const std::vector<std::string>& argv,
                                                  const std::string& output, std::string& error) {
    SpawnSetup setup;
    // ei-bus blocks its stop signals and ignores SIGPIPE; the child starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A blocked mask and ignored signals both survive exec, so the child would otherwise inherit
    // them.
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // The mask and the default set take effect only with these flags.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order they were added, so standard error is duplicated from the
        // file just opened. Both then share one file offset and do not overwrite each other.
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // The pointers borrow from argv, which outlives the call. argv must hold at least the
    // program's name, and the list must end in a null pointer.
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself; errno is not what to read here.
    const int failed =
        posix_spawnp(&pid, words[0], &setup.actions, &setup.attributes, words.data(), environ);
    if (failed != 0) {
        error = argv[0] + ": " + std::strerror(failed);
        return nullptr;
    }
    return std::unique_ptr<ChildProgram>(new ChildProgram(pid));
}

ChildProgram::~ChildProgram() {
    if (!ended()) {
        end(std::chrono::milliseconds(5000));
    }
}

std::optional<int> ChildProgram::ended() {
    if (!mStatus) {
        int status = 0;
        pid_t reaped = 0;
        do {
            // With WNOHANG, waitpid returns 0 while the child still runs, and the status stays
            // empty.
            reaped = ::waitpid(mPid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == mPid) {
            mStatus = status;
        }
    }
    return mStatus;
}

int ChildProgram::end(std::chrono::milliseconds bound) {
    // Until it is reaped, a child that has exited keeps its pid, so after this check the signal
    // below cannot reach a stranger.
    if (ended()) {
        return *mStatus;
    }
    ::kill(mPid, SIGTERM);
    // A child has no descriptor to wait on: polled, each slice short beside the bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ended() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, in case the child ended during the final sleep. SIGKILL
    // cannot be caught or ignored, so the wait that follows needs no bound.
    if (!ended()) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mStatus = status;
    }
    return *mStatus;
}

std::string endingText(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        return "was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return "ended (wait status " + std::to_string(waitStatus) + ")";
}

}  // namespace ei::bustool
