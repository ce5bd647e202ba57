#include "NatsConnection.h"

#include <chrono>
#include <climits>
#include <vector>

namespace zin::nats {
namespace {

/**
 * A lost link is noticed within the ping interval (NatsSettings) * (MAX_PINGS_OUT + 1) when
 * nothing else tells (a cut cable, a frozen server); a server that closes the connection is
 * noticed at once.
 */
constexpr int MAX_PINGS_OUT = 2;
constexpr std::int64_t CONNECT_TIMEOUT_MS = 2000;
constexpr std::int64_t RECONNECT_WAIT_MS = 250;
/** How long a closing connection waits for the server to take what it sent. */
constexpr std::int64_t CLOSING_FLUSH_MS = 1000;
/** How long a flush waits for the server to confirm an interest. */
constexpr std::int64_t FLUSH_TIMEOUT_MS = 5000;
/**
 * How long a subscription made just after a loss waits for the reconnection: to the next server
 * of a cluster that takes one attempt (RECONNECT_WAIT_MS and a connect), with room for a loaded
 * machine.
 */
constexpr std::int64_t FAILOVER_MS = 2000;
/**
 * Handlers only decode and queue, and the event thread only signals: waiting for the last of
 * them ends in microseconds. The bound is for a libnats that never reports; then the objects are
 * leaked rather than freed under a running handler.
 */
constexpr auto COMPLETION_BOUND = std::chrono::seconds(10);

/** Options that are destroyed however open() leaves. */
struct Options {
    natsOptions* options = nullptr;
    Options() { natsOptions_Create(&options); }
    ~Options() { natsOptions_Destroy(options); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
};

std::string lastErrorText(natsStatus status) {
    natsStatus ignored = NATS_OK;
    const char* const text = nats_GetLastError(&ignored);
    return text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
}

}  // namespace

zin_result resultOf(natsStatus status) {
    switch (status) {
        case NATS_OK:
            return ZIN_NO_ERROR;
        case NATS_TIMEOUT:
            return ZIN_E_TIMEOUT;
        case NATS_NO_RESPONDERS:
            return ZIN_E_NO_SUCH_SERVER;
        case NATS_CONNECTION_AUTH_FAILED:
        case NATS_NOT_PERMITTED:
            return ZIN_E_NOT_AUTHORIZED;
        case NATS_NO_MEMORY:
            return ZIN_E_NO_MEMORY;
        case NATS_MAX_PAYLOAD:
        case NATS_INVALID_ARG:
        case NATS_INVALID_SUBJECT:
            return ZIN_E_INVALID_ARGUMENT;
        case NATS_CONNECTION_CLOSED:
        case NATS_CONNECTION_DISCONNECTED:
        case NATS_STALE_CONNECTION:
        case NATS_IO_ERROR:
            return ZIN_E_CONNECTION_LOST;
        default:
            return ZIN_E_NOT_AVAILABLE;
    }
}

const std::uint8_t* Received::data() const {
    return reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(mMsg.get()));
}

std::size_t Received::length() const {
    const int length = natsMsg_GetDataLength(mMsg.get());
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

const char* Received::subject() const {
    return natsMsg_GetSubject(mMsg.get());
}

const char* Received::replySubject() const {
    return natsMsg_GetReply(mMsg.get());
}

// ---- subscriptions -----------------------------------------------------------------------

void Subscription::onMessage(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) {
    auto* const self = static_cast<Subscription*>(closure);
    if (self->mReplyHandler != nullptr) {
        const bool noResponders = natsMsg_IsNoResponders(msg);
        self->mReplyHandler(self->mUser, Received(msg), noResponders);
        return;
    }
    const int length = natsMsg_GetDataLength(msg);
    // libnats counts what waits for this handler without what it hands over now.
    int pending = 0;
    const bool more = natsSubscription_GetPending(sub, &pending, nullptr) == NATS_OK && pending > 0;
    self->mHandler(self->mUser, natsMsg_GetSubject(msg), natsMsg_GetReply(msg),
                   reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg)),
                   length < 0 ? 0 : static_cast<std::size_t>(length), more);
    natsMsg_Destroy(msg);
}

