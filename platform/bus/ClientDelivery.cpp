#include "ClientDelivery.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "LockSoon.h"
#include "Reports.h"
#include "SystemServer.h"
#include "hof/hof_trace.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {
namespace {

/**
 * The messages whose last hold a delivery thread dropped, handed back to the message library in
 * batches (see zin_msg_recycle()): when a batch is full, when the thread is about to sleep (an
 * idle client keeps nothing), and when the thread ends. Fixed storage: a delivery thread never
 * fails for want of memory here.
 */
class DeadMessages {
public:
    DeadMessages() = default;
    ~DeadMessages() { flush(); }
    DeadMessages(const DeadMessages&) = delete;
    DeadMessages& operator=(const DeadMessages&) = delete;

    /** Drops the bus's hold of @p msg. */
    void release(zin_msg_tag* msg) {
        if (zin_msg_tag* const dead = zin_msg_release_retire(msg)) {
            mDead[mCount++] = dead;
            if (mCount == BATCH) {
                flush();
            }
        }
    }

    bool empty() const { return mCount == 0; }

    void flush() {
        zin_msg_recycle(mDead, static_cast<std::uint32_t>(mCount));
        mCount = 0;
    }

private:
    static constexpr std::size_t BATCH = 64;
    zin_msg_tag* mDead[BATCH] = {};
    std::size_t mCount = 0;
};

/**
 * Calls the callback for @p delivery and drops the bus's hold; once a stop is asked for, drops
 * the hold without a call and returns false.
 */
bool deliver(Client& client, const Delivery& delivery, void* user, DeadMessages& dead) {
    if (client.stopRequested.load(std::memory_order_acquire)) {
        dead.release(delivery.msg);  // no callback starts once a stop is asked for
        return false;
    }
    if (client.cutOff.load(std::memory_order_acquire)) {
        if (delivery.msg != client.notice.load(std::memory_order_relaxed)) {
            dead.release(delivery.msg);  // lost with the cut: the notice says so
            return true;
        }
        client.notice.store(nullptr, std::memory_order_relaxed);  // its address may come again
    }
    const zin_callback callback = delivery.isReply ? client.replyCallback : client.notifyCallback;
    if (callback != nullptr) {
        try {
            callback(delivery.msg, user);
        } catch (...) {
            // A callback's exception must not end the thread (and the process): drop it.
            char where[48];
            std::snprintf(where, sizeof where, "a callback of client %u",
                          static_cast<unsigned>(client.clientId));
            reportEscapedException("zin::detail::deliverLoop", __LINE__, where);
        }
    }
    dead.release(delivery.msg);
    return true;
}

/** Delivers what the ring holds, oldest first; false once a stop is asked for. */
bool deliverRing(Client& client, void* user, DeadMessages& dead) {
    Delivery delivery{nullptr, false};
    while (client.ring.pop(delivery)) {
        if (const Delivery* const next = client.ring.peek()) {
            // Written on the publishing core: its lines come over during this delivery.
            zin_msg_prefetch(next->msg);
        }
        if (!deliver(client, delivery, user, dead)) {
            return false;  // the rest of the ring is the stop's to release
        }
    }
    return true;
}

/**
 * Delivers what the ring holds up to @p end, waiting at each cell whose publisher has claimed it
 * and is still filling it; false once a stop is asked for (the rest is then the stop's).
 */
bool deliverRingUpTo(Client& client, std::size_t end, void* user, DeadMessages& dead) {
    Delivery delivery{nullptr, false};
    while (!client.ring.reached(end)) {
        if (client.ring.pop(delivery)) {
            if (!deliver(client, delivery, user, dead)) {
                return false;
            }
        } else if (client.stopRequested.load(std::memory_order_acquire)) {
            return false;
        } else {
            std::this_thread::yield();  // its publisher fills it at once, when it runs
        }
    }
    return true;
}

/**
 * Takes what publishers queued in the inbox behind a full ring and delivers it after every claim
 * of the ring, which came before it; false once a stop is asked for.
 */
bool deliverOverflow(Client& client, void* user, DeadMessages& dead,
                     std::vector<Delivery>& overflow, std::size_t& deepest, bool& cutAndDone) {
    std::size_t ringEnd = 0;
    {
        lockSoon(client.mutex);
        const std::lock_guard<std::mutex> lock(client.mutex, std::adopt_lock);
        client.batchMessages = client.inbox.size();
        client.batchBytes = client.inbox.bytes();
        client.inbox.takeAll(overflow);
        // Final while the ring overflows: a claim still being filled (its publisher preempted)
        // must be delivered before the inbox, which may hold that publisher's next messages.
        ringEnd = client.ring.claimsEnd();
        if (overflow.empty()) {
            // Under the mutex, which every queueing into the inbox holds: nothing is behind. A
            // cut-off client's ring stays refusing, so that every publication meets the cut.
            if (client.cut) {
                cutAndDone = true;
            } else {
                client.ring.setOverflowing(false);
            }
            return true;
        }
        // The inbox goes on in the array that the last batch emptied: grown at once to the
        // deepest backlog so far (rarely: only a deeper one grows it), so that a flood no deeper
        // than one before allocates nothing, whichever of the two arrays it fills.
        deepest = std::min(std::max(deepest, overflow.size()), DeliveryQueue::KEPT_CAPACITY);
        client.inbox.reserve(deepest);
    }
    bool going = deliverRingUpTo(client, ringEnd, user, dead);
    for (const Delivery& delivery : overflow) {
        if (going) {
            going = deliver(client, delivery, user, dead);  // drops the hold either way
        } else {
            dead.release(delivery.msg);  // what is left after a stop is released here
        }
    }
    overflow.clear();
    if (overflow.capacity() > DeliveryQueue::KEPT_CAPACITY) {
        overflow.shrink_to_fit();  // as the inbox, it keeps no flood's backlog
    }
    return going;
}

void deliverLoop(Client& client, void* user) {
    std::vector<Delivery> overflow;
    std::size_t deepest = 0;  // the longest overflow so far, at most KEPT_CAPACITY
    DeadMessages dead;
    for (;;) {
        if (!deliverRing(client, user, dead)) {
            return;
        }
        if (client.ring.overflowing()) {
            bool cutAndDone = false;  // cut off, the notice delivered: sleeps until stopped
            if (!deliverOverflow(client, user, dead, overflow, deepest, cutAndDone)) {
                return;
            }
            if (!cutAndDone) {
                continue;
            }
        }
        lockSoon(client.mutex);
        std::unique_lock<std::mutex> lock(client.mutex, std::adopt_lock);
        if (!dead.empty()) {
            // About to sleep: the dead messages go back first, outside the inbox's lock.
            lock.unlock();
            dead.flush();
            lock.lock();
        }
        // Announced before the last look at the ring, and a publisher looks at it after its
        // claim, all sequentially consistent: either this thread sees the claim or the publisher
        // sees it asleep and wakes it.
        client.sleeping.store(true);
        while (!client.stopping && (client.ring.idle() || (client.cut && client.inbox.empty()))) {
            client.wake.wait(lock);
        }
        client.sleeping.store(false, std::memory_order_relaxed);
        if (client.stopping) {
            return;
        }
        if (!client.ring.ready() && !client.ring.overflowing()) {
            // A claim whose publisher is still writing it, or was preempted there: let it run.
            lock.unlock();
            std::this_thread::yield();
        }
    }
}

/** Wakes the delivery thread, which sleeps or is about to: under the mutex it is in its wait. */
void wakeUp(Client& client) {
    { const std::lock_guard<std::mutex> lock(client.mutex); }
    client.wake.notify_one();
}

/**
 * The wakes that a thread holds (holdWakes()): fixed storage, so holding never allocates; a
 * client that finds it full is woken at once. Each entry keeps its client alive until its wake.
 */
struct HeldWakes {
    static constexpr std::size_t CLIENTS = 8;
    std::size_t deliveries = 0;  // queued while holding, since the last release
    std::size_t count = 0;
    std::shared_ptr<Client> clients[CLIENTS];

