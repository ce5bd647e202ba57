#include "DeliveryQueue.h"

namespace zin::detail {

void DeliveryQueue::push(const Delivery& delivery) {
    if (mCount == mRing.size()) {
        std::vector<Delivery> grown(mRing.empty() ? 16 : 2 * mRing.size());
        for (std::size_t i = 0; i < mCount; ++i) {
            grown[i] = mRing[(mHead + i) & (mRing.size() - 1)];
        }
        mRing.swap(grown);
        mHead = 0;
    }
    mRing[(mHead + mCount) & (mRing.size() - 1)] = delivery;
    ++mCount;
}

void DeliveryQueue::takeAll(std::vector<Delivery>& out) {
    for (std::size_t i = 0; i < mCount; ++i) {
        out.push_back(mRing[(mHead + i) & (mRing.size() - 1)]);
    }
    mHead = 0;
    mCount = 0;
    if (mRing.size() > KEPT_CAPACITY) {
        std::vector<Delivery>().swap(mRing);  // a flood's backlog is not kept for good
    }
}

void DeliveryQueue::releaseAll() {
    for (std::size_t i = 0; i < mCount; ++i) {
        zin_msg_release(mRing[(mHead + i) & (mRing.size() - 1)].msg);
    }
    mHead = 0;
    mCount = 0;
}

}  // namespace zin::detail
