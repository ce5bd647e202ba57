/*
 * Lets a sender wait for one outcome that another thread supplies. deliver() or fail() stores it
 * and sets finished under the mutex; awaitReply() polls that flag, then sleeps on the condition
 * variable.
 */
#include "Requests.h"

#include <chrono>

#include "Polling.h"
#include "zin/zin_msg_ext.h"

namespace zin::detail {

void PendingCall::deliver(zin_msg_tag* answer) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) {
        zin_msg_release(answer);  // late: the sender has gone on
        return;
    }
    reply = answer;
    finished.store(true, std::memory_order_release);
    done.notify_all();
}

void PendingCall::fail(zin_result why) {
    const std::lock_guard<std::mutex> lock(mutex);
    failure = why;
    finished.store(true, std::memory_order_release);
    done.notify_all();
}

zin_result awaitReply(PendingCall& call, std::uint32_t timeoutMs, zin_msg_tag** reply) {
    pollBriefly([&] { return call.finished.load(std::memory_order_acquire); });
    std::unique_lock<std::mutex> lock(call.mutex);
    const bool answered = call.done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [&] { return call.finished.load(); });
    if (!answered) {
        // Set under the mutex that deliver() takes, so a reply is either handed to the sender or
        // released there, never both. One that arrives just at the time-out still counts, because
        // wait_for tests finished once more.
        call.abandoned = true;  // the server releases a reply that comes after this
        return ZIN_E_TIMEOUT;
    }
    if (call.failure != ZIN_NO_ERROR) {
        return call.failure;
    }
    *reply = call.reply;
    return ZIN_NO_ERROR;
}

}  // namespace zin::detail
