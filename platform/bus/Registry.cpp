/*
 * Holds the clients and servers in maps under one mutex and keeps beside them a routes snapshot
 * for readers. Calls that change subscriptions or servers build a new Routes and pass it to
 * install() with the lock still held, so maps, snapshot and version change together for whoever
 * takes the lock next. addClient installs nothing, because a client enters the routes only with
 * its first subscription. Readers call routes(), which takes the lock only when the calling
 * thread's copy belongs to another version or registry.
 */
#include "Registry.h"

#include <algorithm>

namespace zin::detail {

// The caller holds the lock, since the counter and the map are read together. With next at
// 4294967295 that number is returned and next wraps to 0; the following call steps to 1, or to 2
// if 1 is still held.
template <typename Map>
std::uint32_t Registry::takeHandle(std::uint32_t& next, const Map& used) {
    // After 2^32 registrations the numbers come round: 0 and handles still held are skipped.
    while (next == 0 || used.count(next) != 0) {
        ++next;
    }
    return next++;
}

zin_result Registry::addClient(const std::shared_ptr<Client>& client) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mClientIds.count(client->clientId) != 0) {
        return ZIN_E_CLIENT_ID_IN_USE;
    }
    // The id was checked first, so a refused client keeps its old handle value and uses up no
    // number.
    client->handle = takeHandle(mNextClientHandle, mClients);
    mClients.emplace(client->handle, client);
    mClientIds.emplace(client->clientId, client);
    return ZIN_NO_ERROR;
}

std::shared_ptr<Client> Registry::removeClient(zin_handle handle, std::vector<Address>& dropped) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return nullptr;
    }
    std::shared_ptr<Client> client = found->second;
    // The copy, and the growth of dropped below, can throw; both come before the maps are touched,
    // so a failure leaves the client registered.
    const std::shared_ptr<Routes> next = copyRoutes();
    auto& subscribers = next->subscribers;
    for (auto entry = subscribers.begin(); entry != subscribers.end();) {
        auto& list = entry->second;
        // One search per list is enough, because subscribe() never enters a client twice under a
        // key. A client with two commands from one address adds that address to dropped twice,
        // once for each subscription.
        const auto position = std::find(list.begin(), list.end(), client);
        if (position != list.end()) {
            list.erase(position);
            dropped.push_back(entry->first.address);
        }
        // Emptied lists are removed, so a key without subscribers is absent and subscribersOf()
        // gives null. erase() returns the following entry, which keeps the loop valid.
        entry = list.empty() ? subscribers.erase(entry) : std::next(entry);
    }
    mClients.erase(found);
    mClientIds.erase(client->clientId);
    install(next);
    return client;
}

std::shared_ptr<Client> Registry::client(zin_handle handle) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    // The caller gets its own reference, so the client outlives a removeClient() from another
    // thread.
    const auto found = mClients.find(handle);
    return found == mClients.end() ? nullptr : found->second;
}

std::shared_ptr<Client> Registry::clientWithId(std::uint16_t clientId) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClientIds.find(clientId);
    return found == mClientIds.end() ? nullptr : found->second;
}

bool Registry::clientIdOf(zin_handle handle, std::uint16_t& clientId) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return false;
    }
    clientId = found->second->clientId;
    return true;
}

zin_result Registry::subscribe(zin_handle handle, const SubscriptionKey& key, bool& added) {
    added = false;
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    // This points into the installed snapshot, which cannot be replaced while the lock is held.
    const Subscribers* const current = mRoutes->subscribersOf(key);
    if (current != nullptr &&
        std::find(current->begin(), current->end(), found->second) != current->end()) {
        return ZIN_NO_ERROR;  // a second identical subscription delivers once
    }
    const std::shared_ptr<Routes> next = copyRoutes();
    // The first subscriber of a key creates its list here; later ones go to the end, which keeps
    // the order of subscription.
    next->subscribers[key].push_back(found->second);
    install(next);
    added = true;
    return ZIN_NO_ERROR;
}

