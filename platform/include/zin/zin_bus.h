/**
 * @file
 * @brief The message bus as a client sees it: client management and requests (the messages
 * themselves in zin/zin_msg.h, included here).
 *
 * A client registers under a 16-bit client id and receives an opaque 32-bit handle. A receiving
 * client subscribes to notifications by (command, server id, server instance) and is started
 * with zin_run_client(); from then on the bus calls its callbacks on a delivery thread of the
 * bus with the user argument given to zin_run_client(). zin_stop_client() returns only when no
 * callback of that client is running or will start.
 *
 * Ownership: a message made by zin_msg_create() is the caller's until it hands it to
 * zin_send_msg() (which takes it whatever the result) or frees it with zin_msg_release(). A reply
 * written by zin_send_msg() is the caller's and is freed with zin_msg_release(). A message that
 * the bus hands to a callback stays the bus's: the callback neither releases nor keeps it.
 *
 * Transports: the process's first bus call chooses how messages travel, from the environment:
 * within the process (the default), or through the NATS servers that ZIN_BUS_URL names, to and
 * from other processes. What is said here holds for both, unless a function says otherwise.
 *
 * Threads: every function may be called from any thread, from a callback of the bus as well
 * (except to stop the callback's own client), and runs on the caller's thread. Callbacks run on
 * the delivery thread of their client, which zin_run_client() starts and the bus joins when the
 * client stops. The bus holds none of its locks while a callback runs. No function throws:
 * memory exhaustion is ZIN_E_NO_MEMORY, any other failure inside the bus ZIN_E_BAD_STATE with a
 * level-1 trace line. Each function says whether, and how long, it waits.
 */
#ifndef ZIN_BUS_H
#define ZIN_BUS_H

#include <stdint.h>

#include "zin/zin_export.h"
#include "zin/zin_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque handle of a registered bus client; 32 bits on every target. */
typedef uint32_t zin_handle;

/**
 * Callback of a receiving client: the message (the bus's) and the user argument.
 *
 * Runs on the client's delivery thread: callbacks of one client one at a time, in the order the
 * messages reached its inbox, while later messages wait there; callbacks of other clients run at
 * the same time on their own threads. A callback may call any bus function (a zin_send_msg()
 * completes meanwhile), but must not stop or unregister its own client.
 */
typedef void (*zin_callback)(zin_msg_tag* msg, void* user);

/** @name Client management
 * @{ */

/**
 * @brief Registers a client under @p clientId and writes its handle to @p handle.
 *
 * Either callback may be null; a client without callbacks only sends, one with a
 * @p replyCallback also hears the replies that a server sends outside a request
 * (zin_server_send_reply()), and @p notifyCallback hears its subscriptions. An id that another
 * client of this process holds is refused with ZIN_E_CLIENT_ID_IN_USE and a level-1 trace line
 * that names it.
 *
 * On the in-process bus it waits for nothing. Across processes the first registration connects
 * to the servers of ZIN_BUS_URL (one that does not answer is given up after 2 s and the next one
 * tried). When none can be reached it succeeds all the same, with a trace line that says the
 * process waits for them: what is registered reaches the first server that answers. A server
 * that refuses the process (ZIN_E_NOT_AUTHORIZED, or ZIN_E_BAD_SETTINGS for TLS) is final: this
 * and every later registration fail, said by one trace line. A client with a reply callback
 * waits until the NATS server has confirmed its interest (at most 5 s; see zin_subscribe()).
 */
ZIN_API zin_result zin_register_client(zin_handle* handle, uint16_t clientId,
                                       zin_callback replyCallback, zin_callback notifyCallback);

/**
 * @brief Unregisters a client and ends its subscriptions; a running client is stopped first, as
 * by zin_stop_client(), and waits as that does (and from its own callback, as there, the process
 * ends).
 *
 * Across processes it also waits until the NATS subscriptions that only this client needed have
 * handed on their last message (microseconds: they only queue).
 */
