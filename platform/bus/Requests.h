/**
 * @file
 * @brief Requests as they travel to a server and back: the request with where its reply goes,
 * the inlet a transport may give a server's thread, and the pending call that a sender in this
 * process waits on with a time-out. What a transport and a server share, without the server.
 */
#ifndef ZIN_BUS_REQUESTS_H
#define ZIN_BUS_REQUESTS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zin/zin_server.h"

namespace zin::detail {

/** Where a request's reply goes: a sender that waits in this process, or a transport's address. */
class ReplyRoute {
public:
    virtual ~ReplyRoute() = default;
    /** Takes @p reply (consumed), which the server made. */
    virtual void deliver(zin_msg_tag* reply) = 0;
    /** No reply will come, for @p failure (the server left). */
    virtual void fail(zin_result failure) = 0;
};

/** One request on its way in this process: the sender waits for `done`, or gives up. */
struct PendingCall final : ReplyRoute {
    void deliver(zin_msg_tag* reply) override;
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
 * Waits at most @p timeoutMs for @p call's reply: ZIN_NO_ERROR with the reply written, its
 * failure, or ZIN_E_TIMEOUT (then a reply that comes later is released by the server).
 */
zin_result awaitReply(PendingCall& call, std::uint32_t timeoutMs, zin_msg_tag** reply);

}  // namespace zin::detail

#endif
