/**
 * @file
 * @brief One process's connection to its NATS servers, and its subscriptions: libnats behind
 * RAII, with results in the bus's own codes.
 *
 * libnats calls handlers on threads of its own (a shared delivery pool) and connection events on
 * another; a PulledSubscription's messages are taken by a thread of the owner's instead. Lifetimes
 * are kept exact: a Subscription's destructor returns only once its handler has returned for the
 * last time, and the Connection's destructor only once libnats has reported the connection
 * closed, so no handler or event ever reaches a freed object.
 */
#ifndef ZIN_BUS_NATS_CONNECTION_H
#define ZIN_BUS_NATS_CONNECTION_H

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "NatsSettings.h"
#include "SocketLoop.h"
#include "zin/zin_bus.h"

namespace zin::nats {

/** What a connection tells its owner, on libnats's event thread. */
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    /**
     * Connected for the first time, after openWaiting() found no server and left a waiting one.
     * Nothing by default: a connection of open() is connected from the start.
     */
    virtual void onConnected() {}
    /** The connection to every server is lost; libnats tries to reconnect. */
    virtual void onDisconnected() = 0;
    /** Connected again, possibly to another server; subscriptions are restored. */
    virtual void onReconnected() = 0;
    /** A server refused something asynchronously (a publish or a subscribe not permitted). */
    virtual void onAsyncError(const std::string& what) = 0;
    /**
     * libnats gave the connection up for good, without close(): a server that was reached
     * refused the credentials or its TLS failed. @p result and @p why say so as open() would.
     * The last event but the closing; nothing by default, for an owner that learns it from the
     * failures of what it does next.
     */
    virtual void onEnded(zin_result /*result*/, const std::string& /*why*/) {}
    /**
     * libnats dropped messages of @p subscription that its handler had not taken yet (its
     * pending limit): @p dropped so far, and what was said. Unless overridden, an async error.
     */
    virtual void onSlowConsumer(const natsSubscription* /*subscription*/, std::int64_t /*dropped*/,
                                const std::string& what) {
        onAsyncError(what);
    }
};

/**
 * A message handler: the subject, the reply subject (may be null), the payload, and whether more
 * of the subscription's messages wait right behind this one, for the same thread (the handler may
 * gather what it hands on until the last).
 */
using MessageHandler = void (*)(void* user, const char* subject, const char* reply,
                                const std::uint8_t* data, std::size_t length, bool more);
/**
 * Called once a subscription has ended, on the thread that called its handlers: what a handler
 * gathered for messages that will not come (its subscription ended before them) is handed on here.
 */
using EndHandler = void (*)(void* user);

/** A received message (a request's reply, or what a PulledSubscription took), freed with it. */
class Received {
public:
    Received() = default;
    explicit Received(natsMsg* msg) : mMsg(msg) {}
    const std::uint8_t* data() const;
    std::size_t length() const;
    const char* subject() const;
    /** The subject that a reply to it goes to; null when none was asked for. */
    const char* replySubject() const;

private:
    struct Destroy {
        void operator()(natsMsg* msg) const { natsMsg_Destroy(msg); }
    };
    std::unique_ptr<natsMsg, Destroy> mMsg;
};

/**
 * A handler of replies: the message, now the handler's, and whether it is the server's word that
 * no one listens on the request's subject (an empty message, libnats's "no responders").
 */
using ReplyHandler = void (*)(void* user, Received message, bool noResponders);

class Connection;

/**
 * An asynchronous subscription; destroying it unsubscribes and waits out its last handler (and,
 * while connected, a round trip to the server).
 */
class Subscription {
public:
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    /** Whether @p subscription is this one's own in libnats (an error names it so). */
    bool is(const natsSubscription* subscription) const { return subscription == mSub; }

private:
    friend class Connection;
    Subscription(natsConnection* connection, MessageHandler handler, EndHandler ended, void* user)
        : mConnection(connection), mHandler(handler), mEnded(ended), mUser(user) {}
    Subscription(natsConnection* connection, ReplyHandler handler, void* user)
        : mConnection(connection), mHandler(nullptr), mReplyHandler(handler), mUser(user) {}
    static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
    static void onComplete(void* closure);

