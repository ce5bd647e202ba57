// Scaling across module/host pairs on the in-process bus: P publishing threads, each a raw zin
// server publishing 8-value items to a raw zin client of its own whose callback reads every
// field (no EIClient), beside P ZeroMQ inproc PUB/SUB pairs whose subscribers decode the same
// values. Each reports the CPU time per event of the publishing and of the receiving threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "BatchWorker.h"
#include "BenchModel.h"
#include "BenchObservers.h"
#include "Latency.h"
#include "ThreadClock.h"
#include "ei/EICodes.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_server.h"

namespace {

using namespace com_valk::si::ruv;
using ei::bench::BOUND;
using ei::bench::EventCount;
using ei::bench::ThreadClock;

/** Items each pair publishes per iteration, as in the other throughput benchmarks. */
constexpr std::uint32_t BATCH = 2000;
constexpr std::uint32_t VALUE_COUNT = 8;
/** The sum of the values 1 ... 8 that every item carries. */
constexpr std::int64_t VALUE_SUM = 36;

/** One pair's receiving side: what it heard and its thread's clock. */
struct Receiver {
    /** One item decoded: counted, and its values added, or counted as bad. */
    void heard(bool decoded, std::int64_t valueSum) {
        clock.bindToThisThread();
        if (decoded) {
            sum += valueSum;
        } else {
            ++bad;
        }
        events.add();  // sequentially consistent: the waiter then sees sum and bad
    }

    EventCount events;
    std::int64_t sum = 0;
    std::uint64_t bad = 0;
    ThreadClock clock;
};

/** One pair's publishing thread, with its clock: publish() hands it a batch. */
class PublishingThread {
public:
    template <typename PublishOne>
    explicit PublishingThread(PublishOne publishOne)
        : mWorker([this, publishOne](std::uint32_t count, std::uint32_t) {
            mClock.bindToThisThread();
            for (std::uint32_t i = 0; i < count; ++i) {
                publishOne();
            }
        }) {}

    void publish(std::uint32_t count) { mWorker.add(count, VALUE_COUNT); }
    const ThreadClock& clock() const { return mClock; }

private:
    ThreadClock mClock;
    ei::bench::BatchWorker mWorker;  // last: its thread may use the clock at once
};

// ---- ours: a raw zin server and a raw zin client per pair --------------------------------------

void readItem(zin_msg_tag* msg, void* user) {
    std::uint32_t itemId = 0;
    std::uint16_t idCount = 0;
    std::uint16_t valueCount = 0;
    bool decoded = zin_msg_get_udword(msg, &itemId, EI_TAG_ITEM_ID) == ZIN_NO_ERROR &&
                   zin_msg_get_uword(msg, &idCount, EI_TAG_MRI_ID_COUNT) == ZIN_NO_ERROR;
    std::uint32_t idSum = 0;
    for (std::uint16_t i = 0; decoded && i < idCount; ++i) {
        std::uint16_t id = 0;
        decoded = zin_msg_get_uword(msg, &id, EI_TAG_MRI_ID_BASE + i) == ZIN_NO_ERROR;
        idSum += id;
    }
    decoded = decoded && zin_msg_get_uword(msg, &valueCount, EI_TAG_VALUE_COUNT) == ZIN_NO_ERROR;
    std::int64_t valueSum = 0;
    for (std::uint16_t i = 0; decoded && i < valueCount; ++i) {
        std::int32_t value = 0;
        decoded = zin_msg_get_dword(msg, &value, EI_TAG_VALUE_BASE + i) == ZIN_NO_ERROR;
        valueSum += value;
    }
    benchmark::DoNotOptimize(itemId);
    benchmark::DoNotOptimize(idSum);
    static_cast<Receiver*>(user)->heard(decoded, valueSum);
}

zin_result answerNothing(void*, const zin_msg_tag*, zin_msg_tag*) {
    return ZIN_REPLY_NONE;
}

/** A raw zin server and the raw zin client that subscribes to its items, pair @p index. */
class OursPair {
public:
    explicit OursPair(std::uint16_t index)
        : mServerId(static_cast<std::uint16_t>(1000 + index))
        , mClientId(static_cast<std::uint16_t>(2000 + index)) {
        mReady =
            zin_register_server(&mServer, mServerId, 0, answerNothing, nullptr) == ZIN_NO_ERROR &&
            zin_register_client(&mClient, mClientId, nullptr, readItem) == ZIN_NO_ERROR &&
            zin_subscribe(mClient, EI_ALL_INFORMATION_DATA, mServerId, 0) == ZIN_NO_ERROR &&
            zin_run_client(mClient, &mReceiver, 0) == ZIN_NO_ERROR;
        mPublisher = std::make_unique<PublishingThread>([this] { publishItem(); });
    }
    ~OursPair() {
        mPublisher.reset();  // joined: nothing publishes any more
        zin_unregister_client(mClient);
        zin_unregister_server(mServer);
    }
    OursPair(const OursPair&) = delete;
    OursPair& operator=(const OursPair&) = delete;

