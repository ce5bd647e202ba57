#include "DeliveryQueue.h"

namespace zin::detail {

void DeliveryQueue::releaseAll() {
    for (const Delivery& delivery : mQueued) {
        zin_msg_release(delivery.msg);
    }
    mQueued.clear();
}

}  // namespace zin::detail
