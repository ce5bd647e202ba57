// Test hosts of a test's own: network namespaces on a bridge (netns.sh), each with an address,
// whose links nftables can cut. Made where the machine allows it (root, iproute2, nftables), and
// removed, with everything in them, when the owner goes out of scope.
#ifndef EI_TESTS_TEST_NETWORK_H
#define EI_TESTS_TEST_NETWORK_H

#include <map>
#include <string>
#include <vector>

#include "ei_test/ChildProcess.h"

namespace ei::test {

class TestNetwork {
public:
    /** Makes @p hosts hosts; ready() says whether it could, why() why not. */
    explicit TestNetwork(int hosts);
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool ready() const { return mNetwork > 0; }
    const std::string& why() const { return mWhy; }

    /** Host @p k's address (1 to hosts). */
    std::string address(int k) const;
    /** What nats-server.sh needs to start a server in host @p k. */
    std::map<std::string, std::string> serverEnvironment(int k) const;
    /** Drops every packet to and from host @p k, as a pulled cable does: nothing is closed. */
    bool cut(int k);

private:
    /** Runs netns.sh with @p arguments: how it ended, and what it wrote. */
    Finished run(const std::vector<std::string>& arguments) const;

    const int mHosts;
    int mNetwork = 0;
    std::string mWhy;
};

}  // namespace ei::test

#endif
