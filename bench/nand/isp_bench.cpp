// In-system programming through /dev/hal_nand on a simulated board: erase-all
// of a K9GBG08U0A (4,152 blocks) with the factory-bad check, in virtual time
// beside its floor (the chip's erase and tag-read times for the operations it
// saw) and in host time; and the host cost of one request through the node
// beside the same request handed to the layer's entry directly.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "board_io/board_io.h"
#include "hal_nand_ioctl_records.h"
#include "kshim/user_memory.h"
#include "simnand/presets.h"

namespace {

// Brings up a simulated board with one chip, opens the node and starts an ISP session on it, then
// times work through that session. The erase benchmark drives start, continue and end requests and
// sets the virtual time they took against a floor computed from the chip's trace. The other two
// send one identical count request, first through the node's ioctl and then straight to the
// layer's entry, so their difference is the cost of the node path. Setup and ioctl failures abort
// the process, so no figure is reported from a broken run.
struct Board {
    std::unique_ptr<board::Board> b;
    int fd = -1;

    explicit Board(const simnand::ChipPreset& preset) {
        board::Setup setup;
        setup.chips.push_back({0, &preset, {100, 2000, 4100}, {}, {}});
        setup.layer = VELLARD_PATH;
        setup.params = "hal_nand_pin_mode=2 hal_nand_disable_read_header=1";
        b = std::make_unique<board::Board>(setup);
        fd = board_io_open("/dev/hal_nand", O_RDWR);
        hal_nand_isp_open_t open{HAL_NAND_ISP_OPEN_SIGNATURE, 1};
        // The ioctl's return and the ret field in the record are separate results, and both must
        // be zero before the session counts as open.
        if (fd < 0 || board_io_ioctl(fd, NAND_IOCTL_ISP_OPEN, &open) != 0 || open.ret != 0) std::abort();
    }
    ~Board() {
        // The descriptor is closed while the board behind it is still up.
        board_io_close(fd);
        b->shut_down();
    }
    // Aborts if the ioctl itself fails, but hands back the record's ret, since the caller needs it
    // to tell progress from the end.
    int erase(std::uint8_t action, std::uint32_t per = 128) {
        hal_nand_isp_erase_all_t r{};
        r.action = action;
        r.nr_per_continue = per;
        if (board_io_ioctl(fd, NAND_IOCTL_ISP_ERASE_ALL, &r) != 0) std::abort();
        return r.ret;
    }
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void BM_EraseAll(benchmark::State& state) {
    const simnand::ChipPreset& preset = simnand::known_id_preset("K9GBG08U0A");
    double virtual_ns = 0, floor_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Board board(preset);
        kshim::Session& s = board.b->session();
        // Drops what bring-up left in the trace, so that the floor counts only the erase-all's own
        // operations.
        board.b->chip(0)->trace().clear();
        const std::uint64_t t0 = s.now_ns();
        state.ResumeTiming();
        if (board.erase(HAL_NAND_ISP_ACTION_START) != 0) std::abort();
        int ret;
        // Zero means another continue is due, -75 ends the loop, and any other value aborts.
        while ((ret = board.erase(HAL_NAND_ISP_ACTION_CONTINUE)) != -75)
            if (ret != 0) std::abort();
        board.erase(HAL_NAND_ISP_ACTION_END);
        state.PauseTiming();
        // Assigned, not summed: the counters describe the last iteration, which is the only one
        // under Iterations(1).
        virtual_ns = double(s.now_ns() - t0);
        const std::string trace = board.b->chip(0)->trace().str();
        // Block erases (60 ... D0) and page reads (00 ... 30) the chip carried out.
        floor_ns = double(count_of(trace, "D0 W")) * double(preset.timing.tBERS) +
                   double(count_of(trace, "30 W")) * double(preset.timing.tR);
        state.ResumeTiming();
    }
    state.counters["virtual_s"] = virtual_ns / 1e9;
    state.counters["floor_s"] = floor_ns / 1e9;
    state.counters["over_floor"] = virtual_ns / floor_ns;
}
BENCHMARK(BM_EraseAll)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

hal_nand_isp_user_partition_t count_request() {
    hal_nand_isp_user_partition_t r{};
    r.action = HAL_NAND_ISP_USER_PARTITION_COUNT;
    return r;
}

void BM_RequestThroughTheNode(benchmark::State& state) {
    Board board(simnand::preset_small_slc());
    hal_nand_isp_user_partition_t r = count_request();
    for (auto _ : state) {
        if (board_io_ioctl(board.fd, NAND_IOCTL_ISP_USER_PARTITION, &r) != 0) std::abort();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RequestThroughTheNode)->Repetitions(5);

void BM_SameRequestToTheLayersEntry(benchmark::State& state) {
    Board board(simnand::preset_small_slc());
    // Looked up before the loop, so the timing covers the call alone.
    auto entry =
        board.b->session().fn<int(std::uint32_t, std::uint32_t, std::uint32_t)>("hal_nand_ioctl_isp");
    hal_nand_isp_user_partition_t r = count_request();
    // The entry takes 32-bit arguments, so the record is passed by a mapped address, which stays
    // valid until the unmap after the loop.
    const std::uint32_t addr = kshim::user_map(&r, sizeof r);
    for (auto _ : state) {
        if (entry(0, NAND_IOCTL_ISP_USER_PARTITION, addr) != 0) std::abort();
        benchmark::DoNotOptimize(r);
    }
    kshim::user_unmap(addr);
}
BENCHMARK(BM_SameRequestToTheLayersEntry)->Repetitions(5);

}  // namespace
