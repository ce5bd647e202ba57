/*
 * Points the bus at the nats-server started by the test fixture. The URL is read from the
 * fixture's directory and checked, then exported in the environment together with a root name, so
 * this has to happen before the bus reads those variables.
 */
#include "ei_test/NatsTestBus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ei::test {

std::string natsTestUrl() {
    const char* const dir = std::getenv("EI_TEST_NATS_DIR");
    if (dir == nullptr || *dir == '\0') {
        ADD_FAILURE() << "EI_TEST_NATS_DIR is not set: run this test through CTest, whose fixture "
                         "starts the nats-server";
        return {};
    }
    std::ifstream file(std::string(dir) + "/url");
    std::string url;
    if (!std::getline(file, url) || url.rfind("nats://", 0) != 0) {
        ADD_FAILURE() << "no nats-server URL in " << dir << "/url: the fixture did not start one";
        return {};
    }
    return url;
}

std::string natsTestRoot() {
    // Process 812 gets "t812", which keeps test processes running side by side apart.
    return "t" + std::to_string(static_cast<long>(getpid()));
}

bool useNatsTestBus() {
    const std::string url = natsTestUrl();
    if (url.empty()) {
        return false;
    }
    setenv("ZIN_BUS_URL", url.c_str(), 1);
    setenv("ZIN_BUS_ROOT", natsTestRoot().c_str(), 1);
    return true;
}

}  // namespace ei::test
