#include "Bus.h"

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "Reports.h"
#include "SystemServer.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {

Bus& Bus::instance() {
#if defined(_WIN32)
    // Never destroyed: a DLL's statics go after ExitProcess has ended every other thread, under
    // the loader lock, and stopping a thread that died inside a wait can hang there. The end of
    // the process ends the threads; zin_bus_shutdown() still joins them before it.
    static Bus* const bus = new Bus();
    return *bus;
#else
    // Destroyed at exit after everything constructed later: its destructor joins every thread.
    static Bus bus;
    return bus;
#endif
}

Bus::Bus() : mTransport(makeTransport(*this)) {
    if (!readInboxBound(mInboxBound, mBoundError)) {
        mInboxBound = DEFAULT_INBOX_BOUND;
    }
}

bool Bus::setInboxBound(const InboxBound& bound) {
    if (!validInboxBound(bound)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(mBoundMutex);
    mInboxBound = bound;
    mBoundError.clear();  // the call overrides the environment
    return true;
}

Bus::~Bus() {
    shutdown();
}

// ---- clients -------------------------------------------------------------------------------

zin_result Bus::registerClient(zin_handle* handle, std::uint16_t clientId, zin_callback reply,
                               zin_callback notify) {
    if (handle == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    InboxBound bound{};
    {
        const std::lock_guard<std::mutex> lock(mBoundMutex);
        if (!mBoundError.empty()) {
            traceBadSetting(mBoundError.c_str());
            return ZIN_E_BAD_SETTINGS;
        }
        bound = mInboxBound;
    }
    const zin_result ready = mTransport->ready();
    if (ready != ZIN_NO_ERROR) {
        return ready;
    }
    auto client = std::make_shared<Client>();
    detail::setInboxBound(*client, bound);
    client->clientId = clientId;
    client->replyCallback = reply;
    client->notifyCallback = notify;
    if (mRegistry.addClient(client) != ZIN_NO_ERROR) {
        traceClientIdInUse(clientId);
        return ZIN_E_CLIENT_ID_IN_USE;
    }
    if (reply != nullptr) {
        const zin_result opened = mTransport->openClient(clientId);
        if (opened != ZIN_NO_ERROR) {
            std::vector<Address> none;
            mRegistry.removeClient(client->handle, none);
            return opened;
        }
    }
    *handle = client->handle;
    return ZIN_NO_ERROR;
}

zin_result Bus::unregisterClient(zin_handle handle) {
    const std::shared_ptr<Client> client = mRegistry.client(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    // Stop first, without the registry's lock: a callback that is running may use the bus.
    stopDelivery(*client, "zin_unregister_client");
    std::vector<Address> dropped;
    if (mRegistry.removeClient(handle, dropped) == nullptr) {
        return ZIN_NO_ERROR;  // a concurrent unregistration got there first
    }
    for (const Address address : dropped) {
        mTransport->unwatch(address);
    }
    if (client->replyCallback != nullptr) {
        mTransport->closeClient(client->clientId);
    }
    return ZIN_NO_ERROR;
}

zin_result Bus::subscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                          std::uint16_t serverInstance) {
    const SubscriptionKey key{command, addressOf(serverId, serverInstance)};
    bool added = false;
    const zin_result subscribed = mRegistry.subscribe(handle, key, added);
    if (subscribed != ZIN_NO_ERROR || !added) {
        return subscribed;
    }
    noteSystemServer(handle, key, true);
    const zin_result watched = mTransport->watch(key.address);
    if (watched != ZIN_NO_ERROR) {
        mRegistry.unsubscribe(handle, key);
    }
    return watched;
}

zin_result Bus::unsubscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                            std::uint16_t serverInstance) {
    const SubscriptionKey key{command, addressOf(serverId, serverInstance)};
    const zin_result unsubscribed = mRegistry.unsubscribe(handle, key);
    if (unsubscribed == ZIN_NO_ERROR) {
        noteSystemServer(handle, key, false);
        mTransport->unwatch(key.address);
    }
    return unsubscribed;
}

zin_result Bus::run(zin_handle handle, void* user) {
    const std::shared_ptr<Client> client = mRegistry.client(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    return startDelivery(client, user);
}

zin_result Bus::stop(zin_handle handle) {
    const std::shared_ptr<Client> client = mRegistry.client(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    stopDelivery(*client, "zin_stop_client");
    return ZIN_NO_ERROR;
}

zin_result Bus::send(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                     std::uint16_t serverId, std::uint16_t serverInstance) {
    if (request == nullptr || reply == nullptr) {
        zin_msg_release(request);
        return ZIN_E_INVALID_ARGUMENT;
    }
    std::uint16_t clientId = 0;
    if (!mRegistry.clientIdOf(handle, clientId)) {
        zin_msg_release(request);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    mTap(ZIN_CROSS_REQUEST, serverId, serverInstance, clientId, request);
    const zin_result sent = mTransport->request(clientId, addressOf(serverId, serverInstance),
                                                request, reply, mTimeoutMs.load());
    if (sent == ZIN_NO_ERROR) {
        // The sender is the one asked, whoever carried the answer back.
        zin_msg_set_source(*reply, serverId, serverInstance);
    }
    return sent;
}

// ---- servers -------------------------------------------------------------------------------

zin_result Bus::registerServer(zin_server_handle* handle, std::uint16_t serverId,
                               std::uint16_t serverInstance, zin_request_handler handler,
                               void* user) {
    if (handle == nullptr || handler == nullptr ||
        (serverId == SYSTEM_SERVER_ID && serverInstance == SYSTEM_SERVER_INSTANCE)) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    const zin_result ready = mTransport->ready();
    if (ready != ZIN_NO_ERROR) {
        return ready;
    }
    auto server = std::make_shared<Server>();
    server->serverId = serverId;
    server->serverInstance = serverInstance;
    server->handler = handler;
    server->user = user;
    const zin_result added = mRegistry.addServer(server);
    if (added != ZIN_NO_ERROR) {
        return added;
    }
    // The handle is the caller's before a request can reach the handler, which may use it (to
    // publish): the server's thread starts after this write.
    const zin_server_handle before = *handle;
    *handle = server->handle;
    // The transport first: it may give the server an inlet, which its thread then takes from.
    zin_result started = mTransport->openServer(addressOf(serverId, serverInstance), server->inlet);
    if (started == ZIN_NO_ERROR) {
        started = startServing(server, mTap);
        if (started != ZIN_NO_ERROR) {
            stopServing(*server);  // shuts the inlet
        }
    }
    if (started != ZIN_NO_ERROR) {
        mRegistry.removeServer(server->handle);
        *handle = before;  // no thread of it runs now
        return started;
    }
    return ZIN_NO_ERROR;
}

zin_result Bus::unregisterServer(zin_server_handle handle) {
    const std::shared_ptr<Server> server = mRegistry.server(handle);
    if (server == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    if (server->thread.get_id() == std::this_thread::get_id()) {
        return ZIN_E_WOULD_DEADLOCK;
    }
    // Whoever takes it out of the registry stops it: another unregistration, or a shut-down, that
    // raced this one to the same server finds it gone, and its thread is joined once.
    if (mRegistry.removeServer(handle) == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    stopServing(*server);  // no new request reaches it once its inlet is shut
    return ZIN_NO_ERROR;
}

zin_result Bus::publish(zin_server_handle handle, zin_msg_tag* notification) {
    if (notification == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    Address from = 0;
    if (!mRegistry.routes().addressOf(handle, from)) {
        zin_msg_release(notification);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    std::uint32_t command = 0;
    zin_msg_get_command(notification, &command);
    zin_msg_set_source(notification, serverIdOf(from), instanceOf(from));
    mTap(ZIN_CROSS_NOTIFICATION, serverIdOf(from), instanceOf(from), 0, notification);
    return mTransport->publish(from, command, notification);
}

zin_result Bus::sendReply(zin_server_handle handle, std::uint16_t clientId, zin_msg_tag* reply) {
    if (reply == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    Address from = 0;
    if (!mRegistry.routes().addressOf(handle, from)) {
        zin_msg_release(reply);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    zin_msg_set_source(reply, serverIdOf(from), instanceOf(from));
    mTap(ZIN_CROSS_REPLY, serverIdOf(from), instanceOf(from), clientId, reply);
    return mTransport->replyToClient(from, clientId, reply);
}

// ---- the system server and what the transport delivers ---------------------------------------

zin_result Bus::publishDisconnect() {
    zin_msg_tag* marker = nullptr;
    const zin_result created = makeDisconnectMarker(&marker);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    mTap(ZIN_CROSS_NOTIFICATION, SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE, 0, marker);
    return deliverNotification(
        SubscriptionKey{DISCONNECTED, addressOf(SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE)}, marker);
}

zin_result Bus::deliverNotification(const SubscriptionKey& key, zin_msg_tag* msg) {
    // Read now: the tap, just before, may have called into the bus, which may have read newer
    // routes.
    return distribute(mRegistry.routes().subscribersOf(key), msg);
}

void Bus::notificationArrived(Address from, std::uint32_t command, zin_msg_tag* msg) {
    // The sender is the one the transport names (from a subject the servers vouch for), never
    // what the frame says.
    zin_msg_set_source(msg, serverIdOf(from), instanceOf(from));
    deliverNotification(SubscriptionKey{command, from}, msg);
}

zin_result Bus::requestArrived(Address to, Request&& request) {
    const std::shared_ptr<Server>* const server = mRegistry.routes().serverAt(to);
    if (server == nullptr) {
        zin_msg_release(request.msg);
        return ZIN_E_NO_SUCH_SERVER;
    }
    return queueRequest(**server, std::move(request));
}

zin_result Bus::replyArrived(Address from, std::uint16_t clientId, zin_msg_tag* reply) {
    zin_msg_set_source(reply, serverIdOf(from), instanceOf(from));
    const std::shared_ptr<Client> client = mRegistry.clientWithId(clientId);
    if (client == nullptr) {
        zin_msg_release(reply);
        return ZIN_E_NO_SUCH_CLIENT;
    }
    zin_result queued = ZIN_E_BAD_STATE;
    try {
        queued = queueDelivery(*client, Delivery{reply, true});
    } catch (const std::bad_alloc&) {
        queued = ZIN_E_NO_MEMORY;
    }
    if (queued != ZIN_NO_ERROR) {
        zin_msg_release(reply);
    }
    return queued;
}

void Bus::connectionLost() {
    // libnats may report one outage twice (a server that comes back and refuses): a subscriber
    // hears it once, and one registered during the outage hears it too.
    const Subscribers* const all = mRegistry.routes().subscribersOf(
        SubscriptionKey{DISCONNECTED, addressOf(SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE)});
    if (all == nullptr) {
        return;
    }
    Subscribers untold;
    try {
        for (const std::shared_ptr<Client>& client : *all) {
            if (!client->toldLost.exchange(true)) {
                untold.push_back(client);
            }
        }
    } catch (const std::bad_alloc&) {
        return;  // each one left out hears the next loss
    }
    if (untold.empty()) {
        return;
    }
    zin_msg_tag* marker = nullptr;
    if (makeDisconnectMarker(&marker) != ZIN_NO_ERROR) {
        return;
    }
    mTap(ZIN_CROSS_NOTIFICATION, SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE, 0, marker);
    distribute(&untold, marker);
}

void Bus::connectionRestored() {
    const Subscribers* const all = mRegistry.routes().subscribersOf(
        SubscriptionKey{DISCONNECTED, addressOf(SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE)});
    if (all != nullptr) {
        for (const std::shared_ptr<Client>& client : *all) {
            client->toldLost.store(false);
        }
    }
}

void Bus::messagesLost(Address address, const char* lost) {
    std::vector<std::shared_ptr<Client>> losers;
    for (const auto& [key, subscribers] : mRegistry.routes().subscribers) {
        if (key.address == address) {
            losers.insert(losers.end(), subscribers.begin(), subscribers.end());
        }
    }
    std::sort(losers.begin(), losers.end());
    losers.erase(std::unique(losers.begin(), losers.end()), losers.end());
    for (const auto& client : losers) {
        cutOffDelivery(*client, lost);
    }
}

void Bus::noteSystemServer(zin_handle handle, const SubscriptionKey& key, bool subscribed) {
    if (key.command != DISCONNECTED ||
        key.address != addressOf(SYSTEM_SERVER_ID, SYSTEM_SERVER_INSTANCE)) {
        return;
    }
    if (const std::shared_ptr<Client> client = mRegistry.client(handle)) {
        client->hearsDisconnects.store(subscribed);
    }
}

// ---- shut-down -------------------------------------------------------------------------------

void Bus::shutdown() {
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<std::shared_ptr<Server>> servers;
    mRegistry.takeAll(clients, servers);
    // Servers first, while the transport still carries the reply to a request in hand; then
    // nothing new arrives once the transport is closed, and the clients stop.
    for (const auto& server : servers) {
        stopServing(*server);
    }
    mTransport->close();
    for (const auto& client : clients) {
        stopDelivery(*client, "zin_bus_shutdown");
    }
}

}  // namespace zin::detail
