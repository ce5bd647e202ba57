/**
 * @file
 * @brief Dead messages kept for reuse: a delivery thread hands back the messages it freed in
 * batches, and the publishing thread takes them one at a time.
 *
 * A message made on one thread and freed on another costs the allocator's arena lock on both
 * sides, once per message; here the freeing side locks once per batch and the taking side meets
 * a lock that is mostly its own. The keep is bounded in messages and in what each keeps.
 */
#include <cstddef>
#include <mutex>
#include <new>

#include "LockSoon.h"
#include "zin_msg_impl.h"
#include "zin_msg_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZIN_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIN_POOL_POISON 1
#endif
#endif

#ifdef ZIN_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

/** Kept dead messages at most; more are freed. */
constexpr std::size_t kKeptMessages = 512;
/** The largest value array a kept message holds on to (a 1 KiB item has about 250 values). */
constexpr std::uint32_t kKeptValues = 1024;

/**
 * Under AddressSanitizer a kept message is poisoned: reading a message after its last release is
 * still reported, as it would be had the message been freed.
 */
void poison(zin_msg_tag* msg, bool dead) {
#ifdef ZIN_POOL_POISON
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

/** The kept messages: fixed storage, so that keeping and taking never allocate or throw. */
class MessageKeep {
public:
    /** A kept message, or null when none is kept or another thread is at the keep. */
    zin_msg_tag* take() noexcept {
        // Never waits: a new message costs less than waiting for the keep.
        if (!mMutex.try_lock()) {
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        return mCount == 0 ? nullptr : mKept[--mCount];
    }

    /** Keeps what fits of @p msgs, from the front, skipping nulls; returns where it stopped. */
    std::uint32_t keep(zin_msg_tag* const* msgs, std::uint32_t count) noexcept {
        zin::detail::lockSoon(mMutex);
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        std::uint32_t next = 0;
        for (; next < count && mCount < kKeptMessages; ++next) {
            if (msgs[next] != nullptr) {
                mKept[mCount++] = msgs[next];
            }
        }
        return next;
    }

private:
    std::mutex mMutex;
    zin_msg_tag* mKept[kKeptMessages] = {};
    std::size_t mCount = 0;
};

MessageKeep& keep() noexcept {
    // Made in static storage on first use and never destroyed: messages are recycled by threads
    // that may outlive static destruction (and, on Windows, a library's unloading); the kept
    // ones go with the process. Nothing here allocates, so the first message made in a process
    // short of memory fails as any other would, by its own allocation.
    alignas(MessageKeep) static unsigned char storage[sizeof(MessageKeep)];
    static MessageKeep* const instance = new (storage) MessageKeep();
    return *instance;
}

}  // namespace

namespace zin::detail {

zin_msg_tag* takeRecycled(std::uint32_t code) noexcept {
    zin_msg_tag* const msg = keep().take();
    if (msg != nullptr) {
        poison(msg, false);
        msg->clear(code);
    }
    return msg;
}

}  // namespace zin::detail

extern "C" {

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
    for (std::uint32_t i = 0; i < count; ++i) {
        if (msgs[i] != nullptr) {
            msgs[i]->shed(kKeptValues);
            poison(msgs[i], true);
        }
    }
    for (std::uint32_t i = keep().keep(msgs, count); i < count; ++i) {
        if (msgs[i] != nullptr) {
            poison(msgs[i], false);
            delete msgs[i];
        }
    }
}

}  // extern "C"
