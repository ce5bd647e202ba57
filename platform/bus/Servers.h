/**
 * @file
 * @brief Servers: a registered server's request queue and the thread that runs its handler, one
 * request at a time, and the pending calls that senders wait on with a time-out.
 */
#ifndef ZIN_BUS_SERVERS_H
#define ZIN_BUS_SERVERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zin/zin_server.h"

namespace zin::detail {

class Tap;

/** One request on its way in this process: the sender waits for `done`, or gives up. */
struct PendingCall {
    std::mutex mutex;
    std::condition_variable done;
    zin_msg_tag* reply = nullptr;
    zin_result failure = ZIN_NO_ERROR;
    // Written under the mutex; atomic so that the sender can poll it briefly before it sleeps.
    std::atomic<bool> finished{false};
    bool abandoned = false;
};

/**
 * A request queued for a server. Its reply goes to `call` when the sender is in this process,
 * else to the transport's reply subject `replyTo`. Kept small: the in-process request, the hot
 * one, carries no string.
 */
struct Request {
    zin_msg_tag* msg;
    std::uint16_t clientId;
    std::shared_ptr<PendingCall> call;
    /** Null for a request from this process, and for one that asked for no reply. */
    std::unique_ptr<const std::string> replyTo;
};

struct Server;

/** Where the replies to requests from other processes go: the transport that brought them. */
class RemoteReplies {
public:
    virtual ~RemoteReplies() = default;
    /** Sends @p reply (consumed) to @p replyTo. */
    virtual void sendReply(const Server& server, const std::string& replyTo,
                           zin_msg_tag* reply) = 0;
};

/** A registered server: its handler and the thread that runs it. */
struct Server {
    zin_server_handle handle = 0;
    std::uint16_t serverId = 0;
    std::uint16_t serverInstance = 0;
    zin_request_handler handler = nullptr;
    void* user = nullptr;
    RemoteReplies* remote = nullptr;  // set when requests may come from other processes

    std::mutex mutex;  // guards the queue and the flag
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stopping = false;
    std::atomic<std::size_t> pending{0};  // queue.size(), for the server thread's short spin
    std::thread thread;
};

/** Starts @p server's thread; ZIN_E_NO_MEMORY when none can be made. @p tap sees its replies. */
zin_result startServing(const std::shared_ptr<Server>& server, const Tap& tap);

/**
 * Stops the server's thread. Requests still queued are answered ZIN_E_NO_SUCH_SERVER when their
 * sender is in this process; one from another process is dropped (its sender times out).
 */
void stopServing(Server& server);

/** Queues @p request (its message is the server's then); ZIN_E_NO_SUCH_SERVER while stopping. */
zin_result queueRequest(Server& server, Request&& request);

/**
 * Waits at most @p timeoutMs for @p call's reply: ZIN_NO_ERROR with the reply written, its
 * failure, or ZIN_E_TIMEOUT (then a reply that comes later is released by the server).
 */
zin_result awaitReply(PendingCall& call, std::uint32_t timeoutMs, zin_msg_tag** reply);

}  // namespace zin::detail

#endif
