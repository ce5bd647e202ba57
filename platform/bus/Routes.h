/**
 * @file
 * @brief What a publication or a request reads from the registry: each server's address by
 * handle, each server by address and each subscription's clients, as one snapshot that is never
 * changed once made.
 */
#ifndef ZIN_BUS_ROUTES_H
#define ZIN_BUS_ROUTES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Address.h"
#include "ClientDelivery.h"
#include "Servers.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** A subscription: a command from an address. */
struct SubscriptionKey {
    std::uint32_t command;
    Address address;
    bool operator==(const SubscriptionKey& other) const {
        return command == other.command && address == other.address;
    }
};

struct SubscriptionKeyHash {
    std::size_t operator()(const SubscriptionKey& key) const {
        return std::hash<std::uint64_t>()((std::uint64_t{key.command} << 32) | key.address);
    }
};

/** The clients of one subscription, in the order they subscribed. */
using Subscribers = std::vector<std::shared_ptr<Client>>;

/**
 * The registry's routes. The registry makes a new one for each change of its servers or
 * subscriptions (copy, change, publish) and threads read the one they hold without a lock; the
 * clients and servers in it stay alive while any thread holds it.
 */
struct Routes {
    std::unordered_map<zin_server_handle, Address> servers;
    std::unordered_map<Address, std::shared_ptr<Server>> serversAt;
    std::unordered_map<SubscriptionKey, Subscribers, SubscriptionKeyHash> subscribers;

    /** The subscribers of @p key; null for none. */
    const Subscribers* subscribersOf(const SubscriptionKey& key) const {
        const auto entry = subscribers.find(key);
        return entry == subscribers.end() ? nullptr : &entry->second;
    }
    /** The server registered at @p address; null for none. */
    const std::shared_ptr<Server>* serverAt(Address address) const {
        const auto entry = serversAt.find(address);
        return entry == serversAt.end() ? nullptr : &entry->second;
    }
    /** The address of the server @p handle; false when it names none. */
    bool addressOf(zin_server_handle handle, Address& address) const {
        const auto entry = servers.find(handle);
        if (entry == servers.end()) {
            return false;
        }
        address = entry->second;
        return true;
    }
};

}  // namespace zin::detail

#endif
