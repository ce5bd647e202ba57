// Our bus's NATS transport beside raw libnats, on one nats-server, with the same bytes: item
// throughput from a module process to a host's observer, the request round trip, and how
// throughput grows with module/host process pairs. The benchmark process is the host of the
// first two; the module processes, and the host processes of the third, are copies of this
// program in a role (Roles.h). ZIN_BUS_URL names the server (bench/run.sh starts one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Latency.h"
#include "NatsFrames.h"
#include "OursPeers.h"
#include "Pacing.h"
#include "RawPeers.h"
#include "Roles.h"
#include "ThreadCpu.h"
#include "ei_test/ChildProcess.h"

namespace {

using ei::bench::BATCH;
using ei::bench::BOUND;
using ei::bench::OursHost;
using ei::bench::RawHost;
using ei::test::ChildProcess;

/** Values per item in the scaling runs: the rate of messages, not of bytes, is what scales. */
constexpr std::uint32_t SCALING_VALUES = 8;

/**
 * The subjects' root of a pair: "eb", this process's id, 'o' (our bus) or 'r' (raw) and the
 * pair's number, so that pairs, and runs of this program side by side, never hear each other.
 * Ours and raw roots are as long, and so are their subjects.
 */
std::string rootOf(char kind, int pair) {
    return "eb" + std::to_string(static_cast<long>(getpid())) + kind + std::to_string(pair);
}

/** The benchmark process's own pair over our bus: its root is the process's bus root. */
const std::string& oursRoot() {
    static const std::string root = rootOf('o', 0);
    return root;
}

const std::string& rawRoot() {
    static const std::string root = rootOf('r', 0);
    return root;
}

/** Any line of a child: the next one. */
bool anyLine(const std::string&) {
    return true;
}

/**
 * Starts this program again as `--role ROLE ROOT`, with the same environment, its standard error
 * the benchmark's, and talked to by lines on its standard input and output; null, with @p error
 * naming the role, unless it says "ready" within BOUND. Its owner ends it (SIGTERM, a role tears
 * down cleanly on it) and reaps it.
 */
std::unique_ptr<ChildProcess> startChild(const char* role, const std::string& root,
                                         std::string& error) {
    // The program's own path rather than /proc/self/exe itself: the same file, and the path that
    // a tool running this program (valgrind --trace-children=yes) can follow into the child.
    char self[4096] = {};
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = selfLength > 0
                                    ? std::string(self, static_cast<std::size_t>(selfLength))
                                    : std::string("/proc/self/exe");
    ei::test::ChildOptions options;
    options.inputPipe = true;
    options.errors = ei::test::ChildOptions::Errors::Inherited;
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "--role", role, root}, options);
    const std::string name = std::string("child process '") + role + "': ";
    if (!child->started()) {
        error = name + child->error();
        return nullptr;
    }
    const auto line = child->waitForLine(anyLine, BOUND);
    if (line != "ready") {
        error = name + (line ? "said '" + *line + "' instead of 'ready'"
                             : "no line within " + std::to_string(BOUND.count()) + " ms");
        return nullptr;
    }
    return child;
}

/**
 * Starts a module process in @p role on @p root, then this process's host that @p make makes;
 * false, with the benchmark skipped and the reason given, when either is not ready. The host is
 * declared after the module, so it goes first.
 */
