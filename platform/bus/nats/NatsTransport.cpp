#include "NatsTransport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "../ClientDelivery.h"
#include "../Reports.h"
#include "Subjects.h"
#include "hof/hof_trace.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace zin::nats {
namespace {

using detail::Address;
using detail::addressOf;
using detail::instanceOf;
using detail::serverIdOf;

/** One queue group for every server: of the processes serving one address, one answers. */
constexpr const char* SERVER_QUEUE = "zin";

/**
 * What a sending thread keeps for its next message: the buffer that its frames are written into,
 * and the subject of its last notification with what it was written for. A publishing thread
 * mostly publishes one command of one server, so the subject is written once, not per message.
 */
struct Scratch {
    std::vector<std::uint8_t> frame;
    std::string subject;
    std::uint64_t transport = 0;  // the NatsTransport (its serial) whose root the subject has
    Address address = 0;
    std::uint32_t command = 0;
};

Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
}

/**
 * Over one handler call: while more of its subscription's messages wait behind it, the wakes
 * that its delivery owes are held (holdWakes()), and after the last they are all made. libnats
 * hands a subscription's messages to one thread, so a burst wakes each client's delivery thread
 * once, not once per message.
 */
class BurstWakes {
public:
    explicit BurstWakes(bool more) : mMore(more) {
        if (mMore) {
            detail::holdWakes();
        }
    }
    ~BurstWakes() {
        if (!mMore) {
            detail::releaseWakes();
        }
    }
    BurstWakes(const BurstWakes&) = delete;
    BurstWakes& operator=(const BurstWakes&) = delete;

private:
    const bool mMore;
};

/** Serials of transports, never 0: a thread's subject is known to be for this one. */
std::atomic<std::uint64_t> lastTransport{0};

/**
 * Encodes @p msg into @p buffer, with @p token when given (a request, or the reply to one):
 * ZIN_E_INVALID_ARGUMENT when the message cannot be a frame, ZIN_E_NO_MEMORY when the buffer
 * cannot grow to it.
 */
zin_result encode(const zin_msg_tag* msg, const zin_wire_token* token,
                  std::vector<std::uint8_t>& buffer, std::uint32_t& length) {
    // Most frames fit the buffer as the thread's earlier ones left it: one pass, no sizing first.
    const auto capacity =
        static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 0xFFFFFFFFu));
    if (!buffer.empty() &&
        zin_wire_encode_with_token(msg, token, buffer.data(), capacity, &length) == ZIN_NO_ERROR) {
        return ZIN_NO_ERROR;
    }
    const std::uint32_t plain = zin_wire_size(msg);
    if (plain == 0 || plain > 0xFFFFFFFFu - ZIN_WIRE_TOKEN_SIZE) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    length = plain + (token != nullptr ? ZIN_WIRE_TOKEN_SIZE : 0);
    if (buffer.size() < length) {
        try {
            buffer.resize(length);
        } catch (const std::bad_alloc&) {
            return ZIN_E_NO_MEMORY;
        }
    }
    return zin_wire_encode_with_token(msg, token, buffer.data(), length, &length) == ZIN_NO_ERROR
               ? ZIN_NO_ERROR
               : ZIN_E_INVALID_ARGUMENT;
}

}  // namespace

NatsTransport::NatsTransport(detail::TransportUpcalls& up, NatsSettings settings)
    : mUp(up)
    , mSettings(std::move(settings))
    , mSubjects(mSettings.root)
    , mSerial(lastTransport.fetch_add(1) + 1) {}

NatsTransport::~NatsTransport() {
    close();
}

void NatsTransport::trace(const char* function, int line, const std::string& message) const {
    if (trace_enabled(1) != 0) {
        hof_trc_log(__FILE__, line, function, detail::COMPONENT,
                    hof_trc_msg("%s", message.c_str()));
    }
}

std::shared_ptr<Connection> NatsTransport::connection() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mConnection;
}

