#include "NatsSettings.h"

#include "Subjects.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zin::nats {
namespace {

constexpr std::size_t MAX_URL_LIST = 4096;
constexpr std::size_t MAX_SERVERS = 32;
constexpr std::size_t MAX_VALUE = 1024;
constexpr long MIN_PING_MS = 100;
constexpr long MAX_PING_MS = 60000;

bool hasControlCharacter(const std::string& text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Strips spaces only: readSettings() has already refused tabs and line breaks as control
// characters.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/** Checks one server URL; an empty result means it is usable. */
std::string checkServer(const std::string& url) {
    const char* const schemes[] = {"nats://", "tls://"};
    std::size_t rest = 0;
    for (const char* scheme : schemes) {
        if (url.compare(0, std::strlen(scheme), scheme) == 0) {
            rest = std::strlen(scheme);
        }
    }
    if (rest == 0) {
        return "a server URL starts with nats:// or tls://";
    }
    const std::string address = url.substr(rest);
    // serverList() ends up in connection error texts, so a login inside a URL would be shown
    // there.
    if (address.find('@') != std::string::npos) {
        return "a server URL holds no user or password (use ZIN_BUS_USER and ZIN_BUS_PASSWORD)";
    }
    if (address.empty() || address.find_first_of(" /?#") != std::string::npos) {
        return "a server URL is scheme://host or scheme://host:port";
    }
    // host, host:port, [v6], [v6]:port
    std::size_t hostEnd = address.find(':');
    // The colons inside an IPv6 address are not the port's. For [::1]:4222 the bracket closes at 4
    // and hostEnd becomes 5; for [::1] alone it becomes npos, meaning no port.
    if (address[0] == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string::npos) {
            return "a server URL's [address] is not closed";
        }
        hostEnd = close + 1 == address.size() ? std::string::npos : close + 1;
    }
    if (hostEnd == 0) {
        return "a server URL names a host";
    }
    if (hostEnd != std::string::npos) {
        const std::string port = address.substr(hostEnd + 1);
        // At most five digits keeps atoi within int, 99999 at the most, before the range check.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string::npos;
        if (address[hostEnd] != ':' || !digits || std::atoi(port.c_str()) < 1 ||
            std::atoi(port.c_str()) > 65535) {
            return "a server URL's port is 1 to 65535";
        }
    }
    return {};
}

bool readable(const std::string& path) {
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

/** A subject prefix without wildcards: dot-separated tokens of letters, digits, '-' or '_'. */
bool validInboxPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.size() > 128 || prefix.front() == '.' || prefix.back() == '.' ||
        prefix.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : prefix) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string NatsSettings::serverList() const {
    std::string list;
    for (const std::string& server : servers) {
        list += (list.empty() ? "" : ",") + server;
    }
    return list;
}

// An unset variable and an empty one look the same to the caller.
std::string processEnvironment(const char* name) {
    const char* const value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool readSettings(Environment environment, NatsSettings& settings, std::string& error) {
    NatsSettings read;
    const std::string urls = environment("ZIN_BUS_URL");
    if (urls.size() > MAX_URL_LIST || hasControlCharacter(urls)) {
        error = "ZIN_BUS_URL: longer than 4096 characters or holds a control character";
        return false;
    }
    for (std::size_t start = 0; start <= urls.size() && !trimmed(urls).empty();) {
        const std::size_t comma = std::min(urls.find(',', start), urls.size());
        const std::string server = trimmed(urls.substr(start, comma - start));
        const std::string problem = checkServer(server);
        if (!problem.empty()) {
            error =
                "ZIN_BUS_URL: server " + std::to_string(read.servers.size() + 1) + ": " + problem;
            return false;
        }
        if (read.servers.size() == MAX_SERVERS) {
            error = "ZIN_BUS_URL: more than 32 servers";
            return false;
        }
        read.servers.push_back(server);
        read.secure = read.secure || server.compare(0, 6, "tls://") == 0;
        start = comma + 1;
    }
    if (read.servers.empty()) {
        settings = read;
        return true;
    }

    struct Value {
        const char* variable;
        std::string* into;
        bool isFile;
    };
    const Value values[] = {
        {"ZIN_BUS_USER", &read.user, false},
        {"ZIN_BUS_PASSWORD", &read.password, false},
        {"ZIN_BUS_TOKEN", &read.token, false},
        {"ZIN_BUS_NKEY", &read.nkeyPublic, false},
        {"ZIN_BUS_NKEY_SEED", &read.nkeySeedFile, true},
        {"ZIN_BUS_CA", &read.caFile, true},
        {"ZIN_BUS_CERT", &read.certFile, true},
        {"ZIN_BUS_KEY", &read.keyFile, true},
        {"ZIN_BUS_ROOT", &read.root, false},
        {"ZIN_BUS_NAME", &read.name, false},
        {"ZIN_BUS_INBOX_PREFIX", &read.inboxPrefix, false},
    };
    for (const Value& value : values) {
        *value.into = environment(value.variable);
        if (value.into->size() > MAX_VALUE || hasControlCharacter(*value.into)) {
            error = std::string(value.variable) +
                    ": longer than 1024 characters or holds a control character";
            return false;
        }
        if (value.isFile && !value.into->empty() && !readable(*value.into)) {
            error = std::string(value.variable) + ": cannot read " + *value.into + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    if (read.root.empty()) {
        read.root = "zin";
    } else if (!Subjects::validRoot(read.root)) {
        error = "ZIN_BUS_ROOT: 1 to 32 letters, digits, '-' or '_'";
        return false;
    }
    if (read.inboxPrefix.empty()) {
        // The user's own, where a rig lets only that user subscribe (`_INBOX.<user>.>`); a
        // server that grants `_INBOX.>` takes it as well.
        const std::string own = "_INBOX." + read.user;
        read.inboxPrefix =
            !read.user.empty() && read.user.find('.') == std::string::npos && validInboxPrefix(own)
                ? own
                : "_INBOX";
    } else if (!validInboxPrefix(read.inboxPrefix)) {
        error =
            "ZIN_BUS_INBOX_PREFIX: up to 128 characters, tokens of letters, digits, '-' or '_' "
            "between dots (no wildcard)";
        return false;
    }
    if (Subjects(read.root).within((read.inboxPrefix + ".").c_str())) {
        error = "ZIN_BUS_INBOX_PREFIX: " + read.inboxPrefix +
                " is under ZIN_BUS_ROOT, where no module answers a request";
        return false;
    }
    if (read.user.empty() != read.password.empty()) {
        error = "ZIN_BUS_USER and ZIN_BUS_PASSWORD: give both or neither";
        return false;
    }
    const int ways = (read.user.empty() ? 0 : 1) + (read.token.empty() ? 0 : 1) +
                     (read.nkeySeedFile.empty() ? 0 : 1);
    if (ways > 1) {
        error = "ZIN_BUS_USER, ZIN_BUS_TOKEN, ZIN_BUS_NKEY: give one way to log in";
        return false;
    }
    if (read.nkeyPublic.empty() != read.nkeySeedFile.empty()) {
        error = "ZIN_BUS_NKEY and ZIN_BUS_NKEY_SEED: give both or neither";
        return false;
    }
    if (read.certFile.empty() != read.keyFile.empty()) {
        error = "ZIN_BUS_CERT and ZIN_BUS_KEY: give both or neither";
        return false;
    }
    const std::string ping = environment("ZIN_BUS_PING_MS");
    if (!ping.empty()) {
        const bool digits =
            ping.size() <= 5 && ping.find_first_not_of("0123456789") == std::string::npos;
        const long milliseconds = digits ? std::strtol(ping.c_str(), nullptr, 10) : 0;
        if (milliseconds < MIN_PING_MS || milliseconds > MAX_PING_MS) {
            error = "ZIN_BUS_PING_MS: a number of milliseconds from 100 to 60000";
            return false;
        }
        read.pingIntervalMs = static_cast<int>(milliseconds);
    }
    read.secure = read.secure || !read.caFile.empty() || !read.certFile.empty();
    settings = read;
    return true;
}

const ProcessSettings& processSettings() {
    static const ProcessSettings read = [] {
        ProcessSettings settings;
        settings.usable = readSettings(processEnvironment, settings.settings, settings.error);
        return settings;
    }();
    return read;
}

}  // namespace zin::nats