    bool ready() const { return mReady; }
    void publish(std::uint32_t count) { mPublisher->publish(count); }
    Receiver& receiver() { return mReceiver; }
    const ThreadClock& publisherClock() const { return mPublisher->clock(); }

private:
    /** As a module publishes an item (see ei::sim::ControlModule::publishItem()). */
    void publishItem() {
        zin_msg_tag* msg = nullptr;
        if (zin_msg_create(&msg, EI_ALL_INFORMATION_DATA) != ZIN_NO_ERROR) {
            return;  // the receiver then misses an item, and the benchmark says so
        }
        zin_msg_reserve(msg, 4 + ei::bench::PATH_ID_COUNT + VALUE_COUNT);
        zin_msg_add_udword(msg, ei::bench::ITEM_ID, EI_TAG_ITEM_ID);
        zin_msg_add_uword(msg, ei::bench::PATH_ID_COUNT, EI_TAG_MRI_ID_COUNT);
        zin_msg_add_uword_list(msg, ei::bench::PATH_IDS.data(), ei::bench::PATH_ID_COUNT,
                               EI_TAG_MRI_ID_BASE);
        zin_msg_add_uword(msg, VALUE_COUNT, EI_TAG_VALUE_COUNT);
        zin_msg_add_dword_list(msg, mValues.data(), VALUE_COUNT, EI_TAG_VALUE_BASE);
        zin_publish(mServer, msg);
    }