zin_result NatsTransport::ready() {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mRefusal != ZIN_NO_ERROR) {
        return mRefusal;  // final, and said when it came
    }
    if (mConnection != nullptr) {
        return ZIN_NO_ERROR;  // connected, or libnats is making or restoring it
    }
    zin_result result = ZIN_NO_ERROR;
    std::string error;
    std::unique_ptr<Connection> opened = Connection::openWaiting(mSettings, *this, result, error);
    if (opened == nullptr) {
        if (result == ZIN_E_NOT_AUTHORIZED || result == ZIN_E_BAD_SETTINGS) {
            mRefusal = result;
            error += "; not tried again";
        }
        if (error != mLastFailure) {
            mLastFailure = error;
            trace("zin::nats::NatsTransport::ready", __LINE__, error);
        }
        return result;
    }
    mLastFailure.clear();
    if (!opened->connected()) {
        trace("zin::nats::NatsTransport::ready", __LINE__,
              "waiting for the servers, " + error + "; registrations go on meanwhile");
    }
    mConnection = std::move(opened);
    return ZIN_NO_ERROR;
}

zin_result NatsTransport::waitForServers(std::uint32_t timeoutMs) {
    const zin_result ready = this->ready();
    if (ready != ZIN_NO_ERROR) {
        return ready;
    }
    const std::shared_ptr<Connection> current = connection();
    if (current != nullptr && current->waitUntilConnected(timeoutMs)) {
        return ZIN_NO_ERROR;
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    return mRefusal != ZIN_NO_ERROR ? mRefusal
           : mConnection == nullptr ? ZIN_E_CONNECTION_LOST  // closed meanwhile
                                    : ZIN_E_TIMEOUT;
}

template <typename Key>
zin_result NatsTransport::share(std::map<Key, Shared>& table, const Key& key,
                                const std::string& subject, MessageHandler handler,
                                const Listener& listener) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mConnection == nullptr) {
        return ZIN_E_CONNECTION_LOST;
    }
    Shared& shared = table[key];
    if (shared.users == 0) {
        zin_result result = ZIN_NO_ERROR;
        shared.listener = std::make_unique<Listener>(listener);
        shared.subscription =
            mConnection->subscribe(subject, nullptr, handler, shared.listener.get(), result,
                                   &NatsTransport::onSubscriptionEnded);
        if (shared.subscription == nullptr) {
            table.erase(key);
            return result;
        }
    }
    ++shared.users;
    return ZIN_NO_ERROR;
}

template <typename Key>
void NatsTransport::unshare(std::map<Key, Shared>& table, const Key& key) {
    Shared ended;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const auto found = table.find(key);
        if (found == table.end() || --found->second.users > 0) {
            return;
        }
        ended = std::move(found->second);
        table.erase(found);
    }
    // Waits for the subscription's last handler, which may be delivering into this process;
    // its listener goes after it.
    ended.subscription.reset();
}

zin_result NatsTransport::watch(Address address) {
    if (isSystemServer(serverIdOf(address), instanceOf(address))) {
        return ZIN_NO_ERROR;  // its notifications are this process's own (SystemServer.h)
    }
    return share(mWatches, address,
                 mSubjects.notificationWildcard(serverIdOf(address), instanceOf(address)),
                 onNotification, Listener{this, address, 0});
}

void NatsTransport::unwatch(Address address) {
    if (!isSystemServer(serverIdOf(address), instanceOf(address))) {
        unshare(mWatches, address);
    }
}

zin_result NatsTransport::openClient(std::uint16_t clientId) {
    return share(mClientReplies, clientId, mSubjects.clientReplyWildcard(clientId), onClientReply,
                 Listener{this, 0, clientId});
}

void NatsTransport::closeClient(std::uint16_t clientId) {
    unshare(mClientReplies, clientId);
}

class NatsTransport::ServerInlet final : public detail::RequestInlet {
public:
    ServerInlet(NatsTransport& transport, std::shared_ptr<Connection> connection,
                std::unique_ptr<PulledSubscription> requests)
        : mTransport(transport)
        , mConnection(std::move(connection))
        , mRequests(std::move(requests)) {}
    bool take(detail::Request& request) override {
        for (Received message; mRequests->next(message);) {
            if (mTransport.toRequest(message, request)) {
                return true;
            }
        }
        return false;
    }
    void shut() override { mRequests->shut(); }

private:
    // Servers are stopped, and their inlets ended, before the transport goes.
    NatsTransport& mTransport;
    const std::shared_ptr<Connection> mConnection;  // kept until its subscription has ended
    const std::unique_ptr<PulledSubscription> mRequests;
};

