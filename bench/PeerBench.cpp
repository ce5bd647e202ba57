// What a host developer could use instead of the bus, and the floor of any two-thread hand-off,
// with the same payload bytes as the client's items and requests: ZeroMQ inproc PUB/SUB and
// REQ/REP, a mutex and condition-variable queue, and a mutex and condition-variable ping-pong.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "BenchModel.h"
#include "BenchObservers.h"
#include "Latency.h"
#include "ThreadCpu.h"

namespace {

using ei::bench::BOUND;
using ei::bench::EventCount;

/** Messages sent per iteration of a throughput benchmark, as for the client. */
constexpr std::uint64_t BATCH = 2000;

/** The payload of an item with @p valueCount values: its values' bytes, padded to size. */
std::vector<std::uint8_t> payloadFor(std::size_t valueCount) {
    std::vector<std::uint8_t> bytes(ei::bench::payloadBytes(valueCount));
    const std::vector<std::int32_t> values = ei::bench::valuesOf(valueCount);
    std::memcpy(bytes.data(), values.data(), std::min(bytes.size(), values.size() * 4));
    return bytes;
}

// ---- ZeroMQ PUB/SUB -------------------------------------------------------------------------

/** A SUB socket on a thread of its own that counts what it receives; an empty message stops it. */
class ZmqSubscriber {
public:
    ZmqSubscriber(zmq::context_t& context, zmq::socket_t& publisher) : mSocket(context, ZMQ_SUB) {
        // No high-water mark, as the bus's inbox has none: nothing is dropped, however far ahead
        // the publisher runs.
        mSocket.set(zmq::sockopt::rcvhwm, 0);
        mSocket.set(zmq::sockopt::subscribe, "");
        mSocket.connect("inproc://ei-bench-pubsub");
        // The subscription reaches the publisher asynchronously: probe until one arrives.
        const std::uint8_t probe = 1;
        for (int attempt = 0; attempt < 10000; ++attempt) {
            publisher.send(zmq::const_buffer(&probe, 1), zmq::send_flags::none);
            zmq::message_t received;
            if (mSocket.recv(received, zmq::recv_flags::dontwait)) {
                mJoined = true;
                break;
            }
            std::this_thread::yield();
        }
        // Probes already sent may still be on their way: the thread drops one-byte messages.
        mThread = std::thread([this] { run(); });
    }
    ~ZmqSubscriber() { mThread.join(); }  // the owner has sent the empty message
    ZmqSubscriber(const ZmqSubscriber&) = delete;
    ZmqSubscriber& operator=(const ZmqSubscriber&) = delete;

    bool joined() const { return mJoined; }
    EventCount& events() { return mEvents; }

private:
    void run() {
        for (;;) {
            zmq::message_t message;
            // Blocks until the next message: the owner's empty message always comes.
            if (!mSocket.recv(message, zmq::recv_flags::none) || message.size() == 0) {
                return;
            }
            if (message.size() > 1) {
                benchmark::DoNotOptimize(*static_cast<const std::uint8_t*>(message.data()));
                mEvents.add();
            }
        }
    }

    zmq::socket_t mSocket;
    EventCount mEvents;
    bool mJoined = false;
    std::thread mThread;
};

void BM_Throughput_ZmqPubSub(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = payloadFor(static_cast<std::size_t>(state.range(0)));
    zmq::context_t context(1);
    zmq::socket_t publisher(context, ZMQ_PUB);
    publisher.set(zmq::sockopt::sndhwm, 0);
    publisher.bind("inproc://ei-bench-pubsub");
    std::uint64_t sent = 0;
    std::uint64_t untimed = 0;
    ei::bench::CpuPerEvent cpu;
    {
        ZmqSubscriber subscriber(context, publisher);
        const auto sendBatch = [&] {
            for (std::uint64_t i = 0; i < BATCH; ++i) {
                publisher.send(zmq::buffer(payload), zmq::send_flags::none);
            }
            sent += BATCH;
            return subscriber.events().waitFor(sent, BOUND);
        };
        // One batch before the timing, after which the subscriber thread's clock is known.
        bool received = subscriber.joined() && sendBatch();
        untimed = sent;
        cpu = ei::bench::startSenderAndReceiver(subscriber.events().counterClock());
        if (!subscriber.joined()) {
            state.SkipWithError("the subscription never reached the publisher");
        } else if (!received) {
            state.SkipWithError("the subscriber did not receive every message");
        }
        for (auto _ : state) {
            if (!received || !sendBatch()) {
                received = false;
                state.SkipWithError("the subscriber did not receive every message");
                break;
            }
        }
        // Before the subscriber thread ends, while its clock can be read.
        cpu.report(state, sent - untimed);
        publisher.send(zmq::message_t(), zmq::send_flags::none);  // stops the subscriber
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent - untimed));
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}

// ---- mutex and condition-variable queue -------------------------------------------------------

