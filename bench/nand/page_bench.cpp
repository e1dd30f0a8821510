// Page I/O of the NAND layer on a simulated K9GBG08U0A in BCH-40: an ECC page
// read (clean and with t/2 flipped bits), a program and an erase, each in
// virtual time beside the chip's array time, and host time per page (for the
// reads also split between the layer, the simulator and the codec); then the
// good-block table's bad test over 8,192 blocks with 2 % bad.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "nand_layer.h"
#include "simnand/host_time.h"

extern "C" {
#include "hal_nand_gbt.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

// The chip's floor for one operation: its array time plus the page's bytes on
// the bus at the controller's current data timing.
void report_virtual(benchmark::State& state, Layer& l, std::uint64_t virtual_ns, simnand::Ns array_ns,
                    std::uint32_t bus_bytes) {
    const std::uint32_t ac = l.s.soc().nfc.reg(simnand::Nfc::AC_TIMING);
    const double cycles_per_byte = ((ac >> 8) & 0xF) + ((ac >> 12) & 0xF) + 2;
    const double bus_ns = bus_bytes * cycles_per_byte * 1000.0 / l.s.soc().sysctrl.peripheral_mhz();
    const double per_op = static_cast<double>(virtual_ns) / state.iterations();
    state.counters["virtual_us"] = per_op / 1000.0;
    state.counters["floor_us"] = (array_ns + bus_ns) / 1000.0;
    state.counters["over_floor"] = per_op / (array_ns + bus_ns);
}

// Host time per operation split between the layer (with the kernel stand-in
// around it), the simulator and the codec the simulator runs, over operations
// of their own after the timed ones, with the hand-overs counted and what one
// costs, so that the meter's own share can be told.
template <typename Op>
void report_split(benchmark::State& state, Op op) {
    using Split = simnand::HostTimeSplit;
    constexpr int kOps = 200;
    Split& split = Split::here();
    split.start();
    for (int i = 0; i < kOps; ++i) op();
    split.stop();
    state.counters["layer_us"] = split.ns(Split::kLayer) / kOps / 1000.0;
    state.counters["sim_us"] = split.ns(Split::kSimulator) / kOps / 1000.0;
    state.counters["codec_us"] = split.ns(Split::kCodec) / kOps / 1000.0;
    state.counters["handovers"] = static_cast<double>(split.switches()) / kOps;

    constexpr int kHandovers = 100000;
    split.start();
    for (int i = 0; i < kHandovers / 2; ++i) Split::In sim_scope(Split::kSimulator);
    split.stop();
    const double handover_ns = (split.ns(Split::kLayer) + split.ns(Split::kSimulator)) / split.switches();
    state.counters["handover_ns"] = handover_ns;
    // What the meter itself cost per operation, inside the layer's and the simulator's figures.
    state.counters["meter_us"] = state.counters["handovers"] * handover_ns / 1000.0;
}

constexpr std::uint32_t kPageOnBus =
    8192 + 8 * (70 + 10);  // data, then 8 chunks of parity and software bytes

void BM_EccRead(benchmark::State& state) {
    Layer l;
    CALL(l.s, hal_nand_ecc_write_raw_physical_page)(0, 0, 0, &l.data, &l.spare);
    // t/2 = 20 flipped bits in every 1 KiB sector.
    std::vector<std::uint32_t> bits;
    for (unsigned sector = 0; state.range(0) && sector < 8; ++sector)
        for (unsigned i = 0; i < 20; ++i) bits.push_back(sector * 8192 + i * 397);
    l.chip->knobs.flip_bits[l.chip->row_of(0, 0)] = bits;
    u16 max_bits = 0;
    u8 erased = 0;
    std::uint64_t start = l.s.now_ns();
    for (auto _ : state) {
        int ret =
            CALL(l.s, hal_nand_ecc_read_raw_physical_page)(0, 0, 0, &l.data, &l.spare, &max_bits, &erased, 1);
        if (ret) state.SkipWithError("read failed");
    }
    report_virtual(state, l, l.s.now_ns() - start, l.chip->preset().timing.tR, kPageOnBus);
    state.counters["corrected"] = max_bits;
    report_split(state, [&] {
        CALL(l.s, hal_nand_ecc_read_raw_physical_page)(0, 0, 0, &l.data, &l.spare, &max_bits, &erased, 1);
    });
}
BENCHMARK(BM_EccRead)->Arg(0)->Arg(1)->ArgName("half_t")->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_EccProgram(benchmark::State& state) {
    Layer l;
    std::uint32_t page = 0;
    std::uint64_t start = l.s.now_ns(), erase_ns = 0;
    for (auto _ : state) {
        if (page % l.p().page_per_block == 0) {
            state.PauseTiming();
            std::uint64_t before = l.s.now_ns();
            CALL(l.s, hal_nand_erase_block)(0, 0, page / l.p().page_per_block);
            erase_ns += l.s.now_ns() - before;
            state.ResumeTiming();
        }
        if (CALL(l.s, hal_nand_ecc_write_raw_physical_page)(0, 0, page++, &l.data, &l.spare))
            state.SkipWithError("program failed");
    }
    report_virtual(state, l, l.s.now_ns() - start - erase_ns, l.chip->preset().timing.tPROG, kPageOnBus);
}
BENCHMARK(BM_EccProgram)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_Erase(benchmark::State& state) {
    Layer l;
    std::uint32_t block = 0;
    std::uint64_t start = l.s.now_ns();
    for (auto _ : state)
        if (CALL(l.s, hal_nand_erase_block)(0, 0, block++ % l.p().total_block))
            state.SkipWithError("erase failed");
    report_virtual(state, l, l.s.now_ns() - start, l.chip->preset().timing.tBERS, 0);
}
BENCHMARK(BM_Erase)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One page read's descriptor, host time only: built by hand from its
// template (0) beside the chain builder's table of one step (1), in one image.
void BM_PageDescriptor(benchmark::State& state) {
    Layer l;
    hal_nand_chain_step_t step{};
    step.template_desc = l.s.var<const hal_nand_cmd_desc_t>("command_auto_read");
    step.address = HAL_NAND_STEP_ADDR_PAGE;
    step.placement = HAL_NAND_ADDR_PAGE_OF_CHIP;
    step.wake = 1;
    auto* from_template = CALL(l.s, hal_nand_desc_from_template);
    auto* set_wake = CALL(l.s, hal_nand_set_wake_up_flag);
    auto* set_addr = CALL(l.s, hal_nand_desc_set_addr);
    auto* to_row = CALL(l.s, hal_nand_page_to_row);
    auto* build = CALL(l.s, hal_nand_chain_build);
    hal_nand_chain_operand_t at{};
    u32 page = 0;
    for (auto _ : state) {
        at.page = page++ % 1024;
        if (state.range(0)) {
            hal_nand_cmd_desc_t* d = nullptr;
            build(0, 0, &step, 1, &at, 1, &d);
            benchmark::DoNotOptimize(d);
        } else {
            hal_nand_cmd_desc_t* d = from_template(0, step.template_desc, 0);
            set_wake(d, 2);
            set_addr(d, to_row(0, at.page), 0, l.p().addr_cycle, HAL_NAND_ADDR_COL_ROW);
            benchmark::DoNotOptimize(d);
        }
    }
}
BENCHMARK(BM_PageDescriptor)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("builder")
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(5);

void BM_GbtBadTest(benchmark::State& state) {
    Layer l;
    constexpr u32 kBlocks = 8192;
    l.p().total_block = kBlocks;
    hal_nand_gbt_t* gbt = &l.c->gbt[0];
    CALL(l.s, hal_nand_gbt_buf_alloc)(kBlocks, gbt);
    std::mt19937 rng(3);
    for (u32 b = 0; b < kBlocks; ++b)
        if (rng() % 50 != 0) CALL(l.s, hal_nand_gbt_append)(gbt, b);
    CALL(l.s, hal_nand_gbt_finish)(0, gbt);
    auto check = CALL(l.s, hal_nand_check_is_bad_blk_by_gbt);
    l.s.clear_log();
    u32 block = 0;
    u8 is_bad = 0;
    for (auto _ : state) {
        check(0, block, &is_bad);
        benchmark::DoNotOptimize(is_bad);
        block = (block + 1) % kBlocks;
        if (block == 0) l.s.clear_log();  // the bad blocks' debug lines
    }
    CALL(l.s, hal_nand_gbt_buf_free)(gbt);
}
BENCHMARK(BM_GbtBadTest)->Repetitions(5);

}  // namespace