template <typename Host, typename Make>
bool startPair(benchmark::State& state, const char* role, const std::string& root,
               std::unique_ptr<ChildProcess>& module, std::unique_ptr<Host>& host, Make&& make) {
    std::string error;
    module = startChild(role, root, error);
    if (module != nullptr) {
        host = make();
        if (!host->ready(error)) {
            host.reset();
        }
    }
    if (host == nullptr) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<OursHost> makeOursHost() {
    return std::make_unique<OursHost>();
}

std::unique_ptr<RawHost> makeRawHost() {
    return std::make_unique<RawHost>(rawRoot(), ei::bench::RawSending::AT_ONCE);
}

std::unique_ptr<RawHost> makeBatchedRawHost() {
    return std::make_unique<RawHost>(rawRoot(), ei::bench::RawSending::BATCHED);
}

/**
 * Batches of @p valueCount values through @p host; items per second at its observer, and the
 * CPU per item of this process, which is the host alone ("cpu_host_ns": every thread, libnats's
 * among them).
 */
void runBatches(benchmark::State& state, ei::bench::PacedHost& host, std::uint32_t valueCount) {
    std::uint64_t items = 0;
    std::string error;
    ei::bench::CpuPerEvent cpu;
    cpu.start("host", ei::bench::CpuClock::ofProcess());
    for (auto _ : state) {
        if (!host.batch(BATCH, valueCount, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        items += BATCH;
    }
    cpu.report(state, items);
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
    state.counters["frame_bytes"] = static_cast<double>(ei::bench::itemFrame(valueCount).size());
}

// ---- throughput, one pair --------------------------------------------------------------------

/** A module process (ControlModule 300) to this process's EIClient, whose observer sums. */
void BM_Nats_Throughput_Ours(benchmark::State& state) {
    const auto valueCount = static_cast<std::uint32_t>(state.range(0));
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<OursHost> host;
    if (!startPair(state, "module", oursRoot(), module, host, makeOursHost)) {
        return;
    }
    std::string error;
    if (!host->checkItemFrame(valueCount, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    runBatches(state, *host, valueCount);
}

/** A raw module process publishing the same frames to this process's raw subscriber. */
template <typename Make>
void rawThroughput(benchmark::State& state, const char* role, Make&& make) {
    const auto valueCount = static_cast<std::uint32_t>(state.range(0));
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<RawHost> host;
    if (startPair(state, role, rawRoot(), module, host, make)) {
        runBatches(state, *host, valueCount);
    }
}

/** Each publication sent at once (SendAsap, as our bus connects). */
void BM_Nats_Throughput_Raw(benchmark::State& state) {
    rawThroughput(state, "raw-module", makeRawHost);
}

/** libnats's default: its flusher gathers the publications into fewer writes (for streams). */
void BM_Nats_Throughput_RawBatched(benchmark::State& state) {
    rawThroughput(state, "raw-batched-module", makeBatchedRawHost);
}

// ---- request round trip ------------------------------------------------------------------------

/** setInformationItem of 8 values, answered by the module process, which republishes the item. */
void BM_Nats_RoundTrip_Ours(benchmark::State& state) {
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<OursHost> host;
    if (!startPair(state, "module", oursRoot(), module, host, makeOursHost)) {
        return;
    }
    std::string error;
    if (!host->checkRoundTripFrames(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    ei::bench::LatencySamples samples;
    std::uint64_t sent = 0;
    bool forgotten = true;
    samples.run(
        state, [&] { host->setItem(); },
        [&] {
            if (++sent % 4096 == 0) {
                forgotten = forgotten && host->forgetRequests(error);
            }
        });
    samples.report(state);
    // Every request came back as its item: the module took each one.
    if (!forgotten || !host->waitForAll(error)) {
        state.SkipWithError(error.c_str());
    }
}

/** natsConnection_Request with the request's frames to a raw module process in @p role. */
template <typename Make>
void rawRoundTrip(benchmark::State& state, const char* role, Make&& make) {
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<RawHost> host;
    if (!startPair(state, role, rawRoot(), module, host, make)) {
        return;
    }
    ei::bench::LatencySamples samples;
    std::string error;
    bool answered = true;
    samples.run(state, [&] { answered = answered && host->roundTrip(error); });
    samples.report(state);
    if (!answered) {
        state.SkipWithError(error.c_str());
    }
    state.counters["request_bytes"] = static_cast<double>(ei::bench::requestFrame().size());
    state.counters["reply_bytes"] = static_cast<double>(ei::bench::replyFrame().size());
}

/** The raw peer: natsConnection_Request answered with the reply's frame. */
void BM_Nats_RoundTrip_Raw(benchmark::State& state) {
    rawRoundTrip(state, "raw-module", makeRawHost);
}

/** The same with libnats's batching on both sides (SendAsap off): its flusher's delay. */
void BM_Nats_RoundTrip_RawBatched(benchmark::State& state) {
    rawRoundTrip(state, "raw-batched-module", makeBatchedRawHost);
}

/**
 * Beside it, the raw replier publishing the item's frame first, as the simulated module
 * republishes what it was set to: the share of the round trip that the republication takes.
 */
void BM_Nats_RoundTrip_RawRepublishing(benchmark::State& state) {
    rawRoundTrip(state, "raw-republishing-module", makeRawHost);
}

// ---- a single notification on an idle bus ---------------------------------------------------

/**
 * Asks the module process for one 8-value item and waits until @p host has heard it: the pacer's
 * request there, and the notification, which the module publishes from a thread of its own, back.
 * Each is the first notification after a round trip's pause, as on a bus that is not streaming.
 */
void singleNotifications(benchmark::State& state, ei::bench::PacedHost& host) {
    ei::bench::LatencySamples samples;
    std::string error;
    bool heard = true;
    samples.run(state, [&] { heard = heard && host.batch(1, 8, error); });
    samples.report(state);
    if (!heard) {
        state.SkipWithError(error.c_str());
    }
}

void BM_Nats_Notification_Ours(benchmark::State& state) {
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<OursHost> host;
    if (startPair(state, "module", oursRoot(), module, host, makeOursHost)) {
        singleNotifications(state, *host);
    }
}

/** The raw peer with SendAsap on, libnats's best for a single message. */
void BM_Nats_Notification_Raw(benchmark::State& state) {
    std::unique_ptr<ChildProcess> module;
    std::unique_ptr<RawHost> host;
    if (startPair(state, "raw-module", rawRoot(), module, host, makeRawHost)) {
        singleNotifications(state, *host);
    }
}

// ---- scaling: module/host process pairs
// ----------------------------------------------------------

/** Waits until every one of @p hosts says its batch is "done": empty, or what went wrong. */
std::string waitUntilDone(const std::vector<std::unique_ptr<ChildProcess>>& hosts) {
    for (const auto& host : hosts) {
        const auto line = host->waitForLine(anyLine, BOUND);
        if (line != "done") {
            return line ? "a host process said: " + *line
                        : "a host process said nothing within " + std::to_string(BOUND.count()) +
                              " ms";
        }
    }
    return std::string();
}

/**
 * N module processes and N host processes, pair k on a root of its own; each iteration every
 * host runs one batch at once with the others. Items per second over all pairs.
 */
void scaling(benchmark::State& state, const char* moduleRole, const char* hostRole, char kind) {
    const auto pairs = static_cast<int>(state.range(0));
    std::string error;
    std::vector<std::unique_ptr<ChildProcess>> modules;
    std::vector<std::unique_ptr<ChildProcess>> hosts;  // after the modules: they stop first
    for (int pair = 1; pair <= pairs && error.empty(); ++pair) {
        modules.push_back(startChild(moduleRole, rootOf(kind, pair), error));
    }
    for (int pair = 1; pair <= pairs && error.empty(); ++pair) {
        hosts.push_back(startChild(hostRole, rootOf(kind, pair), error));
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string batch =
        "batch " + std::to_string(BATCH) + " " + std::to_string(SCALING_VALUES);
    std::uint64_t items = 0;
    for (auto _ : state) {
        for (const auto& host : hosts) {
            if (!host->writeLine(batch)) {
                error = "a host process took no batch: it has ended";
            }
        }
        if (error.empty()) {
            error = waitUntilDone(hosts);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        items += static_cast<std::uint64_t>(pairs) * BATCH;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

void BM_Nats_Scaling_Ours(benchmark::State& state) {
    scaling(state, "module", "host-ours", 'o');
}

void BM_Nats_Scaling_Raw(benchmark::State& state) {
    scaling(state, "raw-module", "host-raw", 'r');
}

// ---- fan-out: host processes following one module ---------------------------------------------

/** A host process's CPU time so far (its "cpu" answer), or -1. */
std::int64_t hostCpu(ChildProcess& host) {
    if (!host.writeLine("cpu")) {
        return -1;
    }
    const auto line = host.waitForLine(anyLine, BOUND);
    if (!line || line->compare(0, 4, "cpu ") != 0) {
        return -1;
    }
    return std::strtoll(line->c_str() + 4, nullptr, 10);
}

/**
 * One module process and N host processes that all follow it; each iteration the first host
 * asks for a batch of 8-value items and every host waits until it has heard all of them. Items
 * per second at each host, and the CPU per item of a host process ("cpu_host_ns": all of each
 * host's threads, summed over the hosts, over the items that each heard).
 */
void fanOut(benchmark::State& state, const char* moduleRole, const char* hostRole, char kind) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string error;
    const std::string root = rootOf(kind, 0) + "f";
    std::unique_ptr<ChildProcess> module = startChild(moduleRole, root, error);
    std::vector<std::unique_ptr<ChildProcess>> hosts;  // after the module: they stop first
    while (error.empty() && hosts.size() < count) {
        hosts.push_back(startChild(hostRole, root, error));
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string counts = std::to_string(BATCH) + " " + std::to_string(SCALING_VALUES);
    const auto cpuOfHosts = [&] {
        std::int64_t total = 0;
        for (const auto& host : hosts) {
            const std::int64_t cpu = hostCpu(*host);
            total = cpu < 0 || total < 0 ? -1 : total + cpu;
        }
        return total;
    };
    const std::int64_t before = cpuOfHosts();
    std::uint64_t items = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < hosts.size(); ++at) {
            if (!hosts[at]->writeLine((at == 0 ? "batch " : "follow ") + counts)) {
                error = "a host process took no batch: it has ended";
            }
        }
        if (error.empty()) {
            error = waitUntilDone(hosts);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        items += BATCH;
    }
    const std::int64_t after = cpuOfHosts();
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
    state.counters["cpu_host_ns"] =
        before < 0 || after < 0 || items == 0
            ? -1.0
            : static_cast<double>(after - before) / static_cast<double>(items * hosts.size());
}

void BM_Nats_FanOut_Ours(benchmark::State& state) {
    fanOut(state, "module", "host-ours", 'o');
}

void BM_Nats_FanOut_Raw(benchmark::State& state) {
    fanOut(state, "raw-module", "host-raw", 'r');
}

// The raw hosts fed as fast as ours are: a module that batches as our module's connection does,
// so that the hosts' CPU per item is compared at one arrival rate.
void BM_Nats_FanOut_RawBatched(benchmark::State& state) {
    fanOut(state, "raw-batched-module", "host-raw", 'b');
}

BENCHMARK(BM_Nats_Throughput_Ours)->Arg(8)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Throughput_Raw)->Arg(8)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Throughput_RawBatched)
    ->Arg(8)
    ->Arg(250)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_RoundTrip_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_RoundTrip_Raw)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_RoundTrip_RawBatched)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_RoundTrip_RawRepublishing)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Notification_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Notification_Raw)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Scaling_Ours)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_Scaling_Raw)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Nats_FanOut_Ours)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_FanOut_Raw)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nats_FanOut_RawBatched)
    ->Arg(1)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A child that has gone is an error that the benchmark reports, not a signal that ends it.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::strcmp(argv[1], "--role") == 0) {
        return ei::bench::runRole(argc - 2, argv + 2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const char* const url = std::getenv("ZIN_BUS_URL");
    if (url == nullptr || *url == '\0') {
        std::fprintf(stderr,
                     "ei_bench_nats: ZIN_BUS_URL is not set, so there is no nats-server to measure "
                     "on: the NATS benchmarks are skipped (bench/run.sh starts a server and sets "
                     "it)\n");
        return 0;
    }
    // This process's bus reads its root once, when it is first touched: the benchmarks' own.
    setenv("ZIN_BUS_ROOT", oursRoot().c_str(), 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
