// The module's bench tests on a simulated board brought up as the driver of
// /dev/hal_nand brings it up: each test number's result and key log lines,
// the parameters that steer them and their fall-backs, the refusals, and the
// whole-chip erase.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "isp_fixture.h"
#include "simnand/presets.h"

extern "C" {
#include "hal_nand_selftest.h"
}

namespace isp {
namespace {

constexpr int kFail = -12001;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SelfTest : public Layer {
protected:
    // A board whose boot area a session wrote (headers, scanram, small boot
    // loader, good block table), brought up from it.
    void written_board() {
        const simnand::ChipPreset& preset = small_chip();
        Bytes scanram(3000, 0x5C), smallbl(2000, 0xB1);
        auto cells = flash_after(preset, [&] {
            HeaderSet mine;
            place_headers(mine, {3000, 2000, 4000, 7000}, 0);
            for (auto [code, data] : {std::pair{NAND_IOCTL_ISP_WRITE_SCANRAM, &scanram},
                                      std::pair{NAND_IOCTL_ISP_WRITE_SMALLBL, &smallbl}}) {
                UserBuffer buf(data->size());
                buf.bytes() = *data;
                EXPECT_EQ(
                    call(code, hal_nand_isp_write_scanram_t{buf.addr(), (std::uint32_t)data->size(), 1}).ret,
                    0);
            }
            EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT,
                           hal_nand_isp_handle_gbt_t{1, HAL_NAND_ISP_HEADER_STORE, {}, 0})
                          .ret,
                      0);
            EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
        });
        load_on(preset, cells, "hal_nand_pin_mode=2 hal_nand_disable_read_header=0");
        ASSERT_EQ(open_node(), 3) << s().log();
        chip().trace().clear();
        s().clear_log();
    }
    // A blank board, up.
    void blank_board(std::vector<board::ChipSetup> chips) {
        load(std::move(chips));
        ASSERT_EQ(open_node(), 3);
        for (int cs = 0; cs < 4; ++cs)
            if (board_->chip(cs)) chip(cs).trace().clear();
        s().clear_log();
    }
    int& param(const char* name) { return *s().var<int>(name); }
    int test(u32 t, int option) { return s().fn<decltype(hal_nand_test)>("hal_nand_test")(t, option); }
    int test_block(int block, u32 count) {
        return s().fn<decltype(hal_nand_test_block)>("hal_nand_test_block")(block, count);
    }
    int test_link() { return s().fn<decltype(hal_nand_test_link)>("hal_nand_test_link")(3, 0x10); }
    int erase_all(u32 first) {
        return s().fn<decltype(hal_nand_test_erase_all)>("hal_nand_test_erase_all")(0, first);
    }
    std::uint32_t ac_register() { return s().soc().bus.read32(reg_nand_AC_TIMING); }
    // Every AC timing word the controller held at a kernel call of `run`.
    std::set<std::uint32_t> ac_words_during(const std::function<void()>& run) {
        std::set<std::uint32_t> seen;
        std::function<void()> watch = [&] {
            seen.insert(ac_register());
            s().at_kernel_call(1, watch);
        };
        s().at_kernel_call(1, watch);
        run();
        s().at_kernel_call(1, nullptr);
        return seen;
    }
    std::string trace(int cs = 0) { return chip(cs).trace().str(); }
};

struct Case {
    const char* name;
    u32 test;
    int option;
    int result;
    std::vector<std::string> lines;
    unsigned reads = 0, programs = 0, erases = 0;  // on the chip, when not 0
    std::vector<std::string> absent = {};
};

