#include "RequestReplies.h"

namespace ei::bustool {

void RequestReplies::asked(const std::string& replySubject, const zin::nats::Subject& address) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::uint64_t number = ++mAskedSoFar;
    mAsked.insert_or_assign(replySubject, Asked{address, number});
    mOrder.emplace_back(replySubject, number);
    // The oldest go first: past the bound, a request unanswered so long has timed out. The
    // order also holds requests answered already (or asked again on the same subject); each is
    // forgotten only while it is still the one asked under that number.
    while (mAsked.size() > BOUND || mOrder.size() > 2 * BOUND) {
        const auto& [subject, asked] = mOrder.front();
        const auto found = mAsked.find(subject);
        if (found != mAsked.end() && found->second.number == asked) {
            mAsked.erase(found);
        }
        mOrder.pop_front();
    }
}

std::optional<zin::nats::Subject> RequestReplies::answered(const std::string& subject) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mAsked.find(subject);
    if (found == mAsked.end()) {
        return std::nullopt;
    }
    const zin::nats::Subject address = found->second.address;
    mAsked.erase(found);
    return address;
}

}  // namespace ei::bustool
