/*
 * Collects trace messages in memory for a scope. The constructor registers collect() as the trace
 * sink with the object itself as user argument, and each call appends one entry. Readers copy the
 * entries under the mutex that guards the append, so a test keeps a stable snapshot while other
 * threads trace.
 */
#include "ei_test/TraceCapture.h"

#include "hof/hof_trace.h"

namespace ei::test {

std::ostream& operator<<(std::ostream& out, const TraceLine& line) {
    return out << "[" << line.component << "] " << line.file << ":" << line.line << " "
               << line.function << ": " << line.message;
}

// The old level is read before the body changes it, so that the destructor can put it back.
TraceCapture::TraceCapture(int level) : mPreviousLevel(hof_trc_get_level()) {
    hof_trc_set_sink(&TraceCapture::collect, this);
    hof_trc_set_level(level);
}

TraceCapture::~TraceCapture() {
    hof_trc_set_level(mPreviousLevel);
    // The sink was given a raw pointer to this object, so it is replaced before the members are
    // destroyed.
    hof_trc_set_sink(nullptr, nullptr);
}

void TraceCapture::collect(void* user, const char* file, int line, const char* function,
                           const char* component, const char* message) {
    auto* self = static_cast<TraceCapture*>(user);
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mLines.push_back(TraceLine{file, line, function, component, message});
}

std::vector<TraceLine> TraceCapture::lines() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<std::string> TraceCapture::messages() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> result;
    result.reserve(mLines.size());
    for (const TraceLine& line : mLines) {
        result.push_back(line.message);
    }
    return result;
}

void TraceCapture::clear() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

}  // namespace ei::test
