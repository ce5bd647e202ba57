// ei-bus view's side of the bus: a message heard into its history (read from its frame, then
// kept, as the view's tap does under its lock) beside the same message made into monitor's JSON
// line and written to /dev/null, as `ei-bus monitor --json > /dev/null` does; both on one
// thread, as each tool's tap runs on libnats's one delivery thread.
//
// `ei_bench_view --write-capture FILE SECONDS RATE VALUES` writes instead a capture of one item of
// VALUES values heard RATE times a second for SECONDS, for the page's frame-rate benchmark
// (bench/view-page-fps.mjs).
//
// `ei_bench_view --publish COUNT` publishes, on the bus of its environment (ZIN_BUS_URL,
// ZIN_BUS_ROOT), one item notification, then after a pause COUNT more as fast as libnats takes
// them, and prints the steady clock (ns) before the first and before the burst, for the
// processes' benchmark (bench/view-keeps-up.mjs): the same traffic for `monitor` and `view`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BusMessage.h"
#include "CaptureWriter.h"
#include "ViewHub.h"
#include "ei/EICodes.h"
#ifdef EI_BENCH_VIEW_PUBLISHER
#include "NatsConnection.h"
#include "NatsSettings.h"
#include "Subjects.h"
#endif
#include "ei_programs/ModelFile.h"
#include "zin/zin_msg.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_wire.h"