void Subscription::onComplete(void* closure) {
    auto* const self = static_cast<Subscription*>(closure);
    if (self->mEnded != nullptr) {
        self->mEnded(self->mUser);
    }
    // Notified under the lock: once the destructor sees mComplete it frees the condition
    // variable, which a notification after the unlock could still be using.
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mComplete = true;
    self->mCompleted.notify_all();
}

namespace {

/**
 * libnats 3.4's reader thread looks a subscription up, lets the lookup's lock go and only then
 * reads it, holding no reference: a message that came just before the unsubscription may still
 * be reading it. A round trip through the server makes that thread pass every message before the
 * server's answer, so none still reads it after. Without a connection no reader runs, and a
 * flush would wait for the reconnection.
 */
void letTheReaderPass(natsConnection* connection) {
    if (natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED) {
        natsConnection_FlushTimeout(connection, FLUSH_TIMEOUT_MS);
    }
}

/**
 * The round trip that tells a new subscription's interest is at the server. Without a
 * connection there is none to wait for: libnats sends every subscription first thing when it
 * connects, before anything published meanwhile. After a loss it waits at most
 * @p reconnectingMs for the connection to come back, as it does at once to the next server of
 * a cluster; a longer outage is not waited out.
 */
natsStatus confirmInterest(natsConnection* connection, std::int64_t reconnectingMs) {
    const natsConnStatus before = natsConnection_Status(connection);
    if (before != NATS_CONN_STATUS_CONNECTED && reconnectingMs == 0) {
        return NATS_OK;
    }
    const natsStatus status = natsConnection_FlushTimeout(
        connection, before == NATS_CONN_STATUS_CONNECTED ? FLUSH_TIMEOUT_MS : reconnectingMs);
    const bool notConnected = natsConnection_Status(connection) == NATS_CONN_STATUS_RECONNECTING;
    return status != NATS_OK && notConnected ? NATS_OK : status;
}

}  // namespace

Subscription::~Subscription() {
    if (mSub == nullptr) {
        return;
    }
    if (natsSubscription_Unsubscribe(mSub) == NATS_OK) {
        letTheReaderPass(mConnection);
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mCompleted.wait_for(lock, COMPLETION_BOUND, [this] { return mComplete; })) {
            return;  // leaked on purpose: a handler may still run on this object
        }
    }
    // Unsubscribe fails only on a closed connection, whose handlers have all ended.
    natsSubscription_Destroy(mSub);
}

bool PulledSubscription::next(Received& message) {
    // The wait has a bound only because libnats wants one: an hour, then it waits again.
    constexpr std::int64_t WAIT_MS = 3600 * 1000;
    if (mLoop != nullptr) {
        mLoop->served();  // the last request is answered, or will not be on this thread
    }
    for (;;) {
        natsMsg* msg = nullptr;
        const natsStatus status = natsSubscription_NextMsg(&msg, mSub, WAIT_MS);
        if (status == NATS_OK) {
            message = Received(msg);
            if (mLoop != nullptr && message.replySubject() != nullptr) {
                mLoop->serving();
            }
            return true;
        }
        // A slow consumer has lost messages (their senders time out); the rest still come.
        if (status != NATS_TIMEOUT && status != NATS_SLOW_CONSUMER) {
            return false;  // shut, or the connection closed
        }
    }
}

void PulledSubscription::shut() {
    if (mSub != nullptr) {
        natsSubscription_Unsubscribe(mSub);  // wakes next(); fails once it is done already
    }
}

PulledSubscription::~PulledSubscription() {
    if (mSub == nullptr) {
        return;
    }
    shut();
    letTheReaderPass(mConnection);
    natsSubscription_Destroy(mSub);
}

// ---- the connection ------------------------------------------------------------------------

