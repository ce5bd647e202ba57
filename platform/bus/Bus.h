/**
 * @file
 * @brief The process's bus: the zin operations, composed of the registry, client delivery,
 * servers, publication, the tap and the system server, over the process's transport.
 */
#ifndef ZIN_BUS_BUS_H
#define ZIN_BUS_BUS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "InboxBound.h"
#include "Registry.h"
#include "Transport.h"
#include "zin/zin_bus.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** The process's bus. All operations are thread-safe. */
class Bus final : private TransportUpcalls {
public:
    static Bus& instance();

    /** Chooses the transport from the environment (ZIN_BUS_URL). */
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    zin_result registerClient(zin_handle* handle, std::uint16_t clientId, zin_callback reply,
                              zin_callback notify);
    zin_result unregisterClient(zin_handle handle);
    zin_result subscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                         std::uint16_t serverInstance);
    zin_result unsubscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                           std::uint16_t serverInstance);
    zin_result run(zin_handle handle, void* user);
    zin_result stop(zin_handle handle);
    zin_result send(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                    std::uint16_t serverId, std::uint16_t serverInstance);

    zin_result registerServer(zin_server_handle* handle, std::uint16_t serverId,
                              std::uint16_t serverInstance, zin_request_handler handler,
                              void* user);
    zin_result unregisterServer(zin_server_handle handle);
    zin_result publish(zin_server_handle handle, zin_msg_tag* notification);
    zin_result sendReply(zin_server_handle handle, std::uint16_t clientId, zin_msg_tag* reply);
    zin_result publishDisconnect();
    zin_result waitForServers(std::uint32_t milliseconds) {
        return mTransport->waitForServers(milliseconds);
    }

    void setTimeout(std::uint32_t milliseconds) { mTimeoutMs.store(milliseconds); }
    /** The bound of the inboxes of clients registered from now on; false when out of range. */
    bool setInboxBound(const InboxBound& bound);
    void setTap(zin_monitor_tap function, void* user) { mTap.set(function, user); }
    void shutdown();

private:
    // TransportUpcalls: where the transport hands what arrives.
    void notificationArrived(Address from, std::uint32_t command, zin_msg_tag* msg) override;
    zin_result requestArrived(Address to, Request&& request) override;
    zin_result replyArrived(Address from, std::uint16_t clientId, zin_msg_tag* reply) override;
    void connectionLost() override;
    void connectionRestored() override;
    void messagesLost(Address address, const char* lost) override;
    /** Hands @p msg (consumed), stamped with its source, to this process's subscribers of @p key.
     */
    zin_result deliverNotification(const SubscriptionKey& key, zin_msg_tag* msg);
    /** Keeps a client's hearsDisconnects in step with its subscription to the system server. */
    void noteSystemServer(zin_handle handle, const SubscriptionKey& key, bool subscribed);

    Registry mRegistry;
    Tap mTap;
    std::atomic<std::uint32_t> mTimeoutMs{5000};
    std::mutex mBoundMutex;
    InboxBound mInboxBound = DEFAULT_INBOX_BOUND;  // guarded by mBoundMutex
    std::string mBoundError;  // a ZIN_BUS_INBOX_* setting that was refused; guarded likewise
    // Declared last, so destroyed first: it delivers into the members above.
    std::unique_ptr<Transport> mTransport;
};

}  // namespace zin::detail

#endif
