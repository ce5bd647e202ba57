/**
 * @file
 * @brief Servers: a registered server's request queue (or its transport's inlet) and the thread
 * that runs its handler, one request at a time.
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

#include "Requests.h"
#include "zin/zin_server.h"

namespace zin::detail {

class Tap;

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

}  // namespace zin::detail

#endif
