// The layer on a simulated board, reached as a program on the board reaches
// it: through /dev/hal_nand, with records and the buffers they point to in
// the caller's memory.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

class Layer : public ::testing::Test {
protected:
    // Chip select 0 holds `chip`; the layer is loaded, not yet opened.
    void load(std::vector<board::ChipSetup> chips, const std::string& params = kParams) {
        board::Setup setup;
        setup.chips = std::move(chips);
        setup.layer = VELLARD_PATH;
        setup.params = params;
        board_ = std::make_unique<board::Board>(setup);
        ASSERT_EQ(board_->load_result(), 0);
    }
    void load_one(const simnand::ChipPreset& preset, std::vector<std::uint32_t> factory_bad = {},
                  const std::string& params = kParams) {
        load({{0, &preset, std::move(factory_bad), {}, {}}}, params);
    }
    int open_node() { return fd_ = board_io_open("/dev/hal_nand", O_RDWR); }
    void TearDown() override {
        if (fd_ >= 0) board_io_close(fd_);
        if (board_) {
            EXPECT_THAT(board_->shut_down(), ::testing::IsEmpty());
        }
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

    static constexpr const char* kParams = "hal_nand_pin_mode=2 hal_nand_disable_read_header=1";
    std::unique_ptr<board::Board> board_;
    int fd_ = -1;
};

}  // namespace isp
