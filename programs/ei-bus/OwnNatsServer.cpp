/*
 * Runs a private nats-server on loopback for a test and asks it who is subscribed to a subject.
 * start() makes a temporary folder, launches the server with its log and ports file in there, and
 * polls that file until it names both a client and a monitoring port. interest() then queries the
 * monitoring port with a small HTTP client and reads the JSON answer. The object owns both process
 * and folder, so its destructor ends the server and removes the folder, also when start() gives up
 * halfway.
 */
#include "OwnNatsServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace ei::bustool {
namespace {

/** The most of a monitoring answer that is read: the few subscriptions of one test run. */
constexpr std::size_t LONGEST_ANSWER = 4u << 20;
// Bounds each wait for more bytes, not the answer as a whole.
constexpr int ANSWER_BOUND_MS = 5000;

/** The contents of the ports file in @p folder, once the server has written it; else empty. */
std::string portsFile(const std::string& folder) {
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return std::string();
    }
    std::string text;
    while (const dirent* const entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test leaves out a file named just ".ports". Should several files match, the
        // last one read wins.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".ports") == 0) {
            std::ifstream in(folder + "/" + name);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    ::closedir(dir);
    return text;
}

/** The port of "scheme://127.0.0.1:PORT", the first of @p list; 0 when it names none. */
std::uint16_t portOf(const nlohmann::json& list) {
    if (!list.is_array() || list.empty() || !list[0].is_string()) {
        return 0;
    }
    const std::string url = list[0].get<std::string>();
    const std::size_t colon = url.rfind(':');
    const long port =
        colon == std::string::npos ? 0 : std::strtol(url.c_str() + colon + 1, nullptr, 10);
    // Zero doubles as "no port", so text without digits and values outside 1 to 65535 all end up
    // as 0.
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

/** A socket closed however the reader returns. */
struct Socket {
    // Close-on-exec keeps the descriptor out of any program this process starts. A failed call
    // leaves -1, which httpGet() checks before connecting.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

/** The body of `GET @p target` on 127.0.0.1:@p port (HTTP/1.0: the server closes at the end). */
bool httpGet(std::uint16_t port, const std::string& target, std::string& body, std::string& error) {
    const Socket socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.fd < 0 ||
        ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("cannot reach its monitoring port: ") + std::strerror(errno);
        return false;
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return instead
    // of a SIGPIPE that could end the program. A short send counts as a failure as well.
    if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        error = std::string("its monitoring port took no request: ") + std::strerror(errno);
        return false;
    }
    std::string answer;
    char buffer[16384];
    for (;;) {
        pollfd readable{socket.fd, POLLIN, 0};
        if (::poll(&readable, 1, ANSWER_BOUND_MS) != 1) {
            error = "its monitoring port did not answer within 5 s";
            return false;
        }
        const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            error = std::string("its monitoring answer broke off: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        // Tested after each piece is added, so at most one buffer more than the limit is ever
        // held.
        if (answer.size() > LONGEST_ANSWER) {
            error = "its monitoring answer is longer than 4 MiB";
            return false;
        }
    }
    const std::size_t start = answer.find("\r\n\r\n");
    // Twelve characters cover the version and the status code, so any status but 200 is an error,
    // whose first line goes into the message.
    if (answer.compare(0, 12, "HTTP/1.0 200") != 0 && answer.compare(0, 12, "HTTP/1.1 200") != 0) {
        error = "its monitoring port answered: " + answer.substr(0, answer.find('\r'));
        return false;
    }
    // Skips the four characters of the blank line that ends the headers. Without one the body is
    // empty, which interest() then reports as not being JSON.
    body = start == std::string::npos ? std::string() : answer.substr(start + 4);
    return true;
}

}  // namespace

std::unique_ptr<OwnNatsServer> OwnNatsServer::start(const std::string& program,
                                                    std::chrono::milliseconds bound) {
    // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
    const char* const temporary = std::getenv("TMPDIR");
    std::string folder =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
        "/ei-bus-test.XXXXXX";
    // mkdtemp() replaces the X's in place, so folder holds the real name from here on.
    if (::mkdtemp(folder.data()) == nullptr) {
        std::cerr << "ei-bus: test: cannot make a folder for its nats-server: " << folder << ": "
                  << std::strerror(errno) << std::endl;
        return nullptr;
    }
    std::unique_ptr<OwnNatsServer> server(new OwnNatsServer());
    // From here the object owns the folder, so every later return of nullptr also removes it.
    server->mFolder = folder;
    const std::string log = folder + "/nats-server.log";
    std::string error;
    // Port -1: a free port of the server's choosing, named in its ports file; loopback only.
    server->mProcess = ChildProgram::start(
        {program, "-a", "127.0.0.1", "-p", "-1", "-m", "-1", "--ports_file_dir", folder}, log,
        error);
    if (server->mProcess == nullptr) {
        std::cerr << "ei-bus: test: cannot start the nats-server: " << error
                  << " (Debian: nats-server; or --nats-server PROGRAM)" << std::endl;
        return nullptr;
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // With exceptions off, a missing, empty or half-written ports file parses to a value that
        // is no object, and the loop simply tries again.
        const nlohmann::json ports = nlohmann::json::parse(portsFile(folder), nullptr, false);
        if (ports.is_object()) {
            const std::uint16_t client = portOf(ports.value("nats", nlohmann::json()));
            server->mMonitoringPort = portOf(ports.value("monitoring", nlohmann::json()));
            // Both ports are needed: clients connect to the one, interest() asks the other.
            if (client != 0 && server->mMonitoringPort != 0) {
                server->mUrl = "nats://127.0.0.1:" + std::to_string(client);
                return server;
            }
        }
        // A server that has already exited ends the wait at once rather than using up the whole
        // bound.
        const std::optional<int> ended = server->mProcess->ended();
        if (ended || std::chrono::steady_clock::now() >= until) {
            // Read before returning, because the log lies in the folder that the destructor
            // deletes.
            std::ifstream in(log);
            const std::string said((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            std::cerr << "ei-bus: test: the nats-server "
                      << (ended ? endingText(*ended)
                                : "named no ports within " + std::to_string(bound.count() / 1000) +
                                      " s")
                      << "; it said:\n"
                      << said.substr(said.size() > 2000 ? said.size() - 2000 : 0) << std::flush;
            return nullptr;
        }
        // The server writes its ports file once it listens: polled, as a file is.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

OwnNatsServer::~OwnNatsServer() {
    // The process goes first, so that it cannot write new files into the folder while it is being
    // emptied.
    mProcess.reset();  // ended and reaped
    if (!mFolder.empty()) {
        DIR* const dir = ::opendir(mFolder.c_str());
        if (dir != nullptr) {
            // rmdir() removes only an empty folder, so its files are unlinked first; this goes one
            // level deep and does not descend into subfolders.
            while (const dirent* const entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    ::unlink((mFolder + "/" + name).c_str());
                }
            }
            ::closedir(dir);
        }
        ::rmdir(mFolder.c_str());
    }
}

// Gives YES when some subscription other than one on exactly the ignored subject would get a
// message on subject, and NO when none would. UNKNOWN means the question could not be answered,
// with the reason in error, so a caller must not read it as NO.
OwnNatsServer::Interest OwnNatsServer::interest(const std::string& subject,
                                                const std::string& ignored, std::string& error) {
    std::string body;
    // test=: only the subscriptions that a message on that subject would reach.
    if (!httpGet(mMonitoringPort, "/subsz?subs=1&limit=100000&test=" + subject, body, error)) {
        return Interest::UNKNOWN;
    }
    // httpGet() leaves error alone when it succeeds, so text from an earlier failed call would
    // otherwise remain.
    error.clear();
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json list = answer.is_object()
                                    ? answer.value("subscriptions_list", nlohmann::json())
                                    : nlohmann::json();
    if (!answer.is_object()) {
        error = "its monitoring port's answer is not JSON";
        return Interest::UNKNOWN;
    }
    if (!list.is_array()) {
        return Interest::NO;  // the server leaves the list out when it is empty
    }
    for (const nlohmann::json& subscription : list) {
        if (!subscription.is_object()) {
            continue;
        }
        const auto on = subscription.find("subject");
        // Compares the subscription's own subject as text, wildcards included: with "a.>" ignored,
        // a subscription to "a.>" is passed over, while one to "a.b" gives YES.
        if (on != subscription.end() && on->is_string() && *on != ignored) {
            return Interest::YES;
        }
    }
    return Interest::NO;
}

}  // namespace ei::bustool
