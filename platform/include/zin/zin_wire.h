/**
 * @file
 * @brief The wire format of bus messages: one message as one self-contained frame of bytes, for a
 * transport between processes and for capture files.
 *
 * A frame holds a message's command, its result code and its fields, never its sender: a
 * transport tells the sender by where a frame arrived, so a frame cannot claim to come from a
 * server it does not. All numbers are little-endian.
 *
 * | Bytes        | What                                                                 |
 * |--------------|----------------------------------------------------------------------|
 * | 0..2         | the magic "ZIN"                                                      |
 * | 3            | the format's version: 1, or 2 for a frame with a token               |
 * | 4..7         | command                                                              |
 * | 8..11        | result code                                                          |
 * | 12..15       | R, the number of runs                                                |
 * | 16..31       | version 2 only: the token (ZIN_WIRE_TOKEN_SIZE bytes)                |
 * | 9 bytes each | R runs: first tag (4), length L >= 1 (4), kind (1, a zin_field_kind) |
 * | the rest     | each run's L values in order: 1 byte (ubyte), 2 (uword), 4 (udword, dword) |
 *
 * A run is a sequence of fields of one kind under consecutive tags, as the protocol's lists are,
 * so a frame of a list costs its values' bytes and nine bytes of header: 65535 signed values
 * make a frame of 262 165 bytes.
 *
 * The token ties a reply to its request across processes: the requester draws 128 random bits
 * for each request, the server's side of the bus copies them into its reply, and a reply whose
 * token is not the pending request's is not taken. It is part of neither message. Version 2
 * added it; a frame without one (a notification, a reply outside a request) is still written as
 * version 1, so a notification's bytes are the same in both, and captures of version 1 read on.
 *
 * A frame is untrusted input. zin_wire_decode() refuses, and says where, any frame that is not
 * exactly one message of a version it knows (1 or 2): a wrong magic or version, a length that
 * disagrees with its runs, a run of no fields, a kind that does not exist, a run whose tags pass
 * 0xFFFFFFFF, a field whose tag and kind are taken already. It allocates no more than the
 * frame's length justifies.
 *
 * Threads: the functions run on the caller's thread, wait for nothing but the allocator and
 * never call the bus; a message may be encoded on several threads at once while none changes it.
 */
#ifndef ZIN_WIRE_H
#define ZIN_WIRE_H

#include <stddef.h>

#include "zin/zin_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The newest version of the frames: a frame with a token. This library reads versions 1 and 2. */
#define ZIN_WIRE_VERSION 2u
/** The version of a frame without a token, which this library writes for it. */
#define ZIN_WIRE_VERSION_NO_TOKEN 1u

/** Bytes of the header: magic, version, command, result, run count (a token follows in 2). */
#define ZIN_WIRE_HEADER_SIZE 16u
/** Bytes of a version 2 frame's token. */
#define ZIN_WIRE_TOKEN_SIZE 16u

/** A request's token; all zero is none. */
typedef struct zin_wire_token {
    uint8_t bytes[ZIN_WIRE_TOKEN_SIZE]; /**< the 128 random bits, as they travel */
} zin_wire_token;

/** Why a frame was refused, for a trace line. */
typedef struct zin_wire_refusal {
    uint32_t offset; /**< the byte of the frame at which reading stopped */
    char reason[96]; /**< what was wrong there, a terminated string */
} zin_wire_refusal;

/**
 * @brief The size of @p msg's frame without a token in bytes, or 0 for a null message or a message
 * whose frame would not fit in 32 bits.
 */
ZIN_API uint32_t zin_wire_size(const zin_msg_tag* msg);

/**
 * @brief Writes @p msg's frame to @p out, which has room for @p capacity bytes, and its length to
 * @p written. ZIN_E_INVALID_ARGUMENT for a null argument or too little room (nothing written).
 */
ZIN_API zin_result zin_wire_encode(const zin_msg_tag* msg, uint8_t* out, uint32_t capacity,
                                   uint32_t* written);

/**
 * @brief As zin_wire_encode(), with @p token (when not null and not all zero) in a version 2
 * frame; zin_wire_size() plus ZIN_WIRE_TOKEN_SIZE bytes then.
 */
ZIN_API zin_result zin_wire_encode_with_token(const zin_msg_tag* msg, const zin_wire_token* token,
                                              uint8_t* out, uint32_t capacity, uint32_t* written);

/**
 * @brief Reads one frame of @p length bytes into a new message, which is the caller's. The
 * message's sender is left 0/0 for the transport to set.
 *
 * ZIN_E_BAD_FRAME when the frame is refused: then @p refusal (when not null) says where and why,
 * and no message is written. ZIN_E_NO_MEMORY when memory runs out.
 */
ZIN_API zin_result zin_wire_decode(const uint8_t* frame, size_t length, zin_msg_tag** msg,
                                   zin_wire_refusal* refusal);

/**
 * @brief As zin_wire_decode(), and writes the frame's token to @p token (when not null): all
 * zero for a frame of version 1.
 */
ZIN_API zin_result zin_wire_decode_with_token(const uint8_t* frame, size_t length,
                                              zin_msg_tag** msg, zin_wire_token* token,
                                              zin_wire_refusal* refusal);

#ifdef __cplusplus
}
#endif

#endif
