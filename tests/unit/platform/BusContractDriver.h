/**
 * @file
 * @brief What the bus contract tests need from a bus beyond the client functions: a way to make a
 * notification or a reply reach a started client, and a server that answers sends.
 *
 * The contract tests call the zin_* client functions themselves; a driver only plays the other
 * side, as a server would on the threaded bus or as the test's script does on the recording bus.
 * Each program links exactly one bus and instantiates the contract suite with its driver.
 */
#ifndef PLATFORM_TESTS_BUS_CONTRACT_DRIVER_H
#define PLATFORM_TESTS_BUS_CONTRACT_DRIVER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zin/zin_bus.h"

namespace ei::test {

/** The command that the contract tests subscribe to and the driver notifies. */
constexpr std::uint32_t CONTRACT_COMMAND = 0x40000101u;
/** The server that publishes CONTRACT_COMMAND and answers sends. */
constexpr std::uint16_t CONTRACT_SERVER_ID = 300;
constexpr std::uint16_t CONTRACT_SERVER_INSTANCE = 0;

class BusContractDriver {
public:
    virtual ~BusContractDriver() = default;

    /** @brief Makes the bus ready for one test; called before the test's first bus call. */
    virtual void setUp() = 0;
    /** @brief Leaves nothing behind of the test: clients, servers, messages. */
    virtual void tearDown() = 0;

    /**
     * @brief Sends CONTRACT_COMMAND carrying @p value (under TAG_VALUE) from the contract server
     * to each started client among @p clientIds that subscribed to it. A client that is stopped,
     * unregistered or not subscribed gets nothing; the driver leaves that to the bus.
     */
    virtual void notify(const std::vector<std::uint16_t>& clientIds, std::uint32_t value) = 0;

    /** @brief Hands a reply carrying @p value to the reply callback of the client @p clientId. */
    virtual void reply(std::uint16_t clientId, std::uint32_t value) = 0;

    /**
     * @brief Makes sends to the contract server succeed from now on, with a reply that carries
     * @p result and the request's command.
     */
    virtual void answerSends(zin_result result) = 0;

    /** @brief Makes sends to the contract server fail from now on with ZIN_E_NO_SUCH_SERVER. */
    virtual void refuseSends() = 0;

    /**
     * @brief Returns once everything the driver has sent so far has reached this process's bus,
     * so that a test can tell what its clients did with it. A bus within the process has it at
     * once; one between processes needs a round trip.
     */
    virtual void settle() {}

    /** @brief How many holders @p reply has besides any the bus keeps for its own bookkeeping. */
    virtual std::uint32_t holdersBesidesBus(const zin_msg_tag* reply) const = 0;
};

/** Makes a fresh driver: the parameter of the contract suite. */
using BusContractDriverFactory = std::unique_ptr<BusContractDriver> (*)();

}  // namespace ei::test

#endif
