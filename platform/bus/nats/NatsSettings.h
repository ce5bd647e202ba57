/**
 * @file
 * @brief How a process reaches its NATS servers: read from the environment, checked, and told
 * in trace lines without any secret.
 *
 * - `ZIN_BUS_URL`: `nats://host:port` or `tls://host:port`; a comma-separated list for a
 *   cluster. Unset or empty: the in-process bus.
 * - `ZIN_BUS_USER`, `ZIN_BUS_PASSWORD`: a user and its password.
 * - `ZIN_BUS_TOKEN`: a token, instead of a user.
 * - `ZIN_BUS_NKEY`, `ZIN_BUS_NKEY_SEED`: an nkey's public key and the file of its seed, instead
 *   of a user or a token.
 * - `ZIN_BUS_CA`: the file of the certificate authorities that a server's TLS certificate must
 *   chain to.
 * - `ZIN_BUS_CERT`, `ZIN_BUS_KEY`: the client certificate and its key, for servers that verify
 *   clients.
 * - `ZIN_BUS_ROOT`: the first token of every subject ("zin" unless set).
 * - `ZIN_BUS_NAME`: the connection's name in the server's monitoring ("zin" unless set).
 * - `ZIN_BUS_PING_MS`: how often the connection pings its server, 100 to 60000 ms (1000 unless
 *   set). A server that stops answering (frozen, or behind a cut cable) is known lost once a
 *   third ping would go out with two unanswered: 2 to 3 times this after it stopped; a request
 *   meanwhile waits that long before it fails.
 * - `ZIN_BUS_INBOX_PREFIX`: the first tokens of the subjects that the replies to this process's
 *   requests come back on. Unless set, "_INBOX.<user>" when `ZIN_BUS_USER` is set and is one
 *   token of letters, digits, '-' or '_', else "_INBOX". A rig gives each host user a prefix of
 *   its own that only it may subscribe to (`_INBOX.<user>.>`, which the default matches), so
 *   that no other process reads its replies; a server that grants `_INBOX.>` takes either. Not
 *   under `ZIN_BUS_ROOT`: a module answers no request whose reply subject is one of the bus's.
 *
 * A credential in a URL (`nats://user:password@host`) is refused: it would be written wherever
 * the URL is.
 */
#ifndef ZIN_BUS_NATS_SETTINGS_H
#define ZIN_BUS_NATS_SETTINGS_H

#include <string>
#include <vector>

namespace zin::nats {

struct NatsSettings {
    std::vector<std::string> servers;
    std::string user;
    std::string password;
    std::string token;
    std::string nkeyPublic;
    std::string nkeySeedFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string name;
    std::string root = "zin";
    /** The ping interval; the loss of a silent server is known 2 to 3 intervals after it. */
    int pingIntervalMs = 1000;
    std::string inboxPrefix = "_INBOX";
    /** True when a server URL is tls:// or a TLS file is given. */
    bool secure = false;
    /** How the connection writes what it sends; not read from the environment. */
    enum class Sending {
        /**
         * The bus's way: a thread of the connection's own serves its socket (SocketLoop.h). A
         * publication on a quiet socket, and a request or reply always, leave at once; a stream's
         * publications are gathered into few writes.
         */
        GATHERED,
        AT_ONCE,  ///< libnats's SendAsap: every publication is one write of its own
        FLUSHER   ///< libnats's default: its flusher writes a millisecond after a publication
    };
    Sending sending = Sending::GATHERED;

    /** The servers as one line for a trace line: no credential is part of it. */
    std::string serverList() const;
};

/** Reads a variable of the environment; empty when unset. */
using Environment = std::string (*)(const char* name);

/** The process's own environment. */
std::string processEnvironment(const char* name);

/**
 * Reads and checks the settings. False, with @p error naming the variable and what is wrong
 * (never a secret's value), when they cannot be used; @p settings.servers is empty (and the
 * result true) when ZIN_BUS_URL is unset or empty.
 */
bool readSettings(Environment environment, NatsSettings& settings, std::string& error);

/** The settings of this process's own environment, as readSettings() found them. */
struct ProcessSettings {
    bool usable = false;
    NatsSettings settings;
    std::string error;  // why they are not usable
};

/**
 * This process's settings, read and checked once, at the first call: a program sets its
 * environment (ZIN_BUS_URL from --bus) before it asks.
 */
const ProcessSettings& processSettings();

}  // namespace zin::nats

#endif
