#include "Publication.h"

#include <new>

#include "zin/zin_msg_ext.h"

namespace zin::detail {

zin_result distribute(const Subscribers* subscribers, zin_msg_tag* msg) {
    const std::size_t count = subscribers == nullptr ? 0 : subscribers->size();
    for (std::size_t position = 0; position < count; ++position) {
        Client& client = *(*subscribers)[position];
        const bool last = position + 1 == count;
        if (!last) {
            zin_msg_retain(msg);  // this subscriber's own hold, before it can see the message
        }
        zin_result queued = ZIN_E_BAD_STATE;
        try {
            // A client stopped since the routes were read is not started: it gets nothing.
            queued = queueDelivery(client, Delivery{msg, false});
        } catch (const std::bad_alloc&) {
            zin_msg_release(msg);  // this subscriber's hold, or the caller's for the last
            if (!last) {
                zin_msg_release(msg);
            }
            return ZIN_E_NO_MEMORY;
        }
        if (queued == ZIN_NO_ERROR && last) {
            return ZIN_NO_ERROR;  // the last subscriber took the caller's hold: msg not touched
        }
        if (queued != ZIN_NO_ERROR && !last) {
            zin_msg_release(msg);
        }
    }
    zin_msg_release(msg);
    return ZIN_NO_ERROR;
}

void Tap::set(zin_monitor_tap tap, void* user) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mTap = tap;
    mUser = user;
    mOn.store(tap != nullptr, std::memory_order_release);
}

void Tap::call(zin_crossing crossing, std::uint16_t serverId, std::uint16_t serverInstance,
               std::uint16_t clientId, const zin_msg_tag* msg) const {
    zin_monitor_tap tap = nullptr;
    void* user = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        tap = mTap;
        user = mUser;
    }
    if (tap != nullptr) {
        tap(user, crossing, serverId, serverInstance, clientId, msg);
    }
}

}  // namespace zin::detail
