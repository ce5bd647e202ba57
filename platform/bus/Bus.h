// The threaded in-process bus: clients with delivery threads, servers with request threads,
// subscriptions, synchronous requests with a time-out, and the system server.
#ifndef ZIN_BUS_BUS_H
#define ZIN_BUS_BUS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zin/zin_bus.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** A message waiting in an inbox, with one hold of it. */
struct Delivery {
    zin_msg_tag* msg;
    bool isReply;
};

/**
 * An inbox: a first-in first-out queue in one ring buffer that doubles when full and never
 * shrinks. Once it has grown to a client's usual backlog, queueing allocates nothing; a deque
 * would allocate a node on the publishing thread and free it on the delivering one every few
 * dozen messages.
 */
class DeliveryQueue {
public:
    /** Capacity kept once a backlog has been taken; a larger ring is freed then. */
    static constexpr std::size_t KEPT_CAPACITY = 1024;

    bool empty() const { return mCount == 0; }
    std::size_t size() const { return mCount; }
    /** May throw std::bad_alloc, then the queue is unchanged. */
    void push(const Delivery& delivery);
    /** Appends every queued delivery to @p out, oldest first, and empties the queue. */
    void takeAll(std::vector<Delivery>& out);
    /** Releases each queued message's hold and empties the queue. */
    void releaseAll();

private:
    std::vector<Delivery> mRing;  // capacity 0 or a power of two
    std::size_t mHead = 0;
    std::size_t mCount = 0;
};

/**
 * A registered client: its callbacks and, once started, its inbox and delivery thread.
 *
 * Cache-line aligned: publishers take a reference to the client (the shared pointer's count, just
 * before the object) on every publication, and its delivery thread keeps writing the mutex and
 * the inbox; sharing a line, each would keep taking it from the other's core.
 */
struct alignas(64) Client {
    zin_handle handle = 0;
    std::uint16_t clientId = 0;
    zin_callback replyCallback = nullptr;
    zin_callback notifyCallback = nullptr;

    alignas(64) std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::condition_variable stopped;  // a stop has ended: `stops` counts them
    DeliveryQueue inbox;
    void* user = nullptr;
    bool running = false;
    bool stopping = false;
    // Mirror of stopping, read without the mutex between the callbacks of one batch.
    std::atomic<bool> stopRequested{false};
    std::uint64_t stops = 0;
    std::thread thread;
    std::thread::id threadId;
};

/** One request on its way: the sender waits for `done`, or gives up and marks it abandoned. */
struct PendingCall {
    std::mutex mutex;
    std::condition_variable done;
    zin_msg_tag* reply = nullptr;
    zin_result failure = ZIN_NO_ERROR;
    // Written under the mutex; atomic so that the sender can poll it briefly before it sleeps.
    std::atomic<bool> finished{false};
    bool abandoned = false;
};

struct Request {
    zin_msg_tag* msg;
    std::uint16_t clientId;
    std::shared_ptr<PendingCall> call;
};

/** A registered server: its handler and the thread that runs it. */
struct Server {
    zin_server_handle handle = 0;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    zin_request_handler handler = nullptr;
    void* user = nullptr;

    std::mutex mutex;  // guards the queue and the flag
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stopping = false;
    std::atomic<std::size_t> pending{0};  // queue.size(), for the server thread's short spin
    std::thread thread;
};

/**
 * How long a request's two waiting threads poll before they sleep on their condition variables:
 * a server thread for its next request, a sender for its reply. A thread woken from sleep costs
 * the waker a system call and the sleeper a scheduler round trip, several microseconds each, on
 * both hand-offs of every request; polling for a bounded time lets back-to-back requests pass
 * without either. An idle server thread polls at most this long after its last request, then
 * sleeps as before. Delivery threads do not poll: they take their inbox in batches instead, and
 * a polling delivery thread let unpaced publishers run further ahead of their subscribers.
 */
constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{50};

/** The process's bus. All operations are thread-safe. */
class Bus {
public:
    static Bus& instance();

    Bus() = default;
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

    void setTimeout(std::uint32_t milliseconds) { mTimeoutMs.store(milliseconds); }
    void setTap(zin_monitor_tap tap, void* user);
    void shutdown();

private:
    using SubscriptionKey = std::uint64_t;
    static SubscriptionKey key(std::uint32_t command, std::uint16_t serverId,
                               std::uint16_t serverInstance);
    static std::uint32_t serverKey(std::uint16_t serverId, std::uint16_t serverInstance);

    std::shared_ptr<Client> findClient(zin_handle handle) const;
    std::shared_ptr<Server> findServer(zin_server_handle handle) const;
    /**
     * Stops a client's delivery thread. Called on that thread itself (from one of the client's
     * callbacks) it ends the process with a fatal report that names @p operation.
     */
    static void stopDelivery(Client& client, const char* operation);
    static void deliverLoop(Client& client);
    static void serveLoop(Server& server, Bus& bus);
    static void stopServing(Server& server);
    /**
     * Stamps @p msg as sent by (@p serverId, @p serverInstance), or by the server *@p publisher
     * when that is given (looked up under the same lock as the subscribers), and hands it to
     * each subscriber; consumes the caller's hold. ZIN_E_UNKNOWN_CLIENT when *@p publisher names
     * no server.
     */
    zin_result distribute(zin_msg_tag* msg, std::uint16_t serverId, std::uint16_t serverInstance,
                          const zin_server_handle* publisher = nullptr);
    void tap(zin_crossing crossing, std::uint16_t serverId, std::uint16_t serverInstance,
             std::uint16_t clientId, const zin_msg_tag* msg) const;

    // Guards the maps below. A plain mutex, not a reader-writer lock: glibc's prefers readers,
    // so servers that publish without pause would starve every registration.
    mutable std::mutex mRegistry;
    std::map<zin_handle, std::shared_ptr<Client>> mClients;
    std::unordered_map<std::uint16_t, zin_handle> mClientIds;
    std::unordered_map<SubscriptionKey, std::vector<std::shared_ptr<Client>>> mSubscribers;
    std::map<zin_server_handle, std::shared_ptr<Server>> mServers;
    std::unordered_map<std::uint32_t, std::shared_ptr<Server>> mServersByAddress;
    zin_handle mNextClientHandle = 1;
    zin_server_handle mNextServerHandle = 1;

    std::atomic<std::uint32_t> mTimeoutMs{5000};
    std::atomic<bool> mTapOn{false};  // lets every crossing skip the tap's lock while none is set
    mutable std::mutex mTapMutex;
    zin_monitor_tap mTap = nullptr;
    void* mTapUser = nullptr;
};

}  // namespace zin::detail

#endif
