/**
 * @file
 * @brief The message functions: creation, sharing, fields by tag, and the reuse of dead messages
 * through the message keep.
 */
#include <algorithm>
#include <new>

#include "MessageKeep.h"
#include "MessageLayout.h"
#include "Prefetch.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZIN_KEEP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIN_KEEP_POISON 1
#endif
#endif

#ifdef ZIN_KEEP_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

using zin::detail::MessageKeep;

/** The largest value array a kept message holds on to (a 1 KiB item has about 250 values). */
constexpr std::uint32_t KEPT_VALUES = 1024;

/**
 * Under AddressSanitizer a kept message is poisoned: reading a message after its last release is
 * still reported, as it would be had the message been freed.
 */
void poison(zin_msg_tag* msg, bool dead) {
#ifdef ZIN_KEEP_POISON
    if (dead) {
        if (msg->values != msg->inlineValues) {
            ASAN_POISON_MEMORY_REGION(msg->values, msg->capacity * sizeof(std::uint32_t));
        }
        ASAN_POISON_MEMORY_REGION(msg, sizeof(zin_msg_tag));
    } else {
        ASAN_UNPOISON_MEMORY_REGION(msg, sizeof(zin_msg_tag));
        if (msg->values != msg->inlineValues) {
            ASAN_UNPOISON_MEMORY_REGION(msg->values, msg->capacity * sizeof(std::uint32_t));
        }
    }
#else
    (void)msg;
    (void)dead;
#endif
}

/** What a dead message keeps of the heap, after shed(): counted against the keep's budget. */
std::uint32_t keptBytes(const zin_msg_tag* msg) {
    const std::size_t values = msg->values == msg->inlineValues ? 0 : msg->capacity;
    return static_cast<std::uint32_t>(sizeof(zin_msg_tag) + values * sizeof(std::uint32_t));
}

/**
 * The calling thread's own few dead messages, taken from the keep a batch at a time:
 * zin_msg_create() takes the keep's lock once per batch, so publishing threads rarely meet on
 * it. What is left when the thread ends is freed.
 */
class ThreadCache {
public:
    ThreadCache() = default;
    ~ThreadCache() {
        for (std::uint32_t i = 0; i < mCount; ++i) {
            poison(mMsgs[i], false);
            delete mMsgs[i];
        }
    }
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    /** A dead message, or null when the keep has none either. */
    zin_msg_tag* take() noexcept {
        if (mCount == 0) {
            mCount = MessageKeep::process().take(mMsgs, BATCH);
            if (mCount == 0) {
                return nullptr;
            }
        }
        zin_msg_tag* const msg = mMsgs[--mCount];
        if (mCount != 0) {
            // The next one was last read on the delivering core: its lines come over while this
            // one is written and published, instead of stalling the next message's first writes.
            zin::detail::prefetchForWriting(mMsgs[mCount - 1], sizeof(zin_msg_tag));
        }
        return msg;
    }

private:
    static constexpr std::uint32_t BATCH = 64;
    zin_msg_tag* mMsgs[BATCH] = {};
    std::uint32_t mCount = 0;
};

/** A dead message for zin_msg_create(), or null when there is none. */
zin_msg_tag* takeDead() noexcept {
#if defined(_WIN32)
    // The cache's thread_local destructor, in this DLL built by MinGW, crashed at the end of
    // every thread under wine (not traced further): Windows takes from the keep itself.
    zin_msg_tag* msg = nullptr;
    return MessageKeep::process().take(&msg, 1) == 1 ? msg : nullptr;
#else
    thread_local ThreadCache threadCache;
    return threadCache.take();
#endif
}

zin_result addField(zin_msg_tag* msg, zin_field_kind kind, std::uint32_t bits, std::uint32_t tag) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return msg->appendToLastRun(tag, kind, bits) ? ZIN_NO_ERROR : msg->add(tag, kind, bits);
}

