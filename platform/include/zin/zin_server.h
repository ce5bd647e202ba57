/**
 * @file
 * @brief The bus as a server and a tool see it: serving requests, publishing, the system server,
 * the monitor tap, the time-out and shut-down.
 *
 * A server registers at (server id, server instance) with a request handler. Each server has a
 * thread of its own on which its handler answers the requests that clients send to it, one at a
 * time. A server publishes notifications: the bus stamps them with the server's id and instance
 * and hands one shared, immutable message to every client subscribed to its command from that
 * server and instance. Publishing never waits for a subscriber.
 *
 * Threads: as in zin/zin_bus.h, every function may be called from any thread and runs on the
 * caller's; a server's handler runs on that server's thread, and the bus holds none of its locks
 * while a handler or the monitor tap runs.
 */
#ifndef ZIN_SERVER_H
#define ZIN_SERVER_H

#include "zin/zin_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque handle of a registered server. */
typedef uint32_t zin_server_handle;

/**
 * Answers one request on the server's thread. @p request is the bus's and is only read;
 * @p reply is a new message with the request's command, which the handler may fill. The returned
 * code is the result that the reply carries, or ZIN_REPLY_NONE to send no reply at all (the
 * sender then runs into its time-out). An exception that leaves the handler is reported as one
 * that leaves a client's callback (see zin_run_client()), and no reply is sent.
 *
 * One request at a time: while the handler runs, the server's next requests wait in its queue
 * and their senders' time-outs run, so a request that the handler sends to its own server times
 * out. The handler may publish and call the bus otherwise, but must not unregister its own
 * server.
 */
typedef zin_result (*zin_request_handler)(void* user, const zin_msg_tag* request,
                                          zin_msg_tag* reply);

/** A request handler's answer that sends no reply. */
#define ZIN_REPLY_NONE 0xFFFFFFFFu

/**
 * @brief Registers a server at (@p serverId, @p serverInstance) with @p handler and @p user (the
 * handler's first argument), writes its handle to @p handle and starts the server's thread.
 * The handle is written before the first request can reach the handler, which may read it (to
 * publish from a request); on failure @p handle holds what it held before.
 *
 * ZIN_E_CLIENT_ID_IN_USE when another server of this process serves that address,
 * ZIN_E_INVALID_ARGUMENT for the system server's own (50, 0). On the in-process bus it waits for
 * nothing but the thread's start; across processes it connects as zin_register_client() does and
 * waits until the NATS server has confirmed the server's interest in its requests (at most 5 s).
 * Across processes several may serve one address: one of them answers each request.
 */
ZIN_API zin_result zin_register_server(zin_server_handle* handle, uint16_t serverId,
                                       uint16_t serverInstance, zin_request_handler handler,
                                       void* user);

/**
 * @brief Stops the server's thread and unregisters it.
 *
 * Waits until a request that the handler is answering has been answered, however long the
 * handler takes. Requests still queued are answered with ZIN_E_NO_SUCH_SERVER (those from another
 * process get no answer: their senders run into their time-out); called from the server's own
 * handler it returns ZIN_E_WOULD_DEADLOCK and changes nothing.
 */
ZIN_API zin_result zin_unregister_server(zin_server_handle handle);

/**
 * @brief Publishes @p notification from the server @p handle; the message is the bus's from this
 * call on, whatever the result. It must not be changed afterwards.
 *
 * Never waits for a subscriber: on the in-process bus the message is queued in the inbox of each
 * started subscriber (each inbox's lock is held only to queue it); across processes it is sent to
 * the NATS server at once, and the subscribers, this process's too, receive it from there (while
 * the connection is lost libnats keeps it, as far as its reconnect buffer holds, until the
 * connection is back). The monitor tap sees it first, on the calling thread.
 * ZIN_E_UNKNOWN_CLIENT for an unknown server handle, ZIN_E_NO_MEMORY when an inbox could not
 * grow.
 */
ZIN_API zin_result zin_publish(zin_server_handle handle, zin_msg_tag* notification);

