// A 1 MiB boot loader streamed to the boot partitions of a simulated
// K9GBG08U0A in two block copies with the suggested data copies, in 64 KiB
// pieces as in-system programming sends it, then read back from both copies.
// Per MiB of boot loader: pages programmed and read, blocks erased and codec
// runs; virtual time against the floor of those operations (the chip's array
// times and the bytes on the bus at the timing the writer and reader set);
// host time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nand_layer.h"

extern "C" {
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_gbt.h"
#include "nand_platform.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

constexpr u32 kMiB = 1024 * 1024, kPiece = 64 * 1024;

// The boot area of Layer's chip: a good-block table without bad blocks,
// two block copies of every partition, a boot loader of 1 MiB.
void lay_out(Layer& l) {
    hal_nand_gbt_t* gbt = &l.c->gbt[0];
    CALL(l.s, hal_nand_gbt_buf_alloc)(l.p().total_block, gbt);
    for (u32 b = 0; b < l.p().total_block; ++b) CALL(l.s, hal_nand_gbt_append)(gbt, b);
    CALL(l.s, hal_nand_gbt_finish)(0, gbt);
    NandProfileHeader_st& h = l.c->driver_header[0].header.boot;
    h.MAX_CS = 0x11;
    h.ScanRamBlkCopies = h.SmallBLBlkCopies = h.SecondHdrBlkCopies = h.HWPreInit_BlkCopies =
        h.BtLdrBlkCopies = 2;
    CALL(l.s, hal_nand_bl_set_data_sector)(kMiB);
    CALL(l.s, hal_nand_bl_set_data_copy)();
    CALL(l.s, hal_nand_secondhdr_set_data_copy)();
    CALL(l.s, hal_nand_alloc_all_boot_partition_good_block)();
    CALL(l.s, hal_nand_boot_partition_fill_good_block_addrs)();
    CALL(l.s, DrvNand_WP_Initial)();
    l.s.clear_log();
}

// Chip operations in a stretch of the bus trace: confirms of programs (10h),
// erases (D0h) and page reads (30h).
struct Operations {
    std::uint64_t programs = 0, erases = 0, reads = 0;
    void add(const std::string& trace) {
        for (std::size_t at = 0; (at = trace.find(' ', at)) != std::string::npos; ++at) {
            const std::string token = trace.substr(at + 1, 3);
            programs += token == "10 ";
            erases += token == "D0 ";
            reads += token == "30 ";
        }
    }
};

// Bus time of one byte at the controller's AC timing with a DMA timing byte
// in its data-cycle field, as the boot writer and reader set it.
double bus_ns_per_byte(Layer& l, u32 dma_timing) {
    const u32 ac = (l.c->safe_ac_timing & ~0xFF00u) | (dma_timing & 0xFFu) << 8;
    return (((ac >> 8) & 0xF) + ((ac >> 12) & 0xF) + 2) * 1000.0 / l.s.soc().sysctrl.peripheral_mhz();
}

void report(benchmark::State& state, Layer& l, const Operations& ops, std::uint64_t virtual_ns, u32 runs,
            double bus_ns_per_page) {
    const simnand::ChipTiming& t = l.chip->preset().timing;
    const double n = static_cast<double>(state.iterations());
    const double floor_ns = ops.programs * (t.tPROG + bus_ns_per_page) +
                            ops.erases * static_cast<double>(t.tBERS) + ops.reads * (t.tR + bus_ns_per_page);
    state.counters["programs"] = ops.programs / n;
    state.counters["reads"] = ops.reads / n;
    state.counters["erases"] = ops.erases / n;
    state.counters["bch_runs"] = runs / n;
    state.counters["virtual_ms"] = virtual_ns / n / 1e6;
    state.counters["floor_ms"] = floor_ns / n / 1e6;
    state.counters["over_floor"] = virtual_ns / floor_ns;
}

u32 bch_runs(Layer& l) {
    return (*l.s.var<hal_bch_control_data_t*>("p_hal_bch_control_data"))->run_count;
}

std::vector<u8> boot_loader() {
    std::vector<u8> bl(kMiB);
    std::mt19937 rng(5);
    for (auto& b : bl) b = static_cast<u8>(rng());
    return bl;
}

void BM_BootLoaderWrite(benchmark::State& state) {
    Layer l;
    lay_out(l);
    const std::vector<u8> bl = boot_loader();
    std::vector<u8> work(kPiece);
    Operations ops;
    std::uint64_t virtual_ns = 0;
    u32 runs = 0;
    for (auto _ : state) {
        l.chip->trace().clear();
        const u32 runs_before = bch_runs(l);
        const std::uint64_t start = l.s.now_ns();
        hal_nand_boot_write_ctx_t ctx{};
        ctx.work_buf = work.data();
        ctx.work_buf_size = kPiece;
        int ret = CALL(l.s, hal_nand_bl_write_start)(&ctx);
        for (u32 at = 0; ret == 0 && at < kMiB; at += kPiece)
            ret = CALL(l.s, hal_nand_ecc_write_boot_partition_continue)(&ctx, bl.data() + at, kPiece);
        if (ret == 0) ret = CALL(l.s, hal_nand_bl_write_end)(&ctx);
        if (ret) state.SkipWithError("boot loader write failed");
        virtual_ns += l.s.now_ns() - start;
        runs += bch_runs(l) - runs_before;
        ops.add(l.chip->trace().str());
        l.s.clear_log();
    }
    report(state, l, ops, virtual_ns, runs, 8192 * bus_ns_per_byte(l, l.p().write_dma_timing));
    state.counters["data_copies"] = l.c->driver_header[0].header.boot.BtLdrBlkDataCopy;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_BootLoaderWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

void BM_BootLoaderReadBack(benchmark::State& state) {
    Layer l;
    lay_out(l);
    const std::vector<u8> bl = boot_loader();
    std::vector<u8> work(kPiece), back(kMiB);
    hal_nand_boot_write_ctx_t ctx{};
    ctx.work_buf = work.data();
    ctx.work_buf_size = kPiece;
    CALL(l.s, hal_nand_bl_write_start)(&ctx);
    CALL(l.s, hal_nand_ecc_write_boot_partition_continue)(&ctx, bl.data(), kMiB);
    CALL(l.s, hal_nand_bl_write_end)(&ctx);
    const u32 pages = l.c->driver_header[0].header.boot.BtLdrDataSector;
    Operations ops;
    std::uint64_t virtual_ns = 0;
    u32 runs = 0;
    for (auto _ : state) {
        l.chip->trace().clear();
        const u32 runs_before = bch_runs(l);
        const std::uint64_t start = l.s.now_ns();
        for (u32 b = 0; b < 2; ++b) {
            u32 count = pages;
            if (CALL(l.s, hal_nand_bl_read_data_copy)(b, 0, back.data(), 0, &count) || back != bl)
                state.SkipWithError("read back failed");
        }
        virtual_ns += l.s.now_ns() - start;
        runs += bch_runs(l) - runs_before;
        ops.add(l.chip->trace().str());
        l.s.clear_log();
    }
    report(state, l, ops, virtual_ns, runs, 8192 * bus_ns_per_byte(l, l.p().read_dma_timing));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_BootLoaderReadBack)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

}  // namespace
