/**
 * @file
 * @brief DemoHost: a host with one EIClient per module, whose observers remember what they hear.
 *
 * Each client has one observer of each kind. Every event is kept, in the order of arrival, in
 * that module's log, which the scenario's expectations read with a bounded wait. Nothing is
 * printed here: the runner prints each event as it takes it, so that events heard at once on
 * different delivery threads (a disconnect, say) come out in the scenario's order every run.
 */
#ifndef EI_DEMO_DEMO_HOST_H
#define EI_DEMO_DEMO_HOST_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ei/IEIClient.h"

namespace ei::demo {

/** One event that a module's observers heard. */
struct HeardEvent {
    std::chrono::steady_clock::time_point when;
    std::string kind;      ///< "state", "item" or "disconnected"
    std::string resource;  ///< items: the resource path
    std::string item;      ///< items: the item name
    std::string values;    ///< the values or the state, blank-separated
    std::string text;      ///< as the scenario's `expect` writes it
};

class DemoHost {
public:
    /** @brief Makes a client for each of @p modules (server ids, instance 0) and attaches. */
    explicit DemoHost(const std::vector<std::uint16_t>& modules);
    /** @brief Destroys the clients; no observer is called afterwards. */
    ~DemoHost();
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    /** @brief The client of @p module, which must be one of the constructor's. */
    com_valk::si::ruv::IEIClient& client(std::uint16_t module);

    /** @brief What the client of @p module calls itself in its trace lines ("LOR"). */
    std::string who(std::uint16_t module) const;

    /**
     * @brief The event number @p index (from 0) that the observers of @p module heard; waits at
     * most @p bound for it to come.
     */
    std::optional<HeardEvent> heard(std::uint16_t module, std::size_t index,
                                    std::chrono::milliseconds bound) const;

private:
    class Ear;
    struct Attached;
    const Attached& attached(std::uint16_t module) const;

    std::vector<std::unique_ptr<Attached>> mAttached;
};

}  // namespace ei::demo

#endif
