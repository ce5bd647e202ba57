/*
 * Serves the view's page and its web socket through civetweb, and carries texts between the hub
 * and the browsers. Texts come from the hub either on the ticker's thread or in reply to what a
 * page sent; both ways end in send(), which only queues them. Each page has an outlet with its own
 * queue and writer thread, so a slow browser does not hold up the others. The maps of pages are
 * guarded by mPagesMutex and each queue by its outlet's mutex; where both are held, mPagesMutex is
 * taken first. Closing a page joins its writer before the connection goes away.
 */
#include "ViewServer.h"

#include <arpa/inet.h>
#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "ViewAssets.h"

namespace ei::bustool::view {
namespace {

/** Whether @p a and @p b are the same, in a time that does not depend on where they differ. */
bool sameSecret(const std::string& a, const std::string& b) {
    // Unequal lengths settle the answer at once, but the loop still runs over all of a, with zeros
    // standing in past the end of b. Differences are gathered by OR, so an early mismatch returns
    // no sooner than a late one.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return differ == 0;
}

/** The value of @p name in the query string @p query; empty when it has none. */
std::string queryValue(const char* query, const char* name) {
    if (query == nullptr) {
        return std::string();
    }
    char value[128];
    // mg_get_var() gives a negative length when the name is missing or the value does not fit the
    // buffer, so a value of 128 characters or more reads as empty.
    const int length = mg_get_var(query, std::strlen(query), name, value, sizeof value);
    return length > 0 ? std::string(value, static_cast<std::size_t>(length)) : std::string();
}

// The epoch of this clock is arbitrary: only differences between two readings mean anything.
std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

bool ListenAddress::loopback() const {
    return ipv6 ? host == "::1" : host.rfind("127.", 0) == 0;
}

// Takes numeric addresses only, as inet_pton() does; a host name such as localhost is refused. On
// failure address.ipv6 may already have been overwritten, so the caller must not use address then.
bool readListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    // The last colon parts host from port, since an IPv6 host has colons of its own: [::1]:8080
    // gives [::1] and 8080. Without brackets, ::1:8080 leaves ::1 to be read as IPv4, which fails.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' is not HOST:PORT";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    address.ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (address.ipv6) {
        host = host.substr(1, host.size() - 2);
    }
    // Sixteen bytes hold the larger, IPv6 form. Only the verdict of the parse is used; the address
    // is kept as text.
    unsigned char bytes[16];
    if (inet_pton(address.ipv6 ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1) {
        error = "'" + text + "': '" + host + "' is not an IP address (IPv6 in brackets)";
        return false;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // An empty port needs its own test, because strtoul() then stops at the terminator just as
    // after a good number. Overflow yields the largest unsigned long, which the range test
    // refuses. Port 0 passes: start() reads back the port the system chose.
    if (port.empty() || *end != '\0' || number > 65535) {
        error = "'" + text + "': '" + port + "' is not a port from 0 to 65535";
        return false;
    }
    address.host = host;
    address.port = static_cast<std::uint16_t>(number);
    return true;
}

// Eight words of 16 used bits each make 32 hex digits, 128 bits in all. Each word is written
// lowest nibble first, so 0x1a2b adds b2a1. Hex digits need no escaping in the query string that
// url() builds.
std::string makeToken() {
    std::random_device device;
    std::string token;
    static const char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned word = device();
        for (int nibble = 0; nibble < 4; ++nibble) {
            token += DIGITS[(word >> (nibble * 4)) & 0xf];
        }
    }
    return token;
}

ViewServer::ViewServer(ViewHub& hub, const ListenAddress& address, std::string token,
                       std::function<void()> beforeTick)
    : mHub(hub), mAddress(address), mToken(std::move(token)), mBeforeTick(std::move(beforeTick)) {}

std::unique_ptr<ViewServer> ViewServer::start(ViewHub& hub, const ListenAddress& address,
                                              const std::string& token,
                                              std::function<void()> beforeTick,
                                              std::string& error) {
    std::unique_ptr<ViewServer> server(new ViewServer(hub, address, token, std::move(beforeTick)));
    // Puts back the brackets that readListenAddress() took off. The string must live until
    // mg_start() returns, as the options point into it.
    const std::string ports = address.ipv6
                                  ? "[" + address.host + "]:" + std::to_string(address.port)
                                  : address.host + ':' + std::to_string(address.port);
    // No document root: only the built-in assets are served, and nothing of the disk.
    const char* options[] = {"listening_ports",
                             ports.c_str(),
                             "num_threads",
                             "16",
                             "enable_websocket_ping_pong",
                             "yes",
                             "websocket_timeout_ms",
                             "30000",
                             "request_timeout_ms",
                             "10000",
                             nullptr};
    mg_callbacks callbacks{};
    // The server's bare pointer is the user data of the handlers below. It stays good when the
    // unique_ptr is handed to the caller, because the object itself does not move.
    server->mContext = mg_start(&callbacks, server.get(), options);
    if (server->mContext == nullptr) {
        error = "cannot listen on " + ports + " (in use, or not an address of this machine)";
        // The destructor runs here with no ticker started and no context, which is why it tests
        // for both.
        return nullptr;
    }
    // With port 0 the real port is known only now. It must be stored before the handlers are
    // registered, since admits() compares it with the Host header and url() prints it.
    mg_server_port listening[4]{};
    if (mg_get_server_ports(server->mContext, 4, listening) > 0) {
        server->mAddress.port = static_cast<std::uint16_t>(listening[0].port);
    }
    mg_set_request_handler(server->mContext, "/", &ViewServer::onRequest, server.get());
    mg_set_websocket_handler(server->mContext, "/ws", &ViewServer::onConnect, &ViewServer::onReady,
                             &ViewServer::onData, &ViewServer::onClose, server.get());
    server->mTicker = std::thread([raw = server.get()] { raw->runTicker(); });
    return server;
}

ViewServer::~ViewServer() {
    {
        // The lock must be released before the join: the ticker takes this mutex again after each
        // tick and could otherwise never finish.
        const std::lock_guard<std::mutex> lock(mTickerMutex);
        mStopping = true;
    }
    mTickerWake.notify_all();
    if (mTicker.joinable()) {
        mTicker.join();
    }
    // The ticker has ended by now, so no tick runs during the shutdown. The close handlers still
    // use the hub and the page maps, so the hub must outlive this object.
    if (mContext != nullptr) {
        mg_stop(mContext);  // closes every page: each close handler has run when it returns
    }
}

std::string ViewServer::url() const {
    const std::string host = mAddress.ipv6 ? "[" + mAddress.host + "]" : mAddress.host;
    return "http://" + host + ':' + std::to_string(mAddress.port) + '/' +
           (mToken.empty() ? std::string() : "?token=" + mToken);
}

// Without a token, the Host header must match a loopback name and the port exactly; with one, the
// query's token decides and Host is not checked. A web socket must pass the Origin test as well.
bool ViewServer::admits(const mg_connection* connection, bool webSocket) const {
    const mg_request_info* const info = mg_get_request_info(connection);
    const char* const hostHeader = mg_get_header(connection, "Host");
    const std::string host = hostHeader != nullptr ? hostHeader : "";
    const std::string port = ':' + std::to_string(mAddress.port);
    if (mToken.empty()) {
        // Loopback: only loopback names, so that a name rebound to 127.0.0.1 gets nothing.
        const bool local = host == "127.0.0.1" + port || host == "localhost" + port ||
                           host == "[::1]" + port ||
                           (mAddress.host.rfind("127.", 0) == 0 && host == mAddress.host + port);
        if (!local) {
            return false;
        }
    } else if (!sameSecret(queryValue(info->query_string, "token"), mToken)) {
        return false;
    }
    if (!webSocket) {
        return true;
    }
    // Browsers let a page of any site open a web socket to any host, but name that site in Origin.
    // Only a page loaded from this same host and port matches; a client that sends no Origin is
    // refused.
    const char* const origin = mg_get_header(connection, "Origin");
    return origin != nullptr && std::string(origin) == "http://" + host;
}

int ViewServer::onRequest(mg_connection* connection, void* self) {
    const ViewServer& server = *static_cast<const ViewServer*>(self);
    const mg_request_info* const info = mg_get_request_info(connection);
    if (std::strcmp(info->request_method, "GET") != 0) {
        mg_send_http_error(connection, 405, "%s", "only GET");
        return 405;
    }
    const ViewAsset* const asset = findViewAsset(info->local_uri);
    // The page itself needs the token; its scripts and styles are the same for everyone.
    if (!server.admits(connection, false) &&
        (asset == nullptr || std::strcmp(asset->path, "/") == 0 || server.mToken.empty())) {
        mg_send_http_error(connection, 403, "%s", "not from here, or without the URL's token");
        return 403;
    }
    // Only an admitted request gets this far with an unknown path; the others were answered 403
    // above, not 404.
    if (asset == nullptr) {
        mg_send_http_error(connection, 404, "%s", "no such page");
        return 404;
    }
    // The calls must keep this order: start, add, send, then the body. A length of -1 tells
    // civetweb that the value ends at its null.
    mg_response_header_start(connection, 200);
    const std::string type = std::string(asset->type) + "; charset=utf-8";
    mg_response_header_add(connection, "Content-Type", type.c_str(), -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(asset->size).c_str(), -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(
        connection, "Content-Security-Policy",
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:", -1);
    mg_response_header_send(connection);
    mg_write(connection, asset->data, asset->size);
    return 200;
}

int ViewServer::onConnect(const mg_connection* connection, void* self) {
    // For civetweb 0 accepts the handshake and any other value refuses it, the reverse of what
    // admits() returns.
    return static_cast<const ViewServer*>(self)->admits(connection, true) ? 0 : 1;
}

void ViewServer::onReady(mg_connection* connection, void* self) {
    ViewServer& server = *static_cast<ViewServer*>(self);
    // Known to the hub and to the sender at once: a tick between the two would make the page's
    // snapshot for a connection not yet here, drop it, and send the page only changes after.
    const std::lock_guard<std::mutex> lock(server.mPagesMutex);
    const std::uint64_t page = server.mHub.open();
    auto outlet = std::make_shared<Outlet>();
    outlet->connection = connection;
    // The writer holds a bare pointer to its outlet; that is enough because onClose() keeps the
    // outlet alive until it has joined the writer.
    outlet->writer = std::thread([raw = outlet.get()] { runOutlet(*raw); });
    server.mPages.emplace(page, std::move(outlet));
    // Both maps are filled under one lock and emptied under one lock. onClose() relies on this: it
    // uses the entry in mPages without checking that it was found.
    server.mNumbers.emplace(connection, page);
}

int ViewServer::onData(mg_connection* connection, int bits, char* data, std::size_t length,
                       void* self) {
    ViewServer& server = *static_cast<ViewServer*>(self);
    // The low four bits are the opcode, the top bit marks a final frame: 0x81 gives 1, a text.
    // Returning 0 from this handler closes the connection, 1 keeps it open.
    const int opcode = bits & 0xf;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        return 0;
    }
    if (opcode != MG_WEBSOCKET_OPCODE_TEXT) {
        return 1;  // pings and pongs are civetweb's; nothing else is ours
    }
    std::uint64_t page = 0;
    {
        const std::lock_guard<std::mutex> lock(server.mPagesMutex);
        const auto found = server.mNumbers.find(connection);
        if (found == server.mNumbers.end()) {
            return 0;
        }
        page = found->second;
    }
    // mPagesMutex must be free here, since send() locks it and a std::mutex cannot be locked twice
    // by one thread.
    server.send(server.mHub.receive(page, data, length));
    return 1;
}

void ViewServer::onClose(const mg_connection* connection, void* self) {
    ViewServer& server = *static_cast<ViewServer*>(self);
    std::uint64_t page = 0;
    std::shared_ptr<Outlet> outlet;
    {
        const std::lock_guard<std::mutex> lock(server.mPagesMutex);
        const auto found = server.mNumbers.find(connection);
        if (found == server.mNumbers.end()) {
            return;  // refused before it was ready
        }
        page = found->second;
        server.mNumbers.erase(found);
        const auto link = server.mPages.find(page);
        // Once out of the maps the outlet gets no new texts from send(). The join below is done
        // without mPagesMutex, so a write that is slow to end does not stall the other pages.
        outlet = std::move(link->second);
        server.mPages.erase(link);
    }
    {
        // The writer waits without a time-out. Were the flag set without this mutex, it could
        // change between the writer's test and its sleep, the wake-up would be lost and the join
        // would hang.
        const std::lock_guard<std::mutex> lock(outlet->mutex);
        outlet->closing = true;
    }
    outlet->wake.notify_all();
    // Before civetweb frees the connection: a write under way ends with its socket.
    outlet->writer.join();
    server.mHub.close(page);
}

// Queues each text for its page and does not wait for the network. Pages that have closed
// meanwhile are skipped.
void ViewServer::send(const Outgoing& outgoing) {
    std::vector<std::uint64_t> behind;
    {
        const std::lock_guard<std::mutex> lock(mPagesMutex);
        for (const auto& [page, text] : outgoing) {
            const auto found = mPages.find(page);
            // Once a page has overflowed, its later texts in this batch are skipped too: they
            // follow on from texts that were just thrown away.
            if (found == mPages.end() ||
                std::find(behind.begin(), behind.end(), page) != behind.end()) {
                continue;
            }
            Outlet& outlet = *found->second;
            const std::lock_guard<std::mutex> queued(outlet.mutex);
            if (outlet.bytes + text.size() > PAGE_QUEUE_BYTES) {
                outlet.texts.clear();  // of no use now: the page starts again from a snapshot
                outlet.bytes = 0;
                behind.push_back(page);
                continue;
            }
            outlet.bytes += text.size();
            outlet.texts.push_back(text);
            outlet.wake.notify_one();
        }
    }
    // Done after mPagesMutex is released, so the hub is not called with the page maps locked.
    for (const std::uint64_t page : behind) {
        mHub.startAgain(page);
    }
}

void ViewServer::runOutlet(Outlet& outlet) {
    std::unique_lock<std::mutex> lock(outlet.mutex);
    for (;;) {
        // No bound: a page's writer waits for texts until its page closes.
        outlet.wake.wait(lock, [&] { return outlet.closing || !outlet.texts.empty(); });
        // Tested before the queue, so texts still waiting when the page closes are dropped, not
        // written.
        if (outlet.closing) {
            return;
        }
        const std::string text = std::move(outlet.texts.front());
        outlet.texts.pop_front();
        // The text being written no longer counts towards PAGE_QUEUE_BYTES; the bound covers only
        // those still waiting.
        outlet.bytes -= text.size();
        // Unlocked during the write, so that send() can go on queueing, and onClose() can set its
        // flag, while the browser is slow.
        lock.unlock();
        // Bounded by civetweb's time-out for a write, and ended by the connection's close.
        mg_websocket_write(outlet.connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
        lock.lock();
    }
}

void ViewServer::runTicker() {
    const std::uint64_t started = steadyNs();
    std::uint64_t last = started;
    std::unique_lock<std::mutex> lock(mTickerMutex);
    // wait_for() returns the predicate's value: false after a full TICK_MS, which runs a tick, and
    // true once the destructor has set mStopping, which ends the loop.
    while (!mTickerWake.wait_for(lock, std::chrono::milliseconds(TICK_MS),
                                 [this] { return mStopping; })) {
        // Unlocked during the tick, so the destructor can set mStopping at once; it then waits in
        // its join for this tick to end.
        lock.unlock();
        if (mBeforeTick) {
            mBeforeTick();
        }
        const std::uint64_t now = steadyNs();
        // The hub gets the time since the ticker started and the time since the last tick. The
        // latter is measured because the work adds to the wait: ticks at 100 ms and 205 ms give
        // the second one 205 and 105, in nanoseconds.
        send(mHub.tick(now - started, now - last));
        last = now;
        lock.lock();
    }
}

}  // namespace ei::bustool::view