    natsConnection* const mConnection;
    MessageHandler mHandler;
    EndHandler mEnded = nullptr;
    ReplyHandler mReplyHandler = nullptr;  // instead of mHandler, for a subscription of replies
    void* mUser;
    natsSubscription* mSub = nullptr;
    std::mutex mMutex;
    std::condition_variable mCompleted;
    bool mComplete = false;
};

/**
 * A subscription whose messages one thread of the owner's takes, one at a time, by waiting in
 * next(): the message wakes that thread itself, with no libnats delivery thread in between.
 */
class PulledSubscription {
public:
    PulledSubscription(const PulledSubscription&) = delete;
    PulledSubscription& operator=(const PulledSubscription&) = delete;
    /** Ends it (as shut() does); the thread that takes from it must have left next(). */
    ~PulledSubscription();

    /**
     * Waits for the next message: false once the subscription or its connection is closed. A
     * request taken makes the thread one that answers it (SocketLoop::serving()) until it calls
     * next() again: its notifications meanwhile leave with its reply.
     */
    bool next(Received& message);
    /** Unsubscribes: next() returns false from now on, in a thread waiting in it too. */
    void shut();

private:
    friend class Connection;
    PulledSubscription(natsConnection* connection, SocketLoop* loop)
        : mConnection(connection), mLoop(loop) {}

    natsConnection* const mConnection;
    SocketLoop* const mLoop;  // null when the connection does not gather
    natsSubscription* mSub = nullptr;
};

class Connection {
public:
    /**
     * Connects to the servers of @p settings. On failure returns null with @p result set
     * (ZIN_E_NOT_AUTHORIZED for refused credentials, ZIN_E_BAD_SETTINGS when TLS failed: a
     * server that requires TLS and a client without it, a certificate that the client's
     * authorities did not sign; ZIN_E_NOT_AVAILABLE when no server could be reached) and
     * @p error saying why, with the servers but no secret.
     */
    static std::unique_ptr<Connection> open(const NatsSettings& settings, ConnectionEvents& events,
                                            zin_result& result, std::string& error);
    /**
     * As open(), but when no server can be reached yet (ZIN_E_NOT_AVAILABLE) returns a connection
     * that waits for one: libnats tries the servers again every 250 ms, and events.onConnected()
     * comes with the first that answers. Subscriptions made meanwhile reach the server at once
     * then, publications wait in libnats for it, requests fail at once. @p error says why it
     * waits; connected() tells the one case from the other.
     */
    static std::unique_ptr<Connection> openWaiting(const NatsSettings& settings,
                                                   ConnectionEvents& events, zin_result& result,
                                                   std::string& error);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    /** Closes the connection (if close() has not) and frees it. */
    ~Connection();

    /**
     * Closes the connection at once, whoever else still holds this object: requests in flight
     * fail with ZIN_E_CONNECTION_LOST, no handler starts again. Returns once libnats has
     * reported it closed, after which no event reaches the owner.
     */
    void close();

    /**
     * Sends a publication, a request when @p reply is given: before it returns, unless @p urgency
     * lets a notification wait while the socket is busy (NatsSettings::Sending). In the order of
     * the calls, whatever their urgency.
     */
    zin_result publish(const std::string& subject, const std::uint8_t* data, std::size_t length,
                       const char* reply = nullptr,
                       SocketLoop::Urgency urgency = SocketLoop::Urgency::AT_ONCE);
    /**
     * Sends a request and waits at most @p timeoutMs for its reply: ZIN_E_NO_SUCH_SERVER when no
     * one listens on @p subject, ZIN_E_TIMEOUT, ZIN_E_CONNECTION_LOST when the connection is or
     * goes down meanwhile, ZIN_E_NOT_AVAILABLE at once while it still waits for its first server.
     * libnats waits inside the call, so a gathering connection's own thread writes the request:
     * the bus sends its requests with publish() and a reply subscription instead.
     */
    zin_result request(const std::string& subject, const std::uint8_t* data, std::size_t length,
                       std::uint32_t timeoutMs, Received& reply);
    /**
     * Subscribes @p handler to @p subject (in the queue group @p queue, when given: one member of
     * the group gets each message), and waits until the server has the interest.
     */
    std::unique_ptr<Subscription> subscribe(const std::string& subject, const char* queue,
                                            MessageHandler handler, void* user, zin_result& result,
                                            EndHandler onEnd = nullptr);

