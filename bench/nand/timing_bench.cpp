// The automatic timing search on a simulated K9GBG08U0A in virtual time,
// beside its floor: the erases, programs and page reads it made at the
// chip's own times, with the bytes it read at the table's fastest cycle. Then an ECC page read at the timing
// the search found beside the read at the profile's timing.
#include <benchmark/benchmark.h>

#include <string>

#include "nand_layer.h"

extern "C" {
#include "hal_nand_timing.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

constexpr std::uint32_t kPageOnBus =
    8192 + 8 * (70 + 10);  // data, then 8 chunks of parity and software bytes

// Bytes the trace shows moved one way: "D(8192+640)" or "R(4)" tokens.
double bytes_moved(const std::string& trace, char kind) {
    double total = 0;
    const std::string open = std::string(1, kind) + "(";
    for (auto at = trace.find(open); at != std::string::npos; at = trace.find(open, at + 1)) {
        if (at > 0 && trace[at - 1] != ' ') continue;
        for (std::size_t i = at + 2; i < trace.size() && trace[i] != ')';) {
            std::size_t used = 0;
            total += std::stod(trace.substr(i), &used);
            i += used;
            if (trace[i] == '+') ++i;
        }
    }
    return total;
}

std::size_t count(const std::string& text, const std::string& token) {
    std::size_t n = 0;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) ++n;
    return n;
}

void BM_AutoTimingSearch(benchmark::State& state) {
    Layer l;
    const u32 fastest = CALL(l.s, hal_nand_convert_dma_timing_to_register_value)(0x01);
    const double fastest_ns =
        ((fastest & 0xF) + (fastest >> 4) + 2) * 1000.0 / l.s.soc().sysctrl.peripheral_mhz();
    std::uint64_t virtual_ns = 0;
    double floor_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        l.p().auto_timing_found = 0;
        l.chip->trace().clear();
        l.s.clear_log();
        const std::uint64_t start = l.s.now_ns();
        const simnand::Ns array_before = l.chip->array_time();
        state.ResumeTiming();
        if (CALL(l.s, hal_nand_auto_set_ac_timing)() != 0) state.SkipWithError("search failed");
        state.PauseTiming();
        virtual_ns += l.s.now_ns() - start;
        // The bytes read at the fastest cycle of the table. The simulated
        // controller moves a program's data while the chip is already busy,
        // so the bytes written add nothing.
        const std::string trace = l.chip->trace().str();
        floor_ns += double(l.chip->array_time() - array_before) + bytes_moved(trace, 'R') * fastest_ns;
        state.counters["bytes_read"] = bytes_moved(trace, 'R');
        state.counters["programs"] = double(count(trace, " 10"));
        state.counters["reads"] = double(count(trace, " 30"));
        state.counters["erases"] = double(count(trace, " D0"));
        state.ResumeTiming();
    }
    state.counters["virtual_ms"] = double(virtual_ns) / state.iterations() / 1e6;
    state.counters["floor_ms"] = floor_ns / state.iterations() / 1e6;
    state.counters["over_floor"] = double(virtual_ns) / floor_ns;
    state.counters["read_dma"] = l.p().auto_timing_read;
    state.counters["write_dma"] = l.p().auto_timing_write;
}
BENCHMARK(BM_AutoTimingSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Arg 0: the profile's read timing; 1: what the search found.
void BM_EccReadAtTiming(benchmark::State& state) {
    Layer l;
    if (state.range(0) && CALL(l.s, hal_nand_auto_set_ac_timing)() != 0) state.SkipWithError("search failed");
    const u32 dma = l.p().read_dma_timing & 0xFF;
    const u32 safe = CALL(l.s, hal_nand_convert_ac_timing_to_register_value)(HAL_NAND_SAFE_AC_TIMING);
    CALL(l.s, hal_nand_set_ac_timing)((safe & ~0xFF00u) | dma << 8, 2);
    CALL(l.s, hal_nand_erase_block)(0, 0, 0);
    CALL(l.s, hal_nand_ecc_write_raw_physical_page)(0, 0, 0, &l.data, &l.spare);
    u16 max_bits = 0;
    u8 erased = 0;
    const std::uint64_t start = l.s.now_ns();
    for (auto _ : state)
        if (CALL(l.s, hal_nand_ecc_read_raw_physical_page)(0, 0, 0, &l.data, &l.spare, &max_bits, &erased, 1))
            state.SkipWithError("read failed");
    state.counters["virtual_us"] = double(l.s.now_ns() - start) / state.iterations() / 1000.0;
    state.counters["read_dma_register"] = dma;
}
BENCHMARK(BM_EccReadAtTiming)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("found")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3);

}  // namespace
