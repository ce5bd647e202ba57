#include "TraceLog.h"

#include <algorithm>

#include "hof/hof_trace.h"

namespace ei::demo {

TraceLog::TraceLog(Output& output, bool print) : mOutput(output), mPrint(print) {
    hof_trc_set_sink(&TraceLog::sink, this);
}

TraceLog::~TraceLog() {
    hof_trc_set_sink(nullptr, nullptr);
}

void TraceLog::sink(void* user, const char* /*file*/, int /*line*/, const char* /*function*/,
                    const char* component, const char* message) {
    if (user == nullptr) {
        return;
    }
    auto& self = *static_cast<TraceLog*>(user);
    const std::string text = message != nullptr ? message : "";
    if (self.mPrint) {
        self.mOutput.note("trace", component != nullptr ? component : "", text);
    }
    {
        const std::lock_guard<std::mutex> lock(self.mMutex);
        self.mUntaken.push_back(text);
    }
    self.mChanged.notify_all();
}

bool TraceLog::take(const std::string& message, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto found = mUntaken.end();
    // The predicate runs with the lock held and the lock stays held on return, so found is still
    // valid for the erase; of duplicates, the oldest goes first.
    const bool came = mChanged.wait_for(lock, bound, [&] {
        found = std::find(mUntaken.begin(), mUntaken.end(), message);
        return found != mUntaken.end();
    });
    if (came) {
        mUntaken.erase(found);
    }
    return came;
}

}  // namespace ei::demo
