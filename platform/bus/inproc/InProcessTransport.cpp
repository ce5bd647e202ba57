#include "InProcessTransport.h"

#include <new>

#include "../Reports.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {

zin_result InProcessTransport::publish(zin_server_handle publisher, zin_msg_tag* msg) {
    const Routes& routes = mRegistry.routes();
    const auto server = routes.servers.find(publisher);
    if (server == routes.servers.end()) {
        zin_msg_release(msg);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    const Address address = server->second;
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    zin_msg_set_source(msg, serverIdOf(address), instanceOf(address));
    mTap(ZIN_CROSS_NOTIFICATION, serverIdOf(address), instanceOf(address), 0, msg);
    // Read again: the tap may have called into the bus, which may have read newer routes.
    return distribute(mRegistry.routes().subscribersOf(SubscriptionKey{command, address}), msg);
}

zin_result InProcessTransport::request(zin_handle sender, zin_msg_tag* request, zin_msg_tag** reply,
                                       Address to, std::uint32_t timeoutMs) {
    std::uint16_t clientId = 0;
    std::shared_ptr<Server> server;
    if (!mRegistry.requestRoute(sender, to, clientId, server)) {
        zin_msg_release(request);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    if (server == nullptr) {
        zin_msg_release(request);
        traceNoModuleInProcess(serverIdOf(to), instanceOf(to));
        return ZIN_E_NO_SUCH_SERVER;
    }
    mTap(ZIN_CROSS_REQUEST, serverIdOf(to), instanceOf(to), clientId, request);
    std::shared_ptr<PendingCall> call;
    try {
        call = std::make_shared<PendingCall>();
    } catch (const std::bad_alloc&) {
        zin_msg_release(request);  // the bus's whatever the result
        return ZIN_E_NO_MEMORY;
    }
    const zin_result queued = queueRequest(*server, Request{request, clientId, call});
    if (queued != ZIN_NO_ERROR) {
        return queued;
    }
    return awaitReply(*call, timeoutMs, reply);
}

zin_result InProcessTransport::replyToClient(const Server& from, std::uint16_t clientId,
                                             zin_msg_tag* reply) {
    if (mRegistry.clientWithId(clientId) == nullptr) {
        zin_msg_release(reply);
        return ZIN_E_NO_SUCH_CLIENT;
    }
    zin_msg_set_source(reply, from.serverId, from.serverInstance);
    mTap(ZIN_CROSS_REPLY, from.serverId, from.serverInstance, clientId, reply);
    return mLocal.deliverReply(clientId, reply);
}

}  // namespace zin::detail