/** Adds values[i] under firstTag + i in order: the first add of a run searches, the rest of the
 * run is copied while appendableToLastRun() allows. */
template <typename T>
zin_result addList(zin_msg_tag* msg, zin_field_kind kind, const T* values, std::uint32_t count,
                   std::uint32_t firstTag) {
    if (msg == nullptr || (values == nullptr && count != 0)) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    if (std::uint64_t{msg->size} + count <= zin_msg_tag::MAX_FIELDS) {
        msg->reserve(msg->size + count);  // else the adds below grow the array, or fail
    }
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint32_t tag = firstTag + i;
        const std::uint32_t inRow = std::min(msg->appendableToLastRun(tag, kind), count - i);
        if (inRow != 0) {
            msg->appendToLastRun(values + i, inRow);
            i += inRow;
            continue;
        }
        const zin_result added = msg->add(tag, kind, static_cast<std::uint32_t>(values[i]));
        if (added != ZIN_NO_ERROR) {
            return added;
        }
        ++i;
    }
    return ZIN_NO_ERROR;
}

template <typename T>
zin_result getField(const zin_msg_tag* msg, T* value, zin_field_kind kind, std::uint32_t tag) {
    if (msg == nullptr || value == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    bool otherKind = false;
    const std::uint32_t* const bits = msg->find(tag, kind, otherKind);
    if (bits == nullptr) {
        return otherKind ? ZIN_E_WRONG_KIND : ZIN_E_NO_SUCH_FIELD;
    }
    *value = static_cast<T>(*bits);
    return ZIN_NO_ERROR;
}

}  // namespace

extern "C" {

zin_result zin_msg_create(zin_msg_tag** msg, uint32_t code) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    if (zin_msg_tag* const kept = takeDead()) {
        poison(kept, false);
        kept->clear(code);
        *msg = kept;
        return ZIN_NO_ERROR;
    }
    zin_msg_tag* const created = new (std::nothrow) zin_msg_tag(code);
    if (created == nullptr) {
        return ZIN_E_NO_MEMORY;
    }
    *msg = created;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_release(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    // acq_rel: the holder that frees must see every other holder's reads finished.
    if (msg->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete msg;
    }
    return ZIN_NO_ERROR;
}

void zin_msg_prefetch(const zin_msg_tag* msg) {
    if (msg != nullptr) {
        // The header, the inline values and runs: all a short message is (a long one's value
        // array would need its address read first, the stall this saves).
        zin::detail::prefetchForReading(msg, sizeof(zin_msg_tag));
    }
}

zin_msg_tag* zin_msg_release_retire(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return nullptr;
    }
    // acq_rel as in zin_msg_release(): the last holder sees every other holder's reads finished.
    return msg->refs.fetch_sub(1, std::memory_order_acq_rel) == 1 ? msg : nullptr;
}

void zin_msg_recycle(zin_msg_tag* const* msgs, uint32_t count) {
    if (msgs == nullptr) {
        return;
    }
    constexpr std::uint32_t CHUNK = 64;
    for (std::uint32_t first = 0; first < count; first += CHUNK) {
        zin_msg_tag* const* const chunk = msgs + first;
        const std::uint32_t size = std::min(CHUNK, count - first);
        std::uint32_t bytes[CHUNK] = {};
        for (std::uint32_t i = 0; i < size; ++i) {
            if (chunk[i] != nullptr) {
                chunk[i]->shed(KEPT_VALUES);
                bytes[i] = keptBytes(chunk[i]);
                poison(chunk[i], true);
            }
        }
        for (std::uint32_t i = MessageKeep::process().keep(chunk, bytes, size); i < size; ++i) {
            if (chunk[i] != nullptr) {
                poison(chunk[i], false);
                delete chunk[i];
            }
        }
    }
}

zin_result zin_msg_retain(zin_msg_tag* msg) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->refs.fetch_add(1, std::memory_order_relaxed);
    return ZIN_NO_ERROR;
}