// Each test number on a written board; then, on the same board (it is slow
// to make), tests 2 to 7 when something fails.
TEST_F(SelfTest, EachTestNumberOnAWrittenBoardAndWhenTheyFail) {
    written_board();
    const std::string cs0 = "test cs[0]t_base[0x";
    const Case cases[] = {
        {"1_raw_count_0_reads_once",
         1,
         0,
         0,
         {cs0, "test_option[0]page_addr[57600]test_count[0]\n", "read page[0x0000e100]ret[0]kk[1]\n"},
         1},
        {"1_ecc_erased_page", 1, 1, 0, {"read page[0x0000e100]ret[0]kk[1]max_err_cnt[0]ff_or_zero[1]\n"}, 1},
        {"2_headers", 2, 0, 0, {"hal_nand_ecc_read_header full ret[0]\n"}},
        {"3_headers_written",
         3,
         0,
         0,
         {"start write header\n", "end write header[0]\n", "hal_nand_ecc_read_header full ret[0]\n"}},
        // Each partition's own data, as many sectors as its header field says
        // (scanram 3, small boot loader 2).
        {"4_scanram",
         4,
         0,
         0,
         {"read scanram ret[0]\n", "\n[00000000] 5c 5c 5c 5c ", "\n[00000bf0] "},
         0,
         0,
         0,
         {"\n[00000c00]"}},
        {"5_scanram_back",
         5,
         0,
         0,
         {"read scanram ret[0]\n", "write scanram ret[0]\n", "read back scanram ret[0]\n",
          "\n[00000000] 5c 5c 5c 5c "},
         0,
         0,
         0,
         {" b1 b1 "}},
        {"6_smallbl",
         6,
         0,
         0,
         {"read smallbl ret[0]\n", "\n[00000000] b1 b1 b1 b1 ", "\n[000007f0] "},
         0,
         0,
         0,
         {"\n[00000800]"}},
        {"7_smallbl_back",
         7,
         0,
         0,
         {"write smallbl ret[0]\n", "read back smallbl ret[0]\n", "\n[00000000] b1 b1 b1 b1 "},
         0,
         0,
         0,
         {" 5c 5c "}},
        {"8_table", 8, 0, 0, {"hal_nand_gbt_read k[0]ret[0]\n"}},
        {"9_table_back",
         9,
         0,
         0,
         {"hal_nand_gbt_write k[0]ret[0]\n", "hal_nand_gbt_read verify k[0]ret[0]\n"}},
        {"0_timing",
         0,
         0,
         0,
         {cs0, "aft hal_nand_erase_block cs[0]blk[600]ret[0]\n",
          "after hal_nand_read_physical_page cs[0]blk[600][64]page, take [",
          "after hal_nand_write_physical_page cs[0]blk[600][64]page, take [",
          "2 aft hal_nand_read_physical_page ret[0]\n"},
         128,
         64,
         2},
        {"10_timing", 10, 0, 0, {"aft hal_nand_erase_block cs[0]blk[600]ret[0]\n"}, 0, 64, 2},
    };
    param("hal_nand_test_page_addr") = 57600;  // block 900, erased
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip().trace().clear();
        s().clear_log();
        EXPECT_EQ(test(c.test, c.option), c.result) << s().log();
        for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(logged(line)) << line;
        if (c.reads) {
            EXPECT_EQ(count_of(trace(), " 30 W"), c.reads);
        }
        if (c.programs) {
            EXPECT_EQ(count_of(trace(), " 10 W"), c.programs);
        }
        if (c.erases) {
            EXPECT_EQ(count_of(trace(), " D0 W"), c.erases);
        }
    }
    EXPECT_EQ(chip().page(chip().row_of(600, 0)), Bytes(chip().page_bytes(), 0xFF)) << "left erased";

    // A write that fails is the test's result, whatever the read back gives.
    for (std::uint32_t block = 0; block < 1024; ++block) chip().knobs.erase_fail_blocks.insert(block);
    for (const char* part : {"scanram", "smallbl"}) {
        SCOPED_TRACE(part);
        s().clear_log();
        const int ret = test(std::string(part) == "scanram" ? 5 : 7, 0);
        EXPECT_NE(ret, 0);
        EXPECT_TRUE(logged(std::string("write ") + part + " ret[" + std::to_string(ret) + "]\n"))
            << s().log();
        EXPECT_TRUE(logged(std::string("read back ") + part + " ret[0]\n"));
    }
    chip().knobs.erase_fail_blocks.clear();
    // Without memory for the partition: a failure, nothing read.
    for (u32 t : {4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(t);
        chip().trace().clear();
        s().clear_log();
        s().fail_kmalloc_after(0);
        EXPECT_EQ(test(t, 0), kFail);
        EXPECT_TRUE(logged("fail allocating test_data_buf\n"));
        EXPECT_EQ(trace(), "") << "nothing read";
    }
    // A header that cannot be read (both header blocks read erased) is not
    // put into the layer: the layer runs on its headers (the boot
    // partitions' sizes), and test 3 would write them to flash.
    const Bytes before = layer_header(0);
    ASSERT_EQ(control()->driver_header[0].header.boot.ScanRamDataSector, 3);
    for (int i : {0, 1})
        for (std::uint32_t page = 0; page < 64; ++page)
            chip().set_page(chip().row_of(control()->bl_partition_addr[i].physical_block, page),
                            Bytes(chip().page_bytes(), 0xFF));
    s().clear_log();
    EXPECT_NE(test(2, 0), 0);
    EXPECT_FALSE(logged("hal_nand_ecc_read_header full ret[0]\n")) << s().log().substr(0, 600);
    EXPECT_EQ(layer_header(0), before);
    s().clear_log();
    EXPECT_EQ(test(4, 0), 0);
    EXPECT_TRUE(logged("\n[00000bf0] ")) << "still 3 sectors of scanram";
}