namespace {

/** The options of every connection to @p settings' servers, without its event handlers. */
natsStatus configure(natsOptions* opts, const NatsSettings& settings,
                     std::vector<const char*>& servers, const std::string& name) {
    for (const std::string& server : settings.servers) {
        servers.push_back(server.c_str());
    }
    // One status for the whole set-up: each call leaves it as it was unless it fails.
    natsStatus status =
        natsOptions_SetServers(opts, servers.data(), static_cast<int>(servers.size()));
    const auto then = [&status](natsStatus next) {
        if (status == NATS_OK) {
            status = next;
        }
    };
    then(natsOptions_SetNoRandomize(opts, true));  // the servers in the order given
    then(natsOptions_SetName(opts, name.c_str()));
    then(natsOptions_SetCustomInboxPrefix(opts, settings.inboxPrefix.c_str()));
    then(natsOptions_SetTimeout(opts, CONNECT_TIMEOUT_MS));
    // Without SendAsap a flusher thread writes a millisecond after a publication; with it, and a
    // SocketLoop, the loop decides when a publication is written.
    then(natsOptions_SetSendAsap(opts, settings.sending != NatsSettings::Sending::FLUSHER));
    then(natsOptions_UseGlobalMessageDelivery(opts, true));
    then(natsOptions_SetPingInterval(opts, settings.pingIntervalMs));
    then(natsOptions_SetMaxPingsOut(opts, MAX_PINGS_OUT));
    then(natsOptions_SetAllowReconnect(opts, true));
    then(natsOptions_SetMaxReconnect(opts, -1));
    then(natsOptions_SetFailRequestsOnDisconnect(opts, true));
    if (!settings.user.empty()) {
        then(natsOptions_SetUserInfo(opts, settings.user.c_str(), settings.password.c_str()));
    }
    if (!settings.token.empty()) {
        then(natsOptions_SetToken(opts, settings.token.c_str()));
    }
    if (!settings.nkeySeedFile.empty()) {
        then(natsOptions_SetNKeyFromSeed(opts, settings.nkeyPublic.c_str(),
                                         settings.nkeySeedFile.c_str()));
    }
    if (settings.secure) {
        then(natsOptions_SetSecure(opts, true));
    }
    if (!settings.caFile.empty()) {
        then(natsOptions_LoadCATrustedCertificates(opts, settings.caFile.c_str()));
    }
    if (!settings.certFile.empty()) {
        then(natsOptions_LoadCertificatesChain(opts, settings.certFile.c_str(),
                                               settings.keyFile.c_str()));
    }
    return status;
}

/** The bus's code and the words for a connect that failed with @p status. */
zin_result connectFailure(natsStatus status, const std::string& servers, std::string& error) {
    // A server whose TLS this process cannot use is up: what must change is the settings
    // (libnats takes up TLS itself when a server requires it, even for a nats:// URL).
    const bool tls = status == NATS_SSL_ERROR || status == NATS_SECURE_CONNECTION_WANTED ||
                     status == NATS_SECURE_CONNECTION_REQUIRED;
    error = "cannot connect to " + servers + ": " + lastErrorText(status);
    if (tls) {
        error +=
            " (TLS: ZIN_BUS_URL, ZIN_BUS_CA, ZIN_BUS_CERT and ZIN_BUS_KEY do not fit the "
            "server's)";
    }
    return status == NATS_CONNECTION_AUTH_FAILED ? ZIN_E_NOT_AUTHORIZED
           : status == NATS_NO_MEMORY            ? ZIN_E_NO_MEMORY
           : tls                                 ? ZIN_E_BAD_SETTINGS
                                                 : ZIN_E_NOT_AVAILABLE;
}

/**
 * Why the servers do not take this process: one plain connect, without events or retries. A
 * waiting connection that libnats gave up keeps only "no server available" as its error, though
 * a server was reached and refused it.
 */
zin_result askWhy(const NatsSettings& settings, std::string& error) {
    Options options;
    std::vector<const char*> servers;
    if (options.options == nullptr ||
        configure(options.options, settings, servers, "zin") != NATS_OK) {
        error = "cannot connect to " + settings.serverList();
        return ZIN_E_NOT_AVAILABLE;
    }
    natsConnection* probe = nullptr;
    const natsStatus status = natsConnection_Connect(&probe, options.options);
    if (status == NATS_OK) {
        natsConnection_Destroy(probe);  // no handler is set: nothing is called back
        error = "the servers at " + settings.serverList() + " closed the connection";
        return ZIN_E_NOT_AVAILABLE;
    }
    return connectFailure(status, settings.serverList(), error);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const NatsSettings& settings, ConnectionEvents& events,
                                             zin_result& result, std::string& error) {
    return connect(settings, events, false, result, error);
}

std::unique_ptr<Connection> Connection::openWaiting(const NatsSettings& settings,
                                                    ConnectionEvents& events, zin_result& result,
                                                    std::string& error) {
    // A plain attempt first: a refusal (credentials, TLS) is known at once only without retries,
    // which libnats reports as "not yet connected" whatever the reason.
    std::unique_ptr<Connection> connection = connect(settings, events, false, result, error);
    if (connection != nullptr || result != ZIN_E_NOT_AVAILABLE) {
        return connection;
    }
    const std::string why = error;
    connection = connect(settings, events, true, result, error);
    if (connection != nullptr) {
        error = why;
    }
    return connection;
}

std::unique_ptr<Connection> Connection::connect(const NatsSettings& settings,
                                                ConnectionEvents& events, bool wait,
                                                zin_result& result, std::string& error) {
    Options options;
    if (options.options == nullptr) {
        result = ZIN_E_NO_MEMORY;
        error = "no memory for the connection's options";
        return nullptr;
    }
    natsOptions* const opts = options.options;
    std::unique_ptr<Connection> connection(new Connection(settings, events));
    connection->mServers = settings.serverList();
    std::vector<const char*> servers;
    const std::string name = settings.name.empty() ? "zin" : settings.name;
    natsStatus status = configure(opts, settings, servers, name);
    const auto then = [&status](natsStatus next) {
        if (status == NATS_OK) {
            status = next;
        }
    };
    then(natsOptions_SetDisconnectedCB(opts, onDisconnected, connection.get()));
    then(natsOptions_SetReconnectedCB(opts, onReconnected, connection.get()));
    then(natsOptions_SetClosedCB(opts, onClosed, connection.get()));
    then(natsOptions_SetErrorHandler(opts, onError, connection.get()));
    then(natsOptions_SetCustomReconnectDelay(opts, onRetry, connection.get()));
    if (wait) {
        then(natsOptions_SetRetryOnFailedConnect(opts, true, onConnected, connection.get()));
    }
    if (status == NATS_OK && settings.sending == NatsSettings::Sending::GATHERED) {
        std::string why;
        connection->mLoop = SocketLoop::start(why);
        if (connection->mLoop == nullptr) {
            result = ZIN_E_NOT_AVAILABLE;
            error = "cannot connect to " + connection->mServers + ": " + why;
            return nullptr;
        }
        then(connection->mLoop->install(opts));
    }
    if (status != NATS_OK) {
        result = resultOf(status) == ZIN_E_NO_MEMORY ? ZIN_E_NO_MEMORY : ZIN_E_BAD_SETTINGS;
        error = "settings for " + connection->mServers + " refused: " + lastErrorText(status);
        return nullptr;
    }
    status = natsConnection_Connect(&connection->mConnection, opts);
    if (status == NATS_OK) {
        connection->mEverConnected.store(true);
    } else if (!(wait && status == NATS_NOT_YET_CONNECTED)) {
        result = connectFailure(status, connection->mServers, error);
        // A connection that never came up reports no closing: nothing waits for one. libnats
        // detached its socket, if it got as far as one, before it returned.
        connection->mClosed = true;
        connection->mConnection = nullptr;
        if (connection->mLoop != nullptr && !connection->mLoop->waitDetached()) {
            connection->mLoop.release();  // left to libnats, as a closing never reported is
        }
        return nullptr;
    }
    result = ZIN_NO_ERROR;
    return connection;
}

void Connection::close() {
    if (mConnection == nullptr) {
        return;
    }
    mClosing.store(true);
    if (connected()) {
        // What this process sent (a server's last replies) reaches the server before the end.
        natsConnection_FlushTimeout(mConnection, CLOSING_FLUSH_MS);
    }
    natsConnection_Close(mConnection);
    // The closed event is the last one: after it no event handler reaches this object.
    std::unique_lock<std::mutex> lock(mMutex);
    mClosedSignal.wait_for(lock, COMPLETION_BOUND, [this] { return mClosed; });
}

Connection::~Connection() {
    if (mConnection == nullptr) {
        return;
    }
    close();
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (!mClosed) {
            mLoop.release();  // libnats may still call it
            return;           // leaked on purpose, as a subscription is: an event may still come
        }
    }
    natsConnection_Destroy(mConnection);
    if (mLoop != nullptr && !mLoop->waitDetached()) {
        mLoop.release();  // libnats never let it go: left to libnats, as above
    }
}

