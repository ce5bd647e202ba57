/**
 * @file
 * @brief The tests' way onto the nats-server that CTest starts for them (tests/support).
 */
#ifndef EI_TEST_NATS_TEST_BUS_H
#define EI_TEST_NATS_TEST_BUS_H

#include <string>

namespace ei::test {

/**
 * The URL of the tests' nats-server, read from $EI_TEST_NATS_DIR/url; empty, with a test
 * failure that says why, when there is none.
 */
std::string natsTestUrl();

/**
 * The subject root of this process: its own, so that test processes that run at once on one
 * server never hear each other.
 */
std::string natsTestRoot();

/**
 * Points this process's bus at the tests' server (ZIN_BUS_URL, ZIN_BUS_ROOT). Takes effect only
 * before the process's first bus call, which chooses the transport; false when there is no
 * server to point at.
 */
bool useNatsTestBus();

}  // namespace ei::test

#endif