    /** Holds @p client's wake; false when it must be woken now. */
    bool hold(Client& client) {
        for (std::size_t at = 0; at < count; ++at) {
            if (clients[at].get() == &client) {
                return true;
            }
        }
        if (count == CLIENTS) {
            return false;
        }
        clients[count++] = client.shared_from_this();
        return true;
    }

    void release() {
        deliveries = 0;
        for (std::size_t at = 0; at < count; ++at) {
            wakeUp(*clients[at]);
            clients[at].reset();
        }
        count = 0;
    }
};

/**
 * Whether this thread holds its wakes. Trivial, so that a publishing thread that never holds (any
 * but a NATS handler's) never makes the held wakes' storage: a thread_local with a destructor,
 * which every such thread would otherwise run at its end.
 */
thread_local bool tHolding = false;

HeldWakes& heldWakes() {
    thread_local HeldWakes held;
    return held;
}

/** Wakes @p client's delivery thread now, or with the other wakes that this thread holds. */
void wakeOrHold(Client& client) {
    if (tHolding) {
        HeldWakes& held = heldWakes();
        const bool kept = held.hold(client);
        if (++held.deliveries >= HELD_DELIVERIES) {
            held.release();  // a long burst: its first messages do not wait for all of it
        }
        if (kept) {
            return;
        }
    }
    wakeUp(client);
}

/**
 * Under the mutex of @p client, which is started: the first half of a cut (see
 * cutOffDelivery()). From now on it takes nothing, and no second cut begins.
 */
void beginCut(Client& client) {
    client.cut = true;
    client.ring.setOverflowing(true);  // every publication meets the cut from now on
}

/**
 * Without the mutex, after beginCut(): the level-1 line that says what @p client lost, then the
 * rest of the cut: what waits is dropped and the notice queued. The line is written without the
 * client's lock (a trace sink may publish) and before the notice can be heard.
 */
void finishCut(Client& client, const char* lost) {
    if (trace_enabled(1) != 0) {
        hof_trc_log(__FILE__, __LINE__, "zin::detail::cutOffDelivery", COMPONENT,
                    hof_trc_msg("client %u %s; what waits is dropped: it hears a disconnect and "
                                "nothing after it",
                                static_cast<unsigned>(client.clientId), lost));
    }
    bool asleep = false;
    {
        lockSoon(client.mutex);
        const std::lock_guard<std::mutex> lock(client.mutex, std::adopt_lock);
        client.inbox.releaseAll();
        zin_msg_tag* marker = nullptr;
        // A client stopped meanwhile hears nothing: its stop released what waited.
        if (client.accepting() && client.notifyCallback != nullptr &&
            client.hearsDisconnects.load() && makeDisconnectMarker(&marker) == ZIN_NO_ERROR) {
            try {
                client.inbox.push(Delivery{marker, false}, zin_msg_footprint(marker));
                client.notice.store(marker, std::memory_order_relaxed);
            } catch (const std::bad_alloc&) {
                zin_msg_release(marker);  // the trace line is all it gets
            }
        }
        // After the notice, which a delivery thread that sees the cut then looks for.
        client.cutOff.store(true, std::memory_order_release);
        asleep = client.sleeping.load(std::memory_order_relaxed);
    }
    if (asleep) {
        client.wake.notify_one();
    }
}

/** Releases what the closed ring holds, with the delivery thread gone. */
void releaseRing(DeliveryRing& ring) {
    ring.drain([](const Delivery& delivery) { zin_msg_release(delivery.msg); });
}

}  // namespace