std::int64_t Connection::onRetry(natsConnection* connection, int, void*) {
    // libnats gives up refused credentials by itself, but tries a TLS that cannot work without
    // end: a refusal is final, so the connection ends (onClosed says why).
    const char* text = nullptr;
    const natsStatus last = natsConnection_GetLastError(connection, &text);
    if (last == NATS_SSL_ERROR || last == NATS_SECURE_CONNECTION_WANTED ||
        last == NATS_SECURE_CONNECTION_REQUIRED || last == NATS_CONNECTION_AUTH_FAILED) {
        natsConnection_Close(connection);
    }
    return RECONNECT_WAIT_MS;
}

void Connection::onConnected(natsConnection*, void* closure) {
    auto* const self = static_cast<Connection*>(closure);
    self->mEverConnected.store(true);
    self->mEvents.onConnected();
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mClosedSignal.notify_all();
}

void Connection::onDisconnected(natsConnection*, void* closure) {
    static_cast<Connection*>(closure)->mEvents.onDisconnected();
}

void Connection::onReconnected(natsConnection*, void* closure) {
    auto* const self = static_cast<Connection*>(closure);
    self->mEvents.onReconnected();
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mClosedSignal.notify_all();
}

void Connection::onClosed(natsConnection*, void* closure) {
    auto* const self = static_cast<Connection*>(closure);
    if (!self->mClosing.load()) {
        // libnats reconnects without end, so it gives up only on a refusal: the credentials, or
        // TLS. Said once, as it is final: the servers are not asked again.
        std::string why;
        const zin_result result = askWhy(self->mSettings, why);
        self->mEvents.onEnded(result, why);
    }
    // Under the lock, as a subscription's completion is: the destructor frees the signal.
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mClosed = true;
    self->mClosedSignal.notify_all();
}

