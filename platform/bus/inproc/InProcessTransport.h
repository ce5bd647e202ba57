/**
 * @file
 * @brief The embedded bus: every message stays in this process and is handed straight back up
 * by reference, a notification to its subscribers' inboxes, a request to its server's queue.
 */
#ifndef ZIN_BUS_INPROC_TRANSPORT_H
#define ZIN_BUS_INPROC_TRANSPORT_H

#include "../Transport.h"

namespace zin::detail {

class InProcessTransport final : public Transport {
public:
    explicit InProcessTransport(TransportUpcalls& up) : mUp(up) {}

    zin_result ready() override { return ZIN_NO_ERROR; }
    zin_result waitForServers(std::uint32_t) override { return ZIN_NO_ERROR; }
    zin_result watch(Address) override { return ZIN_NO_ERROR; }
    void unwatch(Address) override {}
    zin_result openClient(std::uint16_t) override { return ZIN_NO_ERROR; }
    void closeClient(std::uint16_t) override {}
    // Requests reach the server's queue through requestArrived(): no inlet.
    zin_result openServer(Address, std::unique_ptr<RequestInlet>&) override { return ZIN_NO_ERROR; }

    zin_result publish(Address from, std::uint32_t command, zin_msg_tag* msg) override {
        mUp.notificationArrived(from, command, msg);
        return ZIN_NO_ERROR;
    }
    zin_result request(std::uint16_t clientId, Address to, zin_msg_tag* request,
                       zin_msg_tag** reply, std::uint32_t timeoutMs) override;
    zin_result replyToClient(Address from, std::uint16_t clientId, zin_msg_tag* reply) override {
        return mUp.replyArrived(from, clientId, reply);
    }
    void close() override {}

private:
    TransportUpcalls& mUp;
};

}  // namespace zin::detail

#endif
