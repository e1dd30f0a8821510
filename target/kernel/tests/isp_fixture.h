// The layer on a simulated board, reached as a program on the board reaches
// it: through /dev/hal_nand, with records and the buffers they point to in
// the caller's memory.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_io/board_io.h"
#include "hal_nand_ioctl_records.h"
#include "kshim/user_memory.h"
#include "simnand/chip.h"

extern "C" {
#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_user_part.h"
}

namespace isp {

using Bytes = std::vector<std::uint8_t>;
constexpr int kLayerDown = -12001, kEraseFail = -12008, kChecksum = -12022, kInvalidHeader = -12023;

// The small single-level chip at half its capacity (device code F1: 1,024
// blocks): whole-chip erases and scans cost half as much.
inline const simnand::ChipPreset& small_chip() {
    static const simnand::ChipPreset p = [] {
        simnand::ChipPreset half = simnand::preset_small_slc();
        half.name = "small-slc-1024";
        half.id[1] = 0xF1;
        half.geometry.blocks_per_die = 1024;
        return half;
    }();
    return p;
}

// A caller buffer the layer may reach while the object lives.
class UserBuffer {
public:
    explicit UserBuffer(std::size_t size, std::uint8_t fill = 0) : bytes_(size, fill) {
        addr_ = kshim::user_map(bytes_.data(), bytes_.size());
    }
    ~UserBuffer() { kshim::user_unmap(addr_); }
    UserBuffer(const UserBuffer&) = delete;
    UserBuffer& operator=(const UserBuffer&) = delete;
    std::uint32_t addr() const { return addr_; }
    Bytes& bytes() { return bytes_; }
    std::uint8_t* data() { return bytes_.data(); }

private:
    Bytes bytes_;
    std::uint32_t addr_ = 0;
};

// Four driver headers in the caller's memory and the array of their
// addresses that p_headers points to.
class HeaderSet {
public:
    HeaderSet() : headers_(4 * HAL_NAND_DRIVER_HEADER_SIZE), pointers_(4 * sizeof(std::uint32_t)) {
        for (int cs = 0; cs < 4; ++cs) point(cs, headers_.addr() + cs * HAL_NAND_DRIVER_HEADER_SIZE);
    }
    NandDriverHeader_st& operator[](int cs) {
        return *reinterpret_cast<NandDriverHeader_st*>(headers_.data() + cs * HAL_NAND_DRIVER_HEADER_SIZE);
    }
    Bytes bytes(int cs) {
        const std::uint8_t* h = headers_.data() + cs * HAL_NAND_DRIVER_HEADER_SIZE;
        return Bytes(h, h + HAL_NAND_DRIVER_HEADER_SIZE);
    }
    void point(int cs, std::uint32_t addr) { std::memcpy(pointers_.data() + 4 * cs, &addr, sizeof addr); }
    std::uint32_t addr() const { return pointers_.addr(); }
    // Two copies of every boot partition, one data copy, one sector each,
    // chip select 0 alone and active.
    void set_counts() {
        for (int cs = 0; cs < 4; ++cs) {
            NandProfileHeader_st& h = (*this)[cs].boot;
            h.SecondHdrBlkCopies = h.ScanRamBlkCopies = h.SmallBLBlkCopies = h.HWPreInit_BlkCopies =
                h.BtLdrBlkCopies = 2;
            h.SecondHdrPageCopies = h.ScanRamBlkDataCopy = h.SmallBLBlkDataCopy = h.HWPreInit_BlkDataCopy =
                h.BtLdrBlkDataCopy = 1;
            h.ScanRamDataSector = h.SmallBLDataSector = h.HWPreInit_DataSector = h.BtLdrDataSector = 1;
            h.MAX_CS = 0x11;
        }
    }

private:
    UserBuffer headers_, pointers_;
};

class Layer : public ::testing::Test {
protected:
    // Chip select 0 holds `chip`; the layer is loaded, not yet opened.
    void load(std::vector<board::ChipSetup> chips, const std::string& params = kParams,
              std::function<void(kshim::Session&)> before_load = nullptr) {
        board::Setup setup;
        setup.chips = std::move(chips);
        setup.layer = VELLARD_PATH;
        setup.params = params;
        setup.before_load = std::move(before_load);
        board_ = std::make_unique<board::Board>(setup);
        ASSERT_EQ(board_->load_result(), 0);
    }
    void load_one(const simnand::ChipPreset& preset, std::vector<std::uint32_t> factory_bad = {},
                  const std::string& params = kParams) {
        load({{0, &preset, std::move(factory_bad), {}, {}}}, params);
    }
    // A board whose chip select 0 keeps what an earlier board's chip held.
    void load_on(const simnand::ChipPreset& preset, std::shared_ptr<simnand::ChipCells> cells,
                 const std::string& params) {
        load({}, params, [&preset, cells](kshim::Session& s) { s.soc().attach_chip(0, preset, cells); });
    }
    // The flash an in-system-programming session leaves: a board of its own
    // runs `session` between the open and the close request, then goes down.
    std::shared_ptr<simnand::ChipCells> flash_after(const simnand::ChipPreset& preset,
                                                    const std::function<void()>& session,
                                                    std::vector<std::uint32_t> factory_bad = {}) {
        load_one(preset, std::move(factory_bad));
        EXPECT_EQ(open_node(), 3);
        EXPECT_EQ(isp_open(), 0);
        session();
        EXPECT_EQ(isp_close(), 0);
        std::shared_ptr<simnand::ChipCells> cells = chip().cells();
        close_board();
        return cells;
    }
    int open_node() { return fd_ = board_io_open("/dev/hal_nand", O_RDWR); }
    void TearDown() override { close_board(); }
    // The board taken down: it left nothing behind, and neither the kernel
    // stand-in (DMA) nor a chip (protocol) saw a fault.
    void close_board() {
        if (fd_ >= 0) board_io_close(fd_);
        fd_ = -1;
        if (!board_) return;
        EXPECT_THAT(board_->shut_down(), ::testing::IsEmpty());
        EXPECT_THAT(s().soc().faults.list(), ::testing::IsEmpty());
        board_.reset();
    }

