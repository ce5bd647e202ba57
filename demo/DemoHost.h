/**
 * @file
 * @brief DemoHost: a host with one EIClient per module, whose observers print and remember.
 *
 * Each client has one observer of each kind. Every event is printed as a numbered row of the
 * Output and kept, in the order of arrival, in that module's log, which the scenario's
 * expectations read with a bounded wait.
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

#include "Output.h"
#include "ei/IEIClient.h"

namespace ei::demo {

class DemoHost {
public:
    /** @brief Makes a client for each of @p modules (server ids, instance 0) and attaches. */
    DemoHost(Output& output, const std::vector<std::uint16_t>& modules);
    /** @brief Destroys the clients; no observer is called afterwards. */
    ~DemoHost();
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    /** @brief The client of @p module, which must be one of the constructor's. */
    com_valk::si::ruv::IEIClient& client(std::uint16_t module);

    /**
     * @brief The event number @p index (from 0) that the observers of @p module heard, as the
     * scenario's `expect` writes it; waits at most @p bound for it to come.
     */
    std::optional<std::string> heard(std::uint16_t module, std::size_t index,
                                     std::chrono::milliseconds bound) const;

private:
    class Ear;
    struct Attached;
    const Attached& attached(std::uint16_t module) const;

    std::vector<std::unique_ptr<Attached>> mAttached;
};

}  // namespace ei::demo

#endif
