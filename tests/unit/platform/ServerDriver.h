/**
 * @file
 * @brief The contract suite's other side on a real bus: a registered server publishes, replies
 * and answers sends, as a module does.
 */
#ifndef PLATFORM_TESTS_SERVER_DRIVER_H
#define PLATFORM_TESTS_SERVER_DRIVER_H

#include <atomic>
#include <memory>

#include "BusContractTest.h"
#include "zin/zin_server.h"

namespace ei::test {

/** Plays the other side with a server registered on the bus under test, as a module does. */
class ServerDriver : public BusContractDriver {
public:
    void setUp() override { zin_set_send_timeout(5000); }

    void tearDown() override {
        zin_bus_shutdown();
        zin_set_send_timeout(5000);
    }

    void notify(const std::vector<std::uint16_t>&, std::uint32_t value) override {
        // The bus routes by subscription: the ids are the recording bus's business.
        publish(CONTRACT_COMMAND, value);
    }

    void reply(std::uint16_t clientId, std::uint32_t value) override {
        // Refused for a client that is stopped or gone: that is what the tests look for.
        zin_server_send_reply(server(), clientId, valueMessage(CONTRACT_COMMAND, value).release());
    }

    void answerSends(zin_result result) override {
        mResult.store(result);
        server();
    }

    void refuseSends() override {
        if (mServer != 0) {
            EXPECT_EQ(zin_unregister_server(mServer), ZIN_NO_ERROR);
            mServer = 0;
        }
    }

    std::uint32_t holdersBesidesBus(const zin_msg_tag* reply) const override {
        return zin_msg_ref_count(reply);
    }

protected:
    /** Publishes @p command carrying @p value from the contract server. */
    void publish(std::uint32_t command, std::uint32_t value) {
        EXPECT_EQ(zin_publish(server(), valueMessage(command, value).release()), ZIN_NO_ERROR);
    }

private:
    static zin_result answer(void* user, const zin_msg_tag*, zin_msg_tag*) {
        return static_cast<ServerDriver*>(user)->mResult.load();
    }

    /** The contract server, registered on first need. */
    zin_server_handle server() {
        if (mServer == 0) {
            EXPECT_EQ(zin_register_server(&mServer, CONTRACT_SERVER_ID, CONTRACT_SERVER_INSTANCE,
                                          &answer, this),
                      ZIN_NO_ERROR);
        }
        return mServer;
    }

    zin_server_handle mServer = 0;
    std::atomic<zin_result> mResult{ZIN_NO_ERROR};
};

}  // namespace ei::test

#endif
