/**
 * @file
 * @brief ChildProgram: a program that `ei-bus test` starts (the host under test, its own
 * nats-server), with the signals that ei-bus blocks unblocked and at their defaults again, and
 * ended and reaped when it goes: no child outlives its owner.
 */
#ifndef EI_BUS_TOOL_CHILD_PROGRAM_H
#define EI_BUS_TOOL_CHILD_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ei::bustool {

class ChildProgram {
public:
    /**
     * @brief Starts @p argv (its program looked up on the PATH), with this process's
     * environment; standard output and error go to @p output (a file, or empty: this process's).
     * Null with @p error when it cannot be started.
     */
    static std::unique_ptr<ChildProgram> start(const std::vector<std::string>& argv,
                                               const std::string& output, std::string& error);

    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    /** @brief Ends it as end() does, unless it has ended. */
    ~ChildProgram();

    /** @brief Its wait status once it has ended (reaped then), without waiting. */
    std::optional<int> ended();
    /**
     * @brief SIGTERM, and SIGKILL when it has not ended within @p bound; its wait status.
     * Whether it had to be ended is ours to tell from ended() before.
     */
    int end(std::chrono::milliseconds bound);

    pid_t pid() const { return mPid; }

private:
    explicit ChildProgram(pid_t pid) : mPid(pid) {}
    const pid_t mPid;
    std::optional<int> mStatus;
};

/** @brief "exited with status 1", "was ended by signal 9 (Killed)", from a wait status. */
std::string endingText(int waitStatus);

}  // namespace ei::bustool

#endif
