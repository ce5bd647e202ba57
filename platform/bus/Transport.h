/**
 * @file
 * @brief The seam between the zin API and how messages travel.
 *
 * Above it, written once: the registry, client delivery (inboxes, delivery threads, stop),
 * servers (request queues or inlets, server threads, pending calls), publication to this process's
 * subscribers, the tap and the system server. Below it, a Transport: the in-process one, which
 * hands messages straight to this process's clients and servers, or one that carries them as
 * frames between processes and delivers what arrives through LocalDelivery.
 */
#ifndef ZIN_BUS_TRANSPORT_H
#define ZIN_BUS_TRANSPORT_H

#include <cstdint>
#include <memory>

#include "Registry.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** What a transport delivers into: this process's clients and servers. */
class LocalDelivery {
public:
    virtual const Registry& registry() const = 0;
    virtual const Tap& tap() const = 0;
    /**
     * Hands @p msg (consumed), already stamped with its sender, to this process's subscribers of
     * its command from that sender.
     */
    virtual zin_result deliverNotification(zin_msg_tag* msg) = 0;
    /**
     * Hands @p reply (consumed) to the reply callback of the client @p clientId:
     * ZIN_E_NO_SUCH_CLIENT when no client holds that id, ZIN_E_BAD_STATE when it is not started.
     */
    virtual zin_result deliverReply(std::uint16_t clientId, zin_msg_tag* reply) = 0;
    /**
     * This process's connection to the bus is lost, or given up: the system server says so, once
     * to each subscriber until connectionRestored().
     */
    virtual void connectionLost() = 0;
    /** Connected (again): the next loss is told to every subscriber. */
    virtual void connectionRestored() = 0;
    /**
     * Notifications of @p address were lost on their way here (@p lost says how): every started
     * client that subscribes to that address is cut off (cutOffDelivery()).
     */
    virtual void messagesLost(Address address, const char* lost) = 0;

protected:
    ~LocalDelivery() = default;
};

/**
 * How messages travel. Every operation is thread-safe. Messages passed in are consumed whatever
 * the result.
 */
class Transport {
public:
    virtual ~Transport() = default;

    /**
     * Ready to take a new client or server: connected, or waiting for servers that cannot be
     * reached yet (what is registered meanwhile reaches them once one answers); else why not.
     */
    virtual zin_result ready() = 0;
    /**
     * Waits at most @p timeoutMs until messages travel: ZIN_NO_ERROR, ZIN_E_TIMEOUT, or why they
     * never will (a refusal). Starts the connection, as ready() does.
     */
    virtual zin_result waitForServers(std::uint32_t timeoutMs) = 0;
    /** A subscription to a notification of @p address was added in this process. */
    virtual zin_result watch(Address address) = 0;
    /** One such subscription was removed. */
    virtual void unwatch(Address address) = 0;
    /** A client with a reply callback was registered: replies outside requests may come. */
    virtual zin_result openClient(std::uint16_t clientId) = 0;
    virtual void closeClient(std::uint16_t clientId) = 0;
    /**
     * A server was registered; its thread starts after this: bring it requests, queued for it or
     * through an inlet set here (Server::inlet).
     */
    virtual zin_result openServer(const std::shared_ptr<Server>& server) = 0;
    /** On return no new request reaches @p server (its inlet, if any, is shut). */
    virtual void closeServer(Server& server) = 0;

    /** Publishes @p msg from @p publisher: ZIN_E_UNKNOWN_CLIENT when it names no server. */
    virtual zin_result publish(zin_server_handle publisher, zin_msg_tag* msg) = 0;
    /**
     * Sends @p request from the client @p sender to @p to and waits at most @p timeoutMs for the
     * reply, written to @p reply on ZIN_NO_ERROR.
     */
    virtual zin_result request(zin_handle sender, zin_msg_tag* request, zin_msg_tag** reply,
                               Address to, std::uint32_t timeoutMs) = 0;
    /** Sends @p reply from @p from to the client @p clientId, outside any request. */
    virtual zin_result replyToClient(const Server& from, std::uint16_t clientId,
                                     zin_msg_tag* reply) = 0;

    /** Ends every subscription and connection; the next ready() starts afresh. */
    virtual void close() = 0;
};

/**
 * The process's transport, chosen from its environment: the in-process one unless ZIN_BUS_URL
 * is set.
 */
std::unique_ptr<Transport> makeTransport(LocalDelivery& local);

}  // namespace zin::detail

#endif
