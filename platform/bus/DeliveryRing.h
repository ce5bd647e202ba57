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
#include <thread>

#include "DeliveryQueue.h"

namespace zin::detail {

/**
 * A bounded first-in first-out ring for any number of publishers and one consumer (D. Vyukov's
 * bounded queue): a publisher claims a position with one compare-and-swap of the tail and hands
 * its delivery over with the cell's sequence number, which tells the consumer the cell is full
 * for its position and the publishers the cell is free for theirs.
 *
 * The tail word also carries the two states in which publishers must not push: the ring closed
 * (its client is not started, or stopping) and the ring overflowing (its client's locked inbox
 * holds deliveries, which must come first). So that compare-and-swap is the only locked
 * instruction of a push: a publisher needs no counter of its own for a stop to wait on (a stop
 * closes the ring, whose claims then end, and drain() waits for the claimed cells), and no
 * separate flags to read. Each locked instruction waits until the message that the publisher has
 * just written has left its core's store buffer, so each one saved is a wait saved.
 *
 * The claim is sequentially consistent, and so are idle() and the consumer's sleeping flag: after
 * its claim a publisher looks whether the consumer sleeps, after announcing its sleep the
 * consumer looks whether anything is claimed, and one of them sees the other's write.
 */
class DeliveryRing {
public:
    static constexpr std::size_t CAPACITY = 2048;

    enum class State { OPEN, CLOSED };
    enum class Push {
        QUEUED,   // the delivery is in the ring
        FULL,     // nothing queued: the ring holds CAPACITY deliveries
        REFUSED,  // nothing queued: the ring is closed or overflowing
    };

    /** An empty ring whose first push takes position @p first (a test starts near the top). */
    explicit DeliveryRing(State state = State::OPEN, std::size_t first = 0)
        : mCells(new Cell[CAPACITY])
        , mTail(first * STEP | (state == State::CLOSED ? CLOSED : 0))
        , mHead(first * STEP) {
        for (std::size_t position = first; position != first + CAPACITY; ++position) {
            mCells[position % CAPACITY].sequence.store(position * STEP, std::memory_order_relaxed);
        }
    }

    /** A cell that a publisher has claimed and must now fill (see claim()). */
    class Claim {
    public:
        Claim() = default;

    private:
        friend class DeliveryRing;
        std::size_t position = 0;
    };

    /** Any thread: queues @p delivery when the ring is open, not overflowing and not full. */
    Push push(const Delivery& delivery) noexcept {
        Claim claimed;
        const Push result = claim(claimed);
        if (result == Push::QUEUED) {
            fill(claimed, delivery);
        }
        return result;
    }

    /**
     * Any thread: the first half of push(), which claims the next cell for the caller to fill()
     * at once (QUEUED), or nothing (FULL, REFUSED). Until it is filled the consumer waits there.
     */
    Push claim(Claim& out) noexcept {
        std::size_t tail = mTail.load(std::memory_order_relaxed);
        for (;;) {
            if ((tail & FLAGS) != 0) {
                return Push::REFUSED;
            }
            Cell& cell = cellAt(tail);
            // Positions count every push and come round (soon with a 32-bit size_t): compared
            // by their difference, as a signed number.
            const auto ahead =
                static_cast<std::ptrdiff_t>(cell.sequence.load(std::memory_order_acquire) - tail);
            if (ahead == 0) {
                if (mTail.compare_exchange_weak(tail, tail + STEP, std::memory_order_seq_cst,
                                                std::memory_order_relaxed)) {
                    out.position = tail;
                    return Push::QUEUED;
                }
            } else if (ahead < 0) {
                return Push::FULL;  // the cell still holds the delivery of one lap before
            } else {
                tail = mTail.load(std::memory_order_relaxed);  // another publisher took it
            }
        }
    }

    /** The publisher of @p claimed only: hands @p delivery over in the claimed cell. */
    void fill(const Claim& claimed, const Delivery& delivery) noexcept {
        Cell& cell = cellAt(claimed.position);
        cell.delivery = delivery;
        cell.sequence.store(claimed.position + STEP, std::memory_order_release);
    }

    /** The consumer only: takes the oldest delivery into @p out; false when none is ready. */
    bool pop(Delivery& out) noexcept {
        if (!ready()) {
            return false;  // nothing claimed, or its publisher is still writing it
        }
        Cell& cell = cellAt(mHead);
        out = cell.delivery;
        cell.sequence.store(mHead + CAPACITY * STEP, std::memory_order_release);
        mHead += STEP;
        return true;
    }

    /** The consumer only: the delivery that pop() would take now, or null. */
    const Delivery* peek() const noexcept { return ready() ? &cellAt(mHead).delivery : nullptr; }

    /** The consumer only: whether pop() would take a delivery now. */
    bool ready() const noexcept {
        return cellAt(mHead).sequence.load(std::memory_order_acquire) == mHead + STEP;
    }

    /**
     * The consumer only: whether it may sleep: nothing claimed that it has not popped, and
     * neither closed nor overflowing (see the class comment).
     */
    bool idle() const noexcept { return mTail.load(std::memory_order_seq_cst) == mHead; }

    /**
     * Where the claims end: pop() has taken them all once the consumer reaches it. Final while
     * the ring refuses pushes (closed or overflowing).
     */
    std::size_t claimsEnd() const noexcept {
        return mTail.load(std::memory_order_acquire) & ~FLAGS;
    }

    /** The consumer only: whether pop() has taken every claim up to @p end (see claimsEnd()). */
    bool reached(std::size_t end) const noexcept { return mHead == end; }

    /** Any thread: whether the ring refuses pushes because the locked inbox holds deliveries. */
    bool overflowing() const noexcept {
        return (mTail.load(std::memory_order_acquire) & OVERFLOWING) != 0;
    }

    /** Under the client's mutex: from now on pushes are refused (or no longer, for false). */
    void setOverflowing(bool overflowing) noexcept { setFlag(OVERFLOWING, overflowing); }

    /** Under the client's mutex: pushes are taken (true) or refused (false) from now on. */
    void setOpen(bool open) noexcept { setFlag(CLOSED, !open); }

    /**
     * With the ring closed and no consumer: hands every claimed delivery, oldest first, to
     * @p take, waiting for those whose publishers are still writing them (they will, at once).
     */
    template <typename Take>
    void drain(Take take) noexcept {
        const std::size_t end = claimsEnd();
        Delivery delivery{nullptr, false};
        while (!reached(end)) {
            if (pop(delivery)) {
                take(delivery);
            } else {
                std::this_thread::yield();
            }
        }
    }

private:
    // The tail counts positions in steps of STEP; the bits below it are the flags.
    static constexpr std::size_t CLOSED = 1;
    static constexpr std::size_t OVERFLOWING = 2;
    static constexpr std::size_t FLAGS = CLOSED | OVERFLOWING;
    static constexpr std::size_t STEP = 4;

    struct Cell {
        std::atomic<std::size_t> sequence{0};
        Delivery delivery{nullptr, false};
    };

    Cell& cellAt(std::size_t position) const noexcept {
        return mCells[(position / STEP) % CAPACITY];
    }

    void setFlag(std::size_t flag, bool set) noexcept {
        if (set) {
            mTail.fetch_or(flag);
        } else {
            mTail.fetch_and(~flag);
        }
    }

    // Each on a line of its own: every side reads the cells' address, publishers write the
    // tail, the consumer its head.
    const std::unique_ptr<Cell[]> mCells;
    alignas(64) std::atomic<std::size_t> mTail;
    alignas(64) std::size_t mHead;
};

}  // namespace zin::detail

#endif
