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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "LockSoon.h"

struct zin_msg_tag;

namespace zin::detail {

/**
 * A bounded store of dead messages: delivery threads hand back the messages they freed in
 * batches, and publishing threads take them in batches into caches of their own (zin_msg.cpp).
 *
 * A message made on one thread and freed on another costs the allocator's arena lock on both
 * sides, once per message; here each side takes the keep's lock once per batch. The bound is in
 * messages and in bytes: enough for several publishers' floods of a few thousand small messages
 * each to be made again without an allocation, no more than a few megabytes whatever their size.
 * Fixed storage: keeping and taking never allocate or throw.
 */
class MessageKeep {
public:
    /** Kept messages at most. */
    static constexpr std::size_t CAPACITY = 32768;
    /** Kept bytes at most, as the message library counts them (zin_msg_recycle()). */
    static constexpr std::size_t BYTE_BUDGET = std::size_t{8} << 20;

    MessageKeep() = default;
    MessageKeep(const MessageKeep&) = delete;
    MessageKeep& operator=(const MessageKeep&) = delete;

    /** @brief The process's keep, made on first use and never destroyed. */
    static MessageKeep& process() noexcept;

    /**
     * Moves up to @p most kept messages into @p out, the one kept last at the end; returns how
     * many (0 when none is kept).
     */
    std::uint32_t take(zin_msg_tag** out, std::uint32_t most) noexcept {
        lockSoon(mMutex);
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        const std::size_t count = std::min<std::size_t>(most, mCount);
        mCount -= count;
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = mKept[mCount + i];
            mKeptBytes -= mBytes[mCount + i];
        }
        return static_cast<std::uint32_t>(count);
    }

    /**
     * Keeps what fits of @p msgs, whose sizes are @p bytes, from the front, skipping nulls;
     * returns where it stopped: the entries from there on are not kept (all of them are when it
     * returns @p count).
     */
    std::uint32_t keep(zin_msg_tag* const* msgs, const std::uint32_t* bytes,
                       std::uint32_t count) noexcept {
        lockSoon(mMutex);
        const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
        std::uint32_t next = 0;
        for (; next < count; ++next) {
            if (msgs[next] == nullptr) {
                continue;
            }
            if (mCount == CAPACITY || mKeptBytes + bytes[next] > BYTE_BUDGET) {
                break;
            }
            mKept[mCount] = msgs[next];
            mBytes[mCount] = bytes[next];
            mKeptBytes += bytes[next];
            ++mCount;
        }
        return next;
    }

private:
    std::mutex mMutex;
    zin_msg_tag* mKept[CAPACITY] = {};
    std::uint32_t mBytes[CAPACITY] = {};
    std::size_t mCount = 0;
    std::size_t mKeptBytes = 0;
};

}  // namespace zin::detail

#endif