void Connection::onError(natsConnection*, natsSubscription* subscription, natsStatus status,
                         void* closure) {
    // The text of this error is the callback thread's own last error, which libnats sets from
    // the error's record just before the call ("Permissions Violation for Publish to "<subject>"").
    // Not the connection's last error: the reader thread has overwritten that with any later
    // refusal by now. A thread-local error of another status is an earlier one's.
    natsStatus own = NATS_OK;
    const char* const text = nats_GetLastError(&own);
    std::string what =
        own == status && text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
    if (subscription != nullptr) {
        what += std::string(" (subscription ") + natsSubscription_GetSubject(subscription) + ")";
    }
    auto* const self = static_cast<Connection*>(closure);
    if (status == NATS_SLOW_CONSUMER && subscription != nullptr) {
        std::int64_t dropped = 0;
        natsSubscription_GetDropped(subscription, &dropped);
        self->mEvents.onSlowConsumer(subscription, dropped, what);
        return;
    }
    self->mEvents.onAsyncError(what);
}

zin_result Connection::publish(const std::string& subject, const std::uint8_t* data,
                               std::size_t length, const char* reply, SocketLoop::Urgency urgency) {
    if (length > INT_MAX) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    natsStatus status = NATS_OK;
    {
        // A request is answered sooner than a stream's next publication would come.
        const SocketLoop::Call call(mLoop.get(), mConnection,
                                    reply != nullptr ? SocketLoop::Urgency::AT_ONCE : urgency);
        status = reply == nullptr
                     ? natsConnection_Publish(mConnection, subject.c_str(), data,
                                              static_cast<int>(length))
                     : natsConnection_PublishRequest(mConnection, subject.c_str(), reply, data,
                                                     static_cast<int>(length));
    }
    return resultOf(status);
}

zin_result Connection::request(const std::string& subject, const std::uint8_t* data,
                               std::size_t length, std::uint32_t timeoutMs, Received& reply) {
    if (length > INT_MAX) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    if (!connected()) {
        // libnats would keep the request for after a reconnect; the caller wants to know now.
        return unconnected();
    }
    natsMsg* answer = nullptr;
    const natsStatus status =
        natsConnection_Request(&answer, mConnection, subject.c_str(), data,
                               static_cast<int>(length), static_cast<std::int64_t>(timeoutMs));
    if (status != NATS_OK) {
        return resultOf(status);
    }
    reply = Received(answer);
    return ZIN_NO_ERROR;
}

