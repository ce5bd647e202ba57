/**
 * @file
 * @brief The registry: the process's clients, servers and subscriptions, and the handles that
 * name them, under one lock.
 *
 * A plain mutex, not a reader-writer lock: glibc's prefers readers, so servers that publish
 * without pause would starve every registration. Only lookups and copies are made under it, so
 * no registration waits for an inbox or a thread.
 */
#ifndef ZIN_BUS_REGISTRY_H
#define ZIN_BUS_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ClientDelivery.h"
#include "Publication.h"
#include "Servers.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** A server address: (server id, instance) in 32 bits. */
using Address = std::uint32_t;

inline Address addressOf(std::uint16_t serverId, std::uint16_t serverInstance) {
    return (Address{serverId} << 16) | serverInstance;
}
inline std::uint16_t serverIdOf(Address address) {
    return static_cast<std::uint16_t>(address >> 16);
}
inline std::uint16_t instanceOf(Address address) {
    return static_cast<std::uint16_t>(address);
}

/** A subscription: a command from an address. */
struct SubscriptionKey {
    std::uint32_t command;
    Address address;
    bool operator==(const SubscriptionKey& other) const {
        return command == other.command && address == other.address;
    }
};

class Registry {
public:
    /** Registers @p client and writes its new handle into it; ZIN_E_CLIENT_ID_IN_USE. */
    zin_result addClient(const std::shared_ptr<Client>& client);
    /**
     * Forgets the client and its subscriptions (it must be stopped); appends to @p dropped the
     * address of each subscription it held. Null when @p handle names none.
     */
    std::shared_ptr<Client> removeClient(zin_handle handle, std::vector<Address>& dropped);
    std::shared_ptr<Client> client(zin_handle handle) const;
    std::shared_ptr<Client> clientWithId(std::uint16_t clientId) const;
    /** The client id of @p handle; false when it names no client. */
    bool clientIdOf(zin_handle handle, std::uint16_t& clientId) const;

    /**
     * Adds a subscription; @p added is false when the client held it already (it then delivers
     * once). ZIN_E_UNKNOWN_CLIENT.
     */
    zin_result subscribe(zin_handle handle, const SubscriptionKey& key, bool& added);
    /** ZIN_E_UNKNOWN_CLIENT, ZIN_E_NOT_SUBSCRIBED. */
    zin_result unsubscribe(zin_handle handle, const SubscriptionKey& key);
    /** Copies the subscribers of @p key into @p out; may throw std::bad_alloc. */
    void subscribersOf(const SubscriptionKey& key, SubscriberCopy& out) const;
    /**
     * The address of the publishing server @p publisher and the subscribers of its @p command,
     * under one lock; false when @p publisher names no server. May throw std::bad_alloc.
     */
    bool publication(zin_server_handle publisher, std::uint32_t command, Address& address,
                     SubscriberCopy& out) const;

    /** Registers @p server at its address and writes its new handle; ZIN_E_CLIENT_ID_IN_USE. */
    zin_result addServer(const std::shared_ptr<Server>& server);
    std::shared_ptr<Server> removeServer(zin_server_handle handle);
    std::shared_ptr<Server> server(zin_server_handle handle) const;
    std::shared_ptr<Server> serverAt(Address address) const;
    /** The sender's client id and the server at @p address, under one lock; false: no client. */
    bool requestRoute(zin_handle sender, Address address, std::uint16_t& clientId,
                      std::shared_ptr<Server>& server) const;

    /** Empties the registry, handing over everything that was registered. */
    void takeAll(std::vector<std::shared_ptr<Client>>& clients,
                 std::vector<std::shared_ptr<Server>>& servers);

private:
    struct KeyHash {
        std::size_t operator()(const SubscriptionKey& key) const {
            return std::hash<std::uint64_t>()((std::uint64_t{key.command} << 32) | key.address);
        }
    };
    /** The next free handle after @p next in @p used: never 0, never one in use. */
    template <typename Map>
    static std::uint32_t takeHandle(std::uint32_t& next, const Map& used);

    // On a line of its own: every thread that publishes or sends writes it, and it would take the
    // line of whatever sits beside it (the bus object's virtual table) from the readers.
    alignas(64) mutable std::mutex mMutex;
    std::map<zin_handle, std::shared_ptr<Client>> mClients;
    std::unordered_map<std::uint16_t, std::shared_ptr<Client>> mClientIds;
    std::unordered_map<SubscriptionKey, std::vector<std::shared_ptr<Client>>, KeyHash> mSubscribers;
    std::map<zin_server_handle, std::shared_ptr<Server>> mServers;
    std::unordered_map<Address, std::shared_ptr<Server>> mServersByAddress;
    std::uint32_t mNextClientHandle = 1;
    std::uint32_t mNextServerHandle = 1;
};

}  // namespace zin::detail

#endif
