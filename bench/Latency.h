// Round-trip samples of one benchmark run, reported as percentiles.
#ifndef EI_BENCH_LATENCY_H
#define EI_BENCH_LATENCY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "ThreadCpu.h"

namespace ei::bench {

/** Bounds every wait of the benchmarks: far beyond any healthy run, short enough to notice. */
constexpr std::chrono::milliseconds BOUND{30000};

using Clock = std::chrono::steady_clock;

/**
 * Times each iteration by hand (the benchmark uses UseManualTime), keeps every sample, and
 * reports p50, p90 and p99 in microseconds as counters, with the CPU time per round trip of the
 * calling thread ("cpu_caller_ns") and of all this process's threads ("cpu_process_ns", which
 * counts the polling and the wake-ups of the threads that answer).
 */
class LatencySamples {
public:
    /** @brief Runs @p body once per iteration and times it alone. */
    template <typename Body>
    void run(benchmark::State& state, Body&& body) {
        run(state, body, [] {});
    }

    /** @brief The same, and runs @p between after each timed call, outside its time. */
    template <typename Body, typename Between>
    void run(benchmark::State& state, Body&& body, Between&& between) {
        mSamples.reserve(1 << 16);
        mCpu = CpuPerEvent();
        mCpu.start("caller", CpuClock::ofCallingThread());
        mCpu.start("process", CpuClock::ofProcess());
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            body();
            const std::chrono::duration<double> took = Clock::now() - start;
            state.SetIterationTime(took.count());
            mSamples.push_back(took.count());
            between();
        }
    }

    void report(benchmark::State& state) {
        state.counters["p50_us"] = percentile(0.50) * 1e6;
        state.counters["p90_us"] = percentile(0.90) * 1e6;
        state.counters["p99_us"] = percentile(0.99) * 1e6;
        mCpu.report(state, mSamples.size());
    }

private:
    double percentile(double fraction) {
        if (mSamples.empty()) {
            return 0.0;
        }
        const auto rank =
            static_cast<std::size_t>(fraction * static_cast<double>(mSamples.size() - 1));
        std::nth_element(mSamples.begin(), mSamples.begin() + static_cast<std::ptrdiff_t>(rank),
                         mSamples.end());
        return mSamples[rank];
    }

    std::vector<double> mSamples;
    CpuPerEvent mCpu;
};

}  // namespace ei::bench

#endif
