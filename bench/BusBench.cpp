// The client on the threaded bus against the simulated module: end-to-end notification
// throughput, the request round trip, two modules with two clients, and allocations per event.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchModel.h"
#include "BenchObservers.h"
#include "Latency.h"
#include "ThreadCpu.h"
#include "ei/EIClient.h"
#include "ei_sim/ControlModule.h"
#include "ei_test/AllocationCounter.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_server.h"

namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::ruv::EIClient;
using com_valk::si::ruv::IEIClient;
using ei::bench::BOUND;
using ei::bench::CountingItemObserver;

/** Items published per iteration of a throughput benchmark. */
constexpr std::uint64_t BATCH = 2000;
/** Floods of a batch before allocations are counted: each of the inbox's two arrays grows once. */
constexpr int WARM_UP_FLOODS = 3;
/**
 * The depth of a warm-up flood: a batch, and the dead messages of the flood before it that the
 * client's delivery thread may still hold when the next begins (it hands them back 64 at a time,
 * or when it sleeps), which the publisher then makes anew if that thread is not running. Warmed
 * up to a batch alone, one repetition in about thirty allocated a few messages so.
 */
constexpr std::uint64_t WARM_UP_DEPTH = BATCH + 64;

/** A simulated module with a client of its own and one counting observer on that client. */
struct Module {
    Module(std::uint16_t serverId, const ResourceModel& model)
        : sim(serverId, 0, model), client(0, serverId) {
        client.attachInformationObserver(items);
    }
    // Declared in this order, the client stops its delivery before the observer and the module go.
    ei::sim::ControlModule sim;
    CountingItemObserver items;
    EIClient client;
};

/** The model loaded and @p count modules (300, 400, ...) on the process's bus. */
class BusHost {
public:
    explicit BusHost(std::size_t count) : mModel(ei::bench::loadBenchModel()) {
        for (std::size_t i = 0; i < count; ++i) {
            mModules.push_back(
                std::make_unique<Module>(static_cast<std::uint16_t>(300 + 100 * i), mModel));
        }
    }
    ~BusHost() {
        mModules.clear();
        zin_bus_shutdown();
        ResourceModelZINTranslator::unload();
    }
    BusHost(const BusHost&) = delete;
    BusHost& operator=(const BusHost&) = delete;

    Module& module(std::size_t index) { return *mModules.at(index); }

private:
    ResourceModel mModel;
    std::vector<std::unique_ptr<Module>> mModules;
};

ei::sim::ItemState itemWith(std::size_t valueCount) {
    ei::sim::ItemState item;
    item.ids = ei::bench::PATH_IDS;
    item.itemId = ei::bench::ITEM_ID;
    item.values = ei::bench::valuesOf(valueCount);
    return item;
}

/** Publishes batches of an item for one module on a thread of its own, on request. */
class Publisher {
public:
    Publisher(ei::sim::ControlModule& sim, ei::sim::ItemState item)
        : mSim(sim), mItem(std::move(item)), mThread([this] { run(); }) {}
    ~Publisher() {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWork.notify_one();
        mThread.join();
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void publish(std::uint64_t count) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mPending += count;
        }
        mWork.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            // Idle until there is work or the owner stops it: the destructor always wakes it.
            mWork.wait(lock, [this] { return mStop || mPending != 0; });
            if (mStop) {
                return;
            }
            const std::uint64_t count = mPending;
            mPending = 0;
            lock.unlock();
            for (std::uint64_t i = 0; i < count; ++i) {
                mSim.publishItem(mItem);
            }
            lock.lock();
        }
    }

    ei::sim::ControlModule& mSim;
    const ei::sim::ItemState mItem;
    std::mutex mMutex;
    std::condition_variable mWork;
    std::uint64_t mPending = 0;
    bool mStop = false;
    std::thread mThread;
};

/** Publishes one batch of @p item and waits until the observer heard all @p sent so far. */
bool publishBatch(Module& module, const ei::sim::ItemState& item, std::uint64_t& sent) {
    for (std::uint64_t i = 0; i < BATCH; ++i) {
        module.sim.publishItem(item);
    }
    sent += BATCH;
    return module.items.events().waitFor(sent, BOUND);
}

/** Events per second from the module's publish call to the client's observer. */
void BM_Throughput_Ours(benchmark::State& state) {
    BusHost host(1);
    Module& module = host.module(0);
    const ei::sim::ItemState item = itemWith(static_cast<std::size_t>(state.range(0)));
    std::uint64_t sent = 0;
    // One batch before the timing, after which the delivery thread's clock is known.
    bool heard = publishBatch(module, item, sent);
    const std::uint64_t untimed = sent;
    const ei::bench::CpuPerEvent cpu =
        ei::bench::startSenderAndReceiver(module.items.events().counterClock());
    for (auto _ : state) {
        if (!heard || !publishBatch(module, item, sent)) {
            heard = false;
            state.SkipWithError("the observer did not hear every item");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent - untimed));
    cpu.report(state, sent - untimed);
    state.counters["payload_bytes"] =
        static_cast<double>(ei::bench::payloadBytes(item.values.size()));
}

/** Scaling: two modules, each publishing on its own thread to its own client. */
void BM_Throughput_TwoModules(benchmark::State& state) {
    BusHost host(2);
    const ei::sim::ItemState item = itemWith(static_cast<std::size_t>(state.range(0)));
    Publisher first(host.module(0).sim, item);
    Publisher second(host.module(1).sim, item);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        first.publish(BATCH);
        second.publish(BATCH);
        sent += BATCH;
        if (!host.module(0).items.events().waitFor(sent, BOUND) ||
            !host.module(1).items.events().waitFor(sent, BOUND)) {
            state.SkipWithError("an observer did not hear every item");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(2 * sent));
}

