/**
 * @file
 * @brief The registry: the process's clients, servers and subscriptions, and the handles that
 * name them, under one lock; and the routes that publications read without it.
 *
 * A plain mutex, not a reader-writer lock: glibc's prefers readers, so a stream of lookups would
 * starve every registration. Only lookups and copies are made under it, so no registration waits
 * for an inbox or a thread.
 *
 * A publication must not take a lock of the whole process: at a few million publications a
 * second from several threads the lock's line and the sleeps around it were the bus's limit.
 * So each change of servers or subscriptions publishes new Routes (copied, changed, then
 * installed with a new version number) and each thread keeps the routes it last read; a
 * publication compares the version, a line that only changes with the registrations, and takes
 * the lock only when it has changed. An old snapshot is freed when the last thread that held it
 * reads a newer one (or ends).
 */
#ifndef ZIN_BUS_REGISTRY_H
#define ZIN_BUS_REGISTRY_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ClientDelivery.h"
#include "Publication.h"
#include "Routes.h"
#include "Servers.h"
#include "zin/zin_server.h"

namespace zin::detail {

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
    /**
     * The routes as of this call, without the lock unless they have changed since this thread
     * last read them. Valid until the calling thread calls routes() again: a caller that may
     * call into the bus meanwhile (the tap) reads them again after.
     */
    const Routes& routes() const;

    /** Registers @p server at its address and writes its new handle; ZIN_E_CLIENT_ID_IN_USE. */
    zin_result addServer(const std::shared_ptr<Server>& server);
    std::shared_ptr<Server> removeServer(zin_server_handle handle);
    std::shared_ptr<Server> server(zin_server_handle handle) const;

    /** Empties the registry, handing over everything that was registered. */
    void takeAll(std::vector<std::shared_ptr<Client>>& clients,
                 std::vector<std::shared_ptr<Server>>& servers);

private:
    /** The next free handle after @p next in @p used: never 0, never one in use. */
    template <typename Map>
    static std::uint32_t takeHandle(std::uint32_t& next, const Map& used);
    /** Under the lock: a copy of the routes to change and install(); may throw std::bad_alloc. */
    std::shared_ptr<Routes> copyRoutes() const { return std::make_shared<Routes>(*mRoutes); }
    /** Under the lock: makes @p next the routes that publications read. */
    void install(std::shared_ptr<const Routes> next);

    // On a line of its own: every thread that publishes or sends writes it, and it would take the
    // line of whatever sits beside it (the bus object's virtual table) from the readers.
    alignas(64) mutable std::mutex mMutex;
    std::map<zin_handle, std::shared_ptr<Client>> mClients;
    std::unordered_map<std::uint16_t, std::shared_ptr<Client>> mClientIds;
    std::shared_ptr<const Routes> mRoutes = std::make_shared<Routes>();  // the subscriptions
    std::map<zin_server_handle, std::shared_ptr<Server>> mServers;
    std::unordered_map<Address, std::shared_ptr<Server>> mServersByAddress;
    std::uint32_t mNextClientHandle = 1;
    std::uint32_t mNextServerHandle = 1;
    // On a line of its own, which only registrations write: every publication reads it.
    alignas(64) std::atomic<std::uint64_t> mRoutesVersion{1};
};

}  // namespace zin::detail

#endif
