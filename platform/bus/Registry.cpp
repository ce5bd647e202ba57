#include "Registry.h"

#include <algorithm>

namespace zin::detail {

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
    mClients.erase(found);
    mClientIds.erase(client->clientId);
    for (auto entry = mSubscribers.begin(); entry != mSubscribers.end();) {
        auto& list = entry->second;
        const auto position = std::find(list.begin(), list.end(), client);
        if (position != list.end()) {
            list.erase(position);
            dropped.push_back(entry->first.address);
        }
        entry = list.empty() ? mSubscribers.erase(entry) : std::next(entry);
    }
    return client;
}

std::shared_ptr<Client> Registry::client(zin_handle handle) const {
    const std::lock_guard<std::mutex> lock(mMutex);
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
    auto& list = mSubscribers[key];
    if (std::find(list.begin(), list.end(), found->second) == list.end()) {
        list.push_back(found->second);  // a second identical subscription delivers once
        added = true;
    }
    return ZIN_NO_ERROR;
}

zin_result Registry::unsubscribe(zin_handle handle, const SubscriptionKey& key) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    const auto entry = mSubscribers.find(key);
    if (entry == mSubscribers.end()) {
        return ZIN_E_NOT_SUBSCRIBED;
    }
    auto& list = entry->second;
    const auto position = std::find(list.begin(), list.end(), found->second);
    if (position == list.end()) {
        return ZIN_E_NOT_SUBSCRIBED;
    }
    list.erase(position);
    if (list.empty()) {
        mSubscribers.erase(entry);
    }
    return ZIN_NO_ERROR;
}

void Registry::subscribersOf(const SubscriptionKey& key, SubscriberCopy& out) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto entry = mSubscribers.find(key);
    if (entry != mSubscribers.end()) {
        out.assign(entry->second.begin(), entry->second.end());
    }
}

bool Registry::publication(zin_server_handle publisher, std::uint32_t command, Address& address,
                           SubscriberCopy& out) const {
    // One lock for the publisher and its subscribers: the in-process bus's every publication.
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto server = mServers.find(publisher);
    if (server == mServers.end()) {
        return false;
    }
    address = addressOf(server->second->serverId, server->second->serverInstance);
    const auto entry = mSubscribers.find(SubscriptionKey{command, address});
    if (entry != mSubscribers.end()) {
        out.assign(entry->second.begin(), entry->second.end());
    }
    return true;
}

zin_result Registry::addServer(const std::shared_ptr<Server>& server) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const Address address = addressOf(server->serverId, server->serverInstance);
    if (mServersByAddress.count(address) != 0) {
        return ZIN_E_CLIENT_ID_IN_USE;
    }
    server->handle = takeHandle(mNextServerHandle, mServers);
    mServers.emplace(server->handle, server);
    mServersByAddress.emplace(address, server);
    return ZIN_NO_ERROR;
}

std::shared_ptr<Server> Registry::removeServer(zin_server_handle handle) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mServers.find(handle);
    if (found == mServers.end()) {
        return nullptr;
    }
    std::shared_ptr<Server> server = found->second;
    mServers.erase(found);
    mServersByAddress.erase(addressOf(server->serverId, server->serverInstance));
    return server;
}

std::shared_ptr<Server> Registry::server(zin_server_handle handle) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mServers.find(handle);
    return found == mServers.end() ? nullptr : found->second;
}

std::shared_ptr<Server> Registry::serverAt(Address address) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mServersByAddress.find(address);
    return found == mServersByAddress.end() ? nullptr : found->second;
}

bool Registry::requestRoute(zin_handle sender, Address address, std::uint16_t& clientId,
                            std::shared_ptr<Server>& server) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto client = mClients.find(sender);
    if (client == mClients.end()) {
        return false;
    }
    clientId = client->second->clientId;
    const auto found = mServersByAddress.find(address);
    server = found == mServersByAddress.end() ? nullptr : found->second;
    return true;
}

void Registry::takeAll(std::vector<std::shared_ptr<Client>>& clients,
                       std::vector<std::shared_ptr<Server>>& servers) {
    const std::lock_guard<std::mutex> lock(mMutex);
    for (auto& entry : mClients) {
        clients.push_back(std::move(entry.second));
    }
    for (auto& entry : mServers) {
        servers.push_back(std::move(entry.second));
    }
    mClients.clear();
    mClientIds.clear();
    mSubscribers.clear();
    mServers.clear();
    mServersByAddress.clear();
}

}  // namespace zin::detail
