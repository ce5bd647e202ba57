#include "SocketLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zin::nats {
namespace {

/**
 * How long after the connection's last notification the next one is written at once: longer than
 * the gaps of a stream, which this thread then writes in batches, and far shorter than the gaps
 * between the notifications of a bus that is not streaming. Requests and replies do not count:
 * a notification right after a reply is no stream.
 */
constexpr std::int64_t QUIET_NS = 100 * 1000;
/**
 * How long a stream's notification waits for those that follow it, to leave in one write: as long
 * as the gap that makes a stream, so that a stream is written in a few writes per window.
 */
constexpr long STREAM_WINDOW_NS = 100 * 1000;
/**
 * How long a notification published while its thread answers a request waits for the reply, so
 * that both leave in one write: far longer than a handler takes from its notification to its
 * reply, short beside a round trip.
 */
constexpr long HOLD_NS = 200 * 1000;
/**
 * libnats detaches a connection at the end of its closing, and this thread leaves a read in
 * microseconds; the bound is for a libnats that never detaches.
 */
constexpr auto DETACH_BOUND = std::chrono::seconds(10);

/** The call into libnats that this thread is in, if any: where its callbacks find it. */
thread_local SocketLoop::Call* tCall = nullptr;
/** The loop whose connection's request this thread answers, if any. */
thread_local SocketLoop* tServing = nullptr;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<SocketLoop> SocketLoop::start(std::string& error) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        error = std::string("no epoll instance for the NATS connection: ") + std::strerror(errno);
        return nullptr;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const auto watch = [epoll](int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return fd >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    if (!watch(wake) || !watch(timer)) {
        error =
            std::string("no eventfd or timerfd for the NATS connection: ") + std::strerror(errno);
        for (const int fd : {wake, timer, epoll}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return nullptr;
    }
    return std::unique_ptr<SocketLoop>(new SocketLoop(epoll, wake, timer));
}

SocketLoop::SocketLoop(int epoll, int wake, int timer)
    : mEpoll(epoll), mWake(wake), mTimer(timer), mThread([this] { run(); }) {
    mThreadId = mThread.get_id();
}

SocketLoop::~SocketLoop() {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    const std::uint64_t one = 1;
    // The thread wakes on the eventfd; a failed write leaves it waiting, which a full counter
    // (the only failure) cannot: it is readable then.
    [[maybe_unused]] const ssize_t written = write(mWake, &one, sizeof one);
    mThread.join();
    close(mTimer);
    close(mWake);
    close(mEpoll);
}

natsStatus SocketLoop::install(natsOptions* options) {
    return natsOptions_SetEventLoop(options, this, &SocketLoop::onAttach, &SocketLoop::onRead,
                                    &SocketLoop::onWrite, &SocketLoop::onDetach);
}

bool SocketLoop::waitDetached() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mIdle.wait_for(lock, DETACH_BOUND, [this] { return !mAttached; });
}

void SocketLoop::writeNow(natsConnection* connection) {
    // libnats takes a write of nothing for a closed socket, and only these writes empty its
    // buffer: one at a time, each of something, so the buffer cannot empty between the look and
    // the write.
    const std::lock_guard<std::mutex> lock(mWriteMutex);
    if (natsConnection_Buffered(connection) > 0) {
        natsConnection_ProcessWriteEvent(connection);
    }
}

void SocketLoop::updateInterest() {
    if (mSocket < 0) {
        return;
    }
    const std::uint32_t events = (mReading ? EPOLLIN : 0U) | (mArmed ? EPOLLOUT : 0U);
    if (mRegistered && events == mEvents) {
        return;  // most writes: nothing to change, no system call
    }
    if (events == 0) {
        if (mRegistered) {
            epoll_ctl(mEpoll, EPOLL_CTL_DEL, mSocket, nullptr);  // fails once libnats closed it
            mRegistered = false;
        }
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = mSocket;
    mRegistered = (mRegistered && epoll_ctl(mEpoll, EPOLL_CTL_MOD, mSocket, &event) == 0) ||
                  epoll_ctl(mEpoll, EPOLL_CTL_ADD, mSocket, &event) == 0 ||
                  (errno == EEXIST && epoll_ctl(mEpoll, EPOLL_CTL_MOD, mSocket, &event) == 0);
    mEvents = events;
}

void SocketLoop::releaseHeld() {
    if (mHolding) {
        mHolding = false;
        mArmed = true;
        updateInterest();
    }
}

void SocketLoop::run() {
    for (;;) {
        epoll_event events[4];
        // No bound: the destructor's eventfd ends the wait.
        const int count = epoll_wait(mEpoll, events, 4, -1);
        if (count < 0 && errno != EINTR) {
            return;  // a bad epoll instance: nothing can be served any more
        }
        bool readable = false;
        bool writable = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == mWake || events[i].data.fd == mTimer) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const ssize_t read =
                    ::read(events[i].data.fd, &ignored, sizeof ignored);
                if (events[i].data.fd == mTimer) {
                    const std::lock_guard<std::mutex> lock(mMutex);
                    releaseHeld();
                }
                continue;
            }
            readable = readable || (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
            writable = writable || (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
        }
        natsConnection* connection = nullptr;
        bool doRead = false;
        bool doWrite = false;
        bool serving = false;
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            if (mStopping) {
                return;
            }
            connection = mConnection;
            doRead = readable && mReading;
            doWrite = writable && mArmed;
            serving = connection != nullptr && (doRead || doWrite);
            mInLibnats = serving;
        }
        if (!serving) {
            continue;
        }
        if (doWrite) {
            writeNow(connection);
        }
        if (doRead) {
            natsConnection_ProcessReadEvent(connection);
        }
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mInLibnats = false;
        }
        mIdle.notify_all();
    }
}

