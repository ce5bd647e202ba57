#include "hof/hof_trace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const char OUT_OF_MEMORY[] = "<hof_trc_msg: out of memory for the message>";
const char BAD_FORMAT[] = "<hof_trc_msg: the message could not be formatted>";

/** The level without a usable HOF_TRACE_LEVEL: errors are seen unless tracing is turned off. */
constexpr int DEFAULT_LEVEL = 1;

/**
 * HOF_TRACE_LEVEL as a level; unset, or anything but a non-negative decimal int (blanks aside),
 * is the default level.
 */
int levelFromEnvironment() {
    const char* const text = std::getenv("HOF_TRACE_LEVEL");
    if (text == nullptr) {
        return DEFAULT_LEVEL;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0 || value > INT_MAX) {
        return DEFAULT_LEVEL;
    }
    for (; *end != '\0'; ++end) {
        if (*end != ' ' && *end != '\t') {
            return DEFAULT_LEVEL;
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

/**
 * A thread's formatting buffer. It has no destructor of its own, so it stays usable while the
 * thread's other thread-local objects are destroyed (a host's object that traces from its
 * destructor, at thread or process exit). ScratchOwner frees the memory when the thread ends;
 * formatting after that goes to `late`.
 */
struct Scratch {
    char* data;
    std::size_t size;
    bool released;
};
thread_local Scratch scratch{nullptr, 0, false};

/** Messages formatted after the thread's buffer was freed: cut, with a visible mark. */
constexpr std::size_t LATE_SIZE = 512;
thread_local char late[LATE_SIZE];
const char CUT[] = "...<cut>";

struct ScratchOwner {
    ScratchOwner() = default;
    ScratchOwner(const ScratchOwner&) = delete;
    ScratchOwner& operator=(const ScratchOwner&) = delete;
    ~ScratchOwner() {
        std::free(scratch.data);
        scratch = Scratch{nullptr, 0, true};
    }
};

/** Grows the thread's buffer to at least @p size characters; false when memory ran out. */
bool fitTo(std::size_t size) noexcept {
    if (scratch.size >= size) {
        return true;
    }
    thread_local ScratchOwner owner;  // registered before the first allocation: frees it
    static_cast<void>(owner);
    char* const grown = static_cast<char*>(std::realloc(scratch.data, size));
    if (grown == nullptr) {
        return false;
    }
    scratch.data = grown;
    scratch.size = size;
    return true;
}

HOF_PRINTF_FORMAT(1, 0) const char* formatLate(const char* format, va_list args) {
    const int length = std::vsnprintf(late, LATE_SIZE, format, args);
    if (length < 0) {
        return BAD_FORMAT;
    }
    if (static_cast<std::size_t>(length) >= LATE_SIZE) {
        std::memcpy(late + LATE_SIZE - sizeof CUT, CUT, sizeof CUT);
    }
    return late;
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
        return BAD_FORMAT;
    }
    va_list args;
    va_start(args, format);
    const char* text = nullptr;
    if (scratch.released) {
        text = formatLate(format, args);
    } else if (!fitTo(256)) {
        text = OUT_OF_MEMORY;
    } else {
        // Most messages fit the buffer as it is: format once, and a second time only to grow.
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(scratch.data, scratch.size, format, measure);
        va_end(measure);
        if (length < 0) {
            text = BAD_FORMAT;
        } else if (static_cast<std::size_t>(length) < scratch.size) {
            text = scratch.data;
        } else if (fitTo(static_cast<std::size_t>(length) + 1)) {
            std::vsnprintf(scratch.data, scratch.size, format, args);
            text = scratch.data;
        } else {
            text = OUT_OF_MEMORY;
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