zin_result Registry::unsubscribe(zin_handle handle, const SubscriptionKey& key) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    const Subscribers* const current = mRoutes->subscribersOf(key);
    if (current == nullptr ||
        std::find(current->begin(), current->end(), found->second) == current->end()) {
        return ZIN_E_NOT_SUBSCRIBED;
    }
    const std::shared_ptr<Routes> next = copyRoutes();
    // The entry must exist: the copy was made under the same lock from the routes in which the
    // client was just found.
    const auto entry = next->subscribers.find(key);
    auto& list = entry->second;
    list.erase(std::find(list.begin(), list.end(), found->second));
    if (list.empty()) {
        next->subscribers.erase(entry);
    }
    install(next);
    return ZIN_NO_ERROR;
}

const Routes& Registry::routes() const {
    // The routes this thread read last and their version; a thread that ends drops its hold.
    struct Held {
        const Registry* registry = nullptr;
        std::uint64_t version = 0;
        std::shared_ptr<const Routes> routes;
    };
    // One per thread, whichever registry it reads, hence the pointer test. The first call always
    // refreshes, as registry is still null. If a thread holds version 5 and a subscription makes
    // it 6, its next call locks once and the calls after that do not.
    thread_local Held held;
    const std::uint64_t version = mRoutesVersion.load(std::memory_order_acquire);
    if (held.registry != this || held.version != version) {
        const std::lock_guard<std::mutex> lock(mMutex);
        held.routes = mRoutes;
        // Read again because install() may have run between the first load and the lock. Relaxed
        // is enough here: install() runs under this mutex.
        held.version = mRoutesVersion.load(std::memory_order_relaxed);
        held.registry = this;
    }
    return *held.routes;
}

void Registry::install(std::shared_ptr<const Routes> next) {
    mRoutes = std::move(next);
    // Release: a thread that reads the new version finds these routes under the lock.
    mRoutesVersion.fetch_add(1, std::memory_order_release);
}

zin_result Registry::addServer(const std::shared_ptr<Server>& server) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const Address address = addressOf(server->serverId, server->serverInstance);
    if (mServersByAddress.count(address) != 0) {
        return ZIN_E_CLIENT_ID_IN_USE;
    }
    // Clients and servers count separately, so a client and a server may both have handle 1.
    const zin_server_handle handle = takeHandle(mNextServerHandle, mServers);
    const std::shared_ptr<Routes> next = copyRoutes();
    next->servers.emplace(handle, address);
    next->serversAt.emplace(address, server);
    mServers.emplace(handle, server);
    mServersByAddress.emplace(address, server);
    // Set before install(), so a thread that finds the server through the new routes also sees its
    // handle.
    server->handle = handle;
    install(next);
    return ZIN_NO_ERROR;
}

std::shared_ptr<Server> Registry::removeServer(zin_server_handle handle) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mServers.find(handle);
    if (found == mServers.end()) {
        return nullptr;
    }
    std::shared_ptr<Server> server = found->second;
    // Threads that hold the older snapshot can still find this server there until they call
    // routes() again.
    const std::shared_ptr<Routes> next = copyRoutes();
    next->servers.erase(handle);
    next->serversAt.erase(addressOf(server->serverId, server->serverInstance));
    mServers.erase(found);
    mServersByAddress.erase(addressOf(server->serverId, server->serverInstance));
    install(next);
    return server;
}

std::shared_ptr<Server> Registry::server(zin_server_handle handle) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mServers.find(handle);
    return found == mServers.end() ? nullptr : found->second;
}

void Registry::takeAll(std::vector<std::shared_ptr<Client>>& clients,
                       std::vector<std::shared_ptr<Server>>& servers) {
    const std::lock_guard<std::mutex> lock(mMutex);
    // Readers get empty routes from their next call on. The handle counters are not reset, so new
    // registrations do not start again at 1.
    install(std::make_shared<Routes>());
    for (auto& entry : mClients) {
        // Moving leaves null pointers in the map; they are cleared before the lock is released, so
        // no lookup meets one.
        clients.push_back(std::move(entry.second));
    }
    for (auto& entry : mServers) {
        servers.push_back(std::move(entry.second));
    }
    mClients.clear();
    mClientIds.clear();
    mServers.clear();
    mServersByAddress.clear();
}

}  // namespace zin::detail