/** Heap allocations per event on every thread: module, bus and client together. */
void BM_Allocations_Notification(benchmark::State& state) {
    BusHost host(1);
    Module& module = host.module(0);
    const ei::sim::ItemState item = itemWith(static_cast<std::size_t>(state.range(0)));
    std::uint64_t sent = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const ei::test::GlobalAllocationCounter counter;
        if (!publishBatch(module, item, sent)) {
            state.SkipWithError("the observer did not hear every item");
            break;
        }
        allocations += counter.count();
    }
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(sent == 0 ? 1 : sent);
}

/** Holds the client's delivery thread in each state call while closed: a flood waits whole. */
class GateStateObserver : public IEIClient::IEngineStateObserver {
public:
    void onEngineState(unsigned char /*state*/) override {
        std::unique_lock<std::mutex> lock(mMutex);
        mOpened.wait_for(lock, BOUND, [this] { return mOpen; });
    }
    void onDisconnected() override {}
    void set(bool open) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mOpen = open;
        }
        mOpened.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mOpened;
    bool mOpen = true;
};

/**
 * Heap allocations per engine-state event on every thread (module, bus, client), heard by
 * range(0) observers: a flood of a batch published at once (range(1) = 1) or one state at a
 * time, each heard before the next (0). Floods first, outside the count, each held in the inbox
 * whole until it has been published: the inbox's arrays and the message keep grow to the
 * deepest backlog that a flood of a batch can reach.
 */
void BM_Allocations_EngineState(benchmark::State& state) {
    BusHost host(1);
    Module& module = host.module(0);
    const auto observerCount = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t perIteration = state.range(1) != 0 ? BATCH : 1;
    ei::bench::EventCount heard;
    std::vector<std::unique_ptr<ei::bench::SharedCountStateObserver>> observers;
    for (std::uint64_t i = 0; i < observerCount; ++i) {
        observers.push_back(std::make_unique<ei::bench::SharedCountStateObserver>(heard));
        module.client.attachStateObserver(*observers.back());
    }
    std::uint64_t sent = 0;
    GateStateObserver gate;
    module.client.attachStateObserver(gate);
    const auto publishStates = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            module.sim.publishEngineState(static_cast<std::uint8_t>(i % 8));
        }
        sent += count;
        gate.set(true);
        return heard.waitFor(sent * observerCount, BOUND);
    };
    bool allHeard = true;
    for (int flood = 0; flood < WARM_UP_FLOODS && allHeard; ++flood) {
        gate.set(false);
        allHeard = publishStates(WARM_UP_DEPTH);
    }
    module.client.detachStateObserver(gate);
    allHeard = allHeard && publishStates(BATCH);  // the client's first fan-out after the detach
    std::uint64_t counted = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        if (!allHeard) {
            break;
        }
        const ei::test::GlobalAllocationCounter counter;
        allHeard = publishStates(perIteration);
        allocations += counter.count();
        counted += perIteration;
    }
    for (const auto& observer : observers) {
        module.client.detachStateObserver(*observer);
    }
    if (!allHeard) {
        state.SkipWithError("the observers did not hear every state");
        return;
    }
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(counted == 0 ? 1 : counted);
}

/** setInformationItem of 8 values through the bus to the module, which answers and republishes. */
void BM_RoundTrip_Ours(benchmark::State& state) {
    BusHost host(1);
    Module& module = host.module(0);
    const Mri mri(static_cast<TARGET_ID>(2), "engine/boiler/pump");
    const std::string name = "temperature";
    const std::vector<int> values = ei::bench::valuesOf(8);
    ei::bench::LatencySamples samples;
    std::uint64_t sent = 0;
    samples.run(state, [&] {
        module.client.setInformationItem(mri, name, values);
        if (++sent % 4096 == 0) {
            module.sim.takeRequests();  // keeps the module's record short; outside the timing
        }
    });
    samples.report(state);
    // Every request changed the item and came back as a notification: the module accepted it.
    if (!module.items.events().waitFor(sent, BOUND)) {
        state.SkipWithError("the module did not republish every request's item");
    }
}

/** Heap allocations per request on every thread, its republished item included. */
void BM_Allocations_RoundTrip(benchmark::State& state) {
    BusHost host(1);
    Module& module = host.module(0);
    const Mri mri(static_cast<TARGET_ID>(2), "engine/boiler/pump");
    const std::string name = "temperature";
    const std::vector<int> values = ei::bench::valuesOf(8);
    std::uint64_t sent = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const ei::test::GlobalAllocationCounter counter;
        module.client.setInformationItem(mri, name, values);
        ++sent;
        if (!module.items.events().waitFor(sent, BOUND)) {
            state.SkipWithError("the module did not republish the item");
            break;
        }
        allocations += counter.count();
        if (sent % 4096 == 0) {
            module.sim.takeRequests();
        }
    }
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(sent == 0 ? 1 : sent);
}

BENCHMARK(BM_Throughput_Ours)->Arg(8)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput_TwoModules)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Allocations_Notification)->Arg(8)->Arg(250)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Allocations_EngineState)
    ->ArgNames({"observers", "flood"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_Allocations_EngineState)
    ->ArgNames({"observers", "flood"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->UseRealTime()
    ->Iterations(4000);
BENCHMARK(BM_RoundTrip_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Allocations_RoundTrip)->UseRealTime()->Iterations(2000);

}  // namespace