/**
 * @brief Hands @p reply to the reply callback of the started client @p clientId, outside any
 * request: the way a server @p handle answers a client asynchronously. The message is the bus's
 * from this call on, whatever the result.
 *
 * Never waits: the reply is queued in the client's inbox, and its callback runs on the client's
 * delivery thread after the messages queued before it. ZIN_E_UNKNOWN_CLIENT for an unknown server
 * handle, ZIN_E_NO_SUCH_CLIENT when no client holds @p clientId, ZIN_E_BAD_STATE when it is not
 * started. Across processes the reply is sent to whichever process holds that client id; whether
 * one does is not known there, so it is ZIN_NO_ERROR either way.
 */
ZIN_API zin_result zin_server_send_reply(zin_server_handle handle, uint16_t clientId,
                                         zin_msg_tag* reply);

/**
 * @brief Makes the system server (50, 0) publish the disconnect marker (command 0x6000000E,
 * update kind 0xFFFFFFFF under tag 0x8046FFF2) to its subscribers.
 *
 * They are this process's subscribers, on either transport: other processes are not told. The
 * marker is queued as any notification is, the monitor tap sees it on the calling thread, and the
 * call never waits. Across processes the bus does the same by itself, on a thread of libnats, as
 * soon as it knows the connection lost.
 */
ZIN_API zin_result zin_system_publish_disconnect(void);

/**
 * @brief How long zin_send_msg() waits for a reply: @p milliseconds, for every send of the
 * process that starts afterwards; 5000 ms unless set. Never waits.
 */
ZIN_API zin_result zin_set_send_timeout(uint32_t milliseconds);

/**
 * @brief The bound of every client's inbox, for clients registered afterwards: at most
 * @p messages messages and @p bytes bytes (zin_msg_footprint()) wait for a client's callbacks.
 *
 * Unless set, the bound comes from ZIN_BUS_INBOX_MESSAGES and ZIN_BUS_INBOX_BYTES, and else is
 * 65536 messages and 64 MiB. A client that falls behind its bound, or loses notifications to the
 * NATS client's own limit (a slow consumer), is cut off: a level-1 trace line names the bound
 * and what was lost, what waits is dropped, the client hears the system server's disconnect
 * notification (when it subscribes to it) and nothing after that. Its host makes a new client,
 * as for any disconnect. ZIN_E_INVALID_ARGUMENT for fewer than 4096 messages or 4 MiB, or more
 * than 2^24 messages or 1 TiB. Never waits.
 */
ZIN_API zin_result zin_set_inbox_bound(uint32_t messages, uint64_t bytes);

/** Where a message crosses the bus. */
typedef enum zin_crossing {
    ZIN_CROSS_NOTIFICATION = 1, /**< published by a server (to its subscribers) */
    ZIN_CROSS_REQUEST = 2,      /**< sent by a client to a server */
    ZIN_CROSS_REPLY = 3         /**< answered by a server to a client */
} zin_crossing;

/**
 * Sees every message that crosses the bus, on the thread that moves it: the publisher's for a
 * notification, the sender's for a request, the server's thread for a reply (the caller's of
 * zin_server_send_reply() for one outside a request), so calls may overlap; each crossing waits
 * until the tap has returned. @p clientId is the sending or receiving client's id (0 for a
 * notification, which has many). It must not keep, change or release the message, and must not
 * call the bus. Across processes it sees what this process puts on the bus, and the disconnect
 * marker, but not what arrives from other processes.
 */
typedef void (*zin_monitor_tap)(void* user, zin_crossing crossing, uint16_t serverId,
                                uint16_t serverInstance, uint16_t clientId, const zin_msg_tag* msg);

/**
 * @brief Installs @p tap with @p user (null: none). It waits for no call of the tap: one of the
 * previous tap that has begun on another thread may still be running on return, so keep what it
 * uses alive until the crossings under way have passed.
 */
ZIN_API zin_result zin_set_monitor_tap(zin_monitor_tap tap, void* user);

/**
 * @brief Stops every delivery and server thread and forgets every client, server and
 * subscription; queued messages are released. The bus starts afresh on its next use. It must
 * not be called from a callback or a handler of the bus (from a client's callback it ends the
 * process, as zin_stop_client() does there).
 *
 * Waits until every running handler and callback has returned, as zin_unregister_server() and
 * zin_stop_client() do; across processes it also closes the connection, giving the NATS server
 * up to 1 s to take what this process sent.
 */
ZIN_API void zin_bus_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
