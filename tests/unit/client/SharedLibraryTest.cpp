// The client as a host links it: the shared library, over the platform's threaded bus.
#include <gtest/gtest.h>

#include <sstream>

#include "ei/EIClient.h"
#include "zin/zin_server.h"

namespace ei::test {
namespace {

struct QuietObserver : com_valk::si::ruv::IEIClient::IEngineStateObserver {
    void onEngineState(unsigned char) override {}
    void onDisconnected() override {}
};

TEST(TheSharedLibrary, ExportsTheWholeClientClass) {
    QuietObserver observer;
    {
        com_valk::si::ruv::EIClient client(0, 400);
        client.attachStateObserver(observer);
        std::ostringstream text;
        static_cast<const com_valk::si::ruv::IEIClient&>(client).toString(text);
        EXPECT_EQ(text.str(), "[nof observers=0]");
        EXPECT_EQ(client.getControlModuleClientString(), "WEF");
        EXPECT_EQ(client.nofAcquired(), 0);
        client.detachStateObserver(observer);
    }
    // The client left the bus whole: its client ids are free again.
    zin_handle handle = 0;
    EXPECT_EQ(zin_register_client(&handle, 401, nullptr, nullptr), ZIN_NO_ERROR);
    EXPECT_EQ(zin_unregister_client(handle), ZIN_NO_ERROR);
    zin_bus_shutdown();
}

}  // namespace
}  // namespace ei::test
