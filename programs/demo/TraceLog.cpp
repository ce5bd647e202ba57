/*
 * Receives the process's trace lines through a callback, prints those within the print level and
 * queues the text of each under a mutex. Every new line wakes the threads waiting in take(), which
 * removes one match, so a text traced twice can satisfy two calls.
 */
#include "TraceLog.h"

#include <algorithm>
#include <string_view>

#include "hof/hof_trace.h"

namespace ei::demo {

TraceLog::TraceLog(Output& output, int printLevel) : mOutput(output), mPrintLevel(printLevel) {
    hof_trc_set_sink(&TraceLog::sink, this);
}

TraceLog::~TraceLog() {
    hof_trc_set_sink(nullptr, nullptr);
}

int TraceLog::levelOf(const char* function) {
    const std::string_view name = function != nullptr ? function : "";
    const std::size_t last = name.rfind("::");
    if (last == std::string_view::npos || last == 0) {
        return 1;
    }
    std::string_view member = name.substr(last + 2);
    if (!member.empty() && member.front() == '~') {
        member.remove_prefix(1);
    }
    const std::string_view scope = name.substr(0, last);
    const std::size_t before = scope.rfind("::");
    const std::string_view type =
        before == std::string_view::npos ? scope : scope.substr(before + 2);
    // `a::C::~C` leaves member C and type C, so level 2; `a::C::run` compares run with C, so level
    // 1.
    return !member.empty() && member == type ? 2 : 1;
}

void TraceLog::sink(void* user, const char* /*file*/, int /*line*/, const char* function,
                    const char* component, const char* message) {
    if (user == nullptr) {
        return;
    }
    auto& self = *static_cast<TraceLog*>(user);
    const std::string text = message != nullptr ? message : "";
    if (levelOf(function) <= self.mPrintLevel) {
        self.mOutput.note("trace", component != nullptr ? component : "", text);
    }
    {
        // Locked only after printing, so slow output does not hold up take().
        const std::lock_guard<std::mutex> lock(self.mMutex);
        self.mUntaken.push_back(text);
    }
    self.mChanged.notify_all();
}

bool TraceLog::take(const std::string& message, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto found = mUntaken.end();
    // The predicate runs before the first wait, so a line queued earlier is found at once. The
    // lock stays held from its last run to the erase, which keeps the iterator valid.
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