uint32_t zin_msg_ref_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->refs.load(std::memory_order_acquire);
}

uint32_t zin_msg_footprint(const zin_msg_tag* msg) {
    if (msg == nullptr) {
        return 0;
    }
    const std::size_t values = msg->values == msg->inlineValues ? 0 : msg->capacity;
    const std::size_t runs = msg->runs == msg->inlineRuns ? 0 : msg->runCapacity;
    const std::size_t bytes =
        sizeof(zin_msg_tag) + values * sizeof(std::uint32_t) + runs * sizeof(zin_msg_tag::Run);
    return static_cast<uint32_t>(std::min<std::size_t>(bytes, 0xFFFFFFFFu));
}

zin_result zin_msg_get_result(const zin_msg_tag* msg) {
    return msg == nullptr ? ZIN_E_INVALID_ARGUMENT : msg->result;
}

zin_result zin_msg_set_result(zin_msg_tag* msg, zin_result result) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->result = result;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_get_command(const zin_msg_tag* msg, uint32_t* command) {
    if (msg == nullptr || command == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *command = msg->command;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_get_source(const zin_msg_tag* msg, uint16_t* serverId,
                              uint16_t* serverInstance) {
    if (msg == nullptr || serverId == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *serverId = msg->serverId;
    if (serverInstance != nullptr) {
        *serverInstance = msg->serverInstance;
    }
    return ZIN_NO_ERROR;
}

zin_result zin_msg_set_source(zin_msg_tag* msg, uint16_t serverId, uint16_t serverInstance) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    msg->serverId = serverId;
    msg->serverInstance = serverInstance;
    return ZIN_NO_ERROR;
}

zin_result zin_msg_add_ubyte(zin_msg_tag* msg, uint8_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UBYTE, value, tag);
}

zin_result zin_msg_add_uword(zin_msg_tag* msg, uint16_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UWORD, value, tag);
}

zin_result zin_msg_add_udword(zin_msg_tag* msg, uint32_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_UDWORD, value, tag);
}

zin_result zin_msg_add_dword(zin_msg_tag* msg, int32_t value, uint32_t tag) {
    return addField(msg, ZIN_KIND_DWORD, static_cast<uint32_t>(value), tag);
}

zin_result zin_msg_get_ubyte(const zin_msg_tag* msg, uint8_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UBYTE, tag);
}

zin_result zin_msg_get_uword(const zin_msg_tag* msg, uint16_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UWORD, tag);
}

zin_result zin_msg_get_udword(const zin_msg_tag* msg, uint32_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_UDWORD, tag);
}

zin_result zin_msg_get_dword(const zin_msg_tag* msg, int32_t* value, uint32_t tag) {
    return getField(msg, value, ZIN_KIND_DWORD, tag);
}

zin_result zin_msg_add_uword_list(zin_msg_tag* msg, const uint16_t* values, uint32_t count,
                                  uint32_t firstTag) {
    return addList(msg, ZIN_KIND_UWORD, values, count, firstTag);
}

zin_result zin_msg_add_dword_list(zin_msg_tag* msg, const int32_t* values, uint32_t count,
                                  uint32_t firstTag) {
    return addList(msg, ZIN_KIND_DWORD, values, count, firstTag);
}

uint32_t zin_msg_field_count(const zin_msg_tag* msg) {
    return msg == nullptr ? 0 : msg->size;
}

zin_result zin_msg_field_at(const zin_msg_tag* msg, uint32_t index, zin_field* field) {
    if (msg == nullptr || field == nullptr || index >= msg->size) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    *field = msg->fieldAt(index);
    return ZIN_NO_ERROR;
}

zin_result zin_msg_reserve(zin_msg_tag* msg, uint32_t fields) {
    if (msg == nullptr) {
        return ZIN_E_INVALID_ARGUMENT;
    }
    return msg->reserve(fields);
}

}  // extern "C"
