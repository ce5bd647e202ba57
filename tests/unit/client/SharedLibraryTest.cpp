// The client as a host links it: the shared library, over the platform's threaded bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ei/EIClient.h"
#include "valk/lang/Assertion.h"
#include "valk/lang/DbC.h"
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

[[noreturn]] void throwTheMessage(const char*, const char*, const char*, int, const char* message) {
    throw std::runtime_error(message);
}

// The exception starts in this program, passes the contract library's frames and the client
// library's constructor (which undoes its bus work on the way out) and is caught here. On Windows
// each is a DLL of its own, and this works only while they share one C++ runtime.
TEST(TheSharedLibrary, LetsAFatalHandlersExceptionPassThroughAFailedConstruction) {
    const bool wasEnabled = valk::lang::DbC::isEnabled();
    valk::lang::DbC::setEnabled(true);
    const valk::lang::Assertion::Handler previous =
        valk::lang::Assertion::setHandler(&throwTheMessage);
    zin_handle blocker = 0;  // holds the receiving client id of module 400
    ASSERT_EQ(zin_register_client(&blocker, 401, nullptr, nullptr), ZIN_NO_ERROR);

    std::string caught;
    try {
        const com_valk::si::ruv::EIClient client(0, 400);
        ADD_FAILURE() << "constructed on a taken client id";
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
    valk::lang::Assertion::setHandler(previous);
    valk::lang::DbC::setEnabled(wasEnabled);

    EXPECT_EQ(caught, "post-condition failure: zinRes == ZIN_NO_ERROR");
    // The sending client, registered before the failure, was given back.
    zin_handle sending = 0;
    EXPECT_EQ(zin_register_client(&sending, 402, nullptr, nullptr), ZIN_NO_ERROR);
    zin_bus_shutdown();
}

// The bus's delivery threads belong to its library. A host that ends its process with a client
// still on the bus must see the process end: on Windows the library's statics are destroyed
// after the process's other threads are gone, under the loader's lock.
TEST(TheSharedLibraryDeathTest, LetsAProcessEndWithAClientStillOnTheBus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static_cast<void>(new com_valk::si::ruv::EIClient(0, 400));  // never deleted
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace ei::test
