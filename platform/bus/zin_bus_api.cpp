// The bus's C functions for clients and servers, over the process's one Bus.
#include <new>

#include "Bus.h"
#include "Reports.h"
#include "zin/zin_bus.h"
#include "zin/zin_server.h"

namespace {

using zin::detail::Bus;

/**
 * No exception may cross the C boundary: memory exhaustion becomes ZIN_E_NO_MEMORY, anything
 * else (a fault of the bus itself) ZIN_E_BAD_STATE and a level-1 trace line naming @p operation.
 */
template <typename Call>
zin_result guarded(const char* operation, Call&& call) noexcept {
    // Bus::instance() is called inside the try, so an exception thrown while obtaining the bus is
    // turned into a result code just like one thrown by the call itself.
    try {
        return call(Bus::instance());
    } catch (const std::bad_alloc&) {
        // This handler must stand before the catch-all, which would otherwise turn memory
        // exhaustion into ZIN_E_BAD_STATE. It writes no trace line, so the result code is the only
        // sign.
        return ZIN_E_NO_MEMORY;
    } catch (...) {
        // __LINE__ is the same for every caller of this template, so only the operation tells the
        // entry points apart in the trace. As guarded() is noexcept, an exception leaving this
        // handler would end the process.
        zin::detail::reportEscapedException("zin::guarded", __LINE__, operation);
        return ZIN_E_BAD_STATE;
    }
}

}  // namespace

extern "C" {

zin_result zin_register_client(zin_handle* handle, uint16_t clientId, zin_callback replyCallback,
                               zin_callback notifyCallback) {
    // __func__ is read here, outside the lambda, where it still names the C function; inside the
    // lambda it would name the call operator. Capturing by reference is sound because guarded()
    // runs the lambda before it returns.
    return guarded(__func__, [&](Bus& bus) {
        return bus.registerClient(handle, clientId, replyCallback, notifyCallback);
    });
}

zin_result zin_unregister_client(zin_handle handle) {
    return guarded(__func__, [&](Bus& bus) { return bus.unregisterClient(handle); });
}

zin_result zin_subscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                         uint16_t serverInstance) {
    return guarded(__func__, [&](Bus& bus) {
        return bus.subscribe(handle, command, serverId, serverInstance);
    });
}

zin_result zin_unsubscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                           uint16_t serverInstance) {
    return guarded(__func__, [&](Bus& bus) {
        return bus.unsubscribe(handle, command, serverId, serverInstance);
    });
}

zin_result zin_run_client(zin_handle handle, void* user, uint32_t flags) {
    // Any set flag is refused before the bus is touched, so flags of 1 return
    // ZIN_E_INVALID_ARGUMENT without a trace line. This is the only argument tested in this layer;
    // the others go to the bus as given.
    if (flags != 0) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return guarded(__func__, [&](Bus& bus) { return bus.run(handle, user); });
}

zin_result zin_stop_client(zin_handle handle) {
    return guarded(__func__, [&](Bus& bus) { return bus.stop(handle); });
}

zin_result zin_send_msg(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                        uint16_t serverId, uint16_t serverInstance) {
    // Nothing here resets the reply pointer on failure: after an exception, it holds whatever the
    // bus had left there.
    return guarded(__func__, [&](Bus& bus) {
        return bus.send(handle, request, reply, serverId, serverInstance);
    });
}

zin_result zin_register_server(zin_server_handle* handle, uint16_t serverId,
                               uint16_t serverInstance, zin_request_handler handler, void* user) {
    return guarded(__func__, [&](Bus& bus) {
        return bus.registerServer(handle, serverId, serverInstance, handler, user);
    });
}

zin_result zin_unregister_server(zin_server_handle handle) {
    return guarded(__func__, [&](Bus& bus) { return bus.unregisterServer(handle); });
}

zin_result zin_publish(zin_server_handle handle, zin_msg_tag* notification) {
    return guarded(__func__, [&](Bus& bus) { return bus.publish(handle, notification); });
}

zin_result zin_server_send_reply(zin_server_handle handle, uint16_t clientId, zin_msg_tag* reply) {
    return guarded(__func__, [&](Bus& bus) { return bus.sendReply(handle, clientId, reply); });
}

zin_result zin_system_publish_disconnect(void) {
    return guarded(__func__, [](Bus& bus) { return bus.publishDisconnect(); });
}

zin_result zin_set_send_timeout(uint32_t milliseconds) {
    return guarded(__func__, [&](Bus& bus) {
        bus.setTimeout(milliseconds);
        // No refusal is reported for a timeout value: only an exception makes this call fail.
        return ZIN_NO_ERROR;
    });
}

zin_result zin_set_inbox_bound(uint32_t messages, uint64_t bytes) {
    return guarded(__func__, [&](Bus& bus) {
        // The bus answers with a bool, and a refused bound becomes ZIN_E_INVALID_ARGUMENT.
        return bus.setInboxBound(zin::detail::InboxBound{messages, bytes}) ? ZIN_NO_ERROR
                                                                           : ZIN_E_INVALID_ARGUMENT;
    });
}

zin_result zin_set_monitor_tap(zin_monitor_tap tap, void* user) {
    return guarded(__func__, [&](Bus& bus) {
        bus.setTap(tap, user);
        return ZIN_NO_ERROR;
    });
}

void zin_bus_shutdown(void) {
    // The result is dropped because the function returns void: a caller cannot see a failed
    // shutdown, which leaves at most the trace line from guarded().
    guarded(__func__, [](Bus& bus) {
        bus.shutdown();
        return ZIN_NO_ERROR;
    });
}

}  // extern "C"
