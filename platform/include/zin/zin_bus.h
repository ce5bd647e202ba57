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

/** Callback of a receiving client: the message (the bus's) and the user argument. */
typedef void (*zin_callback)(zin_msg_tag* msg, void* user);

/** @name Client management
 * @{ */

/**
 * @brief Registers a client under @p clientId and writes its handle.
 * Either callback may be null; a client without callbacks only sends. An id that another client
 * holds is refused with ZIN_E_CLIENT_ID_IN_USE and a level-1 trace line that names it.
 */
ZIN_API zin_result zin_register_client(zin_handle* handle, uint16_t clientId,
                                       zin_callback replyCallback, zin_callback notifyCallback);

/**
 * @brief Unregisters a client; a running client is stopped first, as by zin_stop_client() (and
 * from its own callback, as there, the process ends).
 */
ZIN_API zin_result zin_unregister_client(zin_handle handle);

/** @brief Delivers @p command from (@p serverId, @p serverInstance) to the client. */
ZIN_API zin_result zin_subscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                                 uint16_t serverInstance);

/** @brief Cancels a subscription made with the same arguments. */
ZIN_API zin_result zin_unsubscribe(zin_handle handle, uint32_t command, uint16_t serverId,
                                   uint16_t serverInstance);

/**
 * @brief Starts delivery: the callbacks run on a thread of the bus with @p user.
 *
 * Messages wait in the client's inbox, in order, until its thread delivers them; the inbox has no
 * bound and drops nothing, so a publisher that outruns a client's callbacks for long grows that
 * client's inbox as long. An exception that leaves a callback is caught and reported as a level-1
 * trace line (with its what() where it has one; on stderr while level 1 is off), and delivery
 * goes on with the next message.
 * @param flags reserved, pass 0.
 */
ZIN_API zin_result zin_run_client(zin_handle handle, void* user, uint32_t flags);

/**
 * @brief Stops delivery. On return no callback of the client runs or will start.
 *
 * Called from one of the client's own callbacks it cannot keep that promise, and its caller would
 * go on to free what the next callback uses: it ends the process with a fatal report
 * (valk::lang::Assertion::fatal()) that names the call and the client.
 */
ZIN_API zin_result zin_stop_client(zin_handle handle);

/**
 * @brief Sends @p request to (@p serverId, @p serverInstance) and waits for the reply.
 *
 * Blocks until the reply has come or the send failed; it completes also while the sender's own
 * receiving client is blocked in a callback. The request is the bus's from this call on, whatever
 * the result. On ZIN_NO_ERROR the reply is written to @p reply and is the caller's.
 */
ZIN_API zin_result zin_send_msg(zin_handle handle, zin_msg_tag* request, zin_msg_tag** reply,
                                uint16_t serverId, uint16_t serverInstance);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
