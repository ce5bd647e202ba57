#include "Bus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "LockSoon.h"
#include "hof/hof_trace.h"
#include "valk/lang/Assertion.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {
namespace {

/** The component tag of the bus's trace lines and fatal reports. */
constexpr const char* COMPONENT = "ZIN";

constexpr std::uint16_t SYSTEM_SERVER_ID = 50;
constexpr std::uint32_t DISCONNECTED = 0x6000000Eu;
constexpr std::uint32_t TAG_UPDATE_KIND = 0x8046FFF2u;
constexpr std::uint32_t MARKER = 0xFFFFFFFFu;

/** Polls @p ready for at most SPIN_BEFORE_SLEEP; true as soon as it holds. */
template <typename Ready>
bool pollBriefly(Ready&& ready) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned round = 1;; ++round) {
        if (ready()) {
            return true;
        }
        relaxWhilePolling();
        // The clock is read every few rounds only: reading it costs more than a round.
        if (round % 16 == 0 && std::chrono::steady_clock::now() - start > SPIN_BEFORE_SLEEP) {
            return false;
        }
    }
}

/**
 * Reports the exception that is being handled, which left @p where (a callback or a handler that
 * the bus called): a level-1 trace line, or a line on stderr while level 1 is off, so that it is
 * seen once wherever the host's trace goes and never lost. Call it from a catch block only.
 */
void reportEscapedException(const char* function, int line, const char* where) noexcept {
    const char* what = nullptr;
    try {
        throw;
    } catch (const std::exception& exception) {
        what = exception.what();
    } catch (...) {
        what = nullptr;
    }
    if (trace_enabled(1) != 0) {
        hof_trc_log(__FILE__, line, function, COMPONENT,
                    what != nullptr
                        ? hof_trc_msg("an exception left %s: %s", where, what)
                        : hof_trc_msg("an exception left %s (not a std::exception)", where));
    } else if (what != nullptr) {
        std::fprintf(stderr, "zin: an exception left %s: %s\n", where, what);
    } else {
        std::fprintf(stderr, "zin: an exception left %s (not a std::exception)\n", where);
    }
}

/**
 * Ends the process: a client's own callback asked to stop it (@p operation names the call).
 * Returning would be worse: the delivery thread cannot wait for itself, so the caller would go on
 * to free what the client's next callback uses (an EIClient destroyed by its own observer) and
 * leave a thread that no one joins.
 */
[[noreturn]] void stoppedFromOwnCallback(std::uint16_t clientId, const char* operation) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "%s of client %u from its own callback: a client may not be stopped, "
                  "unregistered or destroyed from its own callbacks",
                  operation, static_cast<unsigned>(clientId));
    valk::lang::Assertion::fatal(COMPONENT, __FILE__, "zin::detail::Bus::stopDelivery", __LINE__,
                                 message);
}

/**
 * The messages whose last hold a delivery thread dropped, handed back to the message library in
 * batches (see zin_msg_recycle()): when a batch is full, when the thread is about to sleep (an
 * idle client keeps nothing), and when the thread ends. Fixed storage: a delivery thread never
 * fails for want of memory here.
 */
class DeadMessages {
public:
    DeadMessages() = default;
    ~DeadMessages() { flush(); }
    DeadMessages(const DeadMessages&) = delete;
    DeadMessages& operator=(const DeadMessages&) = delete;

    /** Drops the bus's hold of @p msg. */
    void release(zin_msg_tag* msg) {
        if (zin_msg_tag* const dead = zin_msg_release_retire(msg)) {
            mDead[mCount++] = dead;
            if (mCount == BATCH) {
                flush();
            }
        }
    }

    bool empty() const { return mCount == 0; }

    void flush() {
        zin_msg_recycle(mDead, static_cast<std::uint32_t>(mCount));
        mCount = 0;
    }

private:
    static constexpr std::size_t BATCH = 64;
    zin_msg_tag* mDead[BATCH] = {};
    std::size_t mCount = 0;
};

/** The subscribers of one publication, copied out of the registry: a few without allocating. */
class SubscriberCopy {
public:
    /** May throw std::bad_alloc for a long list. */
    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        for (; first != last; ++first) {
            if (mCount < INLINE) {
                mInline[mCount] = *first;
            } else {
                mMore.push_back(*first);
            }
            ++mCount;
        }
    }

    std::size_t size() const { return mCount; }

    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (std::size_t i = 0; i < mCount; ++i) {
            visit(*(i < INLINE ? mInline[i] : mMore[i - INLINE]));
        }
    }

