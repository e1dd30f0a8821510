// Runs of pages through the NAND layer on a simulated chip in BCH-40 (a
// K9GBG08U0A; an H27UBG8T2BTR for the random cache read), one block per run:
// each mode's virtual time against the chip's floor, beside plain page reads
// and programs, and host time per page.
//   programs: floor = the first page's transfer + N x tPROG
//   reads:    floor = tR + N x the page's bus time
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "nand_layer.h"

extern "C" {
#include "hal_nand_cache.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

// Measures whole-block runs of page programs and page reads in the simulated chip's virtual time
// and sets them against a computed floor. Each benchmark builds its own Layer, works on block 4,
// and adds up virtual and host time over its iterations for report to average. The bus time in the
// floor is itself measured, with one raw page in block 0. That measurement sets the ECC layout
// from mode 0 and does not put it back, so it runs only after the timed loop.
constexpr u32 kNone = HAL_NAND_NO_PAGE;
constexpr u32 kBlock = 4;

// One page's data and spare on the bus, with its command and address
// cycles and the status read of a program: a raw page read less the chip's
// tR, a raw page program (of an erased page) less its tPROG. Reads and
// programs move data at their own timings.
double read_bus_ns(Layer& l) {
    // The layout call takes the mode by pointer, so it needs a variable.
    u8 mode = 0;
    CALL(l.s, hal_nand_set_ecc_layout)(&l.p(), &mode);
    const std::uint64_t start = l.s.now_ns();
    CALL(l.s, hal_nand_read_physical_page)(0, 0, 0, &l.data, &l.spare);
    return static_cast<double>(l.s.now_ns() - start - l.chip->preset().timing.tR);
}

double program_bus_ns(Layer& l) {
    u8 mode = 0;
    CALL(l.s, hal_nand_set_ecc_layout)(&l.p(), &mode);
    // The erase comes before the clock is sampled, so its time stays out of the result.
    CALL(l.s, hal_nand_erase_block)(0, 0, 0);
    const std::uint64_t start = l.s.now_ns();
    CALL(l.s, hal_nand_write_physical_page)(0, 0, 0, &l.data, &l.spare);
    return static_cast<double>(l.s.now_ns() - start - l.chip->preset().timing.tPROG);
}

// virtual_ns and host_ns are sums over all iterations, while floor_ns is for one run. With 3
// iterations, 600000 ns in total and a floor of 160000 ns, a run takes 200 us and over_floor is
// 1.25.
void report(benchmark::State& state, std::uint64_t virtual_ns, double floor_ns, u32 pages, double host_ns) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["run_virtual_us"] = virtual_ns / runs / 1000.0;
    state.counters["floor_us"] = floor_ns / 1000.0;
    state.counters["over_floor"] = virtual_ns / runs / floor_ns;
    state.counters["page_virtual_us"] = virtual_ns / runs / pages / 1000.0;
    state.counters["host_us_per_page"] = host_ns / runs / pages / 1000.0;
}

// ------------------------------------------------------------ programs

enum ProgramMode { kPlainPrograms, kCacheProgram, kPingPongProgram };

// Programs page i of a run of n and returns the layer's result, where nonzero counts as failure.
int program_page(Layer& l, ProgramMode mode, u32 page, u32 i, u32 n) {
    if (mode == kPlainPrograms)
        return CALL(l.s, hal_nand_ecc_write_raw_physical_page)(0, 0, page, &l.data, &l.spare);
    const u8 pp = mode == kPingPongProgram ? 0x80 : 0x00;
    // Every page after the first carries 0x02, and the last also carries 0x04. A run of four gives
    // 00, 02, 02, 06, or 80, 82, 82, 86 with ping-pong.
    u8 c = i == 0 ? pp : (u8)(pp | 0x02);
    if (i + 1 == n) c |= 0x04;
    return CALL(l.s, hal_nand_ecc_cache_write_raw_physical_page)(0, 0, page, &l.data, &l.spare, c);
}

void BM_ProgramRun(benchmark::State& state) {
    Layer l;
    const ProgramMode mode = static_cast<ProgramMode>(state.range(0));
    // Pages are numbered across the whole chip: with 128 pages per block, block 4 starts at page
    // 512.
    const u32 n = l.p().page_per_block, first = kBlock * n;
    std::uint64_t virtual_ns = 0;
    double host_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration programs the same pages again, so the block must be erased first. Both
        // clocks are read after this, which keeps the erase out of the virtual and the host
        // figures.
        CALL(l.s, hal_nand_erase_block)(0, 0, kBlock);
        state.ResumeTiming();
        const std::uint64_t start = l.s.now_ns();
        const auto host = std::chrono::steady_clock::now();
        for (u32 i = 0; i < n; ++i)
            if (program_page(l, mode, first + i, i, n)) state.SkipWithError("program failed");
        host_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - host).count();
        virtual_ns += l.s.now_ns() - start;
    }
    const simnand::ChipTiming& t = l.chip->preset().timing;
    // The transfer is counted once because later pages can, at best, move their data while the
    // previous page is still programming.
    report(state, virtual_ns, program_bus_ns(l) + n * static_cast<double>(t.tPROG), n, host_ns);
}
BENCHMARK(BM_ProgramRun)
    ->Arg(kPlainPrograms)
    ->Arg(kCacheProgram)
    ->Arg(kPingPongProgram)
    ->ArgName("plain0_cache1_pingpong2")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Iterations(3);

