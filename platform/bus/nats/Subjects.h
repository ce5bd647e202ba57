/**
 * @file
 * @brief The NATS subjects of the bus: each one carries a bus address, so the NATS server's
 * permissions decide who may speak as which server, and a receiver learns the sender from the
 * subject, never from the payload.
 *
 * | Subject                                  | Carries                                     |
 * |------------------------------------------|---------------------------------------------|
 * | `zin.n.<server>.<instance>.<command>`    | a notification of that server               |
 * | `zin.r.<server>.<instance>.<client>`     | a request of that client to that server     |
 * | `zin.c.<client>.<server>.<instance>`     | a reply that the server sends to the client outside
 * a request |
 *
 * Ids and instances are decimal without leading zeros (0 to 65535); a command is eight
 * lower-case hexadecimal digits. A request's reply goes to the requester's own reply subject.
 * Parsing is strict: a subject that this bus would not have written is not one of its subjects.
 */
#ifndef ZIN_BUS_NATS_SUBJECTS_H
#define ZIN_BUS_NATS_SUBJECTS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace zin::nats {

/** What a subject says. */
struct Subject {
    enum class Kind { NOTIFICATION, REQUEST, CLIENT_REPLY };
    Kind kind;
    std::uint16_t serverId;
    std::uint16_t serverInstance;
    std::uint32_t command;   // notifications only
    std::uint16_t clientId;  // requests and client replies only
};

/**
 * The system server (50, 0) is each process's own: its bus makes the server's notifications
 * from the state of its own connection. Nothing on the network speaks for it, so no process
 * subscribes to, publishes on or records its subjects.
 */
constexpr std::uint16_t SYSTEM_SERVER_ID = 50;
constexpr std::uint16_t SYSTEM_SERVER_INSTANCE = 0;
inline bool isSystemServer(std::uint16_t serverId, std::uint16_t serverInstance) {
    return serverId == SYSTEM_SERVER_ID && serverInstance == SYSTEM_SERVER_INSTANCE;
}

/**
 * The subjects of one bus. Its root is the first token of every subject, "zin" unless the
 * setting ZIN_BUS_ROOT names another: buses with different roots share NATS servers without
 * hearing each other.
 */
class Subjects {
public:
    explicit Subjects(std::string root = "zin") : mRoot(std::move(root)) {}

    /** Whether @p root may be a root: 1 to 32 letters, digits, '-' or '_'. */
    static bool validRoot(const std::string& root);

    const std::string& root() const { return mRoot; }
    std::string notification(std::uint16_t serverId, std::uint16_t serverInstance,
                             std::uint32_t command) const;
    /**
     * The same written into @p out, whose old contents it replaces: a publisher that keeps one
     * string allocates nothing per notification once it has grown.
     */
    void notification(std::string& out, std::uint16_t serverId, std::uint16_t serverInstance,
                      std::uint32_t command) const;
    /** What a process listens on for a server's notifications: all its commands, in one order. */
    std::string notificationWildcard(std::uint16_t serverId, std::uint16_t serverInstance) const;
    std::string request(std::uint16_t serverId, std::uint16_t serverInstance,
                        std::uint16_t clientId) const;
    /** What a server listens on: the requests of every client to it. */
    std::string requestWildcard(std::uint16_t serverId, std::uint16_t serverInstance) const;
    std::string clientReply(std::uint16_t clientId, std::uint16_t serverId,
                            std::uint16_t serverInstance) const;
    /** What a client listens on: the replies of every server to it. */
    std::string clientReplyWildcard(std::uint16_t clientId) const;
    /** Everything of this bus, for a monitor. */
    std::string everything() const { return mRoot + ".>"; }
    /** Whether @p text is under this bus's root, parsed or not: a subject of this bus's. */
    bool within(const char* text) const {
        return text != nullptr && std::strncmp(text, mRoot.c_str(), mRoot.size()) == 0 &&
               text[mRoot.size()] == '.';
    }

    /** Reads @p text as one of this bus's subjects; false (@p subject untouched) when it is none.
     */
    bool parse(const char* text, Subject& subject) const;

private:
    std::string mRoot;
};

}  // namespace zin::nats

#endif