    const std::uint16_t mServerId;
    const std::uint16_t mClientId;
    const std::vector<std::int32_t> mValues = ei::bench::valuesOf(VALUE_COUNT);
    zin_server_handle mServer = 0;
    zin_handle mClient = 0;
    bool mReady = false;
    Receiver mReceiver;
    std::unique_ptr<PublishingThread> mPublisher;
};

// ---- ZeroMQ: a PUB/SUB pair per pair, the subscriber decoding the same fields ----------------

/** The item as 32-bit fields: item id, id count, the ids, value count, the values (56 bytes). */
std::vector<std::uint8_t> itemPayload() {
    std::vector<std::uint32_t> fields{ei::bench::ITEM_ID, ei::bench::PATH_ID_COUNT};
    fields.insert(fields.end(), ei::bench::PATH_IDS.begin(), ei::bench::PATH_IDS.end());
    fields.push_back(VALUE_COUNT);
    for (const std::int32_t value : ei::bench::valuesOf(VALUE_COUNT)) {
        fields.push_back(static_cast<std::uint32_t>(value));
    }
    std::vector<std::uint8_t> bytes(fields.size() * 4);
    std::memcpy(bytes.data(), fields.data(), bytes.size());
    return bytes;
}

/** Reads the field at @p index of @p bytes into @p field; false past the end. */
bool fieldAt(const zmq::message_t& bytes, std::size_t index, std::uint32_t& field) {
    if ((index + 1) * 4 > bytes.size()) {
        return false;
    }
    std::memcpy(&field, static_cast<const std::uint8_t*>(bytes.data()) + index * 4, 4);
    return true;
}

/** Decodes every field of @p bytes as readItem() reads the message: counts checked. */
void decodeItem(const zmq::message_t& bytes, Receiver& receiver) {
    std::uint32_t itemId = 0;
    std::uint32_t idCount = 0;
    std::uint32_t valueCount = 0;
    bool decoded = fieldAt(bytes, 0, itemId) && fieldAt(bytes, 1, idCount) && idCount <= 65535;
    std::uint32_t idSum = 0;
    for (std::uint32_t i = 0; decoded && i < idCount; ++i) {
        std::uint32_t id = 0;
        decoded = fieldAt(bytes, 2 + i, id);
        idSum += id;
    }
    decoded = decoded && fieldAt(bytes, 2 + idCount, valueCount);
    std::int64_t valueSum = 0;
    for (std::uint32_t i = 0; decoded && i < valueCount; ++i) {
        std::uint32_t value = 0;
        decoded = fieldAt(bytes, 3 + idCount + i, value);
        valueSum += static_cast<std::int32_t>(value);
    }
    benchmark::DoNotOptimize(itemId);
    benchmark::DoNotOptimize(idSum);
    receiver.heard(decoded, valueSum);
}

/** A PUB socket, the SUB socket on a thread of its own that decodes, pair @p index. */
class ZmqPair {
public:
    ZmqPair(zmq::context_t& context, int index)
        : mPublisherSocket(context, ZMQ_PUB), mSubscriberSocket(context, ZMQ_SUB) {
        const std::string endpoint = "inproc://ei-bench-scaling-" + std::to_string(index);
        // No high-water marks, as the bus's inbox has none.
        mPublisherSocket.set(zmq::sockopt::sndhwm, 0);
        mPublisherSocket.bind(endpoint);
        mSubscriberSocket.set(zmq::sockopt::rcvhwm, 0);
        mSubscriberSocket.set(zmq::sockopt::subscribe, "");
        mSubscriberSocket.connect(endpoint);
        // The subscription reaches the publisher asynchronously: probe until one arrives.
        const std::uint8_t probe = 1;
        for (int attempt = 0; attempt < 10000 && !mReady; ++attempt) {
            mPublisherSocket.send(zmq::const_buffer(&probe, 1), zmq::send_flags::none);
            zmq::message_t received;
            mReady = mSubscriberSocket.recv(received, zmq::recv_flags::dontwait).has_value();
            std::this_thread::yield();
        }
        mSubscriber = std::thread([this] { receive(); });
        mPublisher = std::make_unique<PublishingThread>(
            [this] { mPublisherSocket.send(zmq::buffer(mPayload), zmq::send_flags::none); });
    }
    ~ZmqPair() {
        mPublisher.reset();  // joined: the socket is this thread's again
        mPublisherSocket.send(zmq::message_t(), zmq::send_flags::none);  // stops the subscriber
        mSubscriber.join();
    }
    ZmqPair(const ZmqPair&) = delete;
    ZmqPair& operator=(const ZmqPair&) = delete;

    bool ready() const { return mReady; }
    void publish(std::uint32_t count) { mPublisher->publish(count); }
    Receiver& receiver() { return mReceiver; }
    const ThreadClock& publisherClock() const { return mPublisher->clock(); }

private:
    void receive() {
        for (;;) {
            zmq::message_t message;
            // Blocks until the next message: the owner's empty message always comes.
            if (!mSubscriberSocket.recv(message, zmq::recv_flags::none) || message.size() == 0) {
                return;
            }
            if (message.size() > 1) {  // probes still on their way are one byte long
                decodeItem(message, mReceiver);
            }
        }
    }

