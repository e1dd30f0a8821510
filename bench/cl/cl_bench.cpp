// Log lines and lock traces are formatted many times a second: the cost of a
// FormatText and of a scoped lock with the debugger output off and on.
#include <benchmark/benchmark.h>

#include <string>

#include "cl/cl_string.h"
#include "cl/cl_time.h"
#include "cl/cri_section.h"
#include "os/debug_output.h"

namespace {

// The benchmarks repeat one small operation per iteration and keep its result observable, so the
// optimiser can't drop the work. Both formatting cases refill a string object that outlives the
// loop. The two lock cases share a loop body and differ in the debug sink in place around it, so
// the gap between them is the price of the output.
void BM_FormatLogLine(benchmark::State& state) {
    C_CLString line;
    for (auto _ : state) {
        line.FormatText("-- [%s:%x] -- %s\r\n", "2012/03/04 PM 01:05:06:07", 0x1234u,
                        "Write image: block 4096 done");
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatLongText(benchmark::State& state) {
    // Built outside the loop so that its allocation isn't timed.
    const std::string argument(static_cast<size_t>(state.range(0)), 'x');
    C_CLString text;
    for (auto _ : state) {
        text.FormatText("%s", argument.c_str());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FormatLongText)->Arg(3000)->Arg(50000);

void BM_CurrentLocalTime(benchmark::State& state) {
    for (auto _ : state) {
        C_CLTime now = C_CLTime::CurrentLocalTime();
        benchmark::DoNotOptimize(now.GetTimeStringMs());
    }
}
BENCHMARK(BM_CurrentLocalTime);

void BM_ScopedLockOutputOff(benchmark::State& state) {
    for (auto _ : state) {
        C_FabThreadDevProgThreadLock lock;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopedLockOutputOff);

void BM_ScopedLockOutputOn(benchmark::State& state) {
    // This sink discards the text, so the speed of a debugger or terminal doesn't enter the
    // figure.
    const os::DebugSink previous =
        os::ExchangeDebugSink([](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
    for (auto _ : state) {
        C_FabThreadDevProgThreadLock lock;
        benchmark::ClobberMemory();
    }
    // Puts the earlier sink back; otherwise later benchmarks would run with this one.
    os::ExchangeDebugSink(previous);
}
BENCHMARK(BM_ScopedLockOutputOn);

}  // namespace
