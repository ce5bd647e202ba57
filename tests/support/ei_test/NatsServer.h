/**
 * @file
 * @brief A nats-server of a test's own (for users, TLS, a cluster), started with the tests'
 * nats-server.sh on a loopback port of its choosing, in a directory of the build tree, and
 * stopped when the owner goes out of scope. Every wait is bounded.
 */
#ifndef EI_TEST_NATS_SERVER_H
#define EI_TEST_NATS_SERVER_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ei_test/ChildProcess.h"

namespace ei::test {

/**
 * The directory for a test's servers and files, under the build tree: one per test case, new
 * (emptied) when first asked for in the process.
 */
std::string natsWorkDir();

class NatsServer {
public:
    /**
     * Starts a server in natsWorkDir()/@p name with @p options (nats-server's own) and
     * @p environment (for variables that a configuration file names). started() says whether it
     * serves; error() says why not.
     */
    NatsServer(const std::string& name, const std::vector<std::string>& options,
               const std::map<std::string, std::string>& environment = {});
    /** Stops the server (SIGTERM, then SIGKILL), unless it was killed already. */
    ~NatsServer();
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    bool started() const { return !mUrl.empty(); }
    const std::string& error() const { return mError; }
    /** Its client URL (nats://127.0.0.1:PORT, or tls:// for a server that requires TLS). */
    const std::string& url() const { return mUrl; }
    /** Its route URL, when it was started with a cluster port; else empty. */
    const std::string& route() const { return mRoute; }
    /** Its port, taken from the URL. */
    std::string port() const;
    const std::string& dir() const { return mDir; }

    /** Ends it at once (SIGKILL): its sockets close, as a crash closes them. */
    void kill();
    /** Stops and resumes it (SIGSTOP, SIGCONT): a server that no longer answers. */
    void freeze();
    void thaw();
    /** Stops it as an operator does (SIGTERM), waiting until it is gone. */
    bool stop();

private:
    /** Runs nats-server.sh with @p args and @p environment: how it ended, and what it wrote. */
    Finished runScript(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment = {});

    std::string mDir;
    std::string mUrl;
    std::string mRoute;
    pid_t mPid = -1;
    bool mFrozen = false;
    std::string mError;
};

}  // namespace ei::test

#endif