zin_result NatsTransport::openServer(Address at, std::unique_ptr<detail::RequestInlet>& inlet) {
    const std::shared_ptr<Connection> current = connection();
    if (current == nullptr) {
        return ZIN_E_CONNECTION_LOST;
    }
    zin_result result = ZIN_NO_ERROR;
    std::unique_ptr<PulledSubscription> requests = current->subscribePulled(
        mSubjects.requestWildcard(serverIdOf(at), instanceOf(at)), SERVER_QUEUE, result);
    if (requests == nullptr) {
        return result;
    }
    inlet = std::make_unique<ServerInlet>(*this, current, std::move(requests));
    return ZIN_NO_ERROR;
}

zin_result NatsTransport::send(const std::string& subject, zin_msg_tag* msg,
                               const zin_wire_token* token, bool gathered) {
    std::vector<std::uint8_t>& frame = scratch().frame;
    std::uint32_t length = 0;
    const zin_result encoded = encode(msg, token, frame, length);
    zin_msg_release(msg);
    if (encoded != ZIN_NO_ERROR) {
        return encoded;
    }
    const std::shared_ptr<Connection> current = connection();
    if (current == nullptr) {
        return ZIN_E_CONNECTION_LOST;
    }
    return current->publish(
        subject, frame.data(), length, nullptr,
        gathered ? SocketLoop::Urgency::GATHERED : SocketLoop::Urgency::AT_ONCE);
}

zin_result NatsTransport::publish(Address from, std::uint32_t command, zin_msg_tag* msg) {
    Scratch& kept = scratch();
    if (kept.transport != mSerial || kept.address != from || kept.command != command) {
        mSubjects.notification(kept.subject, serverIdOf(from), instanceOf(from), command);
        kept.transport = mSerial;
        kept.address = from;
        kept.command = command;
    }
    return send(kept.subject, msg, nullptr, true);
}

zin_result NatsTransport::request(std::uint16_t clientId, Address to, zin_msg_tag* request,
                                  zin_msg_tag** reply, std::uint32_t timeoutMs) {
    Ticket ticket{};
    if (!RequestInbox::draw(ticket)) {
        zin_msg_release(request);
        trace("zin::nats::NatsTransport::request", __LINE__,
              "no random bytes from the kernel for a request's token");
        return ZIN_E_NOT_AVAILABLE;
    }
    std::vector<std::uint8_t>& frame = scratch().frame;
    std::uint32_t length = 0;
    const zin_result encoded = encode(request, &ticket.token, frame, length);
    zin_msg_release(request);
    if (encoded != ZIN_NO_ERROR) {
        return encoded;
    }
    zin_result result = ZIN_NO_ERROR;
    const std::shared_ptr<RequestInbox> inbox = requestInbox(result);
    if (inbox == nullptr) {
        return result;
    }
    const std::string subject = mSubjects.request(serverIdOf(to), instanceOf(to), clientId);
    Received answer;
    result = inbox->ask(subject, frame.data(), length, ticket, timeoutMs, answer);
    if (result != ZIN_NO_ERROR) {
        return result;
    }
    zin_msg_tag* const decoded = decode(subject.c_str(), answer.data(), answer.length());
    if (decoded == nullptr) {
        return ZIN_E_BAD_FRAME;
    }
    // Only a member of the asked server's queue group could have answered.
    *reply = decoded;
    return ZIN_NO_ERROR;
}

zin_result NatsTransport::replyToClient(Address from, std::uint16_t clientId, zin_msg_tag* reply) {
    // Whether a client of that id listens, here or elsewhere, is not known: none is no error.
    return send(mSubjects.clientReply(clientId, serverIdOf(from), instanceOf(from)), reply);
}

std::shared_ptr<RequestInbox> NatsTransport::requestInbox(zin_result& result) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mConnection == nullptr) {
        result = ZIN_E_CONNECTION_LOST;
        return nullptr;
    }
    if (mInbox == nullptr) {
        // Made at the first request: a process that asks nothing (a module) needs no inbox, and
        // its user may not subscribe to one.
        mInbox = RequestInbox::open(mConnection, mSettings.inboxPrefix, result);
    }
    return mInbox;
}

class NatsTransport::RemoteReply final : public detail::ReplyRoute {
public:
    RemoteReply(NatsTransport& transport, std::string subject, const zin_wire_token& token)
        : mTransport(transport), mSubject(std::move(subject)), mToken(token) {}
    void deliver(zin_msg_tag* reply) override {
        // The request's token goes back with the reply: by it the requester knows its answer.
        mTransport.send(mSubject, reply, &mToken);
    }
    // The requester is not told: it times out, as it would had the request been lost.
    void fail(zin_result) override {}

private:
    // Servers are stopped, and their queued requests dropped, before the transport goes.
    NatsTransport& mTransport;
    const std::string mSubject;
    const zin_wire_token mToken;
};

