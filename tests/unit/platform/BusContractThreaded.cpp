// The contract suite over the threaded in-process bus.
#include <memory>

#include "ServerDriver.h"

namespace ei::test {
namespace {

std::unique_ptr<BusContractDriver> makeThreadedDriver() {
    return std::make_unique<ServerDriver>();
}
INSTANTIATE_TEST_SUITE_P(ThreadedBus, BusContract, ::testing::Values(&makeThreadedDriver),
                         [](const auto&) { return std::string("threaded_bus"); });

}  // namespace
}  // namespace ei::test
