// The view's server with real sockets on loopback: a page that stops reading must not stop the
// others from hearing the bus.
#include "ViewServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ViewTestMessages.h"
#include "ei_programs/ModelFile.h"

namespace ei::bustool::view {
namespace {

/** A WebSocket asked of the view over a plain socket (closed with it); the answer is not read. */
class RawPage {
public:
    RawPage(std::uint16_t port, int receiveBuffer) {
        mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                                    host +
                                    "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                    "Sec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        mReady =
            connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            send(mSocket, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(upgrade.size());
    }
    ~RawPage() { close(mSocket); }
    RawPage(const RawPage&) = delete;
    RawPage& operator=(const RawPage&) = delete;
    bool ready() const { return mReady; }
    int fd() const { return mSocket; }

private:
    int mSocket = -1;
    bool mReady = false;
};

/** Reads all that comes to @p page on a thread of its own, counting the bytes, until destroyed. */
class Reader {
public:
    explicit Reader(const RawPage& page) : mThread([this, fd = page.fd()] { run(fd); }) {}
    ~Reader() {
        mStop = true;
        mThread.join();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::size_t bytes() const { return mBytes.load(); }

private:
    void run(int fd) {
        char buffer[65536];
        while (!mStop) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) > 0) {  // 100 ms: then it looks at mStop again
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    return;
                }
                mBytes += static_cast<std::size_t>(got);
            }
        }
    }
    std::atomic<bool> mStop{false};
    std::atomic<std::size_t> mBytes{0};
    std::thread mThread;
};

TEST(AViewServer, KeepsSendingToItsPagesWhileOneOfThemReadsNothing) {
    com_valk::si::modular_protocol::ResourceModel names;
    std::string error;
    ASSERT_TRUE(ei::programs::loadModel("", names, error)) << error;
    ViewHub hub(std::make_unique<ViewModel>(MessageNames(), std::size_t{8} << 20), names);
    ListenAddress address;
    ASSERT_TRUE(readListenAddress("127.0.0.1:0", address, error)) << error;
    const std::unique_ptr<ViewServer> server = ViewServer::start(hub, address, "", nullptr, error);
    ASSERT_NE(server, nullptr) << error;
    const std::uint16_t port =
        static_cast<std::uint16_t>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));

    // Declared after the server: closed before it stops, so that no write waits on them then.
    const RawPage stalled(port, 4096);
    const RawPage reading(port, 0);
    ASSERT_TRUE(stalled.ready() && reading.ready());
    const Reader reader(reading);
    // Far more than the stalled page's socket and the system can hold for it (4 MiB at most
    // here): the ticker must have gone on past it.
    constexpr std::size_t ENOUGH = std::size_t{16} << 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::int64_t> values(64);
    for (std::int64_t i = 0; reader.bytes() < ENOUGH && std::chrono::steady_clock::now() < deadline;
         ++i) {
        values[0] = i;
        hub.hear(static_cast<std::uint64_t>(i) * 1000,
                 testing::itemMessage(300, {10, 11}, static_cast<std::uint32_t>(i % 100), values));
    }
    EXPECT_GE(reader.bytes(), ENOUGH) << "the reading page stopped hearing";
}

}  // namespace
}  // namespace ei::bustool::view
