/**
 * @file
 * @brief The thread that serves one NATS connection's socket in libnats's event-loop mode: it
 * reads what the server sends, and writes what publications gathered while it was busy.
 *
 * Why: with libnats's own SendAsap every publication is one send() (a stream spends its time in
 * system calls), and without it libnats's flusher waits a millisecond before every write (a
 * request's reply waits as long). Here a publication appends to libnats's buffer, and the write
 * goes out:
 * - at once, on the caller's thread, when the connection sent no notification for a while (a
 *   single notification on an idle bus is not delayed), or for what must not wait (a request, a
 *   reply, anything but a gathered publication): everything buffered before goes in that write;
 * - otherwise (a stream) from this thread at the end of a window of STREAM_WINDOW_NS, with
 *   every publication that came meanwhile, or earlier with anything urgent: a busy stream is
 *   written in few large writes;
 * - a notification published by a thread that is answering a request (serving()) waits for the
 *   reply, and leaves in its write: at most HOLD_NS later, or when the thread is done with the
 *   request.
 * libnats keeps one buffer, so the order of what one connection sends never changes.
 *
 * libnats calls the callbacks with the connection's lock held, on any of its threads; this
 * thread calls libnats without its own lock held, so the order of the two locks is one.
 */
#ifndef ZIN_BUS_NATS_SOCKET_LOOP_H
#define ZIN_BUS_NATS_SOCKET_LOOP_H

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zin::nats {

class SocketLoop {
public:
    /** How a call's publication may leave. */
    enum class Urgency {
        GATHERED,  ///< may wait for this thread while the socket is busy (a notification)
        AT_ONCE    ///< written before the call returns (requests, replies, pings)
    };

    /** A loop with its thread; null, with @p error saying why, when the system refuses one. */
    static std::unique_ptr<SocketLoop> start(std::string& error);
    /** Ends the thread; libnats must have detached its connection (waitDetached()). */
    ~SocketLoop();
    SocketLoop(const SocketLoop&) = delete;
    SocketLoop& operator=(const SocketLoop&) = delete;

    /** Puts the connection of @p options in event-loop mode, served by this loop. */
    natsStatus install(natsOptions* options);

    /**
     * One call into libnats that may send (a publication): the writes it asks for are made when
     * it ends, on the caller's thread, unless @p urgency lets them wait for a busy socket.
     */
    class Call {
    public:
        Call(SocketLoop* loop, natsConnection* connection, Urgency urgency);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        SocketLoop* const mLoop;
        natsConnection* const mConnection;
        Call* const mOuter;
        friend class SocketLoop;
        const Urgency mUrgency;
        bool mQuiet = false;  // gathered, and the connection's first notification for a while
        bool mHeld = false;   // gathered while its thread answers a request
        bool mWriteAtEnd = false;
    };

    /**
     * The calling thread answers a request that it took from this loop's connection: its
     * notifications wait for the reply (bounded), until it calls served().
     */
    void serving();
    /** The calling thread is done with its request: what it held back is written now. */
    void served();

    /**
     * Waits (bounded) until libnats has detached its connection, which it does at the very end
     * of the closing, perhaps on a thread of its own: true then (or when none was attached).
     */
    bool waitDetached();

private:
    SocketLoop(int epoll, int wake, int timer);
    void run();
    /** Sets the socket's events to what libnats wants polled; with mMutex held. */
    void updateInterest();
    /** Has this thread write what was held back for a reply; with mMutex held. */
    void releaseHeld();
    /** Writes what libnats buffered, on the calling thread, and notes when. */
    void writeNow(natsConnection* connection);

    static natsStatus onAttach(void** userData, void* loop, natsConnection* connection,
                               natsSock socket);
    static natsStatus onRead(void* userData, bool add);
    static natsStatus onWrite(void* userData, bool add);
    static natsStatus onDetach(void* userData);

    const int mEpoll;
    const int mWake;         // an eventfd that ends the thread's wait
    const int mTimer;        // a timerfd: the bound of a notification held back for a reply
    std::mutex mWriteMutex;  // taken before the connection's lock, never inside it
    mutable std::mutex mMutex;
    std::condition_variable mIdle;  // the thread left libnats, or the connection was detached
    natsConnection* mConnection = nullptr;
    int mSocket = -1;
    bool mRegistered = false;   // mSocket is in the epoll set
    std::uint32_t mEvents = 0;  // with these events
    bool mReading = false;
    bool mWriting = false;  // libnats has something to write and asked for the socket
    bool mArmed = false;    // this thread polls for writability (a gathered or partial write)
    bool mHolding = false;  // a notification waits for a reply (or the timer)
    bool mAttached = false;
    bool mInLibnats = false;  // this thread is in a libnats call with the connection it took
    bool mStopping = false;
    std::atomic<std::int64_t> mLastGatheredNs{0};  // when the last notification was sent
    std::thread::id mThreadId;
    std::thread mThread;  // last: it starts once everything it uses is there
};

}  // namespace zin::nats

#endif
