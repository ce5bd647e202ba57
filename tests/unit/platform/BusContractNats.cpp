// The contract suite over the NATS transport: the same promises between processes' bus objects,
// on the nats-server that CTest starts for the tests.
#include <cstdint>
#include <memory>

#include "ServerDriver.h"
#include "ei_test/NatsTestBus.h"

namespace ei::test {
namespace {

/** The command of the settling marker; no test subscribes to it. */
constexpr std::uint32_t SETTLE_COMMAND = 0x40000199u;
constexpr std::uint16_t PROBE_CLIENT_ID = 999;

class NatsDriver final : public ServerDriver {
public:
    void setUp() override {
        // Before the first bus call of the process, which chooses the transport.
        ASSERT_TRUE(ei::test::useNatsTestBus());
        ServerDriver::setUp();
    }

    void tearDown() override {
        if (mProbe != 0) {
            EXPECT_EQ(zin_unregister_client(mProbe), ZIN_NO_ERROR);
        }
        ServerDriver::tearDown();
    }

    /**
     * What this process sent reaches it again in the order sent, and one thread of libnats hands
     * everything that arrives over to the bus in that order: once a marker published last has
     * reached a probe client, all that came before it has reached the bus.
     */
    void settle() override {
        if (mProbe == 0) {
            ASSERT_EQ(zin_register_client(&mProbe, PROBE_CLIENT_ID, nullptr, &onMarker),
                      ZIN_NO_ERROR);
            ASSERT_EQ(
                zin_subscribe(mProbe, SETTLE_COMMAND, CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE),
                ZIN_NO_ERROR);
            ASSERT_EQ(zin_run_client(mProbe, &mMarkers, 0), ZIN_NO_ERROR);
        }
        const std::uint32_t before = mMarkers.get();
        publish(SETTLE_COMMAND, before);
        ASSERT_TRUE(mMarkers.waitUntil([&](std::uint32_t count) { return count > before; }))
            << "the settling marker never came back";
    }

private:
    static void onMarker(zin_msg_tag*, void* user) {
        static_cast<Watched<std::uint32_t>*>(user)->change([](std::uint32_t& count) { ++count; });
    }

    zin_handle mProbe = 0;
    Watched<std::uint32_t> mMarkers;
};

std::unique_ptr<BusContractDriver> makeNatsDriver() {
    return std::make_unique<NatsDriver>();
}

INSTANTIATE_TEST_SUITE_P(NatsBus, BusContract, ::testing::Values(&makeNatsDriver),
                         [](const auto&) { return std::string("nats_bus"); });

}  // namespace
}  // namespace ei::test