namespace {

using namespace ei::bustool;
namespace codes = com_valk::si::ruv;

/** The frame of an item notification of @p values values starting at @p base. */
std::vector<std::uint8_t> itemFrame(std::uint32_t item, std::int32_t base, std::uint32_t values) {
    zin_msg_tag* msg = nullptr;
    zin_msg_create(&msg, codes::EI_ALL_INFORMATION_DATA);
    zin_msg_add_udword(msg, item, codes::EI_TAG_ITEM_ID);
    zin_msg_add_uword(msg, 2, codes::EI_TAG_MRI_ID_COUNT);
    const std::uint16_t path[] = {10, 11};
    zin_msg_add_uword_list(msg, path, 2, codes::EI_TAG_MRI_ID_BASE);
    zin_msg_add_uword(msg, static_cast<std::uint16_t>(values), codes::EI_TAG_VALUE_COUNT);
    std::vector<std::int32_t> list(values);
    for (std::uint32_t i = 0; i < values; ++i) {
        list[i] = base + static_cast<std::int32_t>(i);
    }
    zin_msg_add_dword_list(msg, list.data(), values, codes::EI_TAG_VALUE_BASE);
    std::vector<std::uint8_t> frame(zin_wire_size(msg));
    std::uint32_t written = 0;
    zin_wire_encode(msg, frame.data(), static_cast<std::uint32_t>(frame.size()), &written);
    zin_msg_release(msg);
    frame.resize(written);
    return frame;
}

/** 64 items of 2 values: a rig's traffic, as the tap hears it. */
struct Traffic {
    std::vector<std::vector<std::uint8_t>> frames;
    std::string subject = "zin.n.300.0.40000078";
    Traffic() {
        for (std::uint32_t i = 0; i < 64; ++i) {
            frames.push_back(itemFrame(i, static_cast<std::int32_t>(i), 2));
        }
    }
    TappedMessage tapped(std::size_t i) const {
        TappedMessage heard;
        heard.subject = subject.c_str();
        heard.addressed = true;
        heard.address = {zin::nats::Subject::Kind::NOTIFICATION, 300, 0,
                         codes::EI_ALL_INFORMATION_DATA, 0};
        const std::vector<std::uint8_t>& frame = frames[i % frames.size()];
        heard.frame = frame.data();
        heard.length = frame.size();
        return heard;
    }
};

void BM_ViewHistory(benchmark::State& state) {
    const Traffic traffic;
    com_valk::si::modular_protocol::ResourceModel model;
    std::string error;
    ei::programs::loadModel("", model, error);
    const std::size_t bound = std::size_t{64} << 20;
    view::ViewHub hub(std::make_unique<view::ViewModel>(MessageNames(), bound), model);
    std::uint64_t heard = 0;
    for (auto _ : state) {
        hub.hear(heard * 1000, readMessage(traffic.tapped(heard)));
        ++heard;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(heard));
}
BENCHMARK(BM_ViewHistory)->Iterations(2000000)->Unit(benchmark::kNanosecond);

void BM_MonitorJsonLine(benchmark::State& state) {
    const Traffic traffic;
    const MessageNames names;
    FILE* const null = std::fopen("/dev/null", "w");
    std::uint64_t heard = 0;
    for (auto _ : state) {
        const std::string line = messageJson(readMessage(traffic.tapped(heard)), names) + '\n';
        std::fwrite(line.data(), 1, line.size(), null);
        ++heard;
    }
    std::fclose(null);
    state.SetItemsProcessed(static_cast<std::int64_t>(heard));
}
BENCHMARK(BM_MonitorJsonLine)->Iterations(2000000)->Unit(benchmark::kNanosecond);

int writeCapture(const char* file, double seconds, double rate, std::uint32_t values) {
    std::string error;
    const auto writer = ei::capture::CaptureWriter::create(file, {}, error);
    if (writer == nullptr) {
        std::cerr << error << '\n';
        return 1;
    }
    const auto count = static_cast<std::uint64_t>(seconds * rate);
    for (std::uint64_t i = 0; i < count; ++i) {
        ei::capture::CapturedMessage message;
        message.timeNs = static_cast<std::uint64_t>(static_cast<double>(i) * 1e9 / rate);
        message.server = 300;
        message.command = codes::EI_ALL_INFORMATION_DATA;
        // A wave per series, so that the plot has something to draw.
        const std::vector<std::uint8_t> frame =
            itemFrame(8, static_cast<std::int32_t>(i % 100), values);
        std::string record;
        ei::capture::recordBytes(message, frame.data(), frame.size(), record);
        if (!writer->append(record.data(), record.size(), error)) {
            std::cerr << error << '\n';
            return 1;
        }
    }
    return 0;
}

#ifdef EI_BENCH_VIEW_PUBLISHER
class QuietEvents final : public zin::nats::ConnectionEvents {
public:
    // Set before the connection's close, which libnats reports as a disconnection.
    bool closing = false;

private:
    void onDisconnected() override {
        if (!closing) {
            std::cerr << "publisher: lost the NATS server\n";
        }
    }
    void onReconnected() override {}
    void onAsyncError(const std::string& what) override { std::cerr << what << '\n'; }
};

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int publish(std::uint64_t count) {
    zin::nats::NatsSettings settings;
    std::string error;
    if (!zin::nats::readSettings(zin::nats::processEnvironment, settings, error) ||
        settings.servers.empty()) {
        std::cerr << "publisher: " << (error.empty() ? "ZIN_BUS_URL is not set" : error) << '\n';
        return 1;
    }
    settings.name = "ei_bench_view publisher";
    // libnats's flusher, writing its publications in batches: a publisher that outruns both tools
    settings.sending = zin::nats::NatsSettings::Sending::FLUSHER;
    QuietEvents events;
    zin_result result = ZIN_NO_ERROR;
    const auto connection = zin::nats::Connection::open(settings, events, result, error);
    if (connection == nullptr) {
        std::cerr << "publisher: " << error << '\n';
        return 1;
    }
    const zin::nats::Subjects subjects(settings.root);
    const std::string subject = subjects.notification(300, 0, codes::EI_ALL_INFORMATION_DATA);
    const Traffic traffic;
    const auto send = [&](std::uint64_t i) {
        const std::vector<std::uint8_t>& frame = traffic.frames[i % traffic.frames.size()];
        return connection->publish(subject, frame.data(), frame.size()) == ZIN_NO_ERROR;
    };
    const std::uint64_t first = steadyNs();
    bool sent = send(0) && connection->flush(5000, error) == ZIN_NO_ERROR;
    // The tool hears the first alone, idle: its time on the tool's clock is this one's.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t burst = steadyNs();
    for (std::uint64_t i = 1; sent && i <= count; ++i) {
        sent = send(i);
    }
    sent = sent && connection->flush(30000, error) == ZIN_NO_ERROR;
    if (!sent) {
        std::cerr << "publisher: not sent: " << error << '\n';
        return 1;
    }
    events.closing = true;
    connection->close();
    std::cout << first << ' ' << burst << std::endl;
    return 0;
}
#else
int publish(std::uint64_t) {
    std::cerr << "publisher: built without the NATS transport\n";
    return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--publish") {
        return publish(std::strtoull(argv[2], nullptr, 10));
    }
    if (argc == 6 && std::string(argv[1]) == "--write-capture") {
        return writeCapture(argv[2], std::atof(argv[3]), std::atof(argv[4]),
                            static_cast<std::uint32_t>(std::atoi(argv[5])));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
