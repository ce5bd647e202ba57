// The fixture of the client's unit tests: a recording bus, a throwing fatal handler, trace capture.
#ifndef EI_TESTS_CLIENT_FIXTURE_H
#define EI_TESTS_CLIENT_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_test/ContractSwitch.h"
#include "ei_test/FatalCapture.h"
#include "ei_test/RecordingBus.h"
#include "ei_test/TestMessage.h"
#include "ei_test/TestModel.h"
#include "ei_test/TestNames.h"
#include "ei_test/TraceCapture.h"

namespace ei::test {

using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;

/** Handles that the recording bus writes: sending client first, then receiving client. */
constexpr zin_handle SEND_HANDLE = 7;
constexpr zin_handle RECEIVE_HANDLE = 9;

/** The function names that the client's trace lines and fatal reports carry. */
constexpr const char* FN_CONSTRUCTOR = "com_valk::si::ruv::EIClient::EIClient";
constexpr const char* FN_DESTRUCTOR = "com_valk::si::ruv::EIClient::~EIClient";
constexpr const char* FN_NOTIFY = "com_valk::si::ruv::EIClient::notifyHandler";
constexpr const char* FN_REPLY = "com_valk::si::ruv::EIClient::replyHandler";

/** A client whose invariant checks can be counted, and whose monitor hold can be read. */
class CountingClient : public EIClient {
public:
    using EIClient::EIClient;
    mutable int invariantChecks = 0;
    mutable std::vector<int> holdsAtChecks;

protected:
    void invariant() const override {
        ++invariantChecks;
        holdsAtChecks.push_back(nofAcquired());
        EIClient::invariant();
    }
};

class ClientTest : public ::testing::Test {
protected:
    ClientTest() { bus.setNextHandles({SEND_HANDLE, RECEIVE_HANDLE}); }

    /** @brief Constructs a client for (@p serverInstance, @p serverId) and clears the journal. */
    std::unique_ptr<CountingClient> makeClient(unsigned short serverInstance = 0,
                                               unsigned short serverId = 300) {
        auto client = std::make_unique<CountingClient>(serverInstance, serverId);
        bus.clearCalls();
        client->invariantChecks = 0;
        client->holdsAtChecks.clear();
        return client;
    }

    RecordingBus bus;
    FatalCapture fatal;
};

}  // namespace ei::test

#endif
