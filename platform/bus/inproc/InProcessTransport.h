/**
 * @file
 * @brief The embedded bus: every message stays in this process and is handed over by reference,
 * a notification to its subscribers' inboxes, a request to its server's queue.
 */
#ifndef ZIN_BUS_INPROC_TRANSPORT_H
#define ZIN_BUS_INPROC_TRANSPORT_H

#include "../Transport.h"

namespace zin::detail {

class InProcessTransport final : public Transport {
public:
    explicit InProcessTransport(LocalDelivery& local)
        : mLocal(local), mRegistry(local.registry()), mTap(local.tap()) {}

    zin_result ready() override { return ZIN_NO_ERROR; }
    zin_result waitForServers(std::uint32_t) override { return ZIN_NO_ERROR; }
    zin_result watch(Address) override { return ZIN_NO_ERROR; }
    void unwatch(Address) override {}
    zin_result openClient(std::uint16_t) override { return ZIN_NO_ERROR; }
    void closeClient(std::uint16_t) override {}
    // A request finds its server in the registry: there is nothing to open.
    zin_result openServer(const std::shared_ptr<Server>&) override { return ZIN_NO_ERROR; }
    void closeServer(Server&) override {}

    zin_result publish(zin_server_handle publisher, zin_msg_tag* msg) override;
    zin_result request(zin_handle sender, zin_msg_tag* request, zin_msg_tag** reply, Address to,
                       std::uint32_t timeoutMs) override;
    zin_result replyToClient(const Server& from, std::uint16_t clientId,
                             zin_msg_tag* reply) override;
    void close() override {}

private:
    LocalDelivery& mLocal;
    // Taken once: every publication and request reads them, and a call through the bus's virtual
    // table reads a line that the registry's lock shares with it.
    const Registry& mRegistry;
    const Tap& mTap;
};

}  // namespace zin::detail

#endif
