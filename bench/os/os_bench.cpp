// Costs of the calls that sit on hot paths: lock traces while the debugger
// output is off, lock enter/leave, code page conversions of the character
// encoders, and the stored-path conversion at every file open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/code_page.h"
#include "os/critical_section.h"
#include "os/debug_output.h"
#include "os/local_time.h"
#include "os/path.h"

namespace {

// Times single calls into the os helpers, with inputs prepared before each loop so that only the
// call itself is measured. Values returned inside a loop go through DoNotOptimize, which keeps the
// compiler from dropping the work. The text benchmarks start from one shared GBK text and take the
// code page as their argument, and the two path benchmarks look up the same file in a temporary
// folder tree.
void DebugTraceWhileOff(benchmark::State& state) {
    for (auto _ : state) os::DebugPrintf("EXE C_ZVCriSection(%x) lock at %s\r\n ", 0x1234u, "time");
}
BENCHMARK(DebugTraceWhileOff);

// One thread uses the section, so this is the cost without contention.
void CriticalSectionEnterLeave(benchmark::State& state) {
    os::CriticalSection section;
    for (auto _ : state) {
        section.Enter();
        section.Leave();
    }
}
BENCHMARK(CriticalSectionEnterLeave);

void LocalTimeNow(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(os::LocalTime());
}
BENCHMARK(LocalTimeNow);

// One 4 KiB text of mixed ASCII and double-byte characters.
std::string Gbk4k() {
    // Whole 14-byte pieces are appended, so no double-byte character is cut: 293 pieces give 4102
    // bytes.
    std::string text;
    while (text.size() < 4096) text += "Name = \"\xD6\xD0\xCE\xC4\" ";
    return text;
}

void Utf16FromText(benchmark::State& state) {
    const uint32_t page = static_cast<uint32_t>(state.range(0));
    std::u16string wide;
    os::MultiByteToUtf16(936, Gbk4k(), &wide, true);
    const std::string text = os::Utf16ToMultiByte(page, wide);  // the same characters in the page
    for (auto _ : state) os::MultiByteToUtf16(page, text, &wide, false);
    // The rate counts encoded bytes, whose number depends on the page.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Utf16FromText)->Arg(1252)->Arg(936)->Arg(65001);

void TextFromUtf16(benchmark::State& state) {
    const uint32_t page = static_cast<uint32_t>(state.range(0));
    std::u16string wide;
    os::MultiByteToUtf16(936, Gbk4k(), &wide, true);
    for (auto _ : state) benchmark::DoNotOptimize(os::Utf16ToMultiByte(page, wide));
    // Items are UTF-16 units, the same count for every page, so the rates compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}
BENCHMARK(TextFromUtf16)->Arg(1252)->Arg(936)->Arg(65001);

// What an encoder does for each character it writes in a double-byte page.
void OneUnitToText936(benchmark::State& state) {
    const std::u16string unit = u"\x4E2D";
    for (auto _ : state) benchmark::DoNotOptimize(os::Utf16ToMultiByte(936, unit));
}
BENCHMARK(OneUnitToText936);

void LowerCaseText(benchmark::State& state) {
    const uint32_t page = static_cast<uint32_t>(state.range(0));
    // The bytes are not converted for the page, so under 1252 each half of a double-byte character
    // is a character of its own.
    const std::string text = Gbk4k();
    for (auto _ : state) benchmark::DoNotOptimize(os::LowerCase(page, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LowerCaseText)->Arg(1252)->Arg(936);

// Owns a temporary folder with 200 empty script files and removes it on destruction, so it must
// outlive the lookups.
class PathTree {
public:
    PathTree() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/os_bench_XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/Conf/Script");
        for (int i = 0; i < 200; ++i)
            std::ofstream(root_ + "/Conf/Script/Script" + std::to_string(i) + ".xml");
        // The assignment copies root_ first and the loop then changes only the copy, so /tmp/x
        // becomes \tmp\x while root_ stays usable for the cleanup.
        for (char& c : stored_ = root_) c = c == '/' ? '\\' : c;
    }
    ~PathTree() { std::filesystem::remove_all(root_); }
    // rest must start with its own backslash, as none is added.
    std::string Stored(const char* rest) const { return stored_ + rest; }

private:
    std::string root_, stored_;
};

void StoredPathExact(benchmark::State& state) {
    PathTree tree;
    const std::string stored = tree.Stored("\\Conf\\Script\\Script150.xml");
    for (auto _ : state) benchmark::DoNotOptimize(os::ToOsPath(stored));
}
BENCHMARK(StoredPathExact);

void StoredPathWithoutCase(benchmark::State& state) {
    PathTree tree;
    // Every component below the root differs in case from the one on disk, so on a case-sensitive
    // file system the path does not match as written.
    const std::string stored = tree.Stored("\\conf\\script\\SCRIPT150.XML");
    for (auto _ : state) benchmark::DoNotOptimize(os::ToOsPath(stored));
}
BENCHMARK(StoredPathWithoutCase);

}  // namespace
