// Two-plane runs of the NAND layer on a simulated K9GBG08U0A in BCH-40: runs
// of pair programs and pair reads in every mode, and the pair erase, in
// virtual time against the chip's floor, with host time per page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "nand_layer.h"

extern "C" {
#include "hal_nand_2p.h"
#include "hal_nand_cache.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

constexpr u32 kPairs = 32;  // pairs of one run: a quarter of a pair block
constexpr u32 kPairBlock = 3;
constexpr u32 kFirst = kPairBlock * 128;
constexpr std::uint32_t kPageOnBus =
    8192 + 8 * (70 + 10);  // data, then 8 chunks of parity and software bytes

// A layer with the buffers of a run of pairs, each pair two pages of random
// data with their spare.
struct PairLayer : Layer {
    std::vector<hal_nand_work_buf_t> data, spare;

    PairLayer() : data(kPairs + 1), spare(kPairs + 1) {
        std::mt19937 rng(7);
        for (u32 i = 0; i <= kPairs; ++i) {
            CALL(s, hal_nand_alloc_work_buf)(&data[i], 2 * 8192, 0, 0);
            CALL(s, hal_nand_alloc_work_buf)(&spare[i], 8 * 96, 0, 0);
            for (u32 k = 0; k < 2 * 8192; ++k)
                static_cast<std::uint8_t*>(data[i].vir_addr)[k] = (std::uint8_t)rng();
            std::memset(spare[i].vir_addr, 0xFF, spare[i].size);
        }
    }
    ~PairLayer() {
        for (u32 i = 0; i <= kPairs; ++i) {
            CALL(s, hal_nand_free_work_buf)(&spare[i]);
            CALL(s, hal_nand_free_work_buf)(&data[i]);
        }
    }
    // The bus timing the page API selects for reads or programs: the safe
    // word with the chip's DMA timing.
    void select_timing(bool program) {
        const u32 dma = program ? p().write_dma_timing : p().read_dma_timing;
        CALL(s, hal_nand_set_ac_timing)((c->safe_ac_timing & ~0xFF00u) | (dma & 0xFFu) << 8, program ? 1 : 2);
    }
    // The page's bytes on the bus at the controller's current data timing.
    double bus_ns() {
        const std::uint32_t ac = s.soc().nfc.reg(simnand::Nfc::AC_TIMING);
        const double cycles_per_byte = ((ac >> 8) & 0xF) + ((ac >> 12) & 0xF) + 2;
        return kPageOnBus * cycles_per_byte * 1000.0 / s.soc().sysctrl.peripheral_mhz();
    }
};

void report(benchmark::State& state, PairLayer& l, std::uint64_t virtual_ns, double floor_ns,
            std::chrono::nanoseconds host) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["virtual_us_per_page"] = virtual_ns / runs / (2 * kPairs) / 1000.0;
    state.counters["floor_us_per_page"] = floor_ns / (2 * kPairs) / 1000.0;
    state.counters["over_floor"] = virtual_ns / runs / floor_ns;
    state.counters["MiB_per_s"] = 2.0 * kPairs * 8192 / (virtual_ns / runs / 1e9) / (1 << 20);
    state.counters["host_us_per_page"] = host.count() / runs / (2 * kPairs) / 1000.0;
    (void)l;
}

enum Program { kSingle, kCache, kPingPong, kSimulated };

int program_pair(PairLayer& l, Program mode, u32 i) {
    const bool last = i + 1 == kPairs;
    const u8 cache = last ? 0x06 : i ? 0x02 : 0x00, ping_pong = last ? 0x86 : i ? 0x82 : 0x80;
    switch (mode) {
        case kSingle:
            return CALL(l.s, hal_nand_2p_ecc_write_physical_page)(0, 0, kFirst + i, &l.data[i], &l.spare[i]);
        case kCache:
            return CALL(l.s, hal_nand_2p_ecc_cache_write_physical_page)(0, 0, kFirst + i, &l.data[i],
                                                                        &l.spare[i], cache);
        case kPingPong:
            return CALL(l.s, hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                0, 0, kFirst + i, &l.data[i], &l.spare[i], ping_pong);
        default:
            return CALL(l.s, hal_nand_2p_ecc_write_physical_page_simulate)(0, 0, kFirst + i, &l.data[i],
                                                                           &l.spare[i]);
    }
}

