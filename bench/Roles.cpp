#include "Roles.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "OursPeers.h"
#include "Pacing.h"
#include "RawPeers.h"
#include "ThreadCpu.h"
#include "zin/zin_server.h"

namespace ei::bench {
namespace {

/**
 * Reads `batch COUNT VALUES` or `follow COUNT VALUES` strictly (into @p verb): two decimal
 * numbers in range, nothing after them.
 */
bool parseBatch(const std::string& line, std::string& verb, std::uint32_t& count,
                std::uint32_t& valueCount) {
    std::istringstream words(line);
    unsigned long parsedCount = 0;
    unsigned long parsedValues = 0;
    std::string rest;
    if (!(words >> verb >> parsedCount >> parsedValues) || (verb != "batch" && verb != "follow") ||
        (words >> rest) || parsedCount == 0 || parsedCount > 1000000 || parsedValues > 65535) {
        return false;
    }
    count = static_cast<std::uint32_t>(parsedCount);
    valueCount = static_cast<std::uint32_t>(parsedValues);
    return true;
}

/**
 * A host process: says "ready", then runs each batch its parent asks for ("batch"), waits for
 * each one that another host asked for ("follow"), and tells its CPU time so far ("cpu": "cpu
 * NANOSECONDS", every thread of the process).
 */
template <typename Host>
int runHost(LineChannel& parent, Host& host) {
    std::string error;
    if (!host.ready(error)) {
        parent.write("error " + error, error);
        return 1;
    }
    if (!parent.write("ready", error)) {
        return 1;
    }
    for (std::string line; parent.read(line, IDLE_BOUND, error);) {
        if (line == "cpu") {
            const std::int64_t cpu = CpuClock::ofProcess().nanoseconds();
            if (!parent.write("cpu " + std::to_string(cpu), error)) {
                return 1;
            }
            continue;
        }
        std::string verb;
        std::uint32_t count = 0;
        std::uint32_t valueCount = 0;
        std::string failure;
        bool done = false;
        if (!parseBatch(line, verb, count, valueCount)) {
            failure = "not a batch: '" + line.substr(0, 64) + "'";
        } else if (verb == "batch") {
            done = host.batch(count, valueCount, failure);
        } else {
            done = host.follow(count, valueCount, failure);
        }
        if (!parent.write(done ? "done" : "error " + failure, error)) {
            return 1;
        }
    }
    return 0;  // the parent closed its end, or went quiet for IDLE_BOUND
}

/** The signalfd of a role's stop signal, closed with it. */
struct StopSignal {
    const int fd;
    explicit StopSignal(const sigset_t& signals) : fd(signalfd(-1, &signals, SFD_CLOEXEC)) {}
    ~StopSignal() {
        if (fd >= 0) {
            close(fd);
        }
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
};

}  // namespace

int runRole(int count, char** arguments) {
    if (count != 2 || !zin::nats::Subjects::validRoot(arguments[1])) {
        std::fprintf(stderr, "usage: --role ROLE ROOT (roles: bench/Roles.h)\n");
        return 2;
    }
    const std::string role = arguments[0];
    const std::string root = arguments[1];
    // Before anything touches the bus, which reads its settings once.
    setenv("ZIN_BUS_ROOT", root.c_str(), 1);
    // SIGTERM, the parent's way to stop a child, ends the role's wait for its parent, and the
    // role tears down cleanly. Blocked before any thread starts, so that every thread inherits
    // the block and the signal is only ever read from the signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const StopSignal stop(stopSignals);
    LineChannel parent(STDIN_FILENO, STDOUT_FILENO, stop.fd);
    if (role == "module") {
        return runOursModule(parent);
    }
    if (role == "raw-module") {
        return runRawModule(parent, root, RawAnswer::REPLY, RawSending::AT_ONCE);
    }
    if (role == "raw-batched-module") {
        return runRawModule(parent, root, RawAnswer::REPLY, RawSending::BATCHED);
    }
    if (role == "raw-republishing-module") {
        return runRawModule(parent, root, RawAnswer::REPUBLISH_FIRST, RawSending::AT_ONCE);
    }
    if (role == "host-ours") {
        OursHost host;
        return runHost(parent, host);
    }
    if (role == "host-raw") {
        RawHost host(root, RawSending::AT_ONCE);
        return runHost(parent, host);
    }
    std::fprintf(stderr, "no role '%s' (roles: bench/Roles.h)\n", role.c_str());
    return 2;
}

}  // namespace ei::bench
