/**
 * @file
 * @brief The message keep: dead messages kept for reuse, so that the next message made on any
 * thread need not be allocated.
 *
 * Private to the message library. The keep only stores pointers: it never reads, changes or frees
 * a message. The message functions make a message dead before they hand it here and new again
 * after they take it (zin_msg.cpp).
 */
#ifndef ZIN_MESSAGE_KEEP_H
#define ZIN_MESSAGE_KEEP_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "LockSoon.h"

struct zin_msg_tag;

namespace zin::detail {

/**
 * A bounded store of dead messages: a delivery thread hands back the messages it freed in
 * batches, and the publishing thread takes them one at a time.
 *
 * A message made on one thread and freed on another costs the allocator's arena lock on both
 * sides, once per message; here the keeping side locks once per batch and the taking side meets
 * a lock that is mostly its own. Fixed storage: keeping and taking never allocate or throw.
 */
class MessageKeep {
public:
    /** Kept messages at most. */
    static constexpr std::size_t CAPACITY = 512;

    MessageKeep() = default;
    MessageKeep(const MessageKeep&) = delete;
    MessageKeep& operator=(const MessageKeep&) = delete;

    /** @brief The process's keep, made on first use and never destroyed. */
    static MessageKeep& process() noexcept;

    /** A kept message, or null when none is kept or another thread is at the keep. */
    zin_msg_tag* take() noexcept {
        // Never waits: a new message costs less than waiting for the keep.
        if (!mMutex.try_lock()) {
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        return mCount == 0 ? nullptr : mKept[--mCount];
    }

    /**
     * Keeps what fits of @p msgs, from the front, skipping nulls; returns where it stopped: the
     * entries from there on are not kept (all of them are when it returns @p count).
     */
    std::uint32_t keep(zin_msg_tag* const* msgs, std::uint32_t count) noexcept {
        lockSoon(mMutex);
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        std::uint32_t next = 0;
        for (; next < count && mCount < CAPACITY; ++next) {
            if (msgs[next] != nullptr) {
                mKept[mCount++] = msgs[next];
            }
        }
        return next;
    }

private:
    std::mutex mMutex;
    zin_msg_tag* mKept[CAPACITY] = {};
    std::size_t mCount = 0;
};

}  // namespace zin::detail

#endif
