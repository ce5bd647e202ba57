/**
 * @file
 * @brief Outbox: the lines that `watch` and `monitor` print, handed from the threads that hear
 * them to the one that prints, and the end of the run: a stop signal, a last line, --count or
 * --timeout.
 */
#ifndef EI_BUS_TOOL_OUTBOX_H
#define EI_BUS_TOOL_OUTBOX_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "StopSignals.h"

namespace ei::bustool {

class Outbox {
public:
    /** @brief Queues @p line; @p last: the run ends once it is printed. Any thread. */
    void put(std::string line, bool last = false);

    /** @brief Ends the run at once, by @p signal. Any thread. */
    void stop(int signal);

    /**
     * @brief Prints every line as it comes, on this thread, until the end of the run; the exit
     * status, as --help lists them. A thread of its own takes @p signals meanwhile (they were
     * blocked before any other thread began). @p what names the lines in the closing words
     * ("event", "message").
     */
    int printUntilEnd(const ei::tools::StopSignals& signals, std::optional<std::uint64_t> count,
                      std::optional<std::uint64_t> ms, const char* what);

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::pair<std::string, bool>> mLines;
    int mStopSignal = 0;
};

}  // namespace ei::bustool

#endif
