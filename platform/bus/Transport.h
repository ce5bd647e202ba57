/**
 * @file
 * @brief The seam between the zin API and how messages travel.
 *
 * Above it, written once: the registry, resolving handles to addresses and client ids, stamping
 * each message with its source, the tap, client delivery (inboxes, delivery threads, stop),
 * servers (request queues or inlets, server threads, pending calls), publication to this
 * process's subscribers and the system server. Below it, a Transport: the in-process one, which
 * hands every message straight back up, or one that carries them as frames between processes.
 *
 * A transport is given values (addresses, commands, client ids, messages) and hands up what
 * arrives through TransportUpcalls, which is all of the bus that it can reach: it never sees the
 * registry, a handle or the tap.
 */
#ifndef ZIN_BUS_TRANSPORT_H
#define ZIN_BUS_TRANSPORT_H

#include <cstdint>
#include <memory>

#include "Address.h"
#include "Requests.h"
#include "zin/zin_server.h"

namespace zin::detail {

/** What a transport hands up to the bus: what arrives, and what becomes of its connection. */
class TransportUpcalls {
public:
    /**
     * A notification of @p command from the server at @p from arrived (@p msg, consumed): the bus
     * stamps it with that source and hands it to this process's subscribers.
     */
    virtual void notificationArrived(Address from, std::uint32_t command, zin_msg_tag* msg) = 0;
    /**
     * A request for this process's server at @p to, for a transport that brings requests to the
     * server's queue rather than through an inlet (openServer()): ZIN_E_NO_SUCH_SERVER when no
     * server is registered there, or it is stopping; the request's message is consumed either way.
     */
    virtual zin_result requestArrived(Address to, Request&& request) = 0;
    /**
     * A reply outside a request from the server at @p from to the client @p clientId arrived
     * (@p reply, consumed): ZIN_E_NO_SUCH_CLIENT when no client holds that id, ZIN_E_BAD_STATE
     * when it is not started.
     */
    virtual zin_result replyArrived(Address from, std::uint16_t clientId, zin_msg_tag* reply) = 0;
    /**
     * This process's connection to the bus is lost, or given up: the system server says so, once
     * to each subscriber until connectionRestored().
     */
    virtual void connectionLost() = 0;
    /** Connected (again): the next loss is told to every subscriber. */
    virtual void connectionRestored() = 0;
    /**
     * Notifications of @p address were lost on their way here (@p lost says how): every started
     * client that subscribes to that address is cut off.
     */
    virtual void messagesLost(Address address, const char* lost) = 0;

protected:
    ~TransportUpcalls() = default;
};

/**
 * How messages travel. Every operation is thread-safe. Messages passed in are consumed whatever
 * the result; each comes stamped with its source, and the tap has seen it.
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
     * A server was registered at @p at; its thread starts after this. Its requests come either
     * through TransportUpcalls::requestArrived() into its queue, or through an inlet that this
     * sets into @p inlet, which the server's thread takes from; shutting the inlet ends them.
     */
    virtual zin_result openServer(Address at, std::unique_ptr<RequestInlet>& inlet) = 0;

    /** Publishes @p msg, a notification of @p command from the server at @p from. */
    virtual zin_result publish(Address from, std::uint32_t command, zin_msg_tag* msg) = 0;
    /**
     * Sends @p request from the client @p clientId to the server at @p to and waits at most
     * @p timeoutMs for the reply, written to @p reply on ZIN_NO_ERROR (the bus stamps its source).
     */
    virtual zin_result request(std::uint16_t clientId, Address to, zin_msg_tag* request,
                               zin_msg_tag** reply, std::uint32_t timeoutMs) = 0;
    /** Sends @p reply from the server at @p from to the client @p clientId, outside any request. */
    virtual zin_result replyToClient(Address from, std::uint16_t clientId, zin_msg_tag* reply) = 0;

    /** Ends every subscription and connection; the next ready() starts afresh. */
    virtual void close() = 0;
};

/**
 * The process's transport, chosen from its environment: the in-process one unless ZIN_BUS_URL
 * is set.
 */
std::unique_ptr<Transport> makeTransport(TransportUpcalls& up);

}  // namespace zin::detail

#endif
