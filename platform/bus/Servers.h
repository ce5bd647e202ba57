/**
 * @file
 * @brief Servers: a registered server's request queue (or its transport's inlet) and the thread
 * that runs its handler, one request at a time, and the pending calls that senders wait on with a
 * time-out.
 */
#ifndef ZIN_BUS_SERVERS_H
#define ZIN_BUS_SERVERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "zin/zin_server.h"

namespace zin::detail {

class Tap;

struct Server;

/** Where a request's reply goes: a sender that waits in this process, or a transport's address. */
class ReplyRoute {
public:
    virtual ~ReplyRoute() = default;
    /** Takes @p reply (consumed), which @p server made. */
    virtual void deliver(const Server& server, zin_msg_tag* reply) = 0;
    /** No reply will come, for @p failure (the server left). */
    virtual void fail(zin_result failure) = 0;
};

/** One request on its way in this process: the sender waits for `done`, or gives up. */
struct PendingCall final : ReplyRoute {
    void deliver(const Server& server, zin_msg_tag* reply) override;
    void fail(zin_result failure) override;

    std::mutex mutex;
    std::condition_variable done;
    zin_msg_tag* reply = nullptr;
    zin_result failure = ZIN_NO_ERROR;
    // Written under the mutex; atomic so that the sender can poll it briefly before it sleeps.
    std::atomic<bool> finished{false};
    bool abandoned = false;
};

/**
 * A request queued for a server, and where its reply goes (none: nobody asked for one). Two to a
 * cache line: the sender writes it and the server thread reads it on every request.
 */
struct Request {
    zin_msg_tag* msg;
    std::uint16_t clientId;
    std::shared_ptr<ReplyRoute> route;
};

/**
 * Where a server's thread takes its requests when its transport brings them itself, instead of
 * queueing them with queueRequest: the thread waits in take(), so an arriving request wakes the
 * thread that runs the handler, and no other thread of this process has to hand it over.
 */
class RequestInlet {
public:
    virtual ~RequestInlet() = default;
    /** Waits for the next request; false once shut() was called (the server's thread ends). */
    virtual bool take(Request& request) = 0;
    /** From any thread: take() returns false from now on, in the thread waiting in it too. */
    virtual void shut() = 0;
};

/**
 * A registered server: its handler and the thread that runs it.
 *
 * The queue's lock and counter are on a line of their own, as a client's inbox is: the sender
 * and the server thread write them on every request, and a sender also takes a reference to the
 * server (its count, just before the object) on every request.
 */
struct alignas(64) Server {
    zin_server_handle handle = 0;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    zin_request_handler handler = nullptr;
    void* user = nullptr;

    alignas(64) std::mutex mutex;  // guards the queue and the flag
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stopping = false;
    std::atomic<std::size_t> pending{0};  // queue.size(), for the server thread's short spin
    // Set by the transport before the thread starts, ended by stopServing after it: the queue is
    // then unused.
    std::unique_ptr<RequestInlet> inlet;
    std::thread thread;
};

/** Starts @p server's thread; ZIN_E_NO_MEMORY when none can be made. @p tap sees its replies. */
zin_result startServing(const std::shared_ptr<Server>& server, const Tap& tap);

/**
 * Stops the server's thread (shutting its inlet) and ends its inlet. Requests still queued fail
 * with ZIN_E_NO_SUCH_SERVER: a sender in this process is told so; one in another process is not
 * (its request times out).
 */
void stopServing(Server& server);

/**
 * Queues @p request (its message is the server's then); ZIN_E_NO_SUCH_SERVER while stopping,
 * ZIN_E_NO_MEMORY when the queue cannot grow: then its message is released.
 */
zin_result queueRequest(Server& server, Request&& request);

/**
 * Waits at most @p timeoutMs for @p call's reply: ZIN_NO_ERROR with the reply written, its
 * failure, or ZIN_E_TIMEOUT (then a reply that comes later is released by the server).
 */
zin_result awaitReply(PendingCall& call, std::uint32_t timeoutMs, zin_msg_tag** reply);

}  // namespace zin::detail

#endif
