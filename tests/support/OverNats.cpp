// Links into a test program to run all of it over the NATS transport: before the first test,
// so before the process's first bus call, the bus is pointed at the fixture's nats-server.
#include <gtest/gtest.h>

#include "ei_test/NatsTestBus.h"

namespace {

class OverNats final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ei::test::useNatsTestBus()); }
};

const ::testing::Environment* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new OverNats);

}  // namespace
