/**
 * @file
 * @brief The bus between processes and machines: every registration, subscription, publication
 * and request of the process travels through NATS servers, as frames of the wire format on the
 * subjects of Subjects.h.
 *
 * Above the seam nothing changes: what arrives is handed up (TransportUpcalls) to this
 * process's clients and servers, so their delivery threads, their order and their stop work as
 * on the in-process bus. Here only frames move, and the sender of what arrives is read from its
 * subject:
 * - a server address that this process subscribes to is one NATS subscription to all of its
 *   commands, so its notifications keep the order in which it published them;
 * - a server listens on its request subject in a queue group: one member answers a request.
 *   The server's own thread takes its requests from that subscription (its inlet) and runs the
 *   handler: a request wakes that thread, as a raw libnats replier's delivery thread is woken,
 *   instead of a libnats thread that would then have to wake it;
 * - a request is a NATS request with a reply subject of this process's inbox (RequestInbox.h)
 *   and a token in its frame that the server's side copies into its reply: only the reply with
 *   the token is taken. No listener is ZIN_E_NO_SUCH_SERVER, no reply in time ZIN_E_TIMEOUT, a
 *   connection that is or goes down meanwhile ZIN_E_CONNECTION_LOST; a reply that comes late
 *   is dropped;
 * - the system server's notifications never travel: each process's bus makes them itself;
 * - when the connection is lost the system server tells this process's subscribers at once, and
 *   libnats reconnects (to another server of the list, or one the cluster told of) and restores
 *   every subscription;
 * - a process whose servers cannot be reached yet registers all the same and waits for them:
 *   its subscriptions reach the first server that answers, as after a loss. Refused
 *   credentials and a TLS that does not fit are final: said once, and not tried again.
 *
 * Client ids are unique within a process, as on the in-process bus; across processes they need
 * not be: a monitor or a second host may follow the same module from another process.
 */
#ifndef ZIN_BUS_NATS_TRANSPORT_H
#define ZIN_BUS_NATS_TRANSPORT_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../Transport.h"
#include "NatsConnection.h"
#include "NatsSettings.h"
#include "RequestInbox.h"
#include "Subjects.h"

namespace zin::nats {

class NatsTransport final : public detail::Transport, private ConnectionEvents {
public:
    NatsTransport(detail::TransportUpcalls& up, NatsSettings settings);
    ~NatsTransport() override;
    NatsTransport(const NatsTransport&) = delete;
    NatsTransport& operator=(const NatsTransport&) = delete;

    zin_result ready() override;
    zin_result waitForServers(std::uint32_t timeoutMs) override;
    zin_result watch(detail::Address address) override;
    void unwatch(detail::Address address) override;
    zin_result openClient(std::uint16_t clientId) override;
    void closeClient(std::uint16_t clientId) override;
    zin_result openServer(detail::Address at,
                          std::unique_ptr<detail::RequestInlet>& inlet) override;
    zin_result publish(detail::Address from, std::uint32_t command, zin_msg_tag* msg) override;
    zin_result request(std::uint16_t clientId, detail::Address to, zin_msg_tag* request,
                       zin_msg_tag** reply, std::uint32_t timeoutMs) override;
    zin_result replyToClient(detail::Address from, std::uint16_t clientId,
                             zin_msg_tag* reply) override;
    void close() override;

private:
    /** What one subscription asked for: a frame on another subject is refused. */
    struct Listener {
        NatsTransport* transport;
        detail::Address address;  // notifications: the server listened to
        std::uint16_t clientId;   // client replies: the client listening
    };
    /** A subscription shared by everything in this process that needs it. */
    struct Shared {
        int users = 0;
        std::unique_ptr<Listener> listener;  // the subscription's handler reads it
        std::unique_ptr<Subscription> subscription;
    };

    void onConnected() override;
    void onDisconnected() override;
    void onReconnected() override;
    void onAsyncError(const std::string& what) override;
    void onEnded(zin_result result, const std::string& why) override;
    void onSlowConsumer(const natsSubscription* subscription, std::int64_t dropped,
                        const std::string& what) override;
    /** Where the reply to a request from another process goes: the requester's reply subject. */
    class RemoteReply;
    /** A server's requests, from its subscription, for its thread. */
    class ServerInlet;

    static void onNotification(void* user, const char* subject, const char* reply,
                               const std::uint8_t* data, std::size_t length, bool more);
    static void onClientReply(void* user, const char* subject, const char* reply,
                              const std::uint8_t* data, std::size_t length, bool more);
    static void onSubscriptionEnded(void* user);

    std::shared_ptr<Connection> connection() const;
    /** Adds a user of the subscription @p key to @p subject; the first one subscribes. */
    template <typename Key>
    zin_result share(std::map<Key, Shared>& table, const Key& key, const std::string& subject,
                     MessageHandler handler, const Listener& listener);
    /** Drops a user; the last one's subscription is ended outside the lock. */
    template <typename Key>
    void unshare(std::map<Key, Shared>& table, const Key& key);
    /**
     * Encodes and sends @p msg (consumed) on @p subject, with @p token when given; a notification
     * may be @p gathered with those that follow it while the socket is busy.
     */
    zin_result send(const std::string& subject, zin_msg_tag* msg,
                    const zin_wire_token* token = nullptr, bool gathered = false);
    /** The connection's inbox for replies, made at the first request; null with @p result. */
    std::shared_ptr<RequestInbox> requestInbox(zin_result& result);
    /** The request in @p message, for a server's thread; false when it is refused (traced). */
    bool toRequest(const Received& message, detail::Request& request);
    /** A new message from a frame that arrived on @p subject, or null (refused and traced). */
    zin_msg_tag* decode(const char* subject, const std::uint8_t* data, std::size_t length,
                        zin_wire_token* token = nullptr) const;
    /** The one trace line for a frame on @p subject that is refused: "refused a frame on ..." */
    void refuse(const char* function, int line, const char* subject, const std::string& why) const;
    void trace(const char* function, int line, const std::string& message) const;

    detail::TransportUpcalls& mUp;
    const NatsSettings mSettings;
    const Subjects mSubjects;
    const std::uint64_t mSerial;  // tells a thread's kept subject of this transport from another's

    // Set while close() ends the connection: libnats reports that as a disconnection too.
    std::atomic<bool> mClosing{false};
    mutable std::mutex mMutex;  // guards everything below; never held by a message handler
    std::shared_ptr<Connection> mConnection;
    std::shared_ptr<RequestInbox> mInbox;  // of mConnection; null until the first request
    std::string mLastFailure;  // a failure to connect is traced once until another one comes
    zin_result mRefusal = ZIN_NO_ERROR;  // refused credentials or TLS: final, never retried
    std::map<detail::Address, Shared> mWatches;
    std::map<std::uint16_t, Shared> mClientReplies;
};

}  // namespace zin::nats

#endif
