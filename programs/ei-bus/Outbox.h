/**
 * @file
 * @brief Outbox: the lines that `watch`, `monitor` and `record` write, handed from the threads
 * that hear them to the one that writes, and the end of the run: a stop signal, a last line,
 * --count or --timeout.
 *
 * It holds at most a bound of lines and of bytes: a line that comes while it is full is dropped and
 * counted, and the count is said on standard error at the end, so a writer that cannot keep up on a
 * busy bus says so rather than losing lines silently or growing without end.
 */
#ifndef EI_BUS_TOOL_OUTBOX_H
#define EI_BUS_TOOL_OUTBOX_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "StopSignals.h"

namespace ei::bustool {

class Outbox {
public:
    /** Lines held before the next is dropped: seconds of a busy bus, a bounded memory. */
    static constexpr std::size_t DEFAULT_BOUND = 1u << 16;
    /** Bytes held before the next line is dropped: records of large frames add up fast. */
    static constexpr std::size_t DEFAULT_BYTES = std::size_t{256} << 20;

    explicit Outbox(std::size_t bound = DEFAULT_BOUND, std::size_t bytes = DEFAULT_BYTES)
        : mBound(bound), mByteBound(bytes) {}

    /** @brief Queues @p line; @p last: the run ends once it is written. Any thread. */
    void put(std::string line, bool last = false);

    /** @brief Ends the run at once, by @p signal. Any thread. */
    void stop(int signal);

    /**
     * @brief Has @p callback called, on the signal thread, for each SIGUSR1 of the run; set
     * before writeUntilEnd(). Without one, SIGUSR1 is taken and ignored.
     */
    void onSigusr1(std::function<void()> callback) { mOnSigusr1 = std::move(callback); }

    /** Writes one line; false when it could not (the writer has said why). */
    using Writer = std::function<bool(const std::string& line)>;

    /**
     * @brief Writes every line as it comes, on this thread, with @p write, until the end of the
     * run; the exit status, as --help lists them. A thread of its own takes @p signals meanwhile
     * (they were blocked before any other thread began). @p what names the lines in the closing
     * words ("event", "message"). @p finish: a signal or --timeout still lets the lines that came
     * before it be written (a capture keeps every message it heard), else the run ends at once.
     */
    int writeUntilEnd(const ei::tools::StopSignals& signals, std::optional<std::uint64_t> count,
                      std::optional<std::uint64_t> ms, const char* what, const Writer& write,
                      bool finish = false);

    /** @brief writeUntilEnd() onto standard output, a line each. */
    int printUntilEnd(const ei::tools::StopSignals& signals, std::optional<std::uint64_t> count,
                      std::optional<std::uint64_t> ms, const char* what);

private:
    int drain(const ei::tools::StopSignals& signals, std::optional<std::uint64_t> count,
              std::optional<std::uint64_t> ms, const char* what, const Writer& write, bool finish);

    const std::size_t mBound;
    const std::size_t mByteBound;
    std::mutex mMutex;
    std::size_t mBytes = 0;
    std::condition_variable mChanged;
    std::deque<std::pair<std::string, bool>> mLines;
    std::uint64_t mDropped = 0;
    int mStopSignal = 0;
    std::function<void()> mOnSigusr1;
};

}  // namespace ei::bustool

#endif