TEST_F(SelfTest, TheTestsAfterAWriteBackStillFindWhatWasWritten) {
    written_board();
    // Test 2 first: the layer holds only the chip selects its header counts,
    // and test 3 writes what the layer holds.
    for (u32 t : {2u, 5u, 7u, 9u, 3u}) EXPECT_EQ(test(t, 0), 0) << t;
    // A fresh bring-up on what the write-backs left.
    auto cells = chip().cells();
    board_io_close(fd_);
    fd_ = -1;
    EXPECT_THAT(board_->shut_down(), ::testing::IsEmpty());
    board_.reset();
    load_on(small_chip(), cells, "hal_nand_pin_mode=2 hal_nand_disable_read_header=0");
    ASSERT_EQ(open_node(), 3) << s().log();
    s().clear_log();
    EXPECT_EQ(test(4, 0), 0);
    EXPECT_EQ(test(6, 0), 0);
    EXPECT_EQ(test(8, 0), 0);
}

// Tests that cannot run on a blank board fail before any bus cycle. A
// blank chip's boot header gives the boot partitions no size: tests 4 to 7
// have nothing to read. A block beyond the chip select has no pages of its
// own: the timing test refuses it, where its page numbers would wrap round
// onto the first block (the boot header).
TEST_F(SelfTest, TestsThatCannotRunOnABlankBoardTouchNothing) {
    blank_board({{0, &small_chip(), {}, {}, {}}});
    for (u32 t : {4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(test(t, 0), kFail);
        EXPECT_TRUE(logged(t < 6 ? "the boot header gives scanram no size\n"
                                 : "the boot header gives smallbl no size\n"));
        EXPECT_EQ(trace(), "") << "nothing read";
    }
    for (int block : {1024, 0x4000000, -1}) {
        SCOPED_TRACE(block);
        param("hal_nand_test_blk") = block;
        s().clear_log();
        EXPECT_EQ(test(0, 0), kFail);
        EXPECT_TRUE(
            logged("hal_nand_test_blk[" + std::to_string(block) + "] beyond the [1024] blocks of cs[0]\n"))
            << s().log();
        EXPECT_EQ(trace(), "") << "no bus cycle";
        EXPECT_EQ(chip().stored_pages(), 0u);
    }
    param("hal_nand_test_blk") = 1023;  // the chip's last block is its own
    EXPECT_EQ(test(0, 0), 0);
    EXPECT_TRUE(logged("aft hal_nand_erase_block cs[0]blk[1023]ret[0]\n"));
}

TEST_F(SelfTest, CountAndTimingParametersAndTheirFallBacks) {
    blank_board({{0, &small_chip(), {}, {}, {}}});
    const std::uint32_t ac = ac_register();
    const hal_nand_chip_profile_t& p = control()->native.profile[0];
    char fallback[96], chosen[96];
    std::snprintf(fallback, sizeof fallback, "test cs[0]t_base[0x%08x]t_read[0x%02x]t_write[0x%02x]\n", ac,
                  p.read_dma_timing & 0xFF, p.write_dma_timing & 0xFF);
    EXPECT_EQ(test(1, 0), 0);
    EXPECT_TRUE(logged(fallback)) << s().log();
    EXPECT_TRUE(logged("read page[0x00000000]ret[0]kk[1]\n"));

    // The same timing word and bytes given as parameters, and a count.
    param("hal_nand_base_timing") = (int)(ac | 0xFF00);
    param("hal_nand_read_dma_timing") = (int)(p.read_dma_timing & 0xFF);
    param("hal_nand_write_dma_timing") = (int)(p.write_dma_timing & 0xFF);
    param("hal_nand_test_count") = 3;
    std::snprintf(chosen, sizeof chosen, "test cs[0]t_base[0x%08x]t_read[0x%02x]t_write[0x%02x]\n",
                  ac | 0xFF00, p.read_dma_timing & 0xFF, p.write_dma_timing & 0xFF);
    chip().trace().clear();
    s().clear_log();
    EXPECT_EQ(test(1, 1), 0);
    EXPECT_TRUE(logged(chosen)) << s().log();
    EXPECT_TRUE(logged("test_option[1]page_addr[0]test_count[3]\n"));
    EXPECT_TRUE(logged("read page[0x00000000]ret[0]kk[3]max_err_cnt[0]ff_or_zero[1]\n"));
    EXPECT_EQ(count_of(trace(), " 30 W"), 3u);
    EXPECT_EQ(ac_register(), ac) << "the layer's timing is back";

    // The DMA timing byte goes into bits 8 to 15 of the base word: the read
    // byte for reads, the write byte for programs and erases.
    const std::uint32_t base = (ac & ~0xFF00u) | 0x1100u;
    param("hal_nand_base_timing") = (int)base;
    param("hal_nand_read_dma_timing") = 0x37;
    param("hal_nand_write_dma_timing") = 0x59;
    param("hal_nand_test_count") = 1;
    const std::uint32_t read_word = (base & ~0xFF00u) | 0x3700u, write_word = (base & ~0xFF00u) | 0x5900u;
    std::set<std::uint32_t> words = ac_words_during([&] { EXPECT_EQ(test(1, 1), 0); });
    EXPECT_TRUE(words.count(read_word)) << std::hex << read_word;
    EXPECT_FALSE(words.count(write_word));
    words = ac_words_during([&] { EXPECT_EQ(test(0, 0), 0); });
    EXPECT_TRUE(words.count(read_word)) << std::hex << read_word;
    EXPECT_TRUE(words.count(write_word)) << std::hex << write_word;
    EXPECT_FALSE(words.count(base));

    // Whatever layout the transfer before left, the raw read moves the whole
    // page and the whole spare.
    control()->native.profile[0].transfer_data_sectors = 1;
    control()->native.profile[0].transfer_spare_total = 8;
    chip().trace().clear();
    EXPECT_EQ(test(1, 0), 0);
    EXPECT_NE(trace().find("R(2048+64)"), std::string::npos) << trace();
}

TEST_F(SelfTest, RefusedWhenTheChipSelectIsNotListedOrTheLayerIsDown) {
    blank_board({{0, &small_chip(), {}, {}, {}}});
    for (int sel : {1, 4, -1}) {
        SCOPED_TRACE(sel);
        param("hal_nand_cs_sel") = sel;
        EXPECT_EQ(test(1, 0), kFail);
        EXPECT_EQ(test(0, 0), kFail);
        EXPECT_TRUE(logged("beyond the [1] supported cs")) << s().log();
        EXPECT_EQ(trace(), "") << "no bus cycle";
    }
    param("hal_nand_cs_sel") = 0;
    board_io_close(fd_);
    fd_ = -1;
    chip().trace().clear();
    EXPECT_EQ(test(1, 0), kFail);
    EXPECT_EQ(erase_all(0), 1);
    EXPECT_EQ(trace(), "");
}

TEST_F(SelfTest, EraseAllFromAFirstBlockOnEveryChipSelect) {
    blank_board({{0, &small_chip(), {1021}, {1022}, {}}, {1, &small_chip(), {}, {}, {}}});
    const struct {
        u32 first;
        int result;
        unsigned erases0, erases1;
        std::vector<std::string> lines;
    } cases[] = {
        // Beyond the first chip select's last block: only the others.
        {1024,
         0,
         0,
         1024,
         {"erase cs[0]start_blk[1024]last_blk[1023]\n\nerase cs[1]start_blk[0]last_blk[1023]\n"}},
        // The factory-bad block too; a failing erase is named and the rest goes on.
        {1020,
         1,
         4,
         1024,
         {"erase cs[0]start_blk[1020]last_blk[1023]\n..", "\nfail to erase blk[1022]. hal_ret[-12008]\n."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        chip(0).trace().clear();
        chip(1).trace().clear();
        s().clear_log();
        EXPECT_EQ(erase_all(c.first), c.result);
        EXPECT_EQ(count_of(trace(0), "60 A("), c.erases0);
        EXPECT_EQ(count_of(trace(1), "60 A("), c.erases1);
        for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line << s().log().substr(0, 400);
    }
}

TEST_F(SelfTest, BlockRoundsThroughThePageApi) {
    blank_board({{0, &small_chip(), {}, {7}, {9}}});
    const struct {
        const char* name;
        int block;
        u32 count;
        unsigned erases, programs;
        std::vector<std::string> lines;
        const char* absent;
    } cases[] = {
        {"two_rounds",
         700,
         2,
         2,
         128,
         {"hal_nand_test_block:test_which[700]test_option[0x00000002]\n",
          "erase write block[700] success at [0] time\n", "erase write block[700] success at [1] time\n"},
         "fail"},
        {"no_round",
         701,
         0,
         0,
         0,
         {"hal_nand_test_block:test_which[701]test_option[0x00000000]\n"},
         "erase write"},
        {"erase_fails", 7, 3, 1, 0, {"fail to erase block[7]j[0]\n"}, "success at"},
        {"program_fails", 9, 3, 1, 1, {"fail to write block[9]j[0]page[0]\n"}, "success at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chip().trace().clear();
        s().clear_log();
        EXPECT_EQ(test_block(c.block, c.count), 0);
        EXPECT_EQ(count_of(trace(), " D0 W"), c.erases);
        EXPECT_EQ(count_of(trace(), " 10 W"), c.programs);
        for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        EXPECT_FALSE(logged(c.absent)) << s().log();
    }
    // The pattern: 16-bit words holding their own index.
    const Bytes page = chip().page(chip().row_of(700, 63));
    for (std::uint32_t i = 0; i < 2048; i += 2) ASSERT_EQ(page[i] | page[i + 1] << 8, (int)(i / 2)) << i;
}

TEST_F(SelfTest, LinkRoundTripWithTheCAreaAndTheUnstableMark) {
    const struct {
        const char* name;
        board::ChipSetup chip;
        std::vector<std::string> lines;
    } cases[] = {
        {"blank",
         {0, &small_chip(), {}, {}, {}},
         {"hal_nand_test_link:test_which[3]test_option[0x00000010]\n",
          "PageSize[2048], BlkPageNum[64], NandBlockNum[1024]\n", "aft Nand_ErasePhyBlock ret[0]\n",
          "page, take [", "ms. num_of_ff_page[64]\n", "2 aft Nand_ReadPhyPage ret[0]\n",
          "NAND_C_AREA_BAD_FLG_OFS_1[0x0011]\nNAND_C_AREA_COUNT_OFS[0x0022]\n"
          "NAND_C_AREA_LOGIC_BLK_NUM_OFS[0xff66]\nNAND_C_AREA_EXCHANGE_BLK_TYPE_OFS[0x00bb]\n"
          "NAND_C_AREA_BAD_FLG_OFS_6[0x0033]\nNAND_C_AREA_PAGE_TO_PAGE_OFS[0x6677]\n",
          "success to mark block[600] as NAND_USER_UNSTABLE_TAG\n", "blk_num[600] good_blk_sts[0x0077]\n"}},
        {"factory_bad_elsewhere",
         {0, &small_chip(), {30}, {}, {}},
         {"Org bad block found!Block: 0x1e  <function:GetBadFlagFromNand> sts[0x0000]",
          "success to mark block[600] as NAND_USER_UNSTABLE_TAG\n"}},
        {"block_600_takes_no_page",
         {0, &small_chip(), {}, {600}, {600}},
         {"aft Nand_ErasePhyBlock ret[1]\n", "fail to mark block[600] as NAND_USER_UNSTABLE_TAG\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blank_board({c.chip});
        param("hal_nand_test_blk") = 700;
        EXPECT_EQ(test_link(), 0);
        for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
        // The link test's block is 600 whatever hal_nand_test_blk says.
        EXPECT_EQ(chip().page(chip().row_of(600, 63))[2048], c.chip.program_fail.count(600) ? 0xFF : 0x77);
        close_board();
    }
}

TEST_F(SelfTest, PageApiTestsAreRefusedForAnUnlistedChipSelect) {
    blank_board({{0, &small_chip(), {}, {}, {}}});
    param("hal_nand_cs_sel") = 1;
    EXPECT_EQ(test_block(700, 1), kFail);
    EXPECT_EQ(test_link(), kFail);
    EXPECT_EQ(trace(), "") << "no bus cycle";
    EXPECT_FALSE(logged("test_which")) << s().log();
}

// The board `make run` ends with: a two-plane chip's link test takes pair
// block 600, blocks 1200 and 1201, and marks both planes. Host only: the
// chip is too large for qemu-arm's time.
TEST_F(SelfTest, LinkOnATwoPlaneChipWritesBothPlanesOfPairBlock600) {
#ifdef VELLARD_HOST_ONLY_LARGE_CHIPS
    GTEST_SKIP() << "host only";
#endif
    blank_board({{0, &simnand::known_id_preset("K9GBG08U0A"), {}, {}, {}}});
    EXPECT_EQ(test_link(), 0);
    for (const char* line :
         {"PageSize[16384], BlkPageNum[128], NandBlockNum[2076]\n", "NAND_C_AREA_LOGIC_BLK_NUM_OFS[0xff66]\n",
          "NAND_C_AREA_PAGE_TO_PAGE_OFS[0x6677]\n", "success to mark block[600] as NAND_USER_UNSTABLE_TAG\n",
          "blk_num[600] good_blk_sts[0x0077]\n"})
        EXPECT_TRUE(logged(line)) << line;
    const Bytes erased(chip().page_bytes(), 0xFF);
    for (std::uint32_t page : {0u, 1u, 126u, 127u}) {
        SCOPED_TRACE(page);
        const Bytes plane0 = chip().page(chip().row_of(1200, page));
        const Bytes plane1 = chip().page(chip().row_of(1201, page));
        EXPECT_NE(plane0, erased) << "the mark reaches plane 0";
        EXPECT_NE(plane1, erased) << "and plane 1";
        EXPECT_EQ(chip().page(chip().row_of(600, page)), erased) << "block 600 itself is left alone";
    }
}

}  // namespace
}  // namespace isp
