/**
 * @file
 * @brief Where the replies to this process's requests come back, and the rule that a reply is
 * taken only for the request it answers.
 *
 * One subscription per connection, on `<inbox prefix>.<128 random bits>.*`; each request is sent
 * with the reply subject `<that>.<64 random bits>` and carries a token of 128 random bits in its
 * frame (zin/zin_wire.h), which the server's side of the bus copies into its reply. Both come from
 * the kernel's random source (SecureRandom.h), so no other process can guess where a reply is
 * awaited, nor make a reply that passes for one: a reply without the pending request's token is
 * dropped with one trace line, and the request waits on for its own. A rig gives each host user
 * a prefix of its own that only it may subscribe to, so that no one else reads its replies.
 *
 * A reply that comes after its request has ended (timed out) finds nothing pending and is
 * dropped without a line, as libnats drops a late reply.
 */
#ifndef ZIN_BUS_NATS_REQUEST_INBOX_H
#define ZIN_BUS_NATS_REQUEST_INBOX_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "NatsConnection.h"
#include "zin/zin_wire.h"

namespace zin::nats {

/** What one request is known by: its token, and the last token of its reply subject. */
struct Ticket {
    zin_wire_token token;
    std::uint64_t key;
};

class RequestInbox {
public:
    /**
     * Subscribes on @p connection, which it keeps, to a new inbox under @p prefix; null with
     * @p result when it cannot.
     */
    static std::unique_ptr<RequestInbox> open(std::shared_ptr<Connection> connection,
                                              const std::string& prefix, zin_result& result);
    /** Ends the subscription after its last handler. */
    ~RequestInbox();
    RequestInbox(const RequestInbox&) = delete;
    RequestInbox& operator=(const RequestInbox&) = delete;

    /** A new ticket for one request: false when the kernel gives no random bytes. */
    static bool draw(Ticket& ticket);

    /**
     * Sends @p frame, which carries @p ticket's token, to @p subject and waits at most
     * @p timeoutMs for the reply with that token, written to @p reply: ZIN_E_NO_SUCH_SERVER when
     * no one listens on @p subject, ZIN_E_TIMEOUT, ZIN_E_CONNECTION_LOST when the connection is
     * or goes down meanwhile (failPending()).
     */
    zin_result ask(const std::string& subject, const std::uint8_t* frame, std::size_t length,
                   const Ticket& ticket, std::uint32_t timeoutMs, Received& reply);

    /** Every request waiting now ends at once with @p result (a lost connection). */
    void failPending(zin_result result);
    /**
     * Ends the subscription, after its last handler, before its connection is closed: requests
     * waiting now and asked from now on end with ZIN_E_CONNECTION_LOST. A request may still
     * hold the inbox meanwhile.
     */
    void end();

private:
    struct Pending {
        zin_wire_token token;
        std::condition_variable answered;
        bool done = false;
        zin_result outcome = ZIN_E_TIMEOUT;
        Received reply;
    };

    RequestInbox(std::shared_ptr<Connection> connection, std::string subjectBase)
        : mConnection(std::move(connection)), mBase(std::move(subjectBase)) {}
    static void onReply(void* user, Received message, bool noResponders);
    void failPendingLocked(zin_result result);
    /** Takes @p message for the request pending under @p key, or drops it; under mMutex. */
    void take(std::uint64_t key, Received& message, bool noResponders);

    const std::shared_ptr<Connection> mConnection;
    const std::string mBase;  // "<prefix>.<inbox id>.", which every reply subject begins with
    std::mutex mMutex;
    std::unordered_map<std::uint64_t, Pending*> mPending;
    bool mEnded = false;
    // Last: ended first, so that no reply reaches the table once it is gone.
    std::unique_ptr<Subscription> mSubscription;
};

}  // namespace zin::nats

#endif
