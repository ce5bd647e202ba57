/**
 * @file
 * @brief The message bus as a client sees it: client management, requests and message fields.
 *
 * A client registers under a 16-bit client id and receives an opaque 32-bit handle. A receiving
 * client subscribes to notifications by (command, server id, server instance) and is started
 * with zin_run_client(); from then on the bus calls its callbacks on a delivery thread of the
 * bus with the user argument given to zin_run_client(). zin_stop_client() returns only when no
 * callback of that client is running or will start.
 *
 * Messages are opaque. A message carries a command code, the sender's server id and instance,
 * a result code (replies) and fields: 8-bit unsigned (ubyte), 16-bit unsigned (uword), 32-bit
 * unsigned (udword) and 32-bit signed (dword) values, each stored under a 32-bit tag. A field is
 * found by its tag in constant time; reading a field that is missing, or that holds another kind,
 * returns an error and leaves the variable untouched.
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

#ifdef __cplusplus
extern "C" {
#endif

/** Opaque handle of a registered bus client; 32 bits on every target. */
typedef uint32_t zin_handle;

/** Result of a bus call: ZIN_NO_ERROR or one of the ZIN_E_* codes below. */
typedef uint32_t zin_result;

/** Opaque bus message. */
typedef struct zin_msg_tag zin_msg_tag;

/** Callback of a receiving client: the message (the bus's) and the user argument. */
typedef void (*zin_callback)(zin_msg_tag* msg, void* user);

/** @name Result codes
 * Every code but ZIN_NO_ERROR names one failure; the values are stable, so a traced code in
 * hexadecimal can be looked up here.
 * @{ */
#define ZIN_NO_ERROR 0x0000u
#define ZIN_E_INVALID_ARGUMENT 0x0E01u /**< a null pointer or an unusable value */
#define ZIN_E_NO_SUCH_FIELD 0x0E02u    /**< no field under that tag */
#define ZIN_E_WRONG_KIND 0x0E03u       /**< the field holds another kind */
#define ZIN_E_DUPLICATE_TAG 0x0E04u    /**< a field under that tag exists already */
#define ZIN_E_NO_MEMORY 0x0E05u        /**< memory exhausted */
#define ZIN_E_UNKNOWN_CLIENT 0x0E06u   /**< the handle names no registered client */
#define ZIN_E_CLIENT_ID_IN_USE 0x0E07u /**< another client holds that client id */
#define ZIN_E_NO_SUCH_SERVER 0x0E08u   /**< no server at (server id, instance) */
#define ZIN_E_TIMEOUT 0x0E09u          /**< no reply within the bus time-out */
#define ZIN_E_BAD_STATE 0x0E0Au        /**< e.g. start of a running client */
#define ZIN_E_WOULD_DEADLOCK 0x0E0Bu   /**< unregistration of a server from its own handler */
#define ZIN_E_NOT_SUBSCRIBED 0x0E0Cu   /**< unsubscribe of an absent subscription */
#define ZIN_E_NOT_AVAILABLE 0x0E0Du    /**< the bus is not running */
#define ZIN_E_BAD_FRAME 0x0E0Eu        /**< a frame that is not one message of this wire format */
#define ZIN_E_CONNECTION_LOST 0x0E0Fu  /**< the connection to the bus's servers is lost */
#define ZIN_E_NOT_AUTHORIZED 0x0E10u   /**< the bus's servers refused this process's credentials */
#define ZIN_E_BAD_SETTINGS 0x0E11u     /**< the ZIN_BUS_* settings cannot be used */
/** @} */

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

/** @name Messages
 * @{ */

/** @brief Writes a new, empty message with the command @p code. */
ZIN_API zin_result zin_msg_create(zin_msg_tag** msg, uint32_t code);

/** @brief Frees a message that is the caller's. */
ZIN_API zin_result zin_msg_release(zin_msg_tag* msg);

/** @brief The result code that a reply carries (ZIN_E_INVALID_ARGUMENT for a null message). */
ZIN_API zin_result zin_msg_get_result(const zin_msg_tag* msg);

/** @brief Writes the message's command code. */
ZIN_API zin_result zin_msg_get_command(const zin_msg_tag* msg, uint32_t* command);

/**
 * @brief Writes the sender's server id and, when @p serverInstance is not null, its instance.
 */
ZIN_API zin_result zin_msg_get_source(const zin_msg_tag* msg, uint16_t* serverId,
                                      uint16_t* serverInstance);

/** @brief Stores a value under @p tag; a second field under one tag is refused. */
ZIN_API zin_result zin_msg_add_ubyte(zin_msg_tag* msg, uint8_t value, uint32_t tag);
ZIN_API zin_result zin_msg_add_uword(zin_msg_tag* msg, uint16_t value, uint32_t tag);
ZIN_API zin_result zin_msg_add_udword(zin_msg_tag* msg, uint32_t value, uint32_t tag);
ZIN_API zin_result zin_msg_add_dword(zin_msg_tag* msg, int32_t value, uint32_t tag);

/** @brief Reads the value under @p tag; on any error @p value is left untouched. */
ZIN_API zin_result zin_msg_get_ubyte(const zin_msg_tag* msg, uint8_t* value, uint32_t tag);
ZIN_API zin_result zin_msg_get_uword(const zin_msg_tag* msg, uint16_t* value, uint32_t tag);
ZIN_API zin_result zin_msg_get_udword(const zin_msg_tag* msg, uint32_t* value, uint32_t tag);
ZIN_API zin_result zin_msg_get_dword(const zin_msg_tag* msg, int32_t* value, uint32_t tag);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
