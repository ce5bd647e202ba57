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
#include <string>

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

std::string notificationSubject(std::uint16_t serverId, std::uint16_t serverInstance,
                                std::uint32_t command);
/** What a process listens on for a server's notifications: all its commands, in one order. */
std::string notificationWildcard(std::uint16_t serverId, std::uint16_t serverInstance);
std::string requestSubject(std::uint16_t serverId, std::uint16_t serverInstance,
                           std::uint16_t clientId);
/** What a server listens on: the requests of every client to it. */
std::string requestWildcard(std::uint16_t serverId, std::uint16_t serverInstance);
std::string clientReplySubject(std::uint16_t clientId, std::uint16_t serverId,
                               std::uint16_t serverInstance);
/** What a client listens on: the replies of every server to it. */
std::string clientReplyWildcard(std::uint16_t clientId);

/** Reads @p text as one of the bus's subjects; false when it is none. */
bool parseSubject(const char* text, Subject& subject);

}  // namespace zin::nats

#endif
