// A module process's publishing thread: it carries out the batches that the pacer hands it.
#ifndef EI_BENCH_BATCH_WORKER_H
#define EI_BENCH_BATCH_WORKER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ei::bench {

/**
 * Runs each batch handed to add() on a thread of its own, in order, so that the pacer's handler
 * answers at once and the publishing overlaps nothing of the host's request. The destructor
 * stops and joins the thread after the batch in hand.
 */
class BatchWorker {
public:
    /** Publishes @p count items of @p valueCount values. */
    using Batch = std::function<void(std::uint32_t count, std::uint32_t valueCount)>;

    explicit BatchWorker(Batch batch);
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void add(std::uint32_t count, std::uint32_t valueCount);

private:
    struct Work {
        std::uint32_t count;
        std::uint32_t valueCount;
    };
    void run();

    const Batch mBatch;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<Work> mWork;
    bool mStop = false;
    std::thread mThread;  // last: it starts once everything above exists
};

}  // namespace ei::bench

#endif