    /** The same for the replies to requests that the caller sends with publish(). */
    std::unique_ptr<Subscription> subscribeReplies(const std::string& subject, ReplyHandler handler,
                                                   void* user, zin_result& result);
    /** The same for a subscription that the caller's thread takes from (PulledSubscription). */
    std::unique_ptr<PulledSubscription> subscribePulled(const std::string& subject,
                                                        const char* queue, zin_result& result);

    /**
     * Waits at most @p timeoutMs until the server has taken everything sent before (a round
     * trip): ZIN_E_NOT_AUTHORIZED, with the server's words in @p refusal, when it refused a
     * publication meanwhile (permissions), else the round trip's own result.
     */
    zin_result flush(std::uint32_t timeoutMs, std::string& refusal);

    bool connected() const;
    /**
     * What a request gets while not connected: ZIN_E_CONNECTION_LOST after a loss,
     * ZIN_E_NOT_AVAILABLE while it still waits for its first server.
     */
    zin_result unconnected() const;
    /**
     * Waits at most @p timeoutMs until it is connected: true then, false when the bound passed
     * or the connection ended (ended() tells).
     */
    bool waitUntilConnected(std::uint32_t timeoutMs);
    /** Whether libnats gave it up (events.onEnded()) or close() closed it. */
    bool ended() const;
    /** The URL of the server this connection is on now, or the configured list. */
    std::string connectedUrl() const;

private:
    Connection(const NatsSettings& settings, ConnectionEvents& events)
        : mSettings(settings), mEvents(events) {}
    static std::unique_ptr<Connection> connect(const NatsSettings& settings,
                                               ConnectionEvents& events, bool wait,
                                               zin_result& result, std::string& error);
    /** How long a new subscription waits for a reconnection (none while it never connected). */
    std::int64_t failoverMs() const;
    static std::int64_t onRetry(natsConnection* connection, int attempts, void* closure);
    static void onConnected(natsConnection*, void* closure);
    /** Subscribes @p subscription (made with its handler) and waits for the server's interest. */
    std::unique_ptr<Subscription> subscribeMade(std::unique_ptr<Subscription> subscription,
                                                const std::string& subject, const char* queue,
                                                zin_result& result);
    static void onDisconnected(natsConnection*, void* closure);
    static void onReconnected(natsConnection*, void* closure);
    static void onClosed(natsConnection*, void* closure);
    static void onError(natsConnection*, natsSubscription*, natsStatus status, void* closure);

    /** Serves the socket when the settings gather (declared first: it outlives libnats's use). */
    std::unique_ptr<SocketLoop> mLoop;
    /** Kept to ask the servers why, once libnats has given a waiting connection up. */
    const NatsSettings mSettings;
    ConnectionEvents& mEvents;
    natsConnection* mConnection = nullptr;
    std::string mServers;
    std::atomic<bool> mEverConnected{false};
    std::atomic<bool> mClosing{false};  // close() was called: the closing is this process's
    std::mutex mMutex;
    std::condition_variable mClosedSignal;  // also signals a connection: waitUntilConnected()
    bool mClosed = false;
};

/** The bus's code for a libnats status. */
zin_result resultOf(natsStatus status);

}  // namespace zin::nats

#endif
