#include "DeliveryQueue.h"

#include <new>

namespace zin::detail {

void DeliveryQueue::reserve(std::size_t count) noexcept {
    try {
        mQueued.reserve(count);
    } catch (const std::bad_alloc&) {
        // only a saving is lost: push() grows the array as it needs
    }
}

void DeliveryQueue::releaseAll() {
    for (const Delivery& delivery : mQueued) {
        zin_msg_release(delivery.msg);
    }
    mQueued.clear();
    mBytes = 0;
}

}  // namespace zin::detail
