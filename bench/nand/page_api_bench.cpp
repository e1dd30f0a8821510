// The page API on a simulated K9GBG08U0A: single pages and whole-block runs
// (plain, cache and ping-pong programs, plain reads; one plane, and two when
// the two-plane suite is built) through the API beside the same suite calls
// made directly. Virtual time as a ratio (API over direct: the API adds
// register writes and a spare fill, no chip time) and host time per page;
// then the timed reads' printed time beside virtual time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "nand_layer.h"

extern "C" {
#include "hal_nand.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

enum Op { kRead, kWrite, kCacheWrite, kPingPongWrite };
const char* const kOpNames[] = {"read", "write", "cache_write", "ping_pong_write"};

double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// A layer whose page API is bound to chip select 0, in one or two planes.
struct ApiLayer : Layer {
    hal_nand_work_buf_t page{};
    hal_nand_ecc_rw_callback_suite_t* suite = nullptr;
    u32 page_bytes = 0, pages_per_block = 0, blocks = 0;

    explicit ApiLayer(bool two_planes) {
        if (!two_planes) {
            p().special_features_execute &= ~HAL_NAND_2P_FEATURES;
            CALL(s, hal_nand_assign_ecc_rw_callback_suite)(0);
        }
        CALL(s, hal_nand_assign_operation_feature)();
        c->ref_count = 1;  // the page API's user, as hal_nand_init counts it: the layer is up
        CALL(s, Nand_init_hal_link)();
        suite = *s.var<hal_nand_ecc_rw_callback_suite_t*>("p_operation_nand_ecc_suite");
        page_bytes = CALL(s, nand_page_size_get)();
        pages_per_block = CALL(s, nand_block_size_get)();
        blocks = c->operation.profile[0].total_block;
        CALL(s, hal_nand_alloc_work_buf)(&page, page_bytes, 0, 0);
        std::mt19937 rng(2);
        for (u32 i = 0; i < page_bytes; ++i)
            static_cast<std::uint8_t*>(page.vir_addr)[i] = (std::uint8_t)rng();
        s.clear_log();
    }
    ~ApiLayer() { CALL(s, hal_nand_free_work_buf)(&page); }
    bool suite_is_two_plane() {
        return suite->ecc_write_page !=
               s.var<hal_nand_ecc_rw_callback_suite_t>("hal_nand_one_plane_suite")->ecc_write_page;
    }
    hal_nand_work_buf_t* spare() { return *s.var<hal_nand_work_buf_t*>("nand_spare1_buf"); }

    // Control words of page i of a run of n: a single page, else first,
    // middle pages and the last; ping-pong runs alternate the spare buffers.
    static u32 control(Op op, u32 i, u32 n) {
        const u32 pp = op == kPingPongWrite ? 0x80u | (i & 1) : 0;
        if (n == 1) return pp | 4;
        if (i == 0) return pp;
        return pp | (i + 1 == n ? 6 : 2);
    }
    int api(Op op, u32 pg, u32 i, u32 n) {
        switch (op) {
            case kRead:
                return CALL(s, Nand_ReadPhyPage)(pg, page.vir_addr);
            case kWrite:
                return CALL(s, Nand_WritePhyPage)(pg, page.vir_addr);
            case kCacheWrite:
                return CALL(s, Nand_CacheWritePhyPage)(pg, page.vir_addr, control(op, i, n));
            case kPingPongWrite:
                return CALL(s, Nand_CacheWritePhyPagePingPong)(pg, page.vir_addr, control(op, i, n));
        }
        return 1;
    }
    // The same operation straight through the suite, protection lifted as the API does.
    int direct(Op op, u32 pg, u32 i, u32 n) {
        u16 max_bits = 0;
        u8 erased = 0;
        switch (op) {
            case kRead:
                return suite->ecc_read_page(0, 0, pg, &page, spare(), &max_bits, &erased);
            case kWrite:
                return suite->ecc_write_page(0, 0, pg, &page, spare());
            case kCacheWrite:
                return suite->ecc_cache_write_page(0, 0, pg, &page, spare(), (u8)control(op, i, n));
            case kPingPongWrite:
                return suite->ecc_cache_write_page_ping_pong(0, 0, pg, &page, spare(), (u8)control(op, i, n));
        }
        return 1;
    }
    bool has_entry(Op op) {
        return op == kCacheWrite      ? suite->ecc_cache_write_page != nullptr
               : op == kPingPongWrite ? suite->ecc_cache_write_page_ping_pong != nullptr
                                      : true;
    }
};

// Args: operation, pages per unit (1 or a whole block), planes.
void BM_PageApi(benchmark::State& state) {
    const Op op = static_cast<Op>(state.range(0));
    const bool two_planes = state.range(2) == 2;
    ApiLayer l(two_planes);
    if (two_planes && !l.suite_is_two_plane()) return state.SkipWithError("the two-plane suite is not built");
    if (!l.has_entry(op)) return state.SkipWithError("the suite has no entry for this operation");
    const u32 n = state.range(1) ? l.pages_per_block : 1;
    state.SetLabel(kOpNames[op]);
    if (op == kRead) {  // blocks 0 and 1 hold what both paths read
        CALL(l.s, DrvNand_WP_Disable)();
        for (u32 b = 0; b < 2; ++b)
            for (u32 i = 0; i < n; ++i)
                CALL(l.s, Nand_WritePhyPage)(b * l.pages_per_block + i, l.page.vir_addr);
    }
    std::uint64_t api_ns = 0, direct_ns = 0, pages = 0;
    double api_host = 0, direct_host = 0;
    u32 block = 2;
    for (auto _ : state) {
        u32 api_block = 0, direct_block = 1;
        if (op != kRead) {
            state.PauseTiming();
            api_block = block, direct_block = block + 1;
            block = block + 2 < l.blocks ? block + 2 : 2;
            CALL(l.s, Nand_ErasePhyBlock)(api_block);
            CALL(l.s, Nand_ErasePhyBlock)(direct_block);
            CALL(l.s, DrvNand_WP_Disable)();
            state.ResumeTiming();
        }
        auto h = std::chrono::steady_clock::now();
        std::uint64_t v = l.s.now_ns();
        for (u32 i = 0; i < n; ++i)
            if (l.api(op, api_block * l.pages_per_block + i, i, n))
                state.SkipWithError("API operation failed");
        api_ns += l.s.now_ns() - v;
        api_host += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - h).count();
        CALL(l.s, DrvNand_WP_Disable)();

        h = std::chrono::steady_clock::now();
        v = l.s.now_ns();
        for (u32 i = 0; i < n; ++i)
            if (l.direct(op, direct_block * l.pages_per_block + i, i, n))
                state.SkipWithError("suite call failed");
        direct_ns += l.s.now_ns() - v;
        direct_host +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - h).count();
        pages += n;
        l.s.clear_log();
    }
    state.counters["virtual_ratio"] = direct_ns ? static_cast<double>(api_ns) / direct_ns : 0;
    state.counters["api_virtual_us_page"] = api_ns / 1000.0 / pages;
    state.counters["direct_virtual_us_page"] = direct_ns / 1000.0 / pages;
    state.counters["api_host_us_page"] = api_host / pages;
    state.counters["direct_host_us_page"] = direct_host / pages;
}
BENCHMARK(BM_PageApi)
    ->ArgsProduct({{kRead, kWrite, kCacheWrite, kPingPongWrite}, {0, 1}, {1, 2}})
    ->ArgNames({"op", "block", "planes"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of);

// Timed reads: the milliseconds Nand_Test_ReadPhyPage prints (its clock ticks
// in jiffies) beside the virtual time the reads took.
void BM_TimedReads(benchmark::State& state) {
    ApiLayer l(false);
    // The two-plane read buffers fill the SRAM zone: the one page the timed
    // reads take needs one of them gone.
    CALL(l.s, hal_nand_free_2p_read_sram_work_buf)();
    CALL(l.s, DrvNand_WP_Disable)();
    CALL(l.s, Nand_WritePhyPage)(0, l.page.vir_addr);
    const u32 count = (u32)state.range(0);
    double printed_ms = 0, virtual_ms = 0;
    for (auto _ : state) {
        l.s.clear_log();
        const std::uint64_t v = l.s.now_ns();
        if (CALL(l.s, Nand_Test_ReadPhyPage)(0, count)) state.SkipWithError("timed read failed");
        virtual_ms += (l.s.now_ns() - v) / 1e6;
        const std::string& log = l.s.log();
        const std::size_t at = log.find("spend[");
        if (at == std::string::npos) return state.SkipWithError("no spend line");
        printed_ms += std::strtod(log.c_str() + at + 6, nullptr);
    }
    state.counters["printed_ms"] = printed_ms / state.iterations();
    state.counters["virtual_ms"] = virtual_ms / state.iterations();
}
BENCHMARK(BM_TimedReads)
    ->Arg(100)
    ->Arg(1000)
    ->ArgName("reads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of);

}  // namespace
