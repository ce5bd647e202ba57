#include "ClientDelivery.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "LockSoon.h"
#include "Reports.h"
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

void deliverLoop(Client& client) {
    // The whole inbox is taken under one lock and delivered without it: one hand-off of the lock
    // per batch instead of per message, while the publisher keeps queueing.
    std::vector<Delivery> batch;
    std::size_t deepest = 0;  // the longest batch so far, at most KEPT_CAPACITY
    DeadMessages dead;
    for (;;) {
        void* user = nullptr;
        {
            lockSoon(client.mutex);
            std::unique_lock<std::mutex> lock(client.mutex, std::adopt_lock);
            if (client.inbox.empty() && !dead.empty()) {
                // About to sleep: the dead messages go back first, outside the inbox's lock.
                lock.unlock();
                dead.flush();
                lock.lock();
            }
            while (!client.stopping && client.inbox.empty()) {
                client.sleeping = true;
                client.wake.wait(lock);
                client.sleeping = false;
            }
            if (client.stopping) {
                return;
            }
            client.inbox.takeAll(batch);
            // The inbox goes on in the array that the last batch emptied: grown at once to the
            // deepest backlog so far (rarely: only a deeper one grows it), so that a flood no
            // deeper than one before allocates nothing, whichever of the two arrays it fills.
            deepest = std::min(std::max(deepest, batch.size()), DeliveryQueue::KEPT_CAPACITY);
            client.inbox.reserve(deepest);
            user = client.user;
        }
        for (std::size_t next = 0; next < batch.size(); ++next) {
            if (client.stopRequested.load(std::memory_order_acquire)) {
                // No callback starts once a stop is asked for; what is left is released here.
                for (std::size_t rest = next; rest < batch.size(); ++rest) {
                    dead.release(batch[rest].msg);
                }
                return;
            }
            const Delivery& delivery = batch[next];
            const zin_callback callback =
                delivery.isReply ? client.replyCallback : client.notifyCallback;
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
        }
        batch.clear();
        if (batch.capacity() > DeliveryQueue::KEPT_CAPACITY) {
            batch.shrink_to_fit();  // as the inbox, it keeps no flood's backlog
        }
    }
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
        client->thread = std::thread([client] { deliverLoop(*client); });
    } catch (const std::exception&) {
        client->running = false;
        return ZIN_E_NO_MEMORY;
    }
    client->threadId = client->thread.get_id();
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
        client.inbox.releaseAll();
        client.stopRequested.store(false);
    }
    client.stopped.notify_all();
}

zin_result queueDelivery(Client& client, const Delivery& delivery) {
    bool wakeUp = false;
    {
        lockSoon(client.mutex);
        const std::lock_guard<std::mutex> lock(client.mutex, std::adopt_lock);
        if (!client.accepting()) {
            return ZIN_E_BAD_STATE;
        }
        client.inbox.push(delivery);
        // A running delivery thread finds the message before it sleeps: no notification (and no
        // system call) for it. The first publisher to find it asleep wakes it, the others need not.
        wakeUp = client.sleeping;
        client.sleeping = false;
    }
    if (wakeUp) {
        client.wake.notify_one();
    }
    return ZIN_NO_ERROR;
}

}  // namespace zin::detail