private:
    static constexpr std::size_t INLINE = 4;
    std::shared_ptr<Client> mInline[INLINE];
    std::vector<std::shared_ptr<Client>> mMore;
    std::size_t mCount = 0;
};

}  // namespace

void DeliveryQueue::push(const Delivery& delivery) {
    if (mCount == mRing.size()) {
        std::vector<Delivery> grown(mRing.empty() ? 16 : 2 * mRing.size());
        for (std::size_t i = 0; i < mCount; ++i) {
            grown[i] = mRing[(mHead + i) & (mRing.size() - 1)];
        }
        mRing.swap(grown);
        mHead = 0;
    }
    mRing[(mHead + mCount) & (mRing.size() - 1)] = delivery;
    ++mCount;
}

void DeliveryQueue::takeAll(std::vector<Delivery>& out) {
    for (std::size_t i = 0; i < mCount; ++i) {
        out.push_back(mRing[(mHead + i) & (mRing.size() - 1)]);
    }
    mHead = 0;
    mCount = 0;
    if (mRing.size() > KEPT_CAPACITY) {
        std::vector<Delivery>().swap(mRing);  // a flood's backlog is not kept for good
    }
}

void DeliveryQueue::releaseAll() {
    for (std::size_t i = 0; i < mCount; ++i) {
        zin_msg_release(mRing[(mHead + i) & (mRing.size() - 1)].msg);
    }
    mHead = 0;
    mCount = 0;
}

Bus& Bus::instance() {
#if defined(_WIN32)
    // Never destroyed: a DLL's statics go after ExitProcess has ended every other thread, under
    // the loader lock, and stopping a thread that died inside a wait can hang there. The end of
    // the process ends the threads; zin_bus_shutdown() still joins them before it.
    static Bus* const bus = new Bus();
    return *bus;
#else
    // Destroyed at exit after everything constructed later: its destructor joins every thread.
    static Bus bus;
    return bus;
#endif
}

Bus::~Bus() {
    shutdown();
}

Bus::SubscriptionKey Bus::key(std::uint32_t command, std::uint16_t serverId,
                              std::uint16_t serverInstance) {
    return (SubscriptionKey{command} << 32) | (SubscriptionKey{serverId} << 16) | serverInstance;
}

std::uint32_t Bus::serverKey(std::uint16_t serverId, std::uint16_t serverInstance) {
    return (std::uint32_t{serverId} << 16) | serverInstance;
}

std::shared_ptr<Client> Bus::findClient(zin_handle handle) const {
    const std::lock_guard<std::mutex> lock(mRegistry);
    const auto found = mClients.find(handle);
    return found == mClients.end() ? nullptr : found->second;
}

std::shared_ptr<Server> Bus::findServer(zin_server_handle handle) const {
    const std::lock_guard<std::mutex> lock(mRegistry);
    const auto found = mServers.find(handle);
    return found == mServers.end() ? nullptr : found->second;
}

void Bus::tap(zin_crossing crossing, std::uint16_t serverId, std::uint16_t serverInstance,
              std::uint16_t clientId, const zin_msg_tag* msg) const {
    if (!mTapOn.load(std::memory_order_acquire)) {
        return;
    }
    zin_monitor_tap tapFunction = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mTapMutex);
        tapFunction = mTap;
        user = mTapUser;
    }
    if (tapFunction != nullptr) {
        tapFunction(user, crossing, serverId, serverInstance, clientId, msg);
    }
}

void Bus::setTap(zin_monitor_tap tapFunction, void* user) {
    const std::lock_guard<std::mutex> lock(mTapMutex);
    mTap = tapFunction;
    mTapUser = user;
    mTapOn.store(tapFunction != nullptr, std::memory_order_release);
}

// ---- clients ---------------------------------------------------------------------------------