// Programs: against the first pair's transfer and one array time per pair.
void BM_PairProgramRun(benchmark::State& state) {
    PairLayer l;
    const auto mode = static_cast<Program>(state.range(0));
    std::uint64_t virtual_ns = 0;
    std::chrono::nanoseconds host{0};
    for (auto _ : state) {
        state.PauseTiming();
        CALL(l.s, hal_nand_2p_erase_block)(0, 0, kPairBlock);
        l.select_timing(true);
        state.ResumeTiming();
        const std::uint64_t start = l.s.now_ns();
        const auto t0 = std::chrono::steady_clock::now();
        for (u32 i = 0; i < kPairs; ++i)
            if (program_pair(l, mode, i)) state.SkipWithError("program failed");
        host += std::chrono::steady_clock::now() - t0;
        virtual_ns += l.s.now_ns() - start;
    }
    const double t_prog = static_cast<double>(l.chip->preset().timing.tPROG);
    report(state, l, virtual_ns, 2 * l.bus_ns() + kPairs * t_prog, host);
}
BENCHMARK(BM_PairProgramRun)
    ->Arg(kSingle)
    ->Arg(kCache)
    ->Arg(kPingPong)
    ->Arg(kSimulated)
    ->ArgName("single_cache_pingpong_simulated")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

// Reads: kind -1 single pair reads, -2 one plane after the other, else a run
// of that kind, in ping-pong or not; against one array time and every page
// on the bus.
int read_pair(PairLayer& l, int kind, bool ping_pong, u32 i) {
    u16 max_bits = 0;
    u8 erased = 0;
    const u32 pp = kFirst + i;
    if (kind == -1)
        return CALL(l.s, hal_nand_2p_ecc_read_physical_page)(0, 0, pp, &l.data[i], &l.spare[i], &max_bits,
                                                             &erased);
    if (kind == -2)
        return CALL(l.s, hal_nand_2p_ecc_read_physical_page_simulate)(0, 0, pp, &l.data[i], &l.spare[i],
                                                                      &max_bits, &erased);
    const bool last = i + 1 == kPairs;
    const u8 control = (u8)((last ? 0x0C : i ? 0x01 : 0x00) | (ping_pong ? 0x80 : 0));
    const u32 next = last ? HAL_NAND_NO_PAGE : pp + 1;
    const u32 after = kind == 0 ? 0 : i + 2 < kPairs ? pp + 2 : HAL_NAND_NO_PAGE;
    return CALL(l.s, hal_nand_2p_async_ecc_read_physical_page)(0, 0, pp, &l.data[i], &l.spare[i], &max_bits,
                                                               &erased, control, &l.data[i + 1],
                                                               &l.spare[i + 1], next, after, (u8)kind);
}

void BM_PairReadRun(benchmark::State& state) {
    PairLayer l;
    const int kind = static_cast<int>(state.range(0));
    const bool ping_pong = state.range(1) != 0;
    CALL(l.s, hal_nand_2p_erase_block)(0, 0, kPairBlock);
    for (u32 i = 0; i < kPairs; ++i) program_pair(l, kSingle, i);
    std::uint64_t virtual_ns = 0;
    std::chrono::nanoseconds host{0};
    for (auto _ : state) {
        l.select_timing(false);
        const std::uint64_t start = l.s.now_ns();
        const auto t0 = std::chrono::steady_clock::now();
        for (u32 i = 0; i < kPairs; ++i)
            if (read_pair(l, kind, ping_pong, i)) state.SkipWithError("read failed");
        host += std::chrono::steady_clock::now() - t0;
        virtual_ns += l.s.now_ns() - start;
    }
    report(state, l, virtual_ns, static_cast<double>(l.chip->preset().timing.tR) + 2 * kPairs * l.bus_ns(),
           host);
}
BENCHMARK(BM_PairReadRun)
    ->Args({-1, 0})
    ->Args({-2, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->ArgNames({"kind", "ping_pong"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);

// The pair erase against one erase time, beside two one-plane erases.
void BM_PairErase(benchmark::State& state) {
    PairLayer l;
    std::uint64_t virtual_ns = 0;
    u32 pair = 0;
    for (auto _ : state) {
        const std::uint64_t start = l.s.now_ns();
        int ret = state.range(0) ? CALL(l.s, hal_nand_2p_erase_block_simulate)(0, 0, pair++ % 64)
                                 : CALL(l.s, hal_nand_2p_erase_block)(0, 0, pair++ % 64);
        if (ret) state.SkipWithError("erase failed");
        virtual_ns += l.s.now_ns() - start;
    }
    const double per_op = static_cast<double>(virtual_ns) / state.iterations();
    state.counters["virtual_us"] = per_op / 1000.0;
    state.counters["over_tBERS"] = per_op / static_cast<double>(l.chip->preset().timing.tBERS);
}
BENCHMARK(BM_PairErase)->Arg(0)->Arg(1)->ArgName("simulated")->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
