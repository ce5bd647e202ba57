// Captures: record's writer beside the plain sequential writes of the same blocks to the same
// file system (the floor, as dd would make them), and info's read of the summary beside a full
// scan of the same capture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "CaptureWriter.h"

namespace {

using ei::capture::CapturedMessage;
using ei::capture::CaptureReader;
using ei::capture::CaptureWriter;

/** A file of this process's own in the working directory: the file system measured. */
std::string benchPath(const char* name) {
    return std::string("ei-bench-") + name + "-" + std::to_string(::getpid());
}

/** One record of a notification with a frame of @p frame bytes, as record makes it. */
std::string recordOf(std::size_t frame, std::uint64_t timeNs) {
    CapturedMessage message;
    message.timeNs = timeNs;
    message.server = 300;
    message.command = 0x40000078u;
    message.frame.assign(frame, 0x5a);
    std::string record;
    ei::capture::recordBytes(message, message.frame.data(), message.frame.size(), record);
    return record;
}

constexpr std::size_t BYTES_PER_RUN = std::size_t{256} << 20;

/** The floor: 1 KiB writes, then the data on the disk, as `dd bs=1k conv=fdatasync`. */
void sequentialWrite(benchmark::State& state) {
    const std::string path = benchPath("dd");
    const std::vector<char> block(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t done = 0; done < BYTES_PER_RUN; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                state.SkipWithError("write failed");
                break;
            }
        }
        ::fdatasync(fd);
        ::close(fd);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BYTES_PER_RUN));
}
BENCHMARK(sequentialWrite)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

/** record's writer: records of 1 KiB frames, closed with the summary (and so on the disk). */
void captureWrite(benchmark::State& state) {
    const std::string path = benchPath("record");
    const std::string record = recordOf(static_cast<std::size_t>(state.range(0)), 0);
    for (auto _ : state) {
        std::remove(path.c_str());
        std::string error;
        auto writer = CaptureWriter::create(path, {}, error);
        for (std::size_t done = 0; done < BYTES_PER_RUN; done += record.size()) {
            if (!writer->append(record.data(), record.size(), error)) {
                state.SkipWithError(error.c_str());
                break;
            }
        }
        writer->close(error);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BYTES_PER_RUN));
}
BENCHMARK(captureWrite)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

/** A closed capture of about @p bytes of 1 KiB messages, made once per size. */
const std::string& captureOf(std::int64_t bytes) {
    static std::string path;
    static std::int64_t made = 0;
    if (made != bytes) {
        path = benchPath("info");
        std::remove(path.c_str());
        std::string error;
        auto writer = CaptureWriter::create(path, {}, error);
        std::uint64_t time = 0;
        for (std::int64_t done = 0; done < bytes; done += 1024 + 28) {
            const std::string record = recordOf(1024, time += 1000);
            writer->append(record.data(), record.size(), error);
        }
        writer->close(error);
        made = bytes;
    }
    return path;
}

/** info on a closed capture: the header and the summary, without the messages. */
void infoFromSummary(benchmark::State& state) {
    const std::string& path = captureOf(state.range(0));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        CaptureReader reader(in);
        if (!reader.readHeader() || !reader.readSummary()) {
            state.SkipWithError("no summary");
            break;
        }
        benchmark::DoNotOptimize(reader.summary()->messages);
    }
}
BENCHMARK(infoFromSummary)->Arg(std::int64_t{1} << 30)->Unit(benchmark::kMicrosecond);

/** info without a summary: every message read and summed up. */
void infoByScan(benchmark::State& state) {
    const std::string& path = captureOf(state.range(0));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        CaptureReader reader(in);
        reader.readHeader();
        CapturedMessage message;
        while (reader.next(message) == CaptureReader::Next::MESSAGE) {
        }
        benchmark::DoNotOptimize(reader.tally().messages());
    }
}
BENCHMARK(infoByScan)->Arg(std::int64_t{1} << 30)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove(benchPath("info").c_str());
    return 0;
}
