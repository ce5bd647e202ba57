/*
 * Matches replies arriving on one wildcard subscription to the threads blocked on their requests.
 * A caller draws a ticket, a random key and token, and passes it to ask(), which files a Pending
 * from its own stack under the key, publishes with a reply subject ending in that key, and sleeps.
 * The subscription's handler reads the key back from the subject, and take() settles the entry and
 * wakes the sleeper. Losing the connection settles entries the same way, so everything meets in
 * the pending map under one mutex.
 */
#include "RequestInbox.h"

#include <chrono>
#include <cstring>

#include "../Reports.h"
#include "SecureRandom.h"
#include "hof/hof_trace.h"

namespace zin::nats {
namespace {

constexpr const char* HEX = "0123456789abcdef";

std::string hexOf(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0xFu];
    }
    return text;
}

// Fills from the last digit backwards, so the width is 16 whatever the value: 0x2a gives fourteen
// zeros and then "2a". keyOf() relies on that width.
std::string hexOf(std::uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = HEX[value & 0xFu];
    }
    return text;
}

/** The key that @p text (16 lower-case hexadecimal digits) names; false when it names none. */
bool keyOf(const char* text, std::uint64_t& key) {
    key = 0;
    std::size_t i = 0;
    for (; i < 16; ++i) {
        // strchr also finds the terminator of HEX, so the end of a short text is tested first;
        // otherwise it would count as a digit of value 16.
        const char* const digit = text[i] == '\0' ? nullptr : std::strchr(HEX, text[i]);
        if (digit == nullptr) {
            return false;
        }
        key = (key << 4) | static_cast<std::uint64_t>(digit - HEX);
    }
    return text[i] == '\0';
}

/** Whether @p frame is of version 2 and carries @p token. */
bool carries(const Received& frame, const zin_wire_token& token) {
    // The length is tested first, so that neither the version byte nor the token is read past the
    // end of a short frame.
    return frame.length() >= ZIN_WIRE_HEADER_SIZE + ZIN_WIRE_TOKEN_SIZE &&
           frame.data()[3] == ZIN_WIRE_VERSION &&
           std::memcmp(frame.data() + ZIN_WIRE_HEADER_SIZE, token.bytes, ZIN_WIRE_TOKEN_SIZE) == 0;
}

}  // namespace

std::unique_ptr<RequestInbox> RequestInbox::open(std::shared_ptr<Connection> connection,
                                                 const std::string& prefix, zin_result& result) {
    std::uint8_t id[16];
    if (!secureRandom(id, sizeof id)) {
        result = ZIN_E_NOT_AVAILABLE;
        return nullptr;
    }
    // The base ends in a dot and the key's digits contain none, so the "*" below, which stands for
    // exactly one subject token, matches every reply subject that ask() builds.
    std::unique_ptr<RequestInbox> inbox(
        new RequestInbox(std::move(connection), prefix + "." + hexOf(id, sizeof id) + "."));
    inbox->mSubscription =
        inbox->mConnection->subscribeReplies(inbox->mBase + "*", &onReply, inbox.get(), result);
    return inbox->mSubscription == nullptr ? nullptr : std::move(inbox);
}

// Ended here explicitly, while the map and mutex that a last running handler uses still exist.
RequestInbox::~RequestInbox() {
    mSubscription.reset();
}

bool RequestInbox::draw(Ticket& ticket) {
    std::uint8_t bytes[ZIN_WIRE_TOKEN_SIZE + sizeof ticket.key];
    bool none = true;
    while (none) {
        if (!secureRandom(bytes, sizeof bytes)) {
            return false;
        }
        for (std::size_t i = 0; i < ZIN_WIRE_TOKEN_SIZE; ++i) {
            none = none && bytes[i] == 0;  // all zero is no token: drawn again
        }
    }
    std::memcpy(ticket.token.bytes, bytes, ZIN_WIRE_TOKEN_SIZE);
    // Copied in the machine's own byte order, which is harmless: the key leaves only as text from
    // hexOf() and is read back by this process.
    std::memcpy(&ticket.key, bytes + ZIN_WIRE_TOKEN_SIZE, sizeof ticket.key);
    return true;
}

