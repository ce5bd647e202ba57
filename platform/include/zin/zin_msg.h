/**
 * @file
 * @brief Bus messages as a client sees them: the result codes, and the fields of a message.
 *
 * Messages are opaque. A message carries a command code, the sender's server id and instance,
 * a result code (replies) and fields: 8-bit unsigned (ubyte), 16-bit unsigned (uword), 32-bit
 * unsigned (udword) and 32-bit signed (dword) values, each stored under a 32-bit tag. A field is
 * found by its tag in constant time; reading a field that is missing, or that holds another kind,
 * returns an error and leaves the variable untouched.
 *
 * Ownership: a message made by zin_msg_create() is the caller's until it hands it on (to the bus,
 * see zin/zin_bus.h) or frees it with zin_msg_release().
 *
 * Threads: every function runs on the caller's thread, waits for nothing but the allocator, and
 * never calls the bus. A message that is being filled belongs to one thread at a time; a message
 * that is only read (a notification that the bus hands to several subscribers at once) may be read
 * by any number of threads together.
 */
#ifndef ZIN_MSG_H
#define ZIN_MSG_H

#include <stdint.h>

#include "zin/zin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result of a bus or message call: ZIN_NO_ERROR or one of the ZIN_E_* codes below. */
typedef uint32_t zin_result;

/** Opaque bus message. */
typedef struct zin_msg_tag zin_msg_tag;

/** @name Result codes
 * Every code but ZIN_NO_ERROR names one failure, the same one wherever it is returned; the values
 * are stable, so a traced code in hexadecimal can be looked up here.
 * @{ */
/** Success. */
#define ZIN_NO_ERROR 0x0000u
/** A null pointer, a non-zero reserved flag, or the system server's own address. Any call. */
#define ZIN_E_INVALID_ARGUMENT 0x0E01u
/** No field under that tag: zin_msg_get_*. */
#define ZIN_E_NO_SUCH_FIELD 0x0E02u
/** The tag holds a field of another kind: zin_msg_get_*. */
#define ZIN_E_WRONG_KIND 0x0E03u
/** A field of that kind under that tag exists already: zin_msg_add_*. */
#define ZIN_E_DUPLICATE_TAG 0x0E04u
/** Memory (or a thread) could not be had. Any call that allocates. */
#define ZIN_E_NO_MEMORY 0x0E05u
/** The handle names no registered client, or no registered server: every call taking one. */
#define ZIN_E_UNKNOWN_CLIENT 0x0E06u
/** The client id, or the server address, is held by another registration: the registrations. */
#define ZIN_E_CLIENT_ID_IN_USE 0x0E07u
/** No server at (server id, instance): zin_send_msg(), also for a server leaving meanwhile. */
#define ZIN_E_NO_SUCH_SERVER 0x0E08u
/** No reply within the send time-out (zin_set_send_timeout()): zin_send_msg(). */
#define ZIN_E_TIMEOUT 0x0E09u
/** Not in a state for the call: zin_run_client() of a started client,
 * zin_server_send_reply() to a client that is not started, an exception inside the bus. */
#define ZIN_E_BAD_STATE 0x0E0Au
/** zin_unregister_server() from that server's own handler. */
#define ZIN_E_WOULD_DEADLOCK 0x0E0Bu
/** zin_unsubscribe() of a subscription the client does not hold. */
#define ZIN_E_NOT_SUBSCRIBED 0x0E0Cu
/** The bus's servers cannot be reached (or this build has no transport to them): the
 * registrations. */
#define ZIN_E_NOT_AVAILABLE 0x0E0Du
/** A frame that is not exactly one message of this wire format: zin_wire_decode(). */
#define ZIN_E_BAD_FRAME 0x0E0Eu
/** The connection to the bus's servers is lost: zin_send_msg() and the other calls that reach
 * them. */
#define ZIN_E_CONNECTION_LOST 0x0E0Fu
/** The bus's servers refused this process's credentials or a permission: the registrations. */
#define ZIN_E_NOT_AUTHORIZED 0x0E10u
/** The ZIN_BUS_* settings of the environment cannot be used: the registrations. */
#define ZIN_E_BAD_SETTINGS 0x0E11u
/** No client in this process holds that client id: zin_server_send_reply(). */
#define ZIN_E_NO_SUCH_CLIENT 0x0E12u
/** @} */

/** @name Messages
 * @{ */

/**
 * @brief Writes a new, empty message with the command @p code to @p msg; ZIN_E_NO_MEMORY when
 * none can be made. Takes a message kept for reuse when one is at hand without waiting.
 */
ZIN_API zin_result zin_msg_create(zin_msg_tag** msg, uint32_t code);

/** @brief Frees a message that is the caller's (drops the caller's hold of a shared one). */
ZIN_API zin_result zin_msg_release(zin_msg_tag* msg);

/** @brief The result code that a reply carries (ZIN_E_INVALID_ARGUMENT for a null message). */
ZIN_API zin_result zin_msg_get_result(const zin_msg_tag* msg);

/** @brief Writes the message's command code to @p command. */
ZIN_API zin_result zin_msg_get_command(const zin_msg_tag* msg, uint32_t* command);

/**
 * @brief Writes the sender's server id to @p serverId and, when @p serverInstance is not null,
 * its instance.
 */
ZIN_API zin_result zin_msg_get_source(const zin_msg_tag* msg, uint16_t* serverId,
                                      uint16_t* serverInstance);

/**
 * @brief Stores the 8-bit unsigned @p value under @p tag; a second field of that kind under one
 * tag is refused with ZIN_E_DUPLICATE_TAG.
 */
ZIN_API zin_result zin_msg_add_ubyte(zin_msg_tag* msg, uint8_t value, uint32_t tag);
/** @brief As zin_msg_add_ubyte(), for a 16-bit unsigned @p value. */
ZIN_API zin_result zin_msg_add_uword(zin_msg_tag* msg, uint16_t value, uint32_t tag);
/** @brief As zin_msg_add_ubyte(), for a 32-bit unsigned @p value. */
ZIN_API zin_result zin_msg_add_udword(zin_msg_tag* msg, uint32_t value, uint32_t tag);
/** @brief As zin_msg_add_ubyte(), for a 32-bit signed @p value. */
ZIN_API zin_result zin_msg_add_dword(zin_msg_tag* msg, int32_t value, uint32_t tag);

/**
 * @brief Reads the 8-bit unsigned field under @p tag into @p value; on any error (no such field,
 * a field of another kind) @p value is left untouched.
 */
ZIN_API zin_result zin_msg_get_ubyte(const zin_msg_tag* msg, uint8_t* value, uint32_t tag);
/** @brief As zin_msg_get_ubyte(), for a 16-bit unsigned field. */
ZIN_API zin_result zin_msg_get_uword(const zin_msg_tag* msg, uint16_t* value, uint32_t tag);
/** @brief As zin_msg_get_ubyte(), for a 32-bit unsigned field. */
ZIN_API zin_result zin_msg_get_udword(const zin_msg_tag* msg, uint32_t* value, uint32_t tag);
/** @brief As zin_msg_get_ubyte(), for a 32-bit signed field. */
ZIN_API zin_result zin_msg_get_dword(const zin_msg_tag* msg, int32_t* value, uint32_t tag);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