/** A consumer thread that takes payloads from a locked queue, one at a time. */
class CvQueue {
public:
    CvQueue() : mThread([this] { run(); }) {}
    ~CvQueue() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_one();
        mThread.join();
    }
    CvQueue(const CvQueue&) = delete;
    CvQueue& operator=(const CvQueue&) = delete;

    void push(const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> copy(payload);  // a message of its own, as a host would send
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(copy));
        }
        mWake.notify_one();
    }
    EventCount& events() { return mEvents; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            // Idle until a payload comes or the owner stops it: the destructor always wakes it.
            mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
            if (mQueue.empty()) {
                return;
            }
            const std::vector<std::uint8_t> payload = std::move(mQueue.front());
            mQueue.pop_front();
            lock.unlock();
            benchmark::DoNotOptimize(payload.front());
            mEvents.add();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::vector<std::uint8_t>> mQueue;
    bool mStop = false;
    EventCount mEvents;
    std::thread mThread;
};

void BM_Throughput_CvQueue(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = payloadFor(static_cast<std::size_t>(state.range(0)));
    CvQueue queue;
    std::uint64_t sent = 0;
    const auto pushBatch = [&] {
        for (std::uint64_t i = 0; i < BATCH; ++i) {
            queue.push(payload);
        }
        sent += BATCH;
        return queue.events().waitFor(sent, BOUND);
    };
    // One batch before the timing, after which the consumer thread's clock is known.
    bool taken = pushBatch();
    const std::uint64_t untimed = sent;
    const ei::bench::CpuPerEvent cpu =
        ei::bench::startSenderAndReceiver(queue.events().counterClock());
    for (auto _ : state) {
        if (!taken || !pushBatch()) {
            taken = false;
            state.SkipWithError("the consumer did not take every payload");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent - untimed));
    cpu.report(state, sent - untimed);
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}

// ---- ZeroMQ REQ/REP ---------------------------------------------------------------------------

/** A REP socket on a thread of its own that answers four bytes; an empty request stops it. */
class ZmqReplier {
public:
    explicit ZmqReplier(zmq::context_t& context) : mSocket(context, ZMQ_REP) {
        mSocket.bind("inproc://ei-bench-reqrep");
        mThread = std::thread([this] { run(); });
    }
    ~ZmqReplier() { mThread.join(); }  // the owner has sent the empty request
    ZmqReplier(const ZmqReplier&) = delete;
    ZmqReplier& operator=(const ZmqReplier&) = delete;

private:
    void run() {
        const std::uint32_t result = 0;
        for (;;) {
            zmq::message_t request;
            // Blocks until the next request: the owner's empty request always comes.
            if (!mSocket.recv(request, zmq::recv_flags::none)) {
                return;
            }
            mSocket.send(zmq::const_buffer(&result, sizeof result), zmq::send_flags::none);
            if (request.size() == 0) {
                return;
            }
        }
    }

    zmq::socket_t mSocket;
    std::thread mThread;
};

void BM_RoundTrip_ZmqReqRep(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = payloadFor(8);
    zmq::context_t context(1);
    ZmqReplier replier(context);
    zmq::socket_t requester(context, ZMQ_REQ);
    requester.connect("inproc://ei-bench-reqrep");
    ei::bench::LatencySamples samples;
    samples.run(state, [&] {
        requester.send(zmq::buffer(payload), zmq::send_flags::none);
        zmq::message_t reply;
        if (!requester.recv(reply, zmq::recv_flags::none)) {
            state.SkipWithError("no reply");
        }
    });
    samples.report(state);
    requester.send(zmq::message_t(), zmq::send_flags::none);  // stops the replier
    zmq::message_t last;
    (void)requester.recv(last, zmq::recv_flags::none);
}

// ---- mutex and condition-variable ping-pong ---------------------------------------------------

/** A thread that answers each ping with a pong, through one mutex and two condition variables. */
class CvPingPong {
public:
    CvPingPong() : mThread([this] { run(); }) {}
    ~CvPingPong() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mPing.notify_one();
        mThread.join();
    }
    CvPingPong(const CvPingPong&) = delete;
    CvPingPong& operator=(const CvPingPong&) = delete;

    /** @brief One round trip with @p payload; false when no pong came within the bound. */
    bool roundTrip(const std::vector<std::uint8_t>& payload) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            std::memcpy(mRequest, payload.data(), std::min(payload.size(), sizeof mRequest));
            mPinged = true;
        }
        mPing.notify_one();
        std::unique_lock<std::mutex> lock(mMutex);
        const bool answered = mPong.wait_for(lock, BOUND, [this] { return mPonged; });
        mPonged = false;
        return answered;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            // Idle until a ping comes or the owner stops it: the destructor always wakes it.
            mPing.wait(lock, [this] { return mStop || mPinged; });
            if (mStop) {
                return;
            }
            mPinged = false;
            mResult = mRequest[0] == 0 ? 1 : 0;
            mPonged = true;
            lock.unlock();
            mPong.notify_one();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mPing;
    std::condition_variable mPong;
    std::uint8_t mRequest[64] = {};
    std::uint32_t mResult = 0;
    bool mPinged = false;
    bool mPonged = false;
    bool mStop = false;
    std::thread mThread;
};

void BM_RoundTrip_CvPingPong(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = payloadFor(8);
    CvPingPong pingPong;
    ei::bench::LatencySamples samples;
    samples.run(state, [&] {
        if (!pingPong.roundTrip(payload)) {
            state.SkipWithError("no pong");
        }
    });
    samples.report(state);
}

BENCHMARK(BM_Throughput_ZmqPubSub)->Arg(8)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput_CvQueue)->Arg(8)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_ZmqReqRep)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip_CvPingPong)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
