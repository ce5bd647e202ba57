// Decoding and fan-out without threads: the client's notification callback called directly with
// prebuilt messages, beside the floors it is measured against (bare virtual calls, a mutex and a
// copy of the observer list, the same fields read straight from the message).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "BenchObservers.h"
#include "ei/EIClient.h"
#include "ei/EICodes.h"
#include "ei_test/AllocationCounter.h"
#include "ei_test/RecordingBus.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_bus.h"

namespace {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::ruv::EIClient;
using ei::bench::CountingStateObserver;
using ei::bench::PlainItemObserver;
using ei::test::AllocationCounter;
using namespace com_valk::si::ruv;  // the protocol's codes and tags

constexpr std::uint16_t MODULE = LOR_SERVER_ID;
constexpr std::uint16_t RECEIVING_CLIENT = MODULE + 1;
constexpr std::uint8_t STATE = 3;

/** A client on the recording bus, its notification callback and user argument at hand. */
class DirectClient {
public:
    DirectClient() : mModel(ei::bench::loadBenchModel()), mClient(0, MODULE) {
        mNotify = mBus.callbacksOf(RECEIVING_CLIENT).notify;
        mUser = mBus.userOf(RECEIVING_CLIENT);
    }
    ~DirectClient() { ResourceModelZINTranslator::unload(); }
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    /** Calls the callback as the bus's delivery thread would. */
    void deliver(zin_msg_tag* msg) const { mNotify(msg, mUser); }
    EIClient& client() { return mClient; }

private:
    ei::test::RecordingBus mBus;
    ResourceModel mModel;
    EIClient mClient;
    zin_callback mNotify = nullptr;
    void* mUser = nullptr;
};

/** Runs @p body for each iteration and reports the allocations that one iteration makes. */
template <typename Body>
void runCounted(benchmark::State& state, Body&& body) {
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        for (auto _ : state) {
            body();
        }
        allocations = counter.count();
    }
    state.counters["allocs_per_event"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

// ---- fan-out ----------------------------------------------------------------------------------

/** The engine-state path of the callback: decode the state, copy the list, call N observers. */
void BM_EngineState(benchmark::State& state) {
    std::vector<CountingStateObserver> observers(static_cast<std::size_t>(state.range(0)));
    DirectClient host;
    for (CountingStateObserver& observer : observers) {
        host.client().attachStateObserver(observer);
    }
    zin_msg_tag* const msg = ei::bench::makeStateMessage(MODULE, STATE);
    runCounted(state, [&] { host.deliver(msg); });
    zin_msg_release(msg);
    if (!observers.empty() && observers.front().sum() == 0) {
        state.SkipWithError("no observer heard the state");
    }
}

/**
 * The same callback path without its fan-out: the hidden engine state is decoded and dispatched
 * as any other state, but reaches no observer. BM_EngineState/N minus this is the fan-out's own
 * cost (the call, the monitor, the copy, the N calls), with the callback's decode and dispatch
 * taken off exactly rather than by a floor of the field reads alone.
 */
void BM_EngineStateWithoutFanOut(benchmark::State& state) {
    CountingStateObserver observer;
    DirectClient host;
    host.client().attachStateObserver(observer);
    zin_msg_tag* const msg = ei::bench::makeStateMessage(MODULE, EI_ENGINE_STATE_HIDDEN);
    runCounted(state, [&] { host.deliver(msg); });
    zin_msg_release(msg);
    if (observer.sum() != 0) {
        state.SkipWithError("the hidden state reached an observer");
    }
}

/** Floor: N virtual calls through the observer interface, nothing else. */
void BM_VirtualCalls(benchmark::State& state) {
    std::vector<CountingStateObserver> observers(static_cast<std::size_t>(state.range(0)));
    std::vector<IEIClient::IEngineStateObserver*> list;
    for (CountingStateObserver& observer : observers) {
        list.push_back(&observer);
    }
    benchmark::DoNotOptimize(list.data());
    runCounted(state, [&] {
        for (IEIClient::IEngineStateObserver* observer : list) {
            observer->onEngineState(STATE);
        }
    });
}

/** Floor: a plain mutex, a copy of N pointers into a stack buffer, unlock. */
void BM_MutexCopy(benchmark::State& state) {
    std::vector<CountingStateObserver> observers(static_cast<std::size_t>(state.range(0)));
    std::vector<IEIClient::IEngineStateObserver*> list;
    for (CountingStateObserver& observer : observers) {
        list.push_back(&observer);
    }
    std::mutex mutex;
    runCounted(state, [&] {
        IEIClient::IEngineStateObserver* copy[16];
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::copy(list.begin(), list.end(), copy);
        }
        benchmark::DoNotOptimize(copy);
    });
}

/**
 * Floor of the engine-state decode: the three fields the callback reads before it fans out
 * (update kind, command, state), straight from the message. Subtracted from BM_EngineState, so
 * that the fan-out is compared with the mutex and copy by its own cost.
 */
void BM_EngineStateDecodeFloor(benchmark::State& state) {
    zin_msg_tag* const msg = ei::bench::makeStateMessage(MODULE, STATE);
    runCounted(state, [&] {
        std::uint32_t kind = 0;
        zin_msg_get_udword(msg, &kind, EI_TAG_UPDATE_KIND);
        std::uint32_t command = 0;
        zin_msg_get_command(msg, &command);
        std::uint8_t engineState = 0;
        zin_msg_get_ubyte(msg, &engineState, EI_TAG_ENGINE_STATE);
        benchmark::DoNotOptimize(kind + command + engineState);
    });
    zin_msg_release(msg);
}

// ---- decoding ---------------------------------------------------------------------------------

/** An item of K values to one observer: decode, translate, build the item, fan out. */
void BM_DecodeItem(benchmark::State& state) {
    PlainItemObserver observer;
    DirectClient host;
    host.client().attachInformationObserver(observer);
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    zin_msg_tag* const msg = ei::bench::makeItemMessage(MODULE, ei::bench::valuesOf(count));
    runCounted(state, [&] { host.deliver(msg); });
    zin_msg_release(msg);
    if (observer.values() == 0) {
        state.SkipWithError("no observer heard the item");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/**
 * Reads @p count entries into @p list (emptied first, grown once to the count) with the bus's
 * accessor @p get, entry i under @p firstTag + i.
 */
template <typename T>
void readList(const zin_msg_tag* msg, zin_result (*get)(const zin_msg_tag*, T*, std::uint32_t),
              std::uint16_t count, std::uint32_t firstTag, std::vector<T>& list) {
    list.clear();
    list.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        T entry = 0;
        get(msg, &entry, firstTag + i);
        list.push_back(entry);
    }
}

/**
 * The fields that an item's callback reads, straight from the message with the bus's accessors,
 * the ids and values into @p ids and @p values (emptied first, grown once to their counts);
 * the scalars' sum, for the benchmark to keep.
 */
std::uint32_t readItemFields(const zin_msg_tag* msg, std::vector<std::uint16_t>& ids,
                             std::vector<std::int32_t>& values) {
    std::uint32_t kind = 0;
    zin_msg_get_udword(msg, &kind, EI_TAG_UPDATE_KIND);
    std::uint32_t command = 0;
    zin_msg_get_command(msg, &command);
    std::uint32_t item = 0;
    zin_msg_get_udword(msg, &item, EI_TAG_ITEM_ID);
    std::uint16_t idCount = 0;
    zin_msg_get_uword(msg, &idCount, EI_TAG_MRI_ID_COUNT);
    readList(msg, &zin_msg_get_uword, idCount, EI_TAG_MRI_ID_BASE, ids);
    std::uint16_t source = 0;
    zin_msg_get_source(msg, &source, nullptr);
    std::uint16_t valueCount = 0;
    zin_msg_get_uword(msg, &valueCount, EI_TAG_VALUE_COUNT);
    readList(msg, &zin_msg_get_dword, valueCount, EI_TAG_VALUE_BASE, values);
    return kind + command + item + source;
}

/** Floor: the same fields read straight from the message into lists that are kept. */
void BM_DecodeFloor(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    zin_msg_tag* const msg = ei::bench::makeItemMessage(MODULE, ei::bench::valuesOf(count));
    std::vector<std::uint16_t> ids;
    ids.reserve(16);
    std::vector<std::int32_t> values;
    values.reserve(count);
    runCounted(state, [&] {
        benchmark::DoNotOptimize(readItemFields(msg, ids, values));
        benchmark::DoNotOptimize(ids.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    });
    zin_msg_release(msg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/**
 * Floor for small items: the same field reads into the three lists that the prescribed types make
 * for every item (the ids, the values, and the path, longer than a string's own buffer), each new
 * and freed again, as the client's must be.
 */
void BM_DecodeFloorWithLists(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    zin_msg_tag* const msg = ei::bench::makeItemMessage(MODULE, ei::bench::valuesOf(count));
    runCounted(state, [&] {
        std::vector<std::uint16_t> ids;
        std::vector<std::int32_t> values;
        benchmark::DoNotOptimize(readItemFields(msg, ids, values));
        std::string path;
        path.reserve(32);  // beyond the short-string buffer, as a resource path is
        path.append(ids.size(), '/');
        benchmark::DoNotOptimize(ids.data());
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(path.data());
        benchmark::ClobberMemory();
    });
    zin_msg_release(msg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EngineState)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(BM_VirtualCalls)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(BM_MutexCopy)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(BM_EngineStateDecodeFloor);
BENCHMARK(BM_EngineStateWithoutFanOut);
BENCHMARK(BM_DecodeItem)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(65535);
BENCHMARK(BM_DecodeFloor)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(65535);
BENCHMARK(BM_DecodeFloorWithLists)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