// ------------------------------------------------------------ reads

struct ReadMode {
    // For cached reads this value is passed on as the last argument of the async read.
    int kind;  // -1 plain page reads
    bool ping_pong;
};
// The benchmark argument indexes this table, so its order must match the ArgName text and its
// length the DenseRange below.
const ReadMode kReadModes[] = {{-1, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};

void BM_ReadRun(benchmark::State& state) {
    const ReadMode m = kReadModes[state.range(0)];
    Layer l(m.kind == 2 ? "H27UBG8T2BTR" : "K9GBG08U0A");
    const u32 n = l.p().page_per_block, first = kBlock * n;
    // Reading leaves the pages in place, so one fill before the loop serves every iteration.
    CALL(l.s, hal_nand_erase_block)(0, 0, kBlock);
    for (u32 i = 0; i < n; ++i)
        CALL(l.s, hal_nand_ecc_write_physical_page)(0, 0, first + i, &l.data, &l.spare);
    // Cached reads name a buffer pair for the next page too, so a second pair of the same sizes is
    // needed.
    hal_nand_work_buf_t next{}, next_spare{};
    CALL(l.s, hal_nand_alloc_work_buf)(&next, l.data.size, 0, 0);
    CALL(l.s, hal_nand_alloc_work_buf)(&next_spare, l.spare.size, 0, 0);
    hal_nand_work_buf_t* bufs[2][2] = {{&l.data, &l.spare}, {&next, &next_spare}};
    u16 max_bits = 0;
    u8 erased = 0;
    std::uint64_t virtual_ns = 0;
    double host_ns = 0;
    for (auto _ : state) {
        const std::uint64_t start = l.s.now_ns();
        const auto host = std::chrono::steady_clock::now();
        for (u32 i = 0; i < n; ++i) {
            int ret;
            if (m.kind < 0) {
                ret = CALL(l.s, hal_nand_ecc_read_physical_page)(0, 0, first + i, &l.data, &l.spare,
                                                                 &max_bits, &erased);
            } else {
                const u8 pp = m.ping_pong ? 0x80 : 0x00;
                // A run of four gives 00, 01, 01, 0C, or 80, 81, 81, 8C with ping-pong.
                const u8 c = i == 0 ? pp : i + 1 == n ? (u8)(pp | 0x0C) : (u8)(pp | 0x01);
                // With ping-pong, even pages use the layer's pair and odd pages the second one, so
                // the pair named as next here is the current one on the following call. Otherwise
                // the roles stay fixed.
                hal_nand_work_buf_t** cur = bufs[m.ping_pong ? i % 2 : 0];
                hal_nand_work_buf_t** nxt = bufs[m.ping_pong ? (i + 1) % 2 : 1];
                const u32 next_page = i + 1 < n ? first + i + 1 : kNone;
                // With four pages from 512, page 513 passes 514 and 515, page 514 passes 515 and
                // kNone, and page 515 passes kNone twice. Kind 0 passes 0 here throughout.
                const u32 after = m.kind == 0 ? 0 : i + 2 < n ? first + i + 2 : kNone;
                ret = CALL(l.s, hal_nand_async_ecc_read_physical_page)(0, 0, first + i, cur[0], cur[1],
                                                                       &max_bits, &erased, c, nxt[0], nxt[1],
                                                                       next_page, after, (u8)m.kind);
            }
            if (ret) state.SkipWithError("read failed");
        }
        host_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - host).count();
        virtual_ns += l.s.now_ns() - start;
    }
    CALL(l.s, hal_nand_free_work_buf)(&next_spare);
    CALL(l.s, hal_nand_free_work_buf)(&next);
    const simnand::ChipTiming& t = l.chip->preset().timing;
    // With a tR of 50 us, 200 us on the bus and 128 pages, the floor is 25650 us.
    report(state, virtual_ns, static_cast<double>(t.tR) + n * read_bus_ns(l), n, host_ns);
}
BENCHMARK(BM_ReadRun)
    ->DenseRange(0, 5)
    ->ArgName("plain0_pp1_seq2_seqpp3_rand4_randpp5")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Iterations(3);

}  // namespace
