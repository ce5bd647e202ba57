/*
 * Drives a bash script that sets up network namespaces for a test. The constructor brings them up
 * and keeps the number the script prints; addresses, namespace names and later script calls are
 * built from it, and the destructor takes the network down. A failed set-up does not throw but
 * leaves its reason in mWhy.
 */
#include "ei_test/TestNetwork.h"

#include <unistd.h>

#include <chrono>
#include <vector>

namespace ei::test {
namespace {

/** The script's commands each take well under a second; this bounds them. */
constexpr auto SCRIPT_BOUND = std::chrono::seconds(20);

// Looks in four fixed directories, not in PATH, so a tool installed elsewhere counts as absent.
bool onPath(const char* program) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

TestNetwork::TestNetwork(int hosts) : mHosts(hosts) {
    if (::geteuid() != 0) {
        mWhy = "network namespaces need root";
        return;
    }
    if (!onPath("ip") || !onPath("nft")) {
        mWhy = "network namespaces need iproute2 and nftables (Debian: iproute2 nftables)";
        return;
    }
    const Finished up = run({"up", std::to_string(hosts)});
    // A script that outlasts its bound has no status, which also differs from exitedWith(0).
    if (up.status != exitedWith(0)) {
        mWhy = "netns.sh up failed: " + up.output;
        return;
    }
    // atoi ignores a trailing newline and gives 0 for text without a leading number, which the
    // next check rejects.
    mNetwork = std::atoi(up.output.c_str());
    if (mNetwork <= 0) {
        mWhy = "netns.sh up said no network number: " + up.output;
    }
}

TestNetwork::~TestNetwork() {
    if (ready()) {
        run({"down", std::to_string(mNetwork), std::to_string(mHosts)});
    }
}

std::string TestNetwork::address(int k) const {
    // On network 3, host 2 gets 10.77.3.12.
    return "10.77." + std::to_string(mNetwork) + "." + std::to_string(10 + k);
}

std::map<std::string, std::string> TestNetwork::serverEnvironment(int k) const {
    return {{"EI_NATS_NETNS", "ei-" + std::to_string(mNetwork) + "-" + std::to_string(k)},
            {"EI_NATS_ADDRESS", address(k)}};
}

bool TestNetwork::cut(int k) {
    return run({"cut", std::to_string(mNetwork), std::to_string(k)}).status == exitedWith(0);
}

Finished TestNetwork::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/bin/bash", EI_NETNS_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runToEnd(argv, ChildOptions::forScript(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(SCRIPT_BOUND));
}

}  // namespace ei::test