zin_result RequestInbox::ask(const std::string& subject, const std::uint8_t* frame,
                             std::size_t length, const Ticket& ticket, std::uint32_t timeoutMs,
                             Received& reply) {
    Pending pending;
    pending.token = ticket.token;
    std::unique_lock<std::mutex> lock(mMutex);
    if (mEnded) {
        return ZIN_E_CONNECTION_LOST;
    }
    if (!mPending.emplace(ticket.key, &pending).second) {
        return ZIN_E_NOT_AVAILABLE;  // 64 random bits drawn twice while both wait: never seen
    }
    // Released while publishing, so that the handler can take a reply at once. One that comes
    // before the wait begins has already set done, and the wait then returns immediately.
    lock.unlock();
    // Checked once the request is pending: a loss from now on ends it through failPending().
    zin_result result = mConnection->connected() ? ZIN_NO_ERROR : ZIN_E_CONNECTION_LOST;
    if (result == ZIN_NO_ERROR) {
        const std::string replySubject = mBase + hexOf(ticket.key);
        result = mConnection->publish(subject, frame, length, replySubject.c_str());
    }
    lock.lock();
    if (result == ZIN_NO_ERROR) {
        pending.answered.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&pending] { return pending.done; });
        // On a timeout nothing has written the outcome, so this is the value a Pending starts
        // with.
        result = pending.outcome;
    }
    // Erased under the lock on failure as well: the map points into this stack frame, and no
    // handler may find the entry after the return.
    mPending.erase(ticket.key);
    if (result == ZIN_NO_ERROR) {
        reply = std::move(pending.reply);
    }
    return result;
}

void RequestInbox::failPending(zin_result result) {
    const std::lock_guard<std::mutex> lock(mMutex);
    failPendingLocked(result);
}

void RequestInbox::failPendingLocked(zin_result result) {
    for (auto& [key, pending] : mPending) {
        // A request already answered keeps its reply, even if its thread has not woken yet.
        // Entries stay in the map, because ask() removes its own.
        if (!pending->done) {
            pending->done = true;
            pending->outcome = result;
            pending->answered.notify_all();
        }
    }
}

void RequestInbox::end() {
    std::unique_ptr<Subscription> ended;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Set under the same lock that fails the waiting requests: a request is either in the map
        // by now and failed here, or finds mEnded set and never waits.
        mEnded = true;
        failPendingLocked(ZIN_E_CONNECTION_LOST);
        ended = std::move(mSubscription);
    }
    // Outside the lock: the destructor waits for the last handler, which takes it.
    ended.reset();
}

void RequestInbox::onReply(void* user, Received message, bool noResponders) {
    auto* const self = static_cast<RequestInbox*>(user);
    const char* const subject = message.subject();
    std::uint64_t key = 0;
    if (subject == nullptr || std::strncmp(subject, self->mBase.c_str(), self->mBase.size()) != 0 ||
        !keyOf(subject + self->mBase.size(), key)) {
        return;  // not a reply subject of this inbox's making
    }
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->take(key, message, noResponders);
}

// Runs with mMutex held by onReply(). The notification is also sent under it, since the waiting
// thread could otherwise return and destroy the condition variable first.
void RequestInbox::take(std::uint64_t key, Received& message, bool noResponders) {
    const auto found = mPending.find(key);
    if (found == mPending.end() || found->second->done) {
        return;  // its request has ended: a late reply
    }
    Pending& pending = *found->second;
    if (noResponders) {
        pending.outcome = ZIN_E_NO_SUCH_SERVER;
    } else if (carries(message, pending.token)) {
        pending.outcome = ZIN_NO_ERROR;
        pending.reply = std::move(message);
    } else {
        // Sent to this subject by a server that another process's request told to: the request
        // waits on for its own reply.
        if (trace_enabled(1) != 0) {
            hof_trc_log(__FILE__, __LINE__, "zin::nats::RequestInbox::take", detail::COMPONENT,
                        hof_trc_msg("dropped a reply on %s: its token is not its request's",
                                    message.subject()));
        }
        return;
    }
    pending.done = true;
    pending.answered.notify_all();
}

}  // namespace zin::nats