std::unique_ptr<Subscription> Connection::subscribe(const std::string& subject, const char* queue,
                                                    MessageHandler handler, void* user,
                                                    zin_result& result, EndHandler onEnd) {
    return subscribeMade(
        std::unique_ptr<Subscription>(new Subscription(mConnection, handler, onEnd, user)), subject,
        queue, result);
}

std::unique_ptr<Subscription> Connection::subscribeReplies(const std::string& subject,
                                                           ReplyHandler handler, void* user,
                                                           zin_result& result) {
    return subscribeMade(
        std::unique_ptr<Subscription>(new Subscription(mConnection, handler, user)), subject,
        nullptr, result);
}

std::unique_ptr<Subscription> Connection::subscribeMade(std::unique_ptr<Subscription> subscription,
                                                        const std::string& subject,
                                                        const char* queue, zin_result& result) {
    natsStatus status =
        queue == nullptr
            ? natsConnection_Subscribe(&subscription->mSub, mConnection, subject.c_str(),
                                       Subscription::onMessage, subscription.get())
            : natsConnection_QueueSubscribe(&subscription->mSub, mConnection, subject.c_str(),
                                            queue, Subscription::onMessage, subscription.get());
    if (status != NATS_OK) {
        result = resultOf(status);
        subscription->mSub = nullptr;  // nothing to unsubscribe
        return nullptr;
    }
    status = natsSubscription_SetOnCompleteCB(subscription->mSub, Subscription::onComplete,
                                              subscription.get());
    // The round trip makes sure the server has the interest before the caller goes on.
    if (status == NATS_OK) {
        status = confirmInterest(mConnection, failoverMs());
    }
    result = resultOf(status);
    if (status != NATS_OK) {
        return nullptr;  // the destructor unsubscribes
    }
    return subscription;
}

zin_result Connection::flush(std::uint32_t timeoutMs, std::string& refusal) {
    const natsStatus flushed =
        natsConnection_FlushTimeout(mConnection, static_cast<std::int64_t>(timeoutMs));
    // The server answers a refused publication before the round trip's end, and libnats keeps
    // it as the connection's last error.
    const char* text = nullptr;
    if (natsConnection_GetLastError(mConnection, &text) == NATS_NOT_PERMITTED) {
        refusal = text != nullptr ? text : "not permitted";
        return ZIN_E_NOT_AUTHORIZED;
    }
    return resultOf(flushed);
}

std::unique_ptr<PulledSubscription> Connection::subscribePulled(const std::string& subject,
                                                                const char* queue,
                                                                zin_result& result) {
    std::unique_ptr<PulledSubscription> subscription(
        new PulledSubscription(mConnection, mLoop.get()));
    natsStatus status =
        queue == nullptr
            ? natsConnection_SubscribeSync(&subscription->mSub, mConnection, subject.c_str())
            : natsConnection_QueueSubscribeSync(&subscription->mSub, mConnection, subject.c_str(),
                                                queue);
    if (status != NATS_OK) {
        result = resultOf(status);
        subscription->mSub = nullptr;
        return nullptr;
    }
    status = confirmInterest(mConnection, failoverMs());
    result = resultOf(status);
    if (status != NATS_OK) {
        return nullptr;  // the destructor unsubscribes
    }
    return subscription;
}

bool Connection::connected() const {
    return natsConnection_Status(mConnection) == NATS_CONN_STATUS_CONNECTED;
}

zin_result Connection::unconnected() const {
    return mEverConnected.load() ? ZIN_E_CONNECTION_LOST : ZIN_E_NOT_AVAILABLE;
}

std::int64_t Connection::failoverMs() const {
    return mEverConnected.load() ? FAILOVER_MS : 0;
}

bool Connection::waitUntilConnected(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    mClosedSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return mClosed || connected(); });
    return !mClosed && connected();
}

bool Connection::ended() const {
    return natsConnection_Status(mConnection) == NATS_CONN_STATUS_CLOSED;
}

std::string Connection::connectedUrl() const {
    char url[256] = {};
    if (natsConnection_GetConnectedUrl(mConnection, url, sizeof url) == NATS_OK && url[0] != 0) {
        return url;
    }
    return mServers;
}

}  // namespace zin::nats
