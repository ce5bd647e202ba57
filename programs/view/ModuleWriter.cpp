/*
 * Sends queued writes one after another on a thread the object owns. put() adds a job under the
 * mutex and wakes run(), which takes jobs in the order they came and hands each outcome to the
 * answer callback with the job's page and id.
 */
#include "ModuleWriter.h"

#include <nlohmann/json.hpp>

namespace ei::bustool::view {

ModuleWriter::ModuleWriter(Sender sender, Answer answer)
    : mSender(std::move(sender)), mAnswer(std::move(answer)), mThread([this] { run(); }) {}

ModuleWriter::~ModuleWriter() {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
}

bool ModuleWriter::put(std::uint64_t page, std::uint64_t id, const BusOptions& call) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mJobs.size() >= BOUND) {
            return false;
        }
        mJobs.push_back({page, id, call});
    }
    mChanged.notify_all();
    return true;
}

void ModuleWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            // No bound: the thread waits for work until the destructor says stop.
            mChanged.wait(lock, [&] { return mStopping || !mJobs.empty(); });
            if (mStopping) {
                return;
            }
            job = std::move(mJobs.front());
            mJobs.pop_front();
        }
        // The lock is released by now, so put() goes on queuing and the destructor can set its
        // flag during a slow send.
        const std::string outcome = mSender(job.call);  // bounded by the bus's send time-out
        mAnswer(job.page,
                nlohmann::json{{"type", "written"}, {"id", job.id}, {"outcome", outcome}}.dump());
    }
}

}  // namespace ei::bustool::view
