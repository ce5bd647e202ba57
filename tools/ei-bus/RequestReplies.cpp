#include "RequestReplies.h"

namespace ei::bustool {

void RequestReplies::asked(const std::string& replySubject, const zin::nats::Subject& address) {
    const std::lock_guard<std::mutex> lock(mMutex);
    while (mAsked.size() >= BOUND && !mOrder.empty()) {
        mAsked.erase(mOrder.front());
        mOrder.pop_front();
    }
    if (mAsked.insert_or_assign(replySubject, address).second) {
        mOrder.push_back(replySubject);
    }
    // The order also keeps the subjects of requests answered already: once it is long, its
    // oldest go, with any request among them still unanswered.
    while (mOrder.size() > 2 * BOUND) {
        mAsked.erase(mOrder.front());
        mOrder.pop_front();
    }
}

std::optional<zin::nats::Subject> RequestReplies::answered(const std::string& subject) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mAsked.find(subject);
    if (found == mAsked.end()) {
        return std::nullopt;
    }
    const zin::nats::Subject address = found->second;
    mAsked.erase(found);
    return address;
}

}  // namespace ei::bustool