    kshim::Session& s() { return board_->session(); }
    simnand::NandChip& chip(int cs = 0) { return *board_->chip(cs); }
    hal_nand_control_data_t* control() {
        return *s().var<hal_nand_control_data_t*>("p_hal_nand_control_data");
    }
    bool logged(const std::string& text) { return s().log().find(text) != std::string::npos; }

    // One request through the node; the node's own answer must be 0.
    template <typename R>
    R call(unsigned code, R record) {
        EXPECT_EQ(board_io_ioctl(fd_, code, &record), 0) << "request " << code;
        return record;
    }
    int isp_open() {
        return call(NAND_IOCTL_ISP_OPEN, hal_nand_isp_open_t{HAL_NAND_ISP_OPEN_SIGNATURE, 7}).ret;
    }
    int isp_close() { return call(NAND_IOCTL_ISP_CLOSE, hal_nand_isp_close_t{7}).ret; }

    hal_nand_isp_erase_all_t erase(std::uint8_t action, std::uint32_t option = 0, std::uint32_t per = 64) {
        hal_nand_isp_erase_all_t r{};
        r.action = action;
        r.erase_option = option;
        r.nr_per_continue = per;
        r.ret = 1;
        return call(NAND_IOCTL_ISP_ERASE_ALL, r);
    }
    // Start, continue until -75, end; the results of every continue.
    std::vector<int> erase_all(std::uint32_t option = 0, std::uint32_t per = 256) {
        std::vector<int> rets;
        EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START, option, per).ret, 0);
        for (int guard = 0; guard < 100000; ++guard) {
            int ret = erase(HAL_NAND_ISP_ACTION_CONTINUE).ret;
            if (ret == -75) break;
            rets.push_back(ret);
        }
        EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_END).ret, 0);
        return rets;
    }

    int driver_headers(std::uint8_t action, std::uint32_t p_headers = 0) {
        return call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER,
                    hal_nand_isp_handle_driver_header_t{1, action, {}, p_headers})
            .ret;
    }
    int headers_request(unsigned code, std::uint32_t p_headers) {
        return call(code, hal_nand_isp_write_header_t{p_headers, 1}).ret;
    }
    // Request 3 into a caller buffer: its result and what came out.
    int read_header(std::uint8_t cs, std::uint32_t which, UserBuffer& out) {
        hal_nand_isp_read_header_t r{};
        r.which_cs = cs;
        r.read_which = which;
        r.header_buf = out.addr();
        r.header_buf_size = (std::uint32_t)out.bytes().size();
        r.ret = 1;
        return call(NAND_IOCTL_ISP_READ_HEADER, r).ret;
    }
    Bytes layer_header(int cs) {
        const auto* h = reinterpret_cast<const std::uint8_t*>(&control()->driver_header[cs].header);
        return Bytes(h, h + HAL_NAND_DRIVER_HEADER_SIZE);
    }
    int configure_boot_partitions(hal_nand_boot_partition_size_t sizes) {
        hal_nand_isp_boot_partition_t r{};
        r.action = HAL_NAND_ISP_BOOT_PARTITION_CONFIG;
        r.ret = 1;
        r.size_partition = sizes;
        return call(NAND_IOCTL_ISP_BOOT_PARTITION, r).ret;
    }
    // Erase-all by `erase_option`, headers made from the chips with two
    // copies of every boot partition and put, the boot partitions placed for
    // `sizes` on the fresh tables (the headers are in the layer, not yet on
    // flash).
    void place_headers(HeaderSet& headers, hal_nand_boot_partition_size_t sizes, std::uint32_t erase_option) {
        for (int ret : erase_all(erase_option, 2048)) ASSERT_EQ(ret, 0);
        headers.set_counts();
        ASSERT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, headers.addr()), 0);
        ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, headers.addr()), 0);
        ASSERT_EQ(configure_boot_partitions(sizes), 0);
    }

    static constexpr const char* kParams = "hal_nand_pin_mode=2 hal_nand_disable_read_header=1";
    std::unique_ptr<board::Board> board_;
    int fd_ = -1;
};

}  // namespace isp
