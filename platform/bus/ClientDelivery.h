/**
 * @file
 * @brief Client delivery: a registered client's callbacks and, once it is started, its inbox
 * and the delivery thread that calls its callbacks one at a time.
 *
 * The promises that a client relies on are kept here, whatever transport brought the messages:
 * one delivery thread per started client, callbacks of one client never overlap, and a stop
 * returns only when no callback of the client runs or will start.
 */
#ifndef ZIN_BUS_CLIENT_DELIVERY_H
#define ZIN_BUS_CLIENT_DELIVERY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "DeliveryQueue.h"
#include "DeliveryRing.h"
#include "InboxBound.h"
#include "InternalExport.h"
#include "zin/zin_bus.h"

namespace zin::detail {

/**
 * A registered client.
 *
 * Cache-line aligned, its parts on lines of their own: what publishers write (the ring's tail),
 * what they only read (`sleeping`) and what the delivery thread writes (its head, the mutex)
 * would otherwise keep taking each other's lines.
 */
struct alignas(64) Client : std::enable_shared_from_this<Client> {
    zin_handle handle = 0;
    std::uint16_t clientId = 0;
    zin_callback replyCallback = nullptr;
    zin_callback notifyCallback = nullptr;
    // Set at registration (setInboxBound()), read by every publication: a message whose
    // footprint exceeds ringLargest goes behind the ring, into the counted inbox, so the ring
    // holds at most half the bound's bytes and the counted inbox the other half.
    InboxBound bound = DEFAULT_INBOX_BOUND;
    std::uint32_t ringLargest = 0;

    // The inbox is the ring, which publishers fill without the mutex while it is open (the client
    // started and not stopping) and not overflowing, and behind it `inbox`, under the mutex, for
    // what finds the ring full (see queueDelivery()). The ring's states change under the mutex.
    DeliveryRing ring{DeliveryRing::State::CLOSED};
    // Read by every publication, written by the delivery thread's sleeps.
    alignas(64) std::atomic<bool> sleeping{false};  // the delivery thread waits on `wake`

    alignas(64) std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::condition_variable stopped;  // a stop has ended: `stops` counts them
    DeliveryQueue inbox;
    void* user = nullptr;
    bool running = false;
    bool stopping = false;
    // Mirror of stopping, read without the mutex between the callbacks.
    std::atomic<bool> stopRequested{false};
    // Cut off (see cutOffDelivery()): set once, never cleared; `cutOff` is its mirror, read
    // between the callbacks, and `notice` the one message that is still delivered after it.
    bool cut = false;
    std::atomic<bool> cutOff{false};
    std::atomic<zin_msg_tag*> notice{nullptr};
    // Subscribed to the system server's disconnect notification: a cut-off client hears it.
    std::atomic<bool> hearsDisconnects{false};
    // Was told that the connection is lost, and it has not come back since (Bus::connectionLost).
    std::atomic<bool> toldLost{false};
    // What the delivery thread took from the inbox last and may not have delivered yet: counted
    // against the bound with what waits.
    std::size_t batchMessages = 0;
    std::uint64_t batchBytes = 0;
    std::uint64_t stops = 0;
    std::thread thread;
    std::thread::id threadId;

    /** Under the mutex: whether the client takes deliveries now. */
    bool accepting() const { return running && !stopping; }
};

/**
 * Starts @p client's delivery thread with @p user as the callbacks' argument. ZIN_E_BAD_STATE
 * when it runs already, ZIN_E_NO_MEMORY when no thread can be made.
 */
ZIN_INTERNAL_API zin_result startDelivery(const std::shared_ptr<Client>& client, void* user);

/**
 * Stops @p client's delivery thread and releases what its inbox still holds; on return no
 * callback of the client runs or will start. Called on that thread itself (from one of the
 * client's callbacks) it ends the process with a fatal report that names @p operation.
 */
ZIN_INTERNAL_API void stopDelivery(Client& client, const char* operation);

/** Sets the bound of @p client's inbox (valid: see validInboxBound()); before it starts. */
ZIN_INTERNAL_API void setInboxBound(Client& client, const InboxBound& bound);

/**
 * Queues @p delivery, whose hold passes to the inbox, when the client is started; then wakes its
 * thread (the message must not be touched after). ZIN_E_BAD_STATE (the hold stays the
 * caller's) when it is not started, or is cut off. A delivery that would take the inbox beyond
 * its bound cuts the client off (see cutOffDelivery()) and is refused so. May throw
 * std::bad_alloc, then nothing is queued.
 */
ZIN_INTERNAL_API zin_result queueDelivery(Client& client, const Delivery& delivery);

/**
 * From now on the wakes that this thread's queueDelivery() owes sleeping delivery threads wait
 * for releaseWakes(), or until HELD_DELIVERIES deliveries have been queued meanwhile: a thread that
 * hands on a burst wakes each delivery thread once for it, not once per message. For a thread
 * that knows more messages are right behind the one it hands on (a NATS subscription's backlog).
 */
ZIN_INTERNAL_API void holdWakes();
/** Makes the wakes that this thread held, and holds none from now on. */
ZIN_INTERNAL_API void releaseWakes();
/** How many deliveries a held wake waits for at most: the delay that it adds to a burst's first. */
constexpr std::size_t HELD_DELIVERIES = 32;

/**
 * Cuts off @p client, which is started and has lost messages (@p lost says how, for its level-1
 * trace line): what waits in its inbox is dropped undelivered, it hears the system server's
 * disconnect notification when it subscribes to it, and nothing after that, until it is
 * unregistered; its host makes a new client, as for any disconnect. False when it is not
 * started or was cut off before.
 */
bool cutOffDelivery(Client& client, const char* lost);

}  // namespace zin::detail

#endif
