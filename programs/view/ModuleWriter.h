/**
 * @file
 * @brief ModuleWriter: the writes that pages of `ei-bus view --allow-write` ask for (an engine
 * state, an item, a configuration's start or stop), sent one at a time through a real EIClient
 * on a thread of its own, each answered to its page with what the module replied.
 */
#ifndef EI_BUS_TOOL_VIEW_MODULE_WRITER_H
#define EI_BUS_TOOL_VIEW_MODULE_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "BusOptions.h"

namespace ei::bustool::view {

class ModuleWriter {
public:
    /** Writes waiting at most: a page that asks faster than modules answer is refused. */
    static constexpr std::size_t BOUND = 8;

    /** What a write came to: "done", "refused: R", "failed: ..."; for page @p page. */
    using Answer = std::function<void(std::uint64_t page, const std::string& text)>;
    /** Sends one request and says what came of it (callOutcome, or a test's own). */
    using Sender = std::function<std::string(const BusOptions& call)>;

    ModuleWriter(Sender sender, Answer answer);
    /** @brief Ends after the write under way; those still waiting are dropped unanswered. */
    ~ModuleWriter();
    ModuleWriter(const ModuleWriter&) = delete;
    ModuleWriter& operator=(const ModuleWriter&) = delete;

    /** @brief Queues @p call for @p page, answered as {"type":"written","id":...}; false: full. */
    bool put(std::uint64_t page, std::uint64_t id, const BusOptions& call);

private:
    struct Job {
        std::uint64_t page;
        std::uint64_t id;
        BusOptions call;
    };
    void run();

    const Sender mSender;
    const Answer mAnswer;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Job> mJobs;
    bool mStopping = false;
    std::thread mThread;  // last: it starts once the rest is there
};

}  // namespace ei::bustool::view

#endif