ZIN_API zin_result zin_unregister_client(zin_handle handle);

/**
 * @brief Delivers @p command from (@p serverId, @p serverInstance) to the client @p handle; a
 * second identical subscription delivers once.
 *
 * Notifications reach a client only while it is started: none is kept for it meanwhile. On the
 * in-process bus it waits for nothing; across processes the process's first subscription to a
 * server's address waits until the NATS server has confirmed it (at most 5 s), so that what the
 * server publishes after the return reaches the client. While no server can be reached it waits
 * at most 2 s for a reconnection after a loss (none before the first connection), and the
 * subscription is the first thing a server hears once one answers.
 */
ZIN_API zin_result zin_subscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                                 uint16_t serverInstance);

/**
 * @brief Cancels a subscription made with the same arguments; ZIN_E_NOT_SUBSCRIBED when the
 * client holds none. A notification already in the client's inbox is still delivered.
 *
 * Across processes, ending the process's last subscription to an address waits as
 * zin_unregister_client() does.
 */
ZIN_API zin_result zin_unsubscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                                   uint16_t serverInstance);

/**
 * @brief Starts delivery: the bus starts the client's delivery thread, which calls its callbacks
 * with @p user.
 *
 * Messages wait in the client's inbox, in order, until its thread delivers them. The inbox is
 * bounded (zin_set_inbox_bound()): a client that falls that far behind is cut off and hears the
 * system server's disconnect notification, never a silent loss. An exception that leaves a callback
 * is caught and reported as a level-1 trace line (with its what() where it has one; on stderr while
 * level 1 is off), and delivery goes on with the next message.
 *
 * Waits for nothing but the thread's start. ZIN_E_BAD_STATE when the client is started already,
 * ZIN_E_NO_MEMORY when no thread can be made; a stopped client may be started again. @p user is
 * handed to each of the callbacks of the client @p handle; @p flags is reserved, pass 0.
 */
ZIN_API zin_result zin_run_client(zin_handle handle, void* user, uint32_t flags);

/**
 * @brief Stops delivery. On return no callback of the client runs or will start.
 *
 * Waits until a callback that runs has returned, however long that takes (the bus sets no bound);
 * messages still in the inbox are released undelivered. A stop while another thread stops the
 * same client returns once that one has; a client that is not started is no error.
 *
 * Called from one of the client's own callbacks it cannot keep that promise, and its caller would
 * go on to free what the next callback uses: it ends the process with a fatal report
 * (valk::lang::Assertion::fatal()) that names the call and the client.
 */
ZIN_API zin_result zin_stop_client(zin_handle handle);

/**
 * @brief Sends @p request from the client @p handle to the server at (@p serverId,
 * @p serverInstance) and waits for the reply.
 *
 * Blocks the calling thread until the reply has come, at most the send time-out (5000 ms unless
 * zin_set_send_timeout() set another), then ZIN_E_TIMEOUT; a reply that comes later is
 * discarded. It fails at once with ZIN_E_NO_SUCH_SERVER when no server serves that address, and
 * across processes with ZIN_E_CONNECTION_LOST while the connection is lost, or as soon as it is
 * lost while the request waits (a silent server is known lost after about two ping intervals,
 * ZIN_BUS_PING_MS), and with ZIN_E_NOT_AVAILABLE while the process waits for its first server. The server's handler answers on the server's own thread, in this
 * process or another. The bus holds no lock of its own while the sender waits, so the send
 * completes also while the sender's own receiving client is blocked in a callback, and it may be
 * sent from a callback (that client's later messages wait meanwhile).
 *
 * The request is the bus's from this call on, whatever the result. On ZIN_NO_ERROR the reply is
 * written to @p reply and is the caller's; its result (zin_msg_get_result()) is the server's.
 */
ZIN_API zin_result zin_send_msg(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                                uint16_t serverId, uint16_t serverInstance);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
