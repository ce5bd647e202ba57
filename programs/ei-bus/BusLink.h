/**
 * @file
 * @brief BusLink: a tool's own connection to the bus's NATS servers, made with the settings that
 * every process of the bus reads (ZIN_BUS_URL, the credentials, TLS, ZIN_BUS_ROOT), for the
 * subcommands that see or speak on the bus without a client of it: monitor, record, replay.
 *
 * What the connection goes through (lost, back again, a server's refusal) is said on standard
 * error as it happens, without any secret.
 */
#ifndef EI_BUS_TOOL_BUS_LINK_H
#define EI_BUS_TOOL_BUS_LINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "NatsConnection.h"
#include "NatsSettings.h"
#include "RequestReplies.h"
#include "StopSignals.h"
#include "Subjects.h"
#include "TappedMessage.h"

namespace ei::bustool {

class BusLink : private zin::nats::ConnectionEvents {
public:
    /**
     * @brief Connects as @p what ("monitor") says, waiting for the servers as every program of
     * the bus does (ei::programs::waitForBus): null, with the reason on standard error and
     * @p status the exit status, when the settings are unusable (2), a server refused the
     * connection (1), or a stop signal came first (0).
     */
    static std::unique_ptr<BusLink> open(const char* what, const ei::tools::StopSignals& signals,
                                         int& status);

    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;
    /** @brief Ends the subscription, then the connection: no handler runs after it returns. */
    ~BusLink() override;

    /** What a tap is given. */
    using Handler = std::function<void(const TappedMessage& message)>;

    /**
     * @brief Calls @p handler for every message on the bus's subjects (`<root>.>`) but the
     * system server's (each process's bus makes those itself: on the network they are never
     * the bus's, and are neither shown nor recorded), and for each
     * reply to a request seen among them (on the requesters' reply subjects, `_INBOX.>`), on a
     * thread of libnats, one at a time, until the link is destroyed; false (said on standard
     * error) when the server refused it (listeningRefused() then tells whether for this user's
     * permissions). What @p handler refers to must outlive the link.
     *
     * A server whose permissions keep this user from the reply subjects says so once on
     * standard error; the bus's own subjects are tapped all the same.
     *
     * A reply is told by its request only when the request was handled first: so it is with the
     * bus's connection settings, whose libnats delivers the messages of all its subscriptions on
     * one thread, in the order the server sent them, and the server sends the request to this
     * tap before the module can answer it.
     */
    bool tap(Handler handler);

    const zin::nats::Subjects& subjects() const { return mSubjects; }
    /** @brief What it was opened as ("replay"), as its lines on standard error name it. */
    const std::string& what() const { return mWhat; }
    zin::nats::Connection& connection() { return *mConnection; }
    /** @brief The servers, for messages: without credentials. */
    const std::string& where() const { return mWhere; }
    /** @brief Whether the connection is up now (false while it reconnects). */
    bool connected() const { return mConnected.load(); }
    /** @brief Whether a server refused something of this connection (a publish not permitted). */
    bool refused() const { return mRefused.load(); }
    /** @brief Whether tap() failed because this user may not listen on the bus's subjects. */
    bool listeningRefused() const { return mListeningRefused; }

private:
    BusLink(const zin::nats::NatsSettings& settings, const char* what);
    void onConnected() override;
    void onDisconnected() override;
    void onReconnected() override;
    void onAsyncError(const std::string& what) override;
    void onEnded(zin_result result, const std::string& why) override;
    static void onMessage(void* user, const char* subject, const char* reply,
                          const std::uint8_t* data, std::size_t length, bool more);
    static void onReply(void* user, const char* subject, const char* reply,
                        const std::uint8_t* data, std::size_t length, bool more);
    /** Says @p what on standard error, as one line of this tool's. */
    void say(const std::string& what) const;
    /** The two subscriptions may deliver on two threads: the handler hears one at a time. */
    void deliver(const TappedMessage& message);

    const std::string mWhat;
    const zin::nats::Subjects mSubjects;
    const std::string mWhere;
    std::atomic<bool> mRefused{false};
    std::atomic<bool> mConnected{true};
    bool mListeningRefused = false;
    std::atomic<bool> mClosing{false};  ///< the loss of the connection is then our own doing
    Handler mHandler;
    std::mutex mHandlerMutex;
    RequestReplies mRequests;
    std::unique_ptr<zin::nats::Connection> mConnection;
    // After the connection: they go first.
    std::unique_ptr<zin::nats::Subscription> mTap;
    std::unique_ptr<zin::nats::Subscription> mReplies;
};

}  // namespace ei::bustool

#endif
