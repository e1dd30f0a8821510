// Host cost of one request through /dev/hal_nand: the seam's ioctl, the
// node's record mapping and lock, the layer's copies in and back; beside it
// the layer's entry called with a record mapped once, so that the ratio of
// the two is the node's own share. The layer only copies its records.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include "board/hal_nand_node.h"
#include "board_io/board_io.h"
#include "board_io/host.h"
#include "hal_nand_ioctl_records.h"
#include "kshim/session.h"
#include "kshim/user_memory.h"

namespace {

// The layer loaded without its deliberate delay, and the node over it.
struct Layer {
    Layer() {
        if (session.insmod(FAKE_LAYER_PATH, "fake_busy_loops=0") != 0) std::abort();
        entries = board::LayerEntries::of(session);
        board_io::add_node(board::HalNandNode::kPath, std::make_shared<board::HalNandNode>(entries));
    }
    ~Layer() {
        board_io::remove_node(board::HalNandNode::kPath);
        session.rmmod();
    }
    kshim::Session session;
    board::LayerEntries entries;
};

void BM_RequestThroughTheNode(benchmark::State& state) {
    Layer layer;
    int fd = board_io_open(board::HalNandNode::kPath, O_RDWR);
    if (fd < 0) std::abort();
    hal_nand_isp_open_t record{};
    record.isp_sig = HAL_NAND_ISP_OPEN_SIGNATURE;
    for (auto _ : state) {
        if (board_io_ioctl(fd, NAND_IOCTL_ISP_OPEN, &record) != 0) std::abort();
        benchmark::DoNotOptimize(record);
    }
    board_io_close(fd);
}
BENCHMARK(BM_RequestThroughTheNode);

void BM_SameRequestToTheLayersEntry(benchmark::State& state) {
    Layer layer;
    if (layer.entries.init() != 0) std::abort();
    hal_nand_isp_open_t record{};
    record.isp_sig = HAL_NAND_ISP_OPEN_SIGNATURE;
    std::uint32_t addr = kshim::user_map(&record, sizeof record);
    for (auto _ : state) {
        if (layer.entries.ioctl_isp(0, NAND_IOCTL_ISP_OPEN, addr) != 0) std::abort();
        benchmark::DoNotOptimize(record);
    }
    kshim::user_unmap(addr);
    layer.entries.uninit();
}
BENCHMARK(BM_SameRequestToTheLayersEntry);

}  // namespace
