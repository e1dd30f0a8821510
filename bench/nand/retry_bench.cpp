// Read-retry on a simulated H27UCG8T2M: a page that reads only at retry
// level k, in virtual time, beside what it cannot do without: k + 1 plain
// reads of the page and k register sequences, each measured on its own.
#include <benchmark/benchmark.h>

#include <vector>

#include "nand_layer.h"

extern "C" {
#include "hal_nand_retry.h"
}

namespace {

using nandbench::fn;
using nandbench::Layer;

struct RetryPage {
    Layer l{"H27UCG8T2M"};
    hal_nand_work_buf_t spare{};
    u16 max_bits = 0;
    u8 erased = 0;

    RetryPage() {
        CALL(l.s, hal_nand_alloc_work_buf)(&spare, 2048, 0, 0);
        std::memset(spare.vir_addr, 0xFF, spare.size);
        CALL(l.s, hal_nand_ecc_write_raw_physical_page)(0, 0, 0, &l.data, &spare);
    }
    ~RetryPage() { CALL(l.s, hal_nand_free_work_buf)(&spare); }
    int read() {
        return CALL(l.s, hal_nand_ecc_read_raw_physical_page)(0, 0, 0, &l.data, &spare, &max_bits, &erased,
                                                              1);
    }
    // Virtual time of `op`.
    template <typename Op>
    std::uint64_t virtual_ns(Op op) {
        const std::uint64_t start = l.s.now_ns();
        op();
        return l.s.now_ns() - start;
    }
};

void BM_ReadOnlyAtLevel(benchmark::State& state) {
    RetryPage r;
    const int k = static_cast<int>(state.range(0));
    const std::uint64_t plain_ns = r.virtual_ns([&] { r.read(); });
    const std::uint64_t sequence_ns = r.virtual_ns([&] {
        CALL(r.l.s, hal_nand_execute_read_retry)
        (0, 0, 0);
    });
    CALL(r.l.s, hal_nand_undo_read_retry)(0, 0);
    r.l.chip->knobs.readable_only_at_level[r.l.chip->row_of(0, 0)] = k;

    std::uint64_t retry_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        r.l.p().read_retry_level = 0;  // every read starts at the chip's own levels
        CALL(r.l.s, hal_nand_undo_read_retry)(0, 0);
        state.ResumeTiming();
        retry_ns += r.virtual_ns([&] {
            if (r.read() || r.l.p().read_retry_level != k) state.SkipWithError("not read at its level");
        });
    }
    const double per_read = static_cast<double>(retry_ns) / state.iterations();
    const double floor = (k + 1.0) * plain_ns + k * static_cast<double>(sequence_ns);
    state.counters["virtual_us"] = per_read / 1000.0;
    state.counters["floor_us"] = floor / 1000.0;
    state.counters["over_floor"] = per_read / floor;
    state.counters["plain_read_us"] = plain_ns / 1000.0;
    state.counters["sequence_us"] = sequence_ns / 1000.0;
}
BENCHMARK(BM_ReadOnlyAtLevel)
    ->Arg(1)
    ->Arg(3)
    ->Arg(6)
    ->ArgName("k")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

}  // namespace
