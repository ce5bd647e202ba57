// A copy of the running benchmark program in a role of its own: a module or a host process.
#ifndef EI_BENCH_CHILD_PROCESS_H
#define EI_BENCH_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "LineChannel.h"

namespace ei::bench {

/**
 * This program started again (/proc/self/exe) as `--role ARGUMENTS...`, with the same
 * environment, and talked to by lines on its standard input and output; its standard error is
 * the parent's. The destructor stops it with SIGTERM (a role ends its work and tears down
 * cleanly on it) and reaps it, waiting at most STOP_BOUND, then kills it with SIGKILL and waits
 * as long again.
 */
class ChildProcess {
public:
    static constexpr std::chrono::milliseconds STOP_BOUND{5000};

    explicit ChildProcess(const std::vector<std::string>& roleArguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** @brief Whether it runs; error() says why not. */
    bool started() const { return mPid > 0; }
    /** @brief What went wrong last, naming the role. */
    const std::string& error() const { return mError; }

    /** @brief Waits at most @p bound for the child's first line, which must be "ready". */
    bool waitReady(std::chrono::milliseconds bound);
    /** @brief Writes one line to the child. */
    bool send(const std::string& line);
    /** @brief Reads the child's next line, waiting at most @p bound. */
    bool receive(std::string& line, std::chrono::milliseconds bound);

private:
    void fail(const std::string& what);
    /** Waits at most STOP_BOUND for the child to end, and reaps it; false when it did not end. */
    bool reap();
    /** Waits at most STOP_BOUND for the end of the child's standard output; true at its end. */
    bool waitForOutputEnd();

    std::string mRole;
    pid_t mPid = -1;
    int mToChild = -1;
    int mFromChild = -1;
    LineChannel mChannel{-1, -1};
    std::string mError;
};

}  // namespace ei::bench

#endif
