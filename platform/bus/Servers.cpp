/*
 * Runs each server's handler on a thread of its own. serveLoop takes a request from the inlet or
 * the queue, has answer() call the handler, shows the reply to the tap and gives it to the
 * request's route. stopServing ends that thread first and only then fails what is still queued, so
 * a request is either served or failed.
 */
#include "Servers.h"

#include <cstdio>
#include <exception>
#include <new>

#include "Polling.h"
#include "Publication.h"
#include "Reports.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {
namespace {

/** Runs the handler on one request; the reply to send, or null for none. */
zin_msg_tag* answer(Server& server, const Request& request) {
    std::uint32_t command = 0;
    zin_msg_get_command(request.msg, &command);
    zin_msg_tag* reply = nullptr;
    // The reply exists before the handler runs, so that the handler can fill it in; it carries the
    // request's command.
    if (zin_msg_create(&reply, command) != ZIN_NO_ERROR) {
        return nullptr;
    }
    zin_msg_set_source(reply, server.serverId, server.serverInstance);
    zin_result result = ZIN_REPLY_NONE;
    try {
        result = server.handler(server.user, request.msg, reply);
    } catch (...) {
        // The longest text, with 65535/65535, is 33 characters and the terminator, so it fits.
        char where[48];
        std::snprintf(where, sizeof where, "the handler of server %u/%u",
                      static_cast<unsigned>(server.serverId),
                      static_cast<unsigned>(server.serverInstance));
        reportEscapedException("zin::detail::serveLoop", __LINE__, where);
        // An exception counts as no reply, and the thread goes on to the next request.
        result = ZIN_REPLY_NONE;
    }
    if (result == ZIN_REPLY_NONE) {
        zin_msg_release(reply);
        return nullptr;  // the sender runs into its time-out
    }
    zin_msg_set_result(reply, result);
    return reply;
}

/** Waits for the server's next request from its queue; false once it is stopping. */
bool takeQueued(Server& server, Request& request) {
    // The counter is only a hint, read without the lock; the wait below decides.
    pollBriefly([&] { return server.pending.load(std::memory_order_acquire) != 0; });
    std::unique_lock<std::mutex> lock(server.mutex);
    server.wake.wait(lock, [&] { return server.stopping || !server.queue.empty(); });
    // Tested before the queue, so requests left at a stop stay there for stopServing() to fail.
    if (server.stopping) {
        return false;
    }
    request = std::move(server.queue.front());
    server.queue.pop_front();
    server.pending.store(server.queue.size(), std::memory_order_relaxed);
    return true;
}

void serveLoop(Server& server, const Tap& tap) {
    for (;;) {
        // A new Request each round drops the previous round's reference to its reply route.
        Request request{};
        const bool taken =
            server.inlet != nullptr ? server.inlet->take(request) : takeQueued(server, request);
        if (!taken) {
            return;
        }
        zin_msg_set_source(request.msg, 0, 0);  // a request comes from a client, not a server
        zin_msg_tag* const reply = answer(server, request);
        zin_msg_release(request.msg);
        if (reply == nullptr) {
            continue;
        }
        // The tap comes before deliver(), which consumes the reply.
        tap(ZIN_CROSS_REPLY, server.serverId, server.serverInstance, request.clientId, reply);
        if (request.route != nullptr) {
            request.route->deliver(reply);
        } else {
            zin_msg_release(reply);  // nobody asked for it
        }
    }
}

}  // namespace

zin_result startServing(const std::shared_ptr<Server>& server, const Tap& tap) {
    try {
        // The thread shares ownership of the server but only refers to the tap, which must
        // therefore outlive it.
        server->thread = std::thread([server, &tap] { serveLoop(*server, tap); });
    } catch (const std::exception&) {
        return ZIN_E_NO_MEMORY;
    }
    return ZIN_NO_ERROR;
}

void stopServing(Server& server) {
    {
        const std::lock_guard<std::mutex> lock(server.mutex);
        // Set under the mutex, so the thread cannot test the flag, miss the notification and then
        // sleep on.
        server.stopping = true;
    }
    server.wake.notify_all();
    if (server.inlet != nullptr) {
        server.inlet->shut();
    }
    // Not joinable when the thread never started or was joined by an earlier call.
    if (server.thread.joinable()) {
        server.thread.join();
    }
    server.inlet.reset();  // no thread takes from it now
    std::deque<Request> left;
    {
        const std::lock_guard<std::mutex> lock(server.mutex);
        // The queue is swapped out so that messages are released and routes failed without holding
        // the server's lock.
        left.swap(server.queue);
        server.pending.store(0);
    }
    for (Request& request : left) {
        zin_msg_release(request.msg);
        if (request.route != nullptr) {
            request.route->fail(ZIN_E_NO_SUCH_SERVER);
        }
    }
}

zin_result queueRequest(Server& server, Request&& request) {
    {
        const std::lock_guard<std::mutex> lock(server.mutex);
        if (server.stopping) {
            zin_msg_release(request.msg);
            return ZIN_E_NO_SUCH_SERVER;
        }
        try {
            server.queue.push_back(std::move(request));
        } catch (const std::bad_alloc&) {
            // If push_back throws, the request has not been moved from, so its message is still
            // here to release.
            zin_msg_release(request.msg);  // a request is the bus's whatever the result
            return ZIN_E_NO_MEMORY;
        }
        // Stored under the lock with the size after the push; the release pairs with the acquire
        // load in takeQueued().
        server.pending.store(server.queue.size(), std::memory_order_release);
    }
    // One thread at most waits on the queue, so one wake-up is enough; the lock is already free
    // for it.
    server.wake.notify_one();
    return ZIN_NO_ERROR;
}

}  // namespace zin::detail
