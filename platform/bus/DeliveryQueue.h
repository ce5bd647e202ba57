/**
 * @file
 * @brief A client's inbox: the messages waiting for its delivery thread, in order.
 */
#ifndef ZIN_BUS_DELIVERY_QUEUE_H
#define ZIN_BUS_DELIVERY_QUEUE_H

#include <cstddef>
#include <vector>

#include "zin/zin_bus.h"

namespace zin::detail {

/** A message waiting in an inbox, with one hold of it. */
struct Delivery {
    zin_msg_tag* msg;
    bool isReply;
};

/**
 * A first-in first-out queue in one ring buffer that doubles when full. Once it has grown to a
 * client's usual backlog, queueing allocates nothing; a deque would allocate a node on the
 * publishing thread and free it on the delivering one every few dozen messages. A ring that a
 * flood grew beyond KEPT_CAPACITY is freed once it has been emptied.
 */
class DeliveryQueue {
public:
    /**
     * Capacity kept once a backlog has been taken; a larger ring is freed then. A publisher that
     * bursts a few thousand messages ahead of its subscriber then allocates nothing after its
     * first burst: 64 KiB per client at most.
     */
    static constexpr std::size_t KEPT_CAPACITY = 4096;

    bool empty() const { return mCount == 0; }
    /** May throw std::bad_alloc, then the queue is unchanged. */
    void push(const Delivery& delivery);
    /** Appends every queued delivery to @p out, oldest first, and empties the queue. */
    void takeAll(std::vector<Delivery>& out);
    /** Releases each queued message's hold and empties the queue. */
    void releaseAll();

private:
    std::vector<Delivery> mRing;  // capacity 0 or a power of two
    std::size_t mHead = 0;
    std::size_t mCount = 0;
};

}  // namespace zin::detail

#endif
