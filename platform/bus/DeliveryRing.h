/**
 * @file
 * @brief The lock-free part of a client's inbox: a bounded ring that publishers fill without a
 * lock and the client's delivery thread empties.
 */
#ifndef ZIN_BUS_DELIVERY_RING_H
#define ZIN_BUS_DELIVERY_RING_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "DeliveryQueue.h"

namespace zin::detail {

/**
 * A bounded first-in first-out ring for any number of publishers and one consumer (D. Vyukov's
 * bounded queue): a publisher claims a position with one compare-and-swap of the tail and hands
 * its delivery over with the cell's sequence number, which tells the consumer the cell is full
 * for its position and the publishers the cell is free for theirs. A publication then moves one
 * line between the cores besides the cell itself, where a lock moved its own line twice; with
 * one publisher the tail stays on that publisher's core.
 */
class DeliveryRing {
public:
    static constexpr std::size_t CAPACITY = 2048;

    /** An empty ring whose first push takes position @p first (a test starts near the top). */
    explicit DeliveryRing(std::size_t first = 0)
        : mTail(first), mHead(first), mCells(new Cell[CAPACITY]) {
        for (std::size_t position = first; position != first + CAPACITY; ++position) {
            mCells[position % CAPACITY].sequence.store(position, std::memory_order_relaxed);
        }
    }

    /** Any thread: queues @p delivery; false, and nothing queued, when the ring is full. */
    bool push(const Delivery& delivery) noexcept {
        std::size_t position = mTail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = mCells[position % CAPACITY];
            // Positions count every push and come round (soon with a 32-bit size_t): compared
            // by their difference, as a signed number.
            const auto ahead = static_cast<std::ptrdiff_t>(
                cell.sequence.load(std::memory_order_acquire) - position);
            if (ahead == 0) {
                if (mTail.compare_exchange_weak(position, position + 1,
                                                std::memory_order_relaxed)) {
                    cell.delivery = delivery;
                    // Sequentially consistent, as empty() and the sleeping flag of the client:
                    // after its push a publisher looks whether the consumer sleeps, after
                    // announcing its sleep the consumer looks at the ring, and one of them sees
                    // the other's write.
                    cell.sequence.store(position + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (ahead < 0) {
                return false;  // the cell still holds the delivery of one lap before
            } else {
                position = mTail.load(std::memory_order_relaxed);  // another publisher took it
            }
        }
    }

    /** The consumer only: takes the oldest delivery into @p out; false when none is queued. */
    bool pop(Delivery& out) noexcept {
        Cell& cell = mCells[mHead % CAPACITY];
        if (cell.sequence.load(std::memory_order_acquire) != mHead + 1) {
            return false;
        }
        out = cell.delivery;
        cell.sequence.store(mHead + CAPACITY, std::memory_order_release);
        ++mHead;
        return true;
    }

    /** The consumer only: whether pop() would find nothing now (see push()). */
    bool empty() const noexcept {
        return mCells[mHead % CAPACITY].sequence.load(std::memory_order_seq_cst) != mHead + 1;
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        Delivery delivery{nullptr, false};
    };

    // Each on a line of its own: publishers write the tail, the consumer its head.
    alignas(64) std::atomic<std::size_t> mTail;
    alignas(64) std::size_t mHead;
    const std::unique_ptr<Cell[]> mCells;
};

}  // namespace zin::detail

#endif
