/*
 * Keeps a queue of batches under one mutex and runs them on a thread that lives as long as the
 * object. add() and the destructor change the shared state under the lock, then wake run().
 */
#include "BatchWorker.h"

#include <utility>

namespace ei::bench {

BatchWorker::BatchWorker(Batch batch) : mBatch(std::move(batch)), mThread([this] { run(); }) {}

BatchWorker::~BatchWorker() {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_one();
    mThread.join();
}

void BatchWorker::add(std::uint32_t count, std::uint32_t valueCount) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mWork.push_back(Work{count, valueCount});
    }
    mWake.notify_one();
}

void BatchWorker::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        // Idle until there is work or the owner stops it: the destructor always wakes it.
        mWake.wait(lock, [this] { return mStop || !mWork.empty(); });
        // Checked before the queue, so batches still waiting at destruction are dropped.
        if (mStop) {
            return;
        }
        const Work work = mWork.front();
        mWork.pop_front();
        // Unlocked while the batch runs, so add() can queue more meanwhile.
        lock.unlock();
        mBatch(work.count, work.valueCount);
        lock.lock();
    }
}

}  // namespace ei::bench
