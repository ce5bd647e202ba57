/**
 * @file
 * @brief ViewServer: the page of `ei-bus view` over HTTP and a WebSocket (civetweb), on one
 * address, and the ticker that sends each page what changed.
 *
 * - It listens on loopback unless told otherwise; on another address every request must carry
 *   the token of the printed URL (?token=...), compared in constant time.
 * - A WebSocket is taken only from a page of this server: its Origin must be the server's own
 *   (the Host it was asked by), and on loopback that Host must be a loopback name, so that a page
 *   of another site, or a name rebound to 127.0.0.1, cannot reach the bus through it.
 * - The assets are built into the program: the page needs no network.
 * - Each page is written to by a thread of its own, from a bounded queue: a page that reads
 *   slowly never holds up the ticker or the other pages.
 */
#ifndef EI_BUS_TOOL_VIEW_VIEW_SERVER_H
#define EI_BUS_TOOL_VIEW_VIEW_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ViewHub.h"

struct mg_context;
struct mg_connection;

namespace ei::bustool::view {

/** Where to listen: "127.0.0.1:8080", "[::1]:0" (0: a free port of the system's choosing). */
struct ListenAddress {
    std::string host;  ///< an IPv4 address, or an IPv6 one without brackets
    std::uint16_t port = 8080;
    bool ipv6 = false;
    bool loopback() const;
};

/** @brief Reads "HOST:PORT"; false with @p error when it is not an IP address and a port. */
bool readListenAddress(const std::string& text, ListenAddress& address, std::string& error);

class ViewServer {
public:
    /** How often pages are sent what changed: 20 times a second. */
    static constexpr std::uint64_t TICK_MS = 50;
    /**
     * What may wait to be written to one page: a page that reads slower is sent nothing of it
     * and a snapshot once it has read what it had, so that it never holds up the others.
     */
    static constexpr std::size_t PAGE_QUEUE_BYTES = std::size_t{16} << 20;

    /**
     * @brief Serves @p hub's pages on @p address; null with @p error when it cannot listen.
     * @p token: what every request must carry; empty: none (loopback). @p beforeTick runs on
     * the ticker before each tick (the bus connection's state).
     */
    static std::unique_ptr<ViewServer> start(ViewHub& hub, const ListenAddress& address,
                                             const std::string& token,
                                             std::function<void()> beforeTick, std::string& error);
    /** @brief Stops the ticker, then the server: no handler runs after it returns. */
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    /** @brief The page's URL, with the token when there is one. */
    std::string url() const;

private:
    ViewServer(ViewHub& hub, const ListenAddress& address, std::string token,
               std::function<void()> beforeTick);
    static int onRequest(mg_connection* connection, void* self);
    static int onConnect(const mg_connection* connection, void* self);
    static void onReady(mg_connection* connection, void* self);
    static int onData(mg_connection* connection, int bits, char* data, std::size_t length,
                      void* self);
    static void onClose(const mg_connection* connection, void* self);
    /** Whether the request's Host (and, for a WebSocket, Origin) and token may reach the bus. */
    bool admits(const mg_connection* connection, bool webSocket) const;
    /** A page's connection and the texts that wait for it, written by a thread of its own. */
    struct Outlet {
        mg_connection* connection = nullptr;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> texts;
        std::size_t bytes = 0;
        bool closing = false;
        std::thread writer;  // joined by onClose
    };
    /** Queues each text for its page: it never waits for a page's socket. */
    void send(const Outgoing& outgoing);
    static void runOutlet(Outlet& outlet);
    void runTicker();

    ViewHub& mHub;
    ListenAddress mAddress;
    const std::string mToken;
    const std::function<void()> mBeforeTick;
    std::mutex mPagesMutex;
    std::map<std::uint64_t, std::shared_ptr<Outlet>> mPages;
    std::map<const mg_connection*, std::uint64_t> mNumbers;
    std::mutex mTickerMutex;
    std::condition_variable mTickerWake;
    bool mStopping = false;
    mg_context* mContext = nullptr;
    std::thread mTicker;
};

/** @brief A token of 128 random bits, as 32 hexadecimal digits. */
std::string makeToken();

}  // namespace ei::bustool::view

#endif
