// Encoder throughput per encoding: ANSI text written to and read from a text
// archive (MB/s of ANSI text).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/char_encoder.h"
#include "archive/file_archive.h"

namespace {
// Writes or reads about 4 MiB of one repeated line per iteration, in the encoding chosen by the
// benchmark's argument. The read benchmark prepares its file before timing starts, and both remove
// their file afterwards. This size counts the text before encoding, so the rates stay comparable
// although UTF-16 stores two bytes for each of these characters.
constexpr std::size_t kTextSize = 4 << 20;

std::string BenchPath(int kind) {
    // Process id and encoding together keep parallel runs and the separate cases on different
    // files.
    return (std::filesystem::temp_directory_path() /
            ("fabrino-encoder-bench-" + std::to_string(getpid()) + "-" + std::to_string(kind)))
        .string();
}

// Script-like lines: mostly ASCII with some accented characters.
std::string SampleLine() {
    // Each \xE9 escape ends there only because the next letter, g or m, isn't a hex digit; a
    // letter from a to f would be taken into the escape.
    return "\t\tAliasName = \"R\xE9glage de la m\xE9moire\" ; step 12\r\n";
}

void EncodeWrite(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string line = SampleLine();
    const std::string path = BenchPath(kind);
    for (auto _ : state) {
        IZVFileArchive* archive = ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, kind);
        // Whole lines are written, so the total can pass kTextSize: 85,599 lines of 49 bytes make
        // 4,194,351 bytes, 47 more.
        for (std::size_t done = 0; done < kTextSize; done += line.size()) archive->WriteText(line.c_str());
        archive->Release();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}

void DecodeRead(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string line = SampleLine();
    const std::string path = BenchPath(kind);
    {
        IZVFileArchive* archive = ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, kind);
        for (std::size_t done = 0; done < kTextSize; done += line.size()) archive->WriteText(line.c_str());
        archive->Release();
    }
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        // The last argument is the same 0 for every case, so it doesn't tell the archive which
        // encoding the file was written in.
        IZVFileArchive* archive = ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0);
        unsigned length = static_cast<unsigned>(buffer.size());
        // The call takes the buffer's room in length and may change it, so the loop body sets the
        // full size again before the next read.
        while (archive->ReadText(buffer.data(), &length) == S_OK)
            length = static_cast<unsigned>(buffer.size());
        archive->Release();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}
}  // namespace

BENCHMARK(EncodeWrite)
    ->ArgName("kind")
    ->Arg(kEncodingAnsi)
    ->Arg(kEncodingUtf8)
    ->Arg(kEncodingUtf16LE)
    ->Arg(kEncodingUtf16BE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeRead)
    ->ArgName("kind")
    ->Arg(kEncodingAnsi)
    ->Arg(kEncodingUtf8)
    ->Arg(kEncodingUtf16LE)
    ->Arg(kEncodingUtf16BE)
    ->Unit(benchmark::kMillisecond);