SocketLoop::Call::Call(SocketLoop* loop, natsConnection* connection, Urgency urgency)
    : mLoop(loop), mConnection(connection), mOuter(tCall), mUrgency(urgency) {
    tCall = this;
    if (mLoop != nullptr && mUrgency == Urgency::GATHERED) {
        const std::int64_t now = nowNs();
        mQuiet = now - mLoop->mLastGatheredNs.exchange(now, std::memory_order_relaxed) > QUIET_NS;
        mHeld = tServing == mLoop;
    }
}

void SocketLoop::serving() {
    tServing = this;
}

void SocketLoop::served() {
    if (tServing != this) {
        return;
    }
    tServing = nullptr;
    const std::lock_guard<std::mutex> lock(mMutex);
    releaseHeld();
}

SocketLoop::Call::~Call() {
    tCall = mOuter;
    if (mLoop == nullptr) {
        return;
    }
    bool write = mWriteAtEnd;
    if (!write && mUrgency == Urgency::AT_ONCE) {
        // What was gathered or held before is waiting: it goes with this one, before it.
        const std::lock_guard<std::mutex> lock(mLoop->mMutex);
        write = mLoop->mArmed || mLoop->mHolding;
    }
    if (!write) {
        return;
    }
    mLoop->writeNow(mConnection);
    // A socket that took only part of it: the thread writes the rest once it can.
    const std::lock_guard<std::mutex> lock(mLoop->mMutex);
    if (mLoop->mWriting && !mLoop->mArmed) {
        mLoop->mArmed = true;
        mLoop->updateInterest();
    }
}

natsStatus SocketLoop::onAttach(void** userData, void* loop, natsConnection* connection,
                                natsSock socket) {
    auto* const self = static_cast<SocketLoop*>(loop);
    const std::lock_guard<std::mutex> lock(self->mMutex);
    if (self->mRegistered && self->mSocket != socket) {
        epoll_ctl(self->mEpoll, EPOLL_CTL_DEL, self->mSocket, nullptr);
    }
    self->mRegistered = false;
    self->mConnection = connection;
    self->mSocket = static_cast<int>(socket);
    self->mReading = true;
    self->mWriting = false;
    self->mArmed = false;
    self->mHolding = false;
    self->mAttached = true;
    self->updateInterest();
    *userData = self;
    return self->mRegistered ? NATS_OK : NATS_SYS_ERROR;
}

natsStatus SocketLoop::onRead(void* userData, bool add) {
    auto* const self = static_cast<SocketLoop*>(userData);
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mReading = add;
    self->updateInterest();
    return NATS_OK;
}

natsStatus SocketLoop::onWrite(void* userData, bool add) {
    auto* const self = static_cast<SocketLoop*>(userData);
    const std::lock_guard<std::mutex> lock(self->mMutex);
    self->mWriting = add;
    if (!add) {
        self->mArmed = false;
        if (self->mHolding) {
            // Written with what came after it: the bound is not needed any more.
            self->mHolding = false;
            const itimerspec off{};
            timerfd_settime(self->mTimer, 0, &off, nullptr);
        }
        self->updateInterest();
        return NATS_OK;
    }
    // libnats holds the connection's lock here: a write now would run inside its publication.
    // The call writes when it ends instead, unless it is a publication that may wait and the
    // socket is busy: then this thread writes it with whatever comes meanwhile.
    Call* const call = tCall;
    const bool own = call != nullptr && call->mLoop == self;
    if (own && (call->mUrgency == Urgency::AT_ONCE || (call->mQuiet && !call->mHeld))) {
        call->mWriteAtEnd = true;
        return NATS_OK;
    }
    if (own) {
        // A stream's notification, or one that waits for its thread's reply: what comes within
        // the window leaves in the same write, when the window ends or something urgent goes.
        if (!self->mHolding) {
            self->mHolding = true;
            itimerspec window{};
            window.it_value.tv_nsec = call->mHeld ? HOLD_NS : STREAM_WINDOW_NS;
            timerfd_settime(self->mTimer, 0, &window, nullptr);
        }
        return NATS_OK;
    }
    if (!self->mArmed) {
        self->mArmed = true;
        self->updateInterest();
    }
    return NATS_OK;
}

natsStatus SocketLoop::onDetach(void* userData) {
    auto* const self = static_cast<SocketLoop*>(userData);
    std::unique_lock<std::mutex> lock(self->mMutex);
    self->mConnection = nullptr;
    self->mReading = false;
    self->mWriting = false;
    self->mArmed = false;
    self->mHolding = false;
    self->updateInterest();
    self->mSocket = -1;
    // libnats frees the connection after this returns: the thread must have left it.
    if (std::this_thread::get_id() != self->mThreadId) {
        self->mIdle.wait_for(lock, DETACH_BOUND, [self] { return !self->mInLibnats; });
    }
    self->mAttached = false;
    lock.unlock();
    self->mIdle.notify_all();
    return NATS_OK;
}

}  // namespace zin::nats