    const std::vector<std::uint8_t> mPayload = itemPayload();
    zmq::socket_t mPublisherSocket;
    zmq::socket_t mSubscriberSocket;
    bool mReady = false;
    Receiver mReceiver;
    std::thread mSubscriber;
    std::unique_ptr<PublishingThread> mPublisher;
};

// ---- the benchmark, for either kind of pair ---------------------------------------------------

/** Publishes a batch on every pair at once and waits until each receiver has all @p sent. */
template <typename Pair>
bool runBatch(std::vector<std::unique_ptr<Pair>>& pairs, std::uint64_t sent) {
    for (auto& pair : pairs) {
        pair->publish(BATCH);
    }
    bool heard = true;
    for (auto& pair : pairs) {
        heard = pair->receiver().events.waitFor(sent, BOUND) && heard;
    }
    return heard;
}

/** CPU nanoseconds used so far by the publishing threads and by the receiving threads. */
template <typename Pair>
void cpuSoFar(const std::vector<std::unique_ptr<Pair>>& pairs, std::int64_t& publishing,
              std::int64_t& receiving) {
    publishing = 0;
    receiving = 0;
    for (const auto& pair : pairs) {
        publishing += pair->publisherClock().nanoseconds();
        receiving += pair->receiver().clock.nanoseconds();
    }
}

/** Aggregate items per second over every pair, and the CPU per item on each side. */
template <typename Pair>
void runPairs(benchmark::State& state, std::vector<std::unique_ptr<Pair>>& pairs) {
    for (const auto& pair : pairs) {
        if (!pair->ready()) {
            state.SkipWithError("a pair could not be set up");
            return;
        }
    }
    // One batch outside the timing: every thread has started and bound its clock.
    std::uint64_t sent = BATCH;
    if (!runBatch(pairs, sent)) {
        state.SkipWithError("a receiver did not hear every item");
        return;
    }
    std::int64_t publishingBefore = 0;
    std::int64_t receivingBefore = 0;
    cpuSoFar(pairs, publishingBefore, receivingBefore);
    std::uint64_t timed = 0;
    for (auto _ : state) {
        sent += BATCH;
        timed += BATCH;
        if (!runBatch(pairs, sent)) {
            state.SkipWithError("a receiver did not hear every item");
            return;
        }
    }
    std::int64_t publishingAfter = 0;
    std::int64_t receivingAfter = 0;
    cpuSoFar(pairs, publishingAfter, receivingAfter);
    for (const auto& pair : pairs) {
        const Receiver& receiver = pair->receiver();
        if (receiver.bad != 0 || receiver.sum != VALUE_SUM * static_cast<std::int64_t>(sent)) {
            state.SkipWithError("a receiver decoded other values than were sent");
            return;
        }
    }
    const double items = static_cast<double>(timed * pairs.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
    state.counters["pairs"] = static_cast<double>(pairs.size());
    state.counters["publisher_cpu_ns"] =
        static_cast<double>(publishingAfter - publishingBefore) / std::max(items, 1.0);
    state.counters["receiver_cpu_ns"] =
        static_cast<double>(receivingAfter - receivingBefore) / std::max(items, 1.0);
}

void BM_Scaling_Ours(benchmark::State& state) {
    std::vector<std::unique_ptr<OursPair>> pairs;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        pairs.push_back(std::make_unique<OursPair>(static_cast<std::uint16_t>(i)));
    }
    runPairs(state, pairs);
}

void BM_Scaling_ZmqDecoding(benchmark::State& state) {
    zmq::context_t context(1);
    std::vector<std::unique_ptr<ZmqPair>> pairs;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        pairs.push_back(std::make_unique<ZmqPair>(context, static_cast<int>(i)));
    }
    runPairs(state, pairs);
}

BENCHMARK(BM_Scaling_Ours)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scaling_ZmqDecoding)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