void NatsTransport::close() {
    std::map<Address, Shared> watches;
    std::map<std::uint16_t, Shared> clientReplies;
    std::shared_ptr<Connection> closing;
    std::shared_ptr<RequestInbox> inbox;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        watches.swap(mWatches);
        clientReplies.swap(mClientReplies);
        closing = std::move(mConnection);
        inbox = std::move(mInbox);
    }
    if (inbox != nullptr) {
        inbox->end();
    }
    // Subscriptions first, each after its last handler; then the connection and its events.
    watches.clear();
    clientReplies.clear();
    if (closing != nullptr) {
        // Closed now, though a sender may still hold it: its request fails at once.
        mClosing.store(true);
        closing->close();
        mClosing.store(false);
    }
    inbox.reset();  // a request that still holds it keeps it, and the connection, until it ends
    closing.reset();
}

// ---- what arrives --------------------------------------------------------------------------

zin_msg_tag* NatsTransport::decode(const char* subject, const std::uint8_t* data,
                                   std::size_t length, zin_wire_token* token) const {
    zin_msg_tag* msg = nullptr;
    zin_wire_refusal refusal{};
    const zin_result decoded = zin_wire_decode_with_token(data, length, &msg, token, &refusal);
    if (decoded == ZIN_E_BAD_FRAME) {
        refuse("zin::nats::NatsTransport::decode", __LINE__, subject,
               " at byte " + std::to_string(refusal.offset) + ": " + refusal.reason);
    }
    return decoded == ZIN_NO_ERROR ? msg : nullptr;
}

void NatsTransport::refuse(const char* function, int line, const char* subject,
                           const std::string& why) const {
    trace(function, line, std::string("refused a frame on ") + subject + why);
}

// A frame that arrives is untrusted input. Inside one process the client's protocol checks are
// fatal, because a broken message there means a broken bus; here a frame that could reach one
// is refused, with one line: only a notification of the server and command that its subject
// names, which a subscription of this process asked for, is handed on.

void NatsTransport::onNotification(void* user, const char* subject, const char*,
                                   const std::uint8_t* data, std::size_t length, bool more) {
    const BurstWakes burst(more);
    const auto* const listener = static_cast<const Listener*>(user);
    NatsTransport* const self = listener->transport;
    constexpr const char* FUNCTION = "zin::nats::NatsTransport::onNotification";
    Subject address{};
    if (!self->mSubjects.parse(subject, address) || address.kind != Subject::Kind::NOTIFICATION ||
        addressOf(address.serverId, address.serverInstance) != listener->address) {
        self->refuse(FUNCTION, __LINE__, subject, ": not a subject of this bus");
        return;
    }
    zin_msg_tag* const msg = self->decode(subject, data, length);
    if (msg == nullptr) {
        return;
    }
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    if (command != address.command) {
        zin_msg_release(msg);
        char found[16];
        std::snprintf(found, sizeof found, "%08x", command);
        self->refuse(FUNCTION, __LINE__, subject,
                     std::string(" at byte 4: the command ") + found + " is not the subject's");
        return;
    }
    // The sender is the subject's, which the servers' permissions vouch for; never the frame's.
    self->mUp.notificationArrived(listener->address, command, msg);
}

void NatsTransport::onSubscriptionEnded(void*) {
    detail::releaseWakes();  // its last messages' wakes, held for messages that will not come
}

bool NatsTransport::toRequest(const Received& message, detail::Request& request) {
    Subject address{};
    if (!mSubjects.parse(message.subject(), address) || address.kind != Subject::Kind::REQUEST) {
        refuse("zin::nats::NatsTransport::toRequest", __LINE__, message.subject(),
               ": not a subject of this bus");
        return false;
    }
    if (mSubjects.within(message.replySubject())) {
        // The reply would go out as this server's, on subjects that only it may publish on: a
        // peer could make it say what it never said, to every host.
        refuse("zin::nats::NatsTransport::toRequest", __LINE__, message.subject(),
               std::string(": its reply subject ") + message.replySubject() +
                   " is one of the bus's own");
        return false;
    }
    zin_wire_token token{};
    zin_msg_tag* const msg = decode(message.subject(), message.data(), message.length(), &token);
    if (msg == nullptr) {
        return false;
    }
    std::shared_ptr<detail::ReplyRoute> route;
    if (message.replySubject() != nullptr) {
        route = std::make_shared<RemoteReply>(*this, message.replySubject(), token);
    }
    request = detail::Request{msg, address.clientId, std::move(route)};
    return true;
}

