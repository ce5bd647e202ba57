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
 */
typedef zin_result (*zin_request_handler)(void* user, const zin_msg_tag* request,
                                          zin_msg_tag* reply);

/** A request handler's answer that sends no reply. */
#define ZIN_REPLY_NONE 0xFFFFFFFFu

/** @brief Registers a server at (@p serverId, @p serverInstance) and starts its thread. */
ZIN_API zin_result zin_register_server(zin_server_handle* handle, uint16_t serverId,
                                       uint16_t serverInstance, zin_request_handler handler,
                                       void* user);

/**
 * @brief Stops the server's thread and unregisters it. Requests still queued are answered with
 * ZIN_E_NO_SUCH_SERVER; called from the server's own handler it returns ZIN_E_WOULD_DEADLOCK.
 */
ZIN_API zin_result zin_unregister_server(zin_server_handle handle);

/**
 * @brief Publishes @p notification from the server; the message is the bus's from this call on,
 * whatever the result. It must not be changed afterwards.
 */
ZIN_API zin_result zin_publish(zin_server_handle handle, zin_msg_tag* notification);

/**
 * @brief Hands @p reply to the reply callback of the started client @p clientId, outside any
 * request: the way a server answers a client asynchronously. The message is the bus's from this
 * call on, whatever the result. ZIN_E_UNKNOWN_CLIENT for an unknown server handle,
 * ZIN_E_NO_SUCH_CLIENT when no client holds @p clientId, ZIN_E_BAD_STATE when it is not started.
 */
ZIN_API zin_result zin_server_send_reply(zin_server_handle handle, uint16_t clientId,
                                         zin_msg_tag* reply);

/**
 * @brief Makes the system server (50, 0) publish the disconnect marker (command 0x6000000E,
 * update kind 0xFFFFFFFF under tag 0x8046FFF2) to its subscribers.
 */
ZIN_API zin_result zin_system_publish_disconnect(void);

/** @brief How long zin_send_msg() waits for a reply; 5000 ms unless set. */
ZIN_API zin_result zin_set_send_timeout(uint32_t milliseconds);

/** Where a message crosses the bus. */
typedef enum zin_crossing {
    ZIN_CROSS_NOTIFICATION = 1, /**< published by a server (to its subscribers) */
    ZIN_CROSS_REQUEST = 2,      /**< sent by a client to a server */
    ZIN_CROSS_REPLY = 3         /**< answered by a server to a client */
} zin_crossing;

/**
 * Sees every message that crosses the bus, on the thread that moves it. @p clientId is the
 * sending or receiving client's id (0 for a notification, which has many). It must not keep,
 * change or release the message, and must not call the bus.
 */
typedef void (*zin_monitor_tap)(void* user, zin_crossing crossing, uint16_t serverId,
                                uint16_t serverInstance, uint16_t clientId, const zin_msg_tag* msg);

/** @brief Installs @p tap (null: none). */
ZIN_API zin_result zin_set_monitor_tap(zin_monitor_tap tap, void* user);

/**
 * @brief Stops every delivery and server thread and forgets every client, server and
 * subscription; queued messages are released. The bus starts afresh on its next use. It must
 * not be called from a callback or a handler of the bus (from a client's callback it ends the
 * process, as zin_stop_client() does there).
 */
ZIN_API void zin_bus_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
