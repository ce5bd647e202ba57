/**
 * @file
 * @brief Publication: one notification handed to every subscriber in this process, and the
 * monitor tap that sees what crosses the bus.
 */
#ifndef ZIN_BUS_PUBLICATION_H
#define ZIN_BUS_PUBLICATION_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ClientDelivery.h"
#include "Routes.h"
#include "zin/zin_server.h"

namespace zin::detail {

/**
 * Hands @p msg, one shared message, to each of @p subscribers (null: none) that is started, and
 * consumes the caller's hold: the last subscriber takes it over, every other one gets a hold of its
 * own before its delivery thread can see the message. ZIN_E_NO_MEMORY when an inbox could not grow
 * (the subscribers before it have the message).
 */
zin_result distribute(const Subscribers* subscribers, zin_msg_tag* msg);

/** The monitor tap: one function that sees each crossing, on the thread that makes it. */
class Tap {
public:
    void set(zin_monitor_tap function, void* user);
    void operator()(zin_crossing crossing, std::uint16_t serverId, std::uint16_t serverInstance,
                    std::uint16_t clientId, const zin_msg_tag* msg) const {
        if (mOn.load(std::memory_order_acquire)) {
            call(crossing, serverId, serverInstance, clientId, msg);
        }
    }

private:
    void call(zin_crossing crossing, std::uint16_t serverId, std::uint16_t serverInstance,
              std::uint16_t clientId, const zin_msg_tag* msg) const;

    std::atomic<bool> mOn{false};  // lets every crossing skip the lock while no tap is set
    mutable std::mutex mMutex;
    zin_monitor_tap mTap = nullptr;
    void* mUser = nullptr;
};

}  // namespace zin::detail

#endif
