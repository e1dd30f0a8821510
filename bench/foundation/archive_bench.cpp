// Archive read and write throughput with small and large chunks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/file_archive.h"

namespace {
// Moves one temporary file through the archive interface in calls of different sizes, so the cost
// per call shows against the cost per byte. The read benchmarks write their own file before the
// timed loop and so don't depend on the write benchmark having run. Opening and releasing the
// archive are part of each timed iteration. Every chunk size registered below divides these 16 MiB
// exactly: 16-byte chunks take 1,048,576 write calls, 1 MiB chunks take 16.
constexpr std::size_t kFileSize = 16 << 20;

std::string BenchPath() {
    // The process id keeps benchmark processes running side by side off each other's file; within
    // one process the benchmarks reuse this path.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fabrino-archive-bench-" + std::to_string(getpid())))
            .string();
    return path;
}

void WriteChunks(benchmark::State& state) {
    const auto chunk = static_cast<unsigned>(state.range(0));
    std::vector<char> data(chunk, 'x');
    for (auto _ : state) {
        IZVFileArchive* archive = ZVX_OpenFileArchive(BenchPath().c_str(), 1, ZVX_FILE_BINARY, 0);
        // A chunk size that didn't divide kFileSize would write past it, and the byte count
        // reported below would be too low.
        for (std::size_t done = 0; done < kFileSize; done += chunk) archive->Write(data.data(), chunk);
        archive->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadChunks(benchmark::State& state) {
    const auto chunk = static_cast<unsigned>(state.range(0));
    {
        std::vector<char> data(kFileSize, 'x');
        IZVFileArchive* archive = ZVX_OpenFileArchive(BenchPath().c_str(), 1, ZVX_FILE_BINARY, 0);
        archive->Write(data.data(), static_cast<unsigned>(data.size()));
        archive->Release();
    }
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        IZVFileArchive* archive = ZVX_OpenFileArchive(BenchPath().c_str(), 0, ZVX_FILE_BINARY, 0);
        // Goes in as the room in the buffer and comes back as the length read. The loop continues
        // only while it still equals chunk, so it needs no reset between calls.
        unsigned length = chunk;
        while (archive->Read(buffer.data(), &length) == S_OK && length == chunk)
            benchmark::DoNotOptimize(buffer.data());
        archive->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadLongs(benchmark::State& state) {
    {
        // A quarter of kFileSize, 4 MiB; the byte count at the end must use the same quarter.
        std::vector<char> data(kFileSize / 4, 'x');
        IZVFileArchive* archive = ZVX_OpenFileArchive(BenchPath().c_str(), 1, ZVX_FILE_BINARY, 0);
        archive->Write(data.data(), static_cast<unsigned>(data.size()));
        archive->Release();
    }
    for (auto _ : state) {
        IZVFileArchive* archive = ZVX_OpenFileArchive(BenchPath().c_str(), 0, ZVX_FILE_BINARY, 0);
        std::int32_t value = 0;
        while (archive->ReadLong(&value) == S_OK) benchmark::DoNotOptimize(value);
        archive->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize / 4));
}

struct RemoveAtExit {
    ~RemoveAtExit() { std::filesystem::remove(BenchPath()); }
} g_remove;
}  // namespace

BENCHMARK(WriteChunks)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadChunks)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLongs)->Unit(benchmark::kMillisecond);