void NatsTransport::onClientReply(void* user, const char* subject, const char*,
                                  const std::uint8_t* data, std::size_t length, bool more) {
    const BurstWakes burst(more);
    const auto* const listener = static_cast<const Listener*>(user);
    NatsTransport* const self = listener->transport;
    constexpr const char* FUNCTION = "zin::nats::NatsTransport::onClientReply";
    Subject address{};
    if (!self->mSubjects.parse(subject, address) || address.kind != Subject::Kind::CLIENT_REPLY ||
        address.clientId != listener->clientId) {
        self->refuse(FUNCTION, __LINE__, subject, ": not a subject of this bus");
        return;
    }
    if (isSystemServer(address.serverId, address.serverInstance)) {
        self->refuse(FUNCTION, __LINE__, subject,
                     ": the system server speaks only inside its process");
        return;
    }
    zin_msg_tag* const msg = self->decode(subject, data, length);
    if (msg == nullptr) {
        return;
    }
    self->mUp.replyArrived(addressOf(address.serverId, address.serverInstance), address.clientId,
                           msg);
}

// ---- the connection's events -----------------------------------------------------------------

void NatsTransport::onDisconnected() {
    if (mClosing.load()) {
        return;  // this process ended it
    }
    std::shared_ptr<RequestInbox> inbox;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        inbox = mInbox;
    }
    if (inbox != nullptr) {
        inbox->failPending(ZIN_E_CONNECTION_LOST);  // no reply comes on a lost connection
    }
    trace("zin::nats::NatsTransport::onDisconnected", __LINE__,
          "lost the connection to " + mSettings.serverList() + "; reconnecting");
    mUp.connectionLost();
}

void NatsTransport::onConnected() {
    mUp.connectionRestored();
    const std::shared_ptr<Connection> current = connection();
    trace(
        "zin::nats::NatsTransport::onConnected", __LINE__,
        "connected to " + (current != nullptr ? current->connectedUrl() : mSettings.serverList()));
}

void NatsTransport::onEnded(zin_result result, const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mRefusal = result == ZIN_E_NOT_AUTHORIZED || result == ZIN_E_BAD_SETTINGS
                       ? result
                       : ZIN_E_NOT_AVAILABLE;
    }
    trace("zin::nats::NatsTransport::onEnded", __LINE__,
          "gave the servers up: " + why + "; not tried again");
    // A client made while the process waited hears that the wait is over, once: libnats may
    // have reported the end as a disconnection already (the bus tells each subscriber once).
    mUp.connectionLost();
}

void NatsTransport::onReconnected() {
    mUp.connectionRestored();
    const std::shared_ptr<Connection> current = connection();
    trace("zin::nats::NatsTransport::onReconnected", __LINE__,
          "connected again, to " + (current != nullptr ? current->connectedUrl() : std::string()));
}

void NatsTransport::onSlowConsumer(const natsSubscription* subscription, std::int64_t dropped,
                                   const std::string& what) {
    bool watched = false;
    Address address = 0;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& [key, shared] : mWatches) {
            if (shared.subscription != nullptr && shared.subscription->is(subscription)) {
                watched = true;
                address = key;
                break;
            }
        }
    }
    if (!watched) {
        // A reply outside a request: its sender is not told either way, as when it is late.
        trace("zin::nats::NatsTransport::onSlowConsumer", __LINE__,
              "the NATS client dropped messages: " + what);
        return;
    }
    // Each of its subscribers has lost notifications: each is cut off, and told.
    const std::string lost = "lost " + std::to_string(dropped) + " notification(s) of server " +
                             std::to_string(serverIdOf(address)) + "/" +
                             std::to_string(instanceOf(address)) +
                             " to the NATS client's pending limit (" + what + ")";
    mUp.messagesLost(address, lost.c_str());
}

void NatsTransport::onAsyncError(const std::string& what) {
    trace("zin::nats::NatsTransport::onAsyncError", __LINE__, "the NATS server says: " + what);
}

}  // namespace zin::nats
