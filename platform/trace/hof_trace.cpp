#include "hof/hof_trace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace {

const char kOutOfMemory[] = "<hof_trc_msg: out of memory for the message>";
const char kBadFormat[] = "<hof_trc_msg: the message could not be formatted>";

/** HOF_TRACE_LEVEL as a level; anything but a non-negative decimal int (blanks aside) is 0. */
int levelFromEnvironment() {
    const char* const text = std::getenv("HOF_TRACE_LEVEL");
    if (text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0 || value > INT_MAX) {
        return 0;
    }
    for (; *end != '\0'; ++end) {
        if (*end != ' ' && *end != '\t') {
            return 0;
        }
    }
    return static_cast<int>(value);
}

std::atomic<int>& currentLevel() {
    static std::atomic<int> level{levelFromEnvironment()};
    return level;
}

/** Reads the environment while the library loads, so a later setenv() cannot change the start. */
struct SampleAtLoad {
    SampleAtLoad() { static_cast<void>(currentLevel()); }
} const sampleAtLoad;

/** Grows @p buffer to at least @p size characters; false when memory ran out. */
bool fitTo(std::string& buffer, std::size_t size) noexcept {
    if (buffer.size() >= size) {
        return true;
    }
    try {
        buffer.resize(size);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

void writeToStderr(void* /*user*/, const char* file, int line, const char* function,
                   const char* component, const char* message) {
    std::fprintf(stderr, "[%s] %s:%d %s: %s\n", orEmpty(component), orEmpty(file), line,
                 orEmpty(function), orEmpty(message));
}

/** The sink and its user argument; the mutex also keeps lines of concurrent callers apart. */
struct Sink {
    std::mutex mutex;
    hof_trc_sink sink = &writeToStderr;
    void* user = nullptr;
};

Sink& theSink() {
    // Never destroyed: threads may still trace while the process runs its exit handlers.
    static Sink* const sink = new Sink();
    return *sink;
}

}  // namespace

extern "C" {

int trace_enabled(int level) {
    return level >= 1 && level <= currentLevel().load(std::memory_order_relaxed) ? 1 : 0;
}

void hof_trc_set_level(int level) {
    currentLevel().store(level, std::memory_order_relaxed);
}

int hof_trc_get_level(void) {
    return currentLevel().load(std::memory_order_relaxed);
}

const char* hof_trc_msg(const char* format, ...) {
    if (format == nullptr) {
        return kBadFormat;
    }
    thread_local std::string buffer;
    if (!fitTo(buffer, 256)) {
        return kOutOfMemory;
    }
    // Most messages fit the buffer as it is: format once, and a second time only to grow.
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(&buffer[0], buffer.size(), format, measure);
    va_end(measure);
    const char* text = buffer.c_str();
    if (length < 0) {
        text = kBadFormat;
    } else if (static_cast<std::size_t>(length) >= buffer.size()) {
        if (fitTo(buffer, static_cast<std::size_t>(length) + 1)) {
            std::vsnprintf(&buffer[0], buffer.size(), format, args);
            text = buffer.c_str();
        } else {
            text = kOutOfMemory;
        }
    }
    va_end(args);
    return text;
}

void hof_trc_log(const char* file, int line, const char* function, const char* component,
                 const char* message) {
    Sink& sink = theSink();
    const std::lock_guard<std::mutex> lock(sink.mutex);
    sink.sink(sink.user, file, line, function, component, message);
}

void hof_trc_set_sink(hof_trc_sink sink, void* user) {
    Sink& current = theSink();
    // Under the lock of hof_trc_log: once this returns, the old sink is not running any more.
    const std::lock_guard<std::mutex> lock(current.mutex);
    current.sink = sink != nullptr ? sink : &writeToStderr;
    current.user = sink != nullptr ? user : nullptr;
}

}  // extern "C"
