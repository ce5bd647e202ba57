/**
 * @file
 * @brief Message operations for bus implementations, servers and tools; clients never need them.
 *
 * A bus stamps the sender and the reply's result code, shares one notification between its
 * subscribers by reference counting, and a test or a monitor lists a message's fields in the
 * order they were added.
 *
 * Threads: as for the functions of zin/zin_msg.h, every function runs on the caller's thread and
 * never calls the bus; holds are counted atomically, so the holders of a shared message may
 * retain and release it on any threads at once.
 */
#ifndef ZIN_MSG_EXT_H
#define ZIN_MSG_EXT_H

#include "zin/zin_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Kind of a field's value. */
typedef enum zin_field_kind {
    ZIN_KIND_UBYTE = 1,  /**< 8-bit unsigned */
    ZIN_KIND_UWORD = 2,  /**< 16-bit unsigned */
    ZIN_KIND_UDWORD = 3, /**< 32-bit unsigned */
    ZIN_KIND_DWORD = 4   /**< 32-bit signed */
} zin_field_kind;

/** One field as listed: its tag, its kind and its value's 32 bits (signed values as two's
 * complement). */
typedef struct zin_field {
    uint32_t tag;        /**< the field's tag */
    uint32_t bits;       /**< the value, widened to 32 bits */
    zin_field_kind kind; /**< how to read `bits` */
} zin_field;

/** @brief Sets the result code @p result that a reply carries. */
ZIN_API zin_result zin_msg_set_result(zin_msg_tag* msg, zin_result result);

/** @brief Sets the sender: @p serverId and @p serverInstance. */
ZIN_API zin_result zin_msg_set_source(zin_msg_tag* msg, uint16_t serverId, uint16_t serverInstance);

/** @brief Adds one holder: each holder frees its share with zin_msg_release(). */
ZIN_API zin_result zin_msg_retain(zin_msg_tag* msg);

/** @brief How many holders the message has (0 for a null message); for tests and diagnostics. */
ZIN_API uint32_t zin_msg_ref_count(const zin_msg_tag* msg);

/**
 * @brief The bytes that the message holds of the heap: its header and its value and run arrays
 * (0 for a null message). What a client's inbox counts against its bound in bytes.
 */
ZIN_API uint32_t zin_msg_footprint(const zin_msg_tag* msg);

/** @brief The number of fields (0 for a null message). */
ZIN_API uint32_t zin_msg_field_count(const zin_msg_tag* msg);

/** @brief Writes the field at @p index to @p field, in the order the fields were added. */
ZIN_API zin_result zin_msg_field_at(const zin_msg_tag* msg, uint32_t index, zin_field* field);

/** @brief Reserves room for @p fields fields, so that filling a large message allocates once. */
ZIN_API zin_result zin_msg_reserve(zin_msg_tag* msg, uint32_t fields);

/**
 * @brief Adds @p count fields of 16-bit unsigned values under firstTag, firstTag + 1, ...: the same
 * as adding each in order, without a call per value.
 *
 * Stops at the first field that cannot be added and returns its error; the fields before it stay.
 */
ZIN_API zin_result zin_msg_add_uword_list(zin_msg_tag* msg, const uint16_t* values, uint32_t count,
                                          uint32_t firstTag);

/** @brief As zin_msg_add_uword_list(), for 32-bit signed values. */
ZIN_API zin_result zin_msg_add_dword_list(zin_msg_tag* msg, const int32_t* values, uint32_t count,
                                          uint32_t firstTag);

/**
 * @brief Starts moving @p msg into the calling thread's cache, for a read soon: a delivery thread
 * asks for the next message while it delivers this one. Changes nothing; null is ignored.
 */
ZIN_API void zin_msg_prefetch(const zin_msg_tag* msg);

/**
 * @brief Drops one hold, as zin_msg_release() does; when it was the last, the message is not freed
 * but returned, for zin_msg_recycle(). Null when other holders remain (or @p msg is null).
 *
 * A returned message is dead: nothing may read or change it.
 */
ZIN_API zin_msg_tag* zin_msg_release_retire(zin_msg_tag* msg);

/**
 * @brief Frees dead messages from zin_msg_release_retire() in one go (null entries are skipped):
 * they are kept, up to a bound, for the next messages that zin_msg_create() makes, on any thread.
 *
 * A thread that frees many messages that another thread made (a delivery thread) hands them back
 * in batches this way, instead of meeting the allocator's lock once per message. Takes the short
 * lock of the kept messages once per call; what does not fit is freed.
 */
ZIN_API void zin_msg_recycle(zin_msg_tag* const* msgs, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