zin_result startDelivery(const std::shared_ptr<Client>& client, void* user) {
    const std::lock_guard<std::mutex> lock(client->mutex);
    if (client->running) {
        return ZIN_E_BAD_STATE;
    }
    client->user = user;
    client->running = true;
    client->stopping = false;
    client->stopRequested.store(false);
    try {
        // The thread holds the client alive, so an unregistration cannot pull it away.
        client->thread = std::thread([client, user] { deliverLoop(*client, user); });
    } catch (const std::exception&) {
        client->running = false;
        return ZIN_E_NO_MEMORY;
    }
    client->threadId = client->thread.get_id();
    client->ring.setOpen(true);
    return ZIN_NO_ERROR;
}

void stopDelivery(Client& client, const char* operation) {
    std::thread thread;
    {
        std::unique_lock<std::mutex> lock(client.mutex);
        if (!client.running) {
            return;
        }
        if (client.threadId == std::this_thread::get_id()) {
            lock.unlock();
            stoppedFromOwnCallback(client.clientId, operation);
        }
        if (client.stopping) {
            // Another caller joins the thread: returning before it has would break the promise
            // that no callback runs. Its join ends when the callback does.
            const std::uint64_t stops = client.stops;
            client.stopped.wait(lock, [&] { return client.stops != stops; });
            return;
        }
        client.stopping = true;
        client.stopRequested.store(true);
        client.ring.setOpen(false);  // what publishers claimed before is released below
        thread = std::move(client.thread);
    }
    client.wake.notify_all();
    thread.join();  // on return no callback of the client runs or will start
    {
        const std::lock_guard<std::mutex> lock(client.mutex);
        client.running = false;
        client.stopping = false;
        client.threadId = std::thread::id();
        ++client.stops;
        releaseRing(client.ring);
        client.inbox.releaseAll();
        client.notice.store(nullptr, std::memory_order_relaxed);
        client.batchMessages = 0;
        client.batchBytes = 0;
        client.ring.setOverflowing(client.cut);  // started again, a cut-off client hears nothing
        client.stopRequested.store(false);
    }
    client.stopped.notify_all();
}