zin_result Bus::registerClient(zin_handle* handle, std::uint16_t clientId, zin_callback reply,
                               zin_callback notify) {
    if (handle == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    auto client = std::make_shared<Client>();
    client->clientId = clientId;
    client->replyCallback = reply;
    client->notifyCallback = notify;
    std::unique_lock<std::mutex> lock(mRegistry);
    if (mClientIds.count(clientId) != 0) {
        lock.unlock();  // a sink may be slow: the registry waits for no trace line
        if (trace_enabled(1) != 0) {
            // The caller may say no more than that it failed: this line says why.
            hof_trc_log(__FILE__, __LINE__, "zin::detail::Bus::registerClient", COMPONENT,
                        hof_trc_msg("client id %u is in use: another client holds it until it "
                                    "unregisters",
                                    static_cast<unsigned>(clientId)));
        }
        return ZIN_E_CLIENT_ID_IN_USE;
    }
    client->handle = mNextClientHandle++;
    if (mNextClientHandle == 0) {
        mNextClientHandle = 1;  // 0 is never a handle
    }
    mClients.emplace(client->handle, client);
    mClientIds.emplace(clientId, client->handle);
    *handle = client->handle;
    return ZIN_NO_ERROR;
}

zin_result Bus::unregisterClient(zin_handle handle) {
    std::shared_ptr<Client> client = findClient(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    // Stop first, without the registry lock: a callback that is running may use the bus.
    stopDelivery(*client, "zin_unregister_client");
    const std::lock_guard<std::mutex> lock(mRegistry);
    mClients.erase(handle);
    mClientIds.erase(client->clientId);
    for (auto entry = mSubscribers.begin(); entry != mSubscribers.end();) {
        auto& list = entry->second;
        list.erase(std::remove(list.begin(), list.end(), client), list.end());
        entry = list.empty() ? mSubscribers.erase(entry) : std::next(entry);
    }
    return ZIN_NO_ERROR;
}

zin_result Bus::subscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                          std::uint16_t serverInstance) {
    const std::lock_guard<std::mutex> lock(mRegistry);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    auto& list = mSubscribers[key(command, serverId, serverInstance)];
    if (std::find(list.begin(), list.end(), found->second) == list.end()) {
        list.push_back(found->second);  // a second identical subscription delivers once
    }
    return ZIN_NO_ERROR;
}

zin_result Bus::unsubscribe(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                            std::uint16_t serverInstance) {
    const std::lock_guard<std::mutex> lock(mRegistry);
    const auto found = mClients.find(handle);
    if (found == mClients.end()) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    const auto entry = mSubscribers.find(key(command, serverId, serverInstance));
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

zin_result Bus::run(zin_handle handle, void* user) {
    std::shared_ptr<Client> client = findClient(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    const std::lock_guard<std::mutex> lock(client->mutex);
    if (client->running) {
        return ZIN_E_BAD_STATE;
    }
    client->user = user;
    client->running = true;
    client->stopping = false;
    client->stopRequested.store(false);
    try {
        // The thread holds the client alive, so an unregistration cannot pull it away.
        client->thread = std::thread([client] { deliverLoop(*client); });
    } catch (const std::exception&) {
        client->running = false;
        return ZIN_E_NO_MEMORY;
    }
    client->threadId = client->thread.get_id();
    return ZIN_NO_ERROR;
}

zin_result Bus::stop(zin_handle handle) {
    std::shared_ptr<Client> client = findClient(handle);
    if (client == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    stopDelivery(*client, "zin_stop_client");
    return ZIN_NO_ERROR;
}

void Bus::stopDelivery(Client& client, const char* operation) {
    std::thread thread;
    {
        std::unique_lock<std::mutex> lock(client.mutex);
        if (!client.running) {
            return;
        }
        if (client.threadId == std::this_thread::get_id()) {
            lock.unlock();
            stoppedFromOwnCallback(client.clientId, operation);
        }
        if (client.stopping) {
            // Another caller joins the thread: returning before it has would break the promise
            // that no callback runs. Its join ends when the callback does.
            const std::uint64_t stops = client.stops;
            client.stopped.wait(lock, [&] { return client.stops != stops; });
            return;
        }
        client.stopping = true;
        client.stopRequested.store(true);
        thread = std::move(client.thread);
    }
    client.wake.notify_all();
    thread.join();  // on return no callback of the client runs or will start
    {
        const std::lock_guard<std::mutex> lock(client.mutex);
        client.running = false;
        client.stopping = false;
        client.threadId = std::thread::id();
        ++client.stops;
        client.inbox.releaseAll();
        client.stopRequested.store(false);
    }
    client.stopped.notify_all();
}

void Bus::deliverLoop(Client& client) {
    // The whole inbox is taken under one lock and delivered without it: one hand-off of the lock
    // per batch instead of per message, while the publisher keeps queueing.
    std::vector<Delivery> batch;
    DeadMessages dead;
    for (;;) {
        void* user = nullptr;
        {
            lockSoon(client.mutex);
            std::unique_lock<std::mutex> lock(client.mutex, std::adopt_lock);
            if (client.inbox.empty() && !dead.empty()) {
                // About to sleep: the dead messages go back first, outside the inbox's lock.
                lock.unlock();
                dead.flush();
                lock.lock();
            }
            client.wake.wait(lock, [&] { return client.stopping || !client.inbox.empty(); });
            if (client.stopping) {
                return;
            }
            client.inbox.takeAll(batch);
            user = client.user;
        }
        for (std::size_t next = 0; next < batch.size(); ++next) {
            if (client.stopRequested.load(std::memory_order_acquire)) {
                // No callback starts once a stop is asked for; what is left is released here.
                for (std::size_t rest = next; rest < batch.size(); ++rest) {
                    dead.release(batch[rest].msg);
                }
                return;
            }
            const Delivery& delivery = batch[next];
            const zin_callback callback =
                delivery.isReply ? client.replyCallback : client.notifyCallback;
            if (callback != nullptr) {
                try {
                    callback(delivery.msg, user);
                } catch (...) {
                    // A callback's exception must not end the thread (and the process): drop it.
                    char where[48];
                    std::snprintf(where, sizeof where, "a callback of client %u",
                                  static_cast<unsigned>(client.clientId));
                    reportEscapedException("zin::detail::Bus::deliverLoop", __LINE__, where);
                }
            }
            dead.release(delivery.msg);
        }
        batch.clear();
        if (batch.capacity() > DeliveryQueue::KEPT_CAPACITY) {
            batch.shrink_to_fit();  // as the inbox, it keeps no flood's backlog
        }
    }
}

// ---- requests --------------------------------------------------------------------------------

zin_result Bus::send(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                     std::uint16_t serverId, std::uint16_t serverInstance) {
    if (request == nullptr || reply == nullptr) {
        zin_msg_release(request);
        return ZIN_E_INVALID_ARGUMENT;
    }
    std::shared_ptr<Server> server;
    std::uint16_t clientId = 0;
    {
        const std::lock_guard<std::mutex> lock(mRegistry);
        const auto client = mClients.find(handle);
        if (client == mClients.end()) {
            zin_msg_release(request);
            return ZIN_E_UNKNOWN_CLIENT;
        }
        clientId = client->second->clientId;
        const auto found = mServersByAddress.find(serverKey(serverId, serverInstance));
        if (found != mServersByAddress.end()) {
            server = found->second;
        }
    }
    if (server == nullptr) {
        zin_msg_release(request);
        return ZIN_E_NO_SUCH_SERVER;
    }
    tap(ZIN_CROSS_REQUEST, serverId, serverInstance, clientId, request);

    auto call = std::make_shared<PendingCall>();
    {
        const std::lock_guard<std::mutex> lock(server->mutex);
        if (server->stopping) {
            zin_msg_release(request);
            return ZIN_E_NO_SUCH_SERVER;
        }
        server->queue.push_back(Request{request, clientId, call});
        server->pending.store(server->queue.size(), std::memory_order_release);
    }
    server->wake.notify_one();

    pollBriefly([&] { return call->finished.load(std::memory_order_acquire); });
    std::unique_lock<std::mutex> lock(call->mutex);
    const bool answered = call->done.wait_for(lock, std::chrono::milliseconds(mTimeoutMs.load()),
                                              [&] { return call->finished.load(); });
    if (!answered) {
        call->abandoned = true;  // the server releases a reply that comes after this
        return ZIN_E_TIMEOUT;
    }
    if (call->failure != ZIN_NO_ERROR) {
        return call->failure;
    }
    *reply = call->reply;
    return ZIN_NO_ERROR;
}

// ---- servers ---------------------------------------------------------------------------------

zin_result Bus::registerServer(zin_server_handle* handle, std::uint16_t serverId,
                               std::uint16_t serverInstance, zin_request_handler handler,
                               void* user) {
    if (handle == nullptr || handler == nullptr ||
        (serverId == SYSTEM_SERVER_ID && serverInstance == 0)) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    auto server = std::make_shared<Server>();
    server->serverId = serverId;
    server->serverInstance = serverInstance;
    server->handler = handler;
    server->user = user;
    {
        const std::lock_guard<std::mutex> lock(mRegistry);
        if (mServersByAddress.count(serverKey(serverId, serverInstance)) != 0) {
            return ZIN_E_CLIENT_ID_IN_USE;
        }
        server->handle = mNextServerHandle++;
        try {
            server->thread = std::thread([server, this] { serveLoop(*server, *this); });
        } catch (const std::exception&) {
            return ZIN_E_NO_MEMORY;
        }
        mServers.emplace(server->handle, server);
        mServersByAddress.emplace(serverKey(serverId, serverInstance), server);
    }
    *handle = server->handle;
    return ZIN_NO_ERROR;
}

zin_result Bus::unregisterServer(zin_server_handle handle) {
    std::shared_ptr<Server> server = findServer(handle);
    if (server == nullptr) {
        return ZIN_E_UNKNOWN_CLIENT;
    }
    if (server->thread.get_id() == std::this_thread::get_id()) {
        return ZIN_E_WOULD_DEADLOCK;
    }
    {
        const std::lock_guard<std::mutex> lock(mRegistry);
        mServers.erase(handle);
        mServersByAddress.erase(serverKey(server->serverId, server->serverInstance));
    }
    stopServing(*server);
    return ZIN_NO_ERROR;
}

void Bus::stopServing(Server& server) {
    {
        const std::lock_guard<std::mutex> lock(server.mutex);
        server.stopping = true;
    }
    server.wake.notify_all();
    if (server.thread.joinable()) {
        server.thread.join();
    }
    // Requests that were still queued are answered: there is no server for them any more.
    std::deque<Request> left;
    {
        const std::lock_guard<std::mutex> lock(server.mutex);
        left.swap(server.queue);
        server.pending.store(0);
    }
    for (Request& request : left) {
        zin_msg_release(request.msg);
        const std::lock_guard<std::mutex> lock(request.call->mutex);
        request.call->failure = ZIN_E_NO_SUCH_SERVER;
        request.call->finished.store(true, std::memory_order_release);
        request.call->done.notify_all();
    }
}

void Bus::serveLoop(Server& server, Bus& bus) {
    for (;;) {
        Request request{};
        pollBriefly([&] { return server.pending.load(std::memory_order_acquire) != 0; });
        {
            std::unique_lock<std::mutex> lock(server.mutex);
            server.wake.wait(lock, [&] { return server.stopping || !server.queue.empty(); });
            if (server.stopping) {
                return;
            }
            request = std::move(server.queue.front());
            server.queue.pop_front();
            server.pending.store(server.queue.size(), std::memory_order_relaxed);
        }
        std::uint32_t command = 0;
        zin_msg_get_command(request.msg, &command);
        zin_msg_tag* reply = nullptr;
        zin_result result = ZIN_REPLY_NONE;
        if (zin_msg_create(&reply, command) == ZIN_NO_ERROR) {
            zin_msg_set_source(reply, server.serverId, server.serverInstance);
            try {
                result = server.handler(server.user, request.msg, reply);
            } catch (...) {
                char where[48];
                std::snprintf(where, sizeof where, "the handler of server %u/%u",
                              static_cast<unsigned>(server.serverId),
                              static_cast<unsigned>(server.serverInstance));
                reportEscapedException("zin::detail::Bus::serveLoop", __LINE__, where);
                result = ZIN_REPLY_NONE;
            }
        }
        zin_msg_release(request.msg);
        if (result == ZIN_REPLY_NONE) {
            zin_msg_release(reply);
            continue;  // the sender runs into its time-out
        }
        zin_msg_set_result(reply, result);
        bus.tap(ZIN_CROSS_REPLY, server.serverId, server.serverInstance, request.clientId, reply);
        const std::lock_guard<std::mutex> lock(request.call->mutex);
        if (request.call->abandoned) {
            zin_msg_release(reply);  // late: the sender has gone on
        } else {
            request.call->reply = reply;
            request.call->finished.store(true, std::memory_order_release);
            request.call->done.notify_all();
        }
    }
}

// ---- notifications ---------------------------------------------------------------------------

zin_result Bus::distribute(zin_msg_tag* msg, std::uint16_t serverId, std::uint16_t serverInstance,
                           const zin_server_handle* publisher) {
    SubscriberCopy subscribers;
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    bool knownPublisher = true;
    try {
        // One registry lock for the publisher and its subscribers. Only the copy is made under
        // it, so registrations wait for no inbox.
        const std::lock_guard<std::mutex> lock(mRegistry);
        if (publisher != nullptr) {
            const auto server = mServers.find(*publisher);
            knownPublisher = server != mServers.end();
            if (knownPublisher) {
                serverId = server->second->serverId;
                serverInstance = server->second->serverInstance;
            }
        }
        const auto entry = mSubscribers.find(key(command, serverId, serverInstance));
        if (knownPublisher && entry != mSubscribers.end()) {
            subscribers.assign(entry->second.begin(), entry->second.end());
        }
    } catch (const std::bad_alloc&) {
        zin_msg_release(msg);  // the message is the bus's whatever the result
        return ZIN_E_NO_MEMORY;
    }
    if (!knownPublisher) {
        zin_msg_release(msg);
        return ZIN_E_UNKNOWN_CLIENT;
    }
    zin_msg_set_source(msg, serverId, serverInstance);
    tap(ZIN_CROSS_NOTIFICATION, serverId, serverInstance, 0, msg);
    // One shared message, a hold per subscriber: the last subscriber in the list takes over the
    // publisher's own hold, every other one gets a hold of its own. A hold is taken under the
    // inbox's lock, before the delivery thread can see the message.
    bool ownHoldGiven = false;
    std::size_t position = 0;
    try {
        subscribers.forEach([&](Client& client) {
            const bool last = ++position == subscribers.size();
            bool queued = false;
            {
                // A client stopped or unregistered since the copy is no longer running: it gets
                // nothing.
                lockSoon(client.mutex);
                const std::lock_guard<std::mutex> clientLock(client.mutex, std::adopt_lock);
                if (client.running && !client.stopping) {
                    client.inbox.push(Delivery{msg, false});  // may throw: then nothing queued
                    if (last) {
                        ownHoldGiven = true;
                    } else {
                        zin_msg_retain(msg);
                    }
                    queued = true;
                }
            }
            if (queued) {
                client.wake.notify_one();  // msg may be gone by now: not touched again
            }
        });
    } catch (const std::bad_alloc&) {
        if (!ownHoldGiven) {
            zin_msg_release(msg);
        }
        return ZIN_E_NO_MEMORY;
    }
    if (!ownHoldGiven) {
        zin_msg_release(msg);
    }
    return ZIN_NO_ERROR;
}

zin_result Bus::publish(zin_server_handle handle, zin_msg_tag* notification) {
    if (notification == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return distribute(notification, 0, 0, &handle);
}

zin_result Bus::sendReply(zin_server_handle handle, std::uint16_t clientId, zin_msg_tag* reply) {
    if (reply == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    std::shared_ptr<Server> server = findServer(handle);
    std::shared_ptr<Client> client;
    {
        const std::lock_guard<std::mutex> lock(mRegistry);
        const auto id = mClientIds.find(clientId);
        if (id != mClientIds.end()) {
            client = mClients.at(id->second);
        }
    }
    if (server == nullptr || client == nullptr) {
        zin_msg_release(reply);
        return server == nullptr ? ZIN_E_NO_SUCH_SERVER : ZIN_E_UNKNOWN_CLIENT;
    }
    zin_msg_set_source(reply, server->serverId, server->serverInstance);
    tap(ZIN_CROSS_REPLY, server->serverId, server->serverInstance, clientId, reply);
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        if (!client->running || client->stopping) {
            zin_msg_release(reply);
            return ZIN_E_BAD_STATE;
        }
        client->inbox.push(Delivery{reply, true});
    }
    client->wake.notify_one();
    return ZIN_NO_ERROR;
}

zin_result Bus::publishDisconnect() {
    zin_msg_tag* marker = nullptr;
    const zin_result created = zin_msg_create(&marker, DISCONNECTED);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    zin_msg_add_udword(marker, MARKER, TAG_UPDATE_KIND);
    return distribute(marker, SYSTEM_SERVER_ID, 0);
}

// ---- shut-down -------------------------------------------------------------------------------

void Bus::shutdown() {
    std::map<zin_handle, std::shared_ptr<Client>> clients;
    std::map<zin_server_handle, std::shared_ptr<Server>> servers;
    {
        const std::lock_guard<std::mutex> lock(mRegistry);
        clients.swap(mClients);
        servers.swap(mServers);
        mClientIds.clear();
        mSubscribers.clear();
        mServersByAddress.clear();
    }
    for (auto& entry : servers) {
        stopServing(*entry.second);
    }
    for (auto& entry : clients) {
        stopDelivery(*entry.second, "zin_bus_shutdown");
    }
}

}  // namespace zin::detail
