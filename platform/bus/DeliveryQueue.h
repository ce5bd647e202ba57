/**
 * @file
 * @brief A client's inbox: the messages waiting for its delivery thread, in order.
 */
#ifndef ZIN_BUS_DELIVERY_QUEUE_H
#define ZIN_BUS_DELIVERY_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zin/zin_bus.h"

namespace zin::detail {

/** A message waiting in an inbox, with one hold of it. */
struct Delivery {
    zin_msg_tag* msg;
    bool isReply;
};

/**
 * A first-in first-out queue that its delivery thread empties in one move: queueing appends to
 * one array, and takeAll() exchanges that array with the thread's emptied batch, so the lock that
 * guards the queue is held for an exchange of pointers whatever the backlog. The two arrays keep
 * their capacity: once they have grown to a client's usual backlog, queueing allocates nothing (a
 * deque would allocate a node on the publishing thread and free it on the delivering one every
 * few dozen messages). A batch that a flood grew beyond KEPT_CAPACITY is freed once delivered.
 */
class DeliveryQueue {
public:
    /**
     * Capacity kept once a backlog has been delivered; a larger batch is freed then. A publisher
     * that bursts a few thousand messages ahead of its subscriber then allocates nothing after
     * its first burst: 64 KiB per array at most.
     */
    static constexpr std::size_t KEPT_CAPACITY = 4096;

    bool empty() const { return mQueued.empty(); }
    std::size_t size() const { return mQueued.size(); }
    /** The footprints (zin_msg_footprint()) of the queued messages, summed. */
    std::uint64_t bytes() const { return mBytes; }
    /** Makes room for @p count deliveries if memory allows (else queueing grows the array). */
    void reserve(std::size_t count) noexcept;
    /** Queues @p delivery, whose message's footprint is @p bytes. May throw std::bad_alloc, then
     * the queue is unchanged. */
    void push(const Delivery& delivery, std::uint32_t bytes) {
        mQueued.push_back(delivery);
        mBytes += bytes;
    }
    /**
     * Hands every queued delivery, oldest first, to @p batch, which must be empty, and empties
     * the queue; the queue goes on in @p batch's former array.
     */
    void takeAll(std::vector<Delivery>& batch) {
        mQueued.swap(batch);
        mBytes = 0;
    }
    /** Releases each queued message's hold and empties the queue. */
    void releaseAll();

private:
    std::vector<Delivery> mQueued;
    std::uint64_t mBytes = 0;
};

}  // namespace zin::detail

#endif