void setInboxBound(Client& client, const InboxBound& bound) {
    client.bound = bound;
    client.ringLargest = static_cast<std::uint32_t>(bound.bytes / (2 * DeliveryRing::CAPACITY));
}

zin_result queueDelivery(Client& client, const Delivery& delivery) {
    // Into the ring without the mutex while it is open and nothing waits in the inbox behind it,
    // unless the message is too large for the ring's share of the bound.
    // A stop closes the ring and then releases what was claimed before (see DeliveryRing).
    const std::uint32_t bytes = zin_msg_footprint(delivery.msg);
    if (bytes <= client.ringLargest && client.ring.push(delivery) == DeliveryRing::Push::QUEUED) {
        // After the claim, sequentially consistent: see deliverLoop()'s sleep.
        if (client.sleeping.load()) {
            wakeOrHold(client);  // only a sleeping delivery thread costs its publisher a wake
        }
        return ZIN_NO_ERROR;
    }
    bool asleep = false;
    bool cutNow = false;
    char lost[200];
    {
        lockSoon(client.mutex);
        const std::lock_guard<std::mutex> lock(client.mutex, std::adopt_lock);
        if (!client.accepting() || client.cut) {
            return ZIN_E_BAD_STATE;  // a cut-off client was told already: it hears nothing more
        }
        // Counted as if the ring were full, and with the batch that its thread may still be
        // delivering: what waits never exceeds the bound.
        const std::uint64_t messages =
            DeliveryRing::CAPACITY + client.batchMessages + client.inbox.size() + 1;
        const std::uint64_t behind = client.batchBytes + client.inbox.bytes() + bytes;
        const std::uint64_t behindShare =
            client.bound.bytes - std::uint64_t{DeliveryRing::CAPACITY} * client.ringLargest;
        if (messages > client.bound.messages || behind > behindShare) {
            beginCut(client);
            cutNow = true;
            std::snprintf(lost, sizeof lost,
                          "fell behind its inbox's bound of %u messages and %llu bytes: up to %llu "
                          "messages waited, %llu bytes of them behind the ring",
                          static_cast<unsigned>(client.bound.messages),
                          static_cast<unsigned long long>(client.bound.bytes),
                          static_cast<unsigned long long>(messages),
                          static_cast<unsigned long long>(behind));
        } else {
            client.inbox.push(delivery, bytes);
            // Until the delivery thread has emptied the inbox, every publisher queues here.
            client.ring.setOverflowing(true);
            asleep = client.sleeping.load(std::memory_order_relaxed);
        }
    }
    if (cutNow) {
        finishCut(client, lost);
        return ZIN_E_BAD_STATE;
    }
    if (asleep) {
        client.wake.notify_one();
    }
    return ZIN_NO_ERROR;
}

void holdWakes() {
    tHolding = true;
}

void releaseWakes() {
    if (tHolding) {  // nothing is held otherwise
        tHolding = false;
        heldWakes().release();
    }
}

bool cutOffDelivery(Client& client, const char* lost) {
    {
        lockSoon(client.mutex);
        const std::lock_guard<std::mutex> lock(client.mutex, std::adopt_lock);
        if (!client.accepting() || client.cut) {
            return false;
        }
        beginCut(client);
    }
    finishCut(client, lost);
    return true;
}

}  // namespace zin::detail
