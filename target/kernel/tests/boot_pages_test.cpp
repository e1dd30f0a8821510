// Boot partition pages on a simulated K9GBG08U0A: both BCH-60 page formats
// as the flash holds them, runs across blocks and data copies, the datum
// reader's alternates, the streaming writer, the good-block tables on flash,
// and second-header stores cut by a power failure at every program and erase.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bch/sector.h"
#include "profile_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_gbt.h"
#include "hal_nand_page.h"
#include "nand_platform.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kFail = -12001, kBlank = -12017, kInvalidGbt = -12018, kDecodeFail = -13002, kInvalid = -22,
              kOverflow = -75, kProgramFail = -12007;
constexpr u32 kKiB = 1024;

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

class BootPages : public Profiles {
protected:
    // One chip select wired: a board with the boot chip alone.
    std::string params() const override { return "hal_nand_pin_mode=0 hal_nand_disable_read_header=1"; }
    void SetUp() override {
        Profiles::SetUp();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
    }
    void TearDown() override {
        CALL(hal_nand_gbt_buf_free_all)();
        CALL(hal_bch_uninit)();
        Profiles::TearDown();
    }

    // The boot chip on chip select 0 (on the cells a previous board left, if
    // any) with its profile from its ID.
    simnand::NandChip& use(std::shared_ptr<simnand::ChipCells> cells = nullptr,
                           const char* name = "K9GBG08U0A") {
        chip = &s.soc().attach_chip(0, simnand::known_id_preset(name), std::move(cells));
        EXPECT_EQ(fill_by_id(), 1);
        CALL(DrvNand_WP_Initial)();  // writers protect the flash again through the board's hook
        s.soc().wp_level = 1;
        s.clear_log();
        return *chip;
    }
    // A fresh layer on what the chips hold: the set-up of Profiles and this
    // fixture again, on a new SoC whose chip takes the old cells.
    void power_cycle(std::shared_ptr<simnand::ChipCells> cells) {
        reboot();
        ASSERT_NO_FATAL_FAILURE(bring_up_basics());
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
        use(std::move(cells));
    }

    hal_nand_chip_profile_t& p() { return native(0); }
    // 16 strong pages a block: the same formats and rules over short blocks,
    // so that runs, copies and blocks end after a few pages.
    void short_blocks() { p().strong_page_block = 16; }
    NandProfileHeader_st& header() { return c->driver_header[0].header.boot; }
    u32 usable() { return CALL(hal_nand_usable_pages)(); }
    u32 nk() { return CALL(hal_nand_get_boot_ecc_60_nk_per_page_number)(0); }
    const u8* strong() {
        return (p().special_features_apply & HAL_NAND_EXEC_STRONG_PAGE) ? p().strong_page_list : nullptr;
    }
    // Page k of a run from block s, as the chip's row.
    u32 run_page(u32 s, u32 k) {
        u32 index = k % usable();
        return (s + k / usable()) * p().page_per_block + (strong() ? strong()[index] : index);
    }
    Bytes raw(u32 page) { return chip->page(CALL(hal_nand_page_to_row)(0, page)); }

    // The boot area on chip select 0 with `bad` blocks: the good-block table
    // built as erase-all builds it, every partition in two block copies, a
    // boot loader of `bl_bytes`, the layout allocated and placed.
    void layout(const std::vector<u32>& bad = {}, u32 bl_bytes = 64 * kKiB) {
        for (u32 b : bad) chip->mark_factory_bad(b, simnand::BadMarkPages::Last);
        hal_nand_gbt_t* gbt = &c->gbt[0];
        ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)(p().total_block, gbt), 0);
        for (u32 b = 0; b < p().total_block; ++b) {
            if (std::find(bad.begin(), bad.end(), b) == bad.end()) {
                ASSERT_EQ(CALL(hal_nand_gbt_append)(gbt, b), 0);
            }
        }
        ASSERT_EQ(CALL(hal_nand_gbt_finish)(0, gbt), 0);
        NandProfileHeader_st& h = header();
        h.MAX_CS = 0x11;
        h.ScanRamBlkCopies = h.SmallBLBlkCopies = h.SecondHdrBlkCopies = h.HWPreInit_BlkCopies =
            h.BtLdrBlkCopies = 2;
        CALL(hal_nand_scanram_set_data_sector)(8 * kKiB);
        CALL(hal_nand_scanram_set_data_copy)();
        CALL(hal_nand_smallbl_set_data_sector)(4 * kKiB);
        CALL(hal_nand_smallbl_set_data_copy)();
        CALL(hal_nand_secondhdr_set_data_copy)();
        CALL(hal_nand_hwpreinit_set_data_sector)(16 * kKiB);
        CALL(hal_nand_hwpreinit_set_data_copy)();
        CALL(hal_nand_bl_set_data_sector)(bl_bytes);
        CALL(hal_nand_bl_set_data_copy)();
        ASSERT_EQ(CALL(hal_nand_alloc_all_boot_partition_good_block)(), 0);
        ASSERT_EQ(CALL(hal_nand_boot_partition_fill_good_block_addrs)(), 0);
        s.clear_log();
    }
    const hal_nand_good_block_addr_t& entry(u32 index) { return c->bl_partition_addr[index]; }

    simnand::NandChip* chip = nullptr;
};

// ------------------------------------------------------------------ page formats

TEST_F(BootPages, OneKPageLayoutAndTheAllFfSlot) {
    use();
    const u8 user_bytes = s.var<hal_bch_mode_param_t>("hal_bch_apply_mode_param")[0].max_software_byte_number;
    const u32 page = 7 * p().page_per_block + 3;
    Bytes data = random_bytes(kKiB, 1);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page)(0, 0, page, data.data()), 0);
    Bytes flash = raw(page);
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + kKiB), data);
    EXPECT_EQ(Bytes(flash.begin() + 1024, flash.begin() + 1027), Bytes(3, 0xFF));  // the user bytes
    EXPECT_NE(Bytes(flash.begin() + 1027, flash.begin() + 1152), Bytes(125, 0xFF));
    EXPECT_EQ(Bytes(flash.begin() + 1152, flash.end()), Bytes(flash.size() - 1152, 0xFF));
    Bytes back(kKiB);
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_1K_per_page)(0, 0, page, back.data()), 0);
    EXPECT_EQ(back, data);

    // An all-0xFF sector: its spare chunk is the codec's erased-sector slot,
    // and it reads back as data, not as a blank page.
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page)(0, 0, page + 1, Bytes(kKiB, 0xFF).data()), 0);
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_1K_per_page)(0, 0, page + 1, back.data()), 0);
    EXPECT_EQ(back, Bytes(kKiB, 0xFF));
    flash = raw(page + 1);
    // The chunk is the codec's slot for an erased sector with 3 software bytes.
    Bytes ff(kKiB, 0xFF), slot(128, 0xFF);
    bch::encodeSector(0, ff, slot, 3);
    EXPECT_EQ(Bytes(flash.begin() + 1024, flash.begin() + 1152), slot);
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_1K_per_page)(0, 0, page + 2, back.data()), kBlank);
    EXPECT_EQ(s.var<hal_bch_mode_param_t>("hal_bch_apply_mode_param")[0].max_software_byte_number,
              user_bytes);
}

TEST_F(BootPages, NkPageSlotsPartlyBlankReadAllBlankIsBlank) {
    use();
    ASSERT_EQ(nk(), 4u);
    ASSERT_TRUE(p().special_features_apply & HAL_NAND_EXEC_RANDOMIZER);
    const u32 page = 9 * p().page_per_block;
    Bytes data = random_bytes(nk() * kKiB, 2), back(nk() * kKiB);
    // Scrambled with the boot seeds on this chip.
    ASSERT_EQ(CALL(hal_nand_boot_ecc_60_write_nk_per_page)(0, 0, page + p().page_per_block, data.data()), 0);
    Bytes scrambled = raw(page + p().page_per_block);
    EXPECT_NE(Bytes(scrambled.begin(), scrambled.begin() + kKiB), Bytes(data.begin(), data.begin() + kKiB));
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_read_nk_per_page)(0, 0, page + p().page_per_block, back.data()), 0);
    EXPECT_EQ(back, data);

    // Plain: slot i holds sector i, its spare chunk, then 0xFF.
    p().special_features_apply &= ~HAL_NAND_EXEC_RANDOMIZER;
    p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
    ASSERT_EQ(CALL(hal_nand_boot_ecc_60_write_nk_per_page)(0, 0, page, data.data()), 0);
    Bytes flash = raw(page);
    for (u32 i = 0; i < nk(); ++i) {
        auto slot = flash.begin() + i * 2048;
        EXPECT_EQ(Bytes(slot, slot + kKiB), Bytes(data.begin() + i * kKiB, data.begin() + (i + 1) * kKiB));
        EXPECT_EQ(Bytes(slot + 1024, slot + 1027), Bytes(3, 0xFF));
        EXPECT_EQ(Bytes(slot + 1152, slot + 2048), Bytes(896, 0xFF)) << "slot " << i;
    }
    EXPECT_EQ(Bytes(flash.begin() + 8192, flash.end()), Bytes(flash.size() - 8192, 0xFF));  // spare untouched
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_read_nk_per_page)(0, 0, page, back.data()), 0);
    EXPECT_EQ(back, data);

    // Slots 2 and 3 as erased cells: the page still reads, they read 0xFF.
    std::fill(flash.begin() + 2 * 2048, flash.begin() + 8192, 0xFF);
    chip->set_page(CALL(hal_nand_page_to_row)(0, page), flash);
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_read_nk_per_page)(0, 0, page, back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 2 * kKiB), Bytes(data.begin(), data.begin() + 2 * kKiB));
    EXPECT_EQ(Bytes(back.begin() + 2 * kKiB, back.end()), Bytes(2 * kKiB, 0xFF));
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_read_nk_per_page)(0, 0, page + 1, back.data()), kBlank);
}

TEST_F(BootPages, PagesHoldingNoSlotAreRefused) {
    use();
    p().page_size = 2;  // 1 KiB pages
    Bytes buf(kKiB);
    hal_nand_boot_write_ctx_t ctx{};
    EXPECT_EQ(CALL(hal_nand_get_boot_ecc_60_nk_per_page_number)(0), 0u);
    EXPECT_EQ(CALL(hal_nand_convert_byte_size_to_ecc_60_nk_per_page_sector)(5000), 0u);
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_write_nk_per_page)(0, 0, 0, buf.data()), kInvalid);
    EXPECT_EQ(CALL(hal_nand_boot_ecc_60_read_nk_per_page)(0, 0, 0, buf.data()), kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page)(0, 0, 0, buf.data()), kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(0, buf.data(), 1, 1), kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_write_boot_partition_start)(&ctx, HAL_NAND_BL_INDEX_BL, 2), kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_write_boot_partition_continue)(&ctx, buf.data(), kKiB), kInvalid);
    EXPECT_EQ(chip->programs_and_erases(), 0u);
}

// ------------------------------------------------------------------ runs

TEST_F(BootPages, RunsSpanBlocksAndDataCopies) {
    use();
    s.soc().wp_level = 1;
    const u32 u = usable(), n = u + 3;
    ASSERT_EQ(u, 64u);  // strong pages of a two-bit chip
    Bytes data = random_bytes(n * kKiB, 3), sector(kKiB);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(30, data.data(), n, 1), 0);
    for (u32 k : {0u, 1u, u - 1, u, n - 1}) {
        EXPECT_EQ(CALL(hal_nand_ecc_60_1k_per_page_read_data_copy)(30, n, 0, sector.data(), k, 1), 0) << k;
        EXPECT_EQ(sector, Bytes(data.begin() + k * kKiB, data.begin() + (k + 1) * kKiB)) << k;
    }
    // Page k at index k mod U of block s + k / U, through the strong pages.
    EXPECT_EQ(run_page(30, u), 31 * p().page_per_block);
    EXPECT_EQ(run_page(30, 2), 30 * p().page_per_block + 3);
    EXPECT_NE(raw(run_page(30, u + 2)), Bytes(chip->page_bytes(), 0xFF));
    EXPECT_EQ(raw(31 * p().page_per_block + 2), Bytes(chip->page_bytes(), 0xFF));

    // Three data copies of a five-page datum follow each other.
    Bytes small = random_bytes(5 * kKiB, 4), got(2 * kKiB);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(40, small.data(), 5, 3), 0);
    for (u32 j = 0; j < 3; ++j) {
        EXPECT_EQ(CALL(hal_nand_ecc_60_1k_per_page_read_data_copy)(40, 5, j, got.data(), 3, 2), 0);
        EXPECT_EQ(got, Bytes(small.begin() + 3 * kKiB, small.end())) << j;
    }
    EXPECT_EQ(raw(run_page(40, 15)), Bytes(chip->page_bytes(), 0xFF));
    EXPECT_EQ(CALL(hal_nand_ecc_60_1k_per_page_read_data_copy)(40, 5, 3, got.data(), 0, 1), kBlank);
    EXPECT_EQ(CALL(hal_nand_ecc_60_1k_per_page_read_data_copy)(40, 5, 0, got.data(), 0, 0), kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(40, small.data(), 0, 3), kFail);
}

// Pages of the primary with up to t flipped bits, an unreadable page taken
// from the alternate, a page bad in both taken from the next data copy.
TEST_F(BootPages, DatumReaderTakesAlternatesThenTheNextDataCopy) {
    use();
    const u32 n = 6;
    Bytes data = random_bytes(n * kKiB, 5), back(n * kKiB);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(50, data.data(), n, 3), 0);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(51, data.data(), n, 3), 0);
    auto flip = [&](u32 block, u32 k, u32 bits) {
        std::vector<std::uint32_t>& v =
            chip->knobs.flip_bits[CALL(hal_nand_page_to_row)(0, run_page(block, k))];
        for (u32 i = 0; i < bits; ++i) v.push_back(i * 131 % (1024 * 8));
    };
    flip(50, 1, 60);                     // corrected
    flip(50, 2, 200);                    // unreadable: the alternate's page 2
    flip(50, 4, 200), flip(51, 4, 200);  // both bad: page 4 of data copy 1, and so on
    flip(50, 5, 200), flip(51, 5, 200);
    flip(50, n + 5, 200), flip(51, n + 5, 200);  // page 5 of copy 1 too: copy 2
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_data)(50, 51, usable(), back.data(), n, strong(), 0), 0);
    EXPECT_EQ(back, data);

    // No alternate: the primary stands in for itself. Every copy of page 0
    // bad: the search goes on into the blank pages after the copies.
    for (u32 j = 0; j < 3; ++j) flip(50, j * n, 200);
    EXPECT_EQ(
        CALL(hal_nand_ecc_60_read_data)(50, HAL_NAND_BOOT_NO_BLOCK, usable(), back.data(), n, strong(), 0),
        kBlank);
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_data)(50, 51, usable(), back.data(), 0, strong(), 0), kFail);
}

// One data copy of 10 pages in 16-page blocks: a page bad in both block
// copies has no further copy, and the pages after the block's end are the
// other block copy's. The read fails rather than return them.
TEST_F(BootPages, DatumReaderStopsWhenNoFurtherWholeCopyWasWritten) {
    use();
    short_blocks();
    const u32 n = 10;
    Bytes data = random_bytes(n * kKiB, 6), back(n * kKiB);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(50, data.data(), n, 1), 0);
    ASSERT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(51, data.data(), n, 1), 0);
    for (u32 block : {50u, 51u}) {
        std::vector<std::uint32_t>& v =
            chip->knobs.flip_bits[CALL(hal_nand_page_to_row)(0, run_page(block, 8))];
        for (u32 i = 0; i < 200; ++i) v.push_back(i * 131 % (1024 * 8));
    }
    EXPECT_EQ(CALL(hal_nand_ecc_60_read_data)(50, 51, usable(), back.data(), n, strong(), 0), kDecodeFail);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 8 * kKiB), Bytes(data.begin(), data.begin() + 8 * kKiB));
}

// A datum larger than the layout was sized for would run into the next
// partition's blocks: refused before anything is erased or written.
TEST_F(BootPages, ScanramAndSmallblWritersKeepToTheirBlocks) {
    use();
    short_blocks();
    layout({9, 14});
    ASSERT_EQ(CALL(hal_nand_scanram_calculate_nr_block)(0), 1u);
    ASSERT_EQ(CALL(hal_nand_smallbl_calculate_nr_block)(0), 1u);
    const Bytes big = random_bytes((usable() + 1) * kKiB, 8);
    const unsigned long before = chip->programs_and_erases();
    EXPECT_EQ(CALL(hal_nand_scanram_write)(big.data(), (u32)big.size()), kOverflow);
    EXPECT_EQ(CALL(hal_nand_smallbl_write)(big.data(), (u32)big.size()), kOverflow);
    EXPECT_EQ(chip->programs_and_erases(), before);
    const Bytes fits = random_bytes(usable() * kKiB, 9);
    EXPECT_EQ(CALL(hal_nand_scanram_write)(fits.data(), (u32)fits.size()), 0);
}

TEST_F(BootPages, ScanramAndSmallblWriteReadAndCopyReads) {
    use();
    short_blocks();
    layout({9, 14});
    Bytes scanram = random_bytes(20 * kKiB + 100, 6), back(21 * kKiB);
    // The layout was sized for 8 KiB; make room for more than a block.
    header().ScanRamDataSector = 21;
    header().ScanRamBlkDataCopy = 1;
    CALL(hal_nand_scanram_calculate_nr_block)(1);
    ASSERT_EQ(CALL(hal_nand_alloc_all_boot_partition_good_block)(), 0);
    ASSERT_EQ(CALL(hal_nand_boot_partition_fill_good_block_addrs)(), 0);
    ASSERT_EQ(CALL(hal_nand_scanram_write)(scanram.data(), (u32)scanram.size()), 0);
    EXPECT_EQ(header().ScanRamDataSector, 21);
    EXPECT_EQ(header().ScanRamBlkDataCopy, 1);
    EXPECT_EQ(s.soc().wp_level, 0);  // protected again
    EXPECT_EQ(CALL(hal_nand_scanram_read)(back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + scanram.size()), scanram);
    // The last page holds the datum's own bytes, then 0xFF.
    EXPECT_EQ(Bytes(back.begin() + scanram.size(), back.end()), Bytes(back.size() - scanram.size(), 0xFF));
    // Block copy 1 is the run at the start field, block copy 0 the second run.
    u32 count = 5;
    Bytes part(5 * kKiB);
    for (u32 b : {0u, 1u}) {
        count = 5;
        EXPECT_EQ(CALL(hal_nand_scanram_read_data_copy)(b, 0, part.data(), 14, &count), 0);
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(part, Bytes(back.begin() + 14 * kKiB, back.begin() + 19 * kKiB));
    }
    count = 9;
    EXPECT_EQ(CALL(hal_nand_scanram_read_data_copy)(0, 0, part.data(), 19, &count), 0);
    EXPECT_EQ(count, 2u);  // cut to the datum
    count = 1;
    EXPECT_EQ(CALL(hal_nand_scanram_read_data_copy)(0, 0, part.data(), 21, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CALL(hal_nand_scanram_read_data_copy)(2, 0, part.data(), 0, &count), kInvalid);
    EXPECT_EQ(CALL(hal_nand_scanram_read_data_copy)(0, 1, part.data(), 0, &count), kInvalid);

    Bytes smallbl = random_bytes(3 * kKiB, 7);
    ASSERT_EQ(CALL(hal_nand_smallbl_write)(smallbl.data(), (u32)smallbl.size()), 0);
    EXPECT_EQ(header().SmallBLDataSector, 3);
    EXPECT_EQ(header().SmallBLBlkDataCopy, usable() / 3);
    EXPECT_EQ(CALL(hal_nand_smallbl_read)(back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + smallbl.size()), smallbl);
    count = 3;
    EXPECT_EQ(CALL(hal_nand_smallbl_read_data_copy)(1, usable() / 3 - 1, part.data(), 0, &count), 0);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 3 * kKiB), smallbl);
    EXPECT_EQ(CALL(hal_nand_smallbl_write)(smallbl.data(), 0), kInvalid);
}

// A multi-level chip's weak cells: the boot partitions are written in the
// enhanced SLC program mode and read clean; the mode is left afterwards.
TEST_F(BootPages, BootPartitionsAreWrittenInEnhancedSlcMode) {
    use(nullptr, "H27UCG8T2M");
    ASSERT_TRUE(p().special_features_execute & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM);
    short_blocks();
    layout();
    chip->knobs.weak_mlc_flips = 200;  // far more than any ECC mode corrects
    const Bytes smallbl = random_bytes(3 * kKiB, 7);
    ASSERT_EQ(CALL(hal_nand_smallbl_write)(smallbl.data(), (u32)smallbl.size()), 0);
    EXPECT_FALSE(chip->enhanced_slc());
    EXPECT_FALSE(chip->cells()->slc_pages.empty());
    Bytes back(4 * kKiB);
    EXPECT_EQ(CALL(hal_nand_smallbl_read)(back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + smallbl.size()), smallbl);
    EXPECT_EQ(s.soc().wp_level, 0);  // protected again
}

// ------------------------------------------------------------------ streaming

class Streaming : public BootPages {
protected:
    void SetUp() override {
        BootPages::SetUp();
        use();
        short_blocks();
        layout({9, 14}, 128 * kKiB);  // the boot loader gets 2 blocks a copy
        page_bytes = nk() * kKiB;
    }
    // Start, the pieces, End of one partition.
    int stream(int (*start)(hal_nand_boot_write_ctx_t*), int (*end)(hal_nand_boot_write_ctx_t*),
               const Bytes& data, std::vector<u32> pieces) {
        ctx = {};
        ctx.work_buf = work.data();
        ctx.work_buf_size = (u32)work.size();
        EXPECT_EQ(start(&ctx), 0);
        u32 at = 0;
        for (u32 size : pieces) {
            last_continue = CALL(hal_nand_ecc_write_boot_partition_continue)(&ctx, data.data() + at, size);
            at += size;
        }
        return end(&ctx);
    }
    int stream_bl(const Bytes& data, std::vector<u32> pieces) {
        return stream(CALL(hal_nand_bl_write_start), CALL(hal_nand_bl_write_end), data, std::move(pieces));
    }
    // Pages of one block copy and data copy of the boot loader.
    Bytes read_bl(u32 b, u32 j, u32 start, u32 count) {
        Bytes out(count * page_bytes);
        u32 got = count;
        EXPECT_EQ(CALL(hal_nand_bl_read_data_copy)(b, j, out.data(), start, &got), 0);
        EXPECT_EQ(got, count);
        return out;
    }
    static Bytes padded(Bytes data, std::size_t size) {
        data.resize(size, 0xFF);
        return data;
    }

    hal_nand_boot_write_ctx_t ctx{};
    Bytes work = Bytes(64 * kKiB);
    u32 page_bytes = 0;
    int last_continue = 0;
};

TEST_F(Streaming, ABlockAndAPageInPiecesWithAPartialLastPage) {
    const u32 pages = usable() + 1;
    Bytes data = random_bytes(pages * page_bytes - 100, 20);
    ASSERT_EQ(stream_bl(data, {3 * page_bytes, (u32)data.size() - 3 * page_bytes}), 0);
    EXPECT_EQ(header().BtLdrDataSector, pages);
    EXPECT_EQ(header().BtLdrBlkDataCopy, 1);
    for (u32 b = 0; b < 2; ++b) EXPECT_EQ(read_bl(b, 0, 0, pages), padded(data, pages * page_bytes)) << b;
    // Copy 0 runs on into the next good block: 14 is bad.
    EXPECT_EQ(entry(18).physical_block, 13u);
    EXPECT_EQ(ctx.copy[0].physical_block, 15u);
    EXPECT_EQ(s.soc().wp_level, 0);
}

TEST_F(Streaming, NothingOnePageAndDataCopies) {
    const unsigned long before = chip->programs_and_erases();
    EXPECT_EQ(stream_bl({}, {}), 0);
    EXPECT_EQ(stream_bl({}, {0}), 0);
    EXPECT_EQ(chip->programs_and_erases(), before);  // nothing written
    EXPECT_EQ(header().BtLdrDataSector, 0);

    Bytes one = random_bytes(page_bytes, 21);
    ASSERT_EQ(stream_bl(one, {page_bytes}), 0);
    EXPECT_EQ(header().BtLdrBlkDataCopy, usable());  // one page: a copy on every page of the block
    EXPECT_EQ(read_bl(1, usable() - 1, 0, 1), one);

    // Three pages in d = U / 3 copies, each copy read back from its block copy.
    Bytes three = random_bytes(3 * page_bytes, 22);
    ASSERT_EQ(stream(CALL(hal_nand_hwpreinit_write_start), CALL(hal_nand_hwpreinit_write_end), three,
                     {(u32)three.size()}),
              0);
    EXPECT_EQ(header().HWPreInit_DataSector, 3);
    ASSERT_EQ(header().HWPreInit_BlkDataCopy, usable() / 3);
    for (u32 j : {1u, usable() / 3 - 1}) {
        Bytes out(3 * page_bytes);
        u32 count = 3;
        EXPECT_EQ(CALL(hal_nand_hwpreinit_read_data_copy)(1, j, out.data(), 0, &count), 0);
        EXPECT_EQ(out, three) << j;
    }
}

TEST_F(Streaming, ThePartitionsBlocksBoundAWrite) {
    const u32 room = 2 * usable();  // 128 KiB of 4 KiB pages in 16-page blocks
    ASSERT_EQ(header().BtLdrDataSector * 1u, room);
    Bytes data = random_bytes((room + 1) * page_bytes, 23);
    const unsigned long before = chip->programs_and_erases();
    EXPECT_EQ(stream_bl(data, {(u32)data.size()}), kOverflow);
    EXPECT_EQ(last_continue, kOverflow);
    EXPECT_EQ(chip->programs_and_erases(), before);
    // Piece by piece: the last page that does not fit is refused.
    EXPECT_EQ(stream_bl(data, {room * page_bytes, page_bytes}), kOverflow);
    EXPECT_EQ(read_bl(0, 0, room - 1, 1),
              Bytes(data.begin() + (room - 1) * page_bytes, data.begin() + room * page_bytes));
}

// Pieces after the first start on a new page: a piece that is not whole
// pages ends the datum, and a piece after it is refused, not lost.
TEST_F(Streaming, APieceAfterAPartialPieceIsRefused) {
    Bytes data = random_bytes(2 * kKiB, 26);
    const unsigned long before = chip->programs_and_erases();
    EXPECT_EQ(stream_bl(data, {kKiB, kKiB}), kInvalid);
    EXPECT_EQ(last_continue, kInvalid);
    EXPECT_EQ(CALL(hal_nand_ecc_write_boot_partition_continue)(&ctx, data.data(), page_bytes), kInvalid)
        << "sticky until the next start";
    EXPECT_GT(chip->programs_and_erases(), before) << "the first piece was written";
    // Whole pages, then a partial last piece: taken.
    Bytes whole = random_bytes(page_bytes + kKiB, 27);
    ASSERT_EQ(stream_bl(whole, {page_bytes, kKiB}), 0);
    EXPECT_EQ(read_bl(0, 0, 0, 2), padded(whole, 2 * page_bytes));
}

TEST_F(Streaming, AnErrorStaysUntilTheNextStart) {
    Bytes data = random_bytes(4 * page_bytes, 24);
    chip->knobs.program_fail_blocks = {entry(19).physical_block};  // block copy 1
    EXPECT_EQ(stream_bl(data, {2 * page_bytes}), kProgramFail);
    chip->knobs.program_fail_blocks.clear();
    const unsigned long before = chip->programs_and_erases();
    // A Continue after the failed one writes nothing and does not clear it;
    // End reports it and writes no further data copies.
    EXPECT_EQ(CALL(hal_nand_ecc_write_boot_partition_continue)(&ctx, data.data(), 2 * page_bytes),
              kProgramFail);
    EXPECT_EQ(CALL(hal_nand_bl_write_end)(&ctx), kProgramFail);
    EXPECT_EQ(chip->programs_and_erases(), before);
    EXPECT_EQ(s.soc().wp_level, 0);
    EXPECT_EQ(stream_bl(data, {(u32)data.size()}), 0);  // a new Start clears it
}

TEST_F(Streaming, SecondHeaderOfFivePagesIsRefusedAtItsEnd) {
    Bytes data = random_bytes(5 * page_bytes, 25);
    ctx = {};
    ctx.work_buf = work.data();
    ctx.work_buf_size = (u32)work.size();
    ASSERT_EQ(CALL(hal_nand_secondhdr_write_start)(&ctx), 0);
    ASSERT_EQ(CALL(hal_nand_ecc_write_boot_partition_continue)(&ctx, data.data(), (u32)data.size()), 0);
    const unsigned long before = chip->programs_and_erases();
    EXPECT_EQ(CALL(hal_nand_secondhdr_write_end)(&ctx), kOverflow);
    EXPECT_EQ(chip->programs_and_erases(), before);
    EXPECT_TRUE(logged("data_sector > HAL_NAND_SECONDHDR_NR_DATA_SECTOR.5, 4"));
}

// The layer's own second header: data copies at whole 4-page steps even for
// a shorter datum, reads at any offset, copy 1 standing in for copy 0.
TEST_F(Streaming, SecondHeaderWriteAndRead) {
    const u32 size = 4112;  // two pages of 4 KiB
    Bytes hdr = random_bytes(size, 26), got(size);
    ASSERT_EQ(CALL(hal_nand_write_secondhdr)(hdr.data(), size), 0);
    EXPECT_EQ(header().SecondHdrPageCopies, usable() / 4);
    EXPECT_EQ(CALL(hal_nand_secondhdr_read)(got.data(), size, 0), 0);
    EXPECT_EQ(got, hdr);
    Bytes mid(116);  // the last 100 bytes of the first page and the 16 of the second
    EXPECT_EQ(CALL(hal_nand_secondhdr_read)(mid.data(), 116, page_bytes - 100), 0);
    EXPECT_EQ(mid, Bytes(hdr.begin() + page_bytes - 100, hdr.end()));
    EXPECT_EQ(CALL(hal_nand_secondhdr_read)(nullptr, 0, 0), 0);

    Bytes copy(4 * page_bytes);
    u32 count = 4;
    EXPECT_EQ(CALL(hal_nand_secondhdr_read_data_copy)(0, 1, copy.data(), 0, &count),
              kBlank);  // pages 2, 3 blank
    count = 2;
    EXPECT_EQ(CALL(hal_nand_secondhdr_read_data_copy)(1, usable() / 4 - 1, copy.data(), 0, &count), 0);
    EXPECT_EQ(padded(hdr, 2 * page_bytes), Bytes(copy.begin(), copy.begin() + 2 * page_bytes));

    // Copy 0's first page unreadable: the whole read comes from copy 1.
    hal_nand_good_block_addr_t addr{};
    ASSERT_EQ(CALL(hal_nand_locate_current_good_block)(0, entry(14).good_block, &addr), 0);
    std::vector<std::uint32_t>& flips =
        chip->knobs.flip_bits[CALL(hal_nand_page_to_row)(0, run_page(addr.physical_block, 0))];
    for (u32 i = 0; i < 400; ++i) flips.push_back(i * 8 + 3);
    std::fill(got.begin(), got.end(), 0);
    EXPECT_EQ(CALL(hal_nand_secondhdr_read)(got.data(), size, 0), 0);
    EXPECT_EQ(got, hdr);
}

// ------------------------------------------------------------------ good-block tables

TEST_F(Streaming, GoodBlockTableWriteReadLoad) {
    hal_nand_gbt_t& gbt = c->gbt[0];
    ASSERT_EQ(CALL(hal_nand_gbt_write)(0, &gbt), 0);
    EXPECT_TRUE(logged("gbt data_k_size[6]"));
    const Bytes image(static_cast<u8*>(gbt.image), static_cast<u8*>(gbt.image) + gbt.image_size);
    const u32 good = gbt.good_block;
    auto reload = [&] {
        CALL(hal_nand_gbt_buf_free)(&gbt);
        EXPECT_EQ(CALL(hal_nand_gbt_read)(0, &gbt), -12019);  // no arrays
        EXPECT_EQ(CALL(hal_nand_gbt_buf_alloc)(p().total_block, &gbt), 0);
        return CALL(hal_nand_gbt_read)(0, &gbt);
    };
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(gbt.valid, 1);
    EXPECT_EQ(gbt.good_block, good);
    EXPECT_EQ(Bytes(static_cast<u8*>(gbt.image), static_cast<u8*>(gbt.image) + gbt.image_size), image);

    // A page of copy 0 unreadable: copy 1's page stands in.
    std::vector<std::uint32_t>& flips =
        chip->knobs
            .flip_bits[CALL(hal_nand_page_to_row)(0, run_page(header().CS0_BlockMappingTable_StartBlock, 1))];
    for (u32 i = 0; i < 400; ++i) flips.push_back(i * 8 + 5);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(Bytes(static_cast<u8*>(gbt.image), static_cast<u8*>(gbt.image) + gbt.image_size), image);

    // The profile counts another bad block than the table: not valid.
    p().total_bad_block += 1;
    EXPECT_EQ(reload(), kInvalidGbt);
    EXPECT_EQ(gbt.valid, 0);
    p().total_bad_block -= 1;

    // Loading at bring-up: every supported chip select's table.
    CALL(hal_nand_gbt_buf_free_all)();
    EXPECT_EQ(CALL(hal_nand_gbt_load)(), 0);
    EXPECT_EQ(gbt.valid, 1);
    c->native.number_of_supported_cs = 0;
    EXPECT_EQ(CALL(hal_nand_gbt_load)(), kFail);
    c->native.number_of_supported_cs = 1;

    // A table larger than a block's usable kilobytes cannot be written.
    hal_nand_gbt_t big{};
    ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)(70000, &big), 0);
    EXPECT_GT(big.image_size / kKiB, usable());
    EXPECT_EQ(CALL(hal_nand_gbt_write)(0, &big), kFail);
    CALL(hal_nand_gbt_buf_free)(&big);
}

// ------------------------------------------------------------------ power cuts

// A second-header store cut by a power failure at each of its programs and
// erases: a fresh layer on what the chip holds reads the old header or the
// new one, whole.
TEST_F(BootPages, SecondHeaderStoreCutAtEveryProgramAndErase) {
    use();
    short_blocks();  // four data copies of the second header
    layout({9, 14});
    const u32 size = 4112;
    const Bytes old_hdr = random_bytes(size, 30), new_hdr = random_bytes(size, 31);
    ASSERT_EQ(CALL(hal_nand_gbt_write)(0, &c->gbt[0]), 0);
    ASSERT_EQ(CALL(hal_nand_write_secondhdr)(old_hdr.data(), size), 0);
    const NandProfileHeader_st flash_header = header();  // what the header blocks would hold
    const simnand::ChipCells board = *chip->cells();

    // The layer's bring-up as far as the second header needs it.
    auto bring_up = [&](std::shared_ptr<simnand::ChipCells> cells) {
        power_cycle(std::move(cells));
        short_blocks();
        header() = flash_header;
        p().total_bad_block = flash_header.BadBlockNum;
        CALL(hal_nand_gbt_calculate_nr_block)(0, 1);
        for (auto calculate :
             {CALL(hal_nand_header_calculate_nr_block), CALL(hal_nand_scanram_calculate_nr_block),
              CALL(hal_nand_smallbl_calculate_nr_block), CALL(hal_nand_secondhdr_calculate_nr_block),
              CALL(hal_nand_hwpreinit_calculate_nr_block), CALL(hal_nand_bl_calculate_nr_block)})
            calculate(1);
        ASSERT_EQ(CALL(hal_nand_gbt_load)(), 0);
        ASSERT_EQ(CALL(hal_nand_boot_partition_fill_good_block_addrs)(), 0);
    };
    const unsigned long before = chip->programs_and_erases();
    ASSERT_EQ(CALL(hal_nand_write_secondhdr)(new_hdr.data(), size), 0);
    const unsigned long operations = chip->programs_and_erases() - before;
    ASSERT_GT(operations, 8u);

    unsigned found_old = 0, found_new = 0;
    for (unsigned long k = 1; k <= operations; ++k) {
        auto cells = std::make_shared<simnand::ChipCells>(board);
        bring_up(cells);
        chip->cut_power_at(k);
        CALL(hal_nand_write_secondhdr)(new_hdr.data(), size);
        ASSERT_FALSE(chip->powered()) << k;
        bring_up(cells);
        Bytes got(size);
        ASSERT_EQ(CALL(hal_nand_secondhdr_read)(got.data(), size, 0), 0) << "cut at " << k;
        EXPECT_TRUE(got == old_hdr || got == new_hdr) << "cut at " << k;
        found_old += got == old_hdr;
        found_new += got == new_hdr;
    }
    EXPECT_GT(found_old, 0u);
    EXPECT_GT(found_new, 0u);
}

// ------------------------------------------------------------------ counts into headers

TEST_F(BootPages, BlockCountsGoIntoAuxiliaryHeadersOfVersionOneAndUp) {
    use();
    layout({}, 1024 * kKiB);
    NandDriverHeader_st& h = c->driver_header[0].header;
    h.aux.aux_version = 2;
    void* headers[4] = {&c->driver_header[0].header, &c->driver_header[1].header, &c->driver_header[2].header,
                        &c->driver_header[3].header};
    EXPECT_EQ(CALL(hal_nand_update_partition_nr_block_to_header)(&c->native, headers), 0);
    EXPECT_EQ(Bytes(h.aux.bl_partition_nr_block, h.aux.bl_partition_nr_block + 7),
              Bytes(p().bl_partition_nr_block, p().bl_partition_nr_block + 7));
    EXPECT_EQ(h.aux.bl_partition_nr_block[6], 4);  // the boot loader's 4 blocks
    EXPECT_TRUE(logged("update bl_partition_nr_block[4] to header.cs[0]"));
    auto sum = [](const void* record, u32 words) {
        u32 total = 0, w;
        for (u32 i = 0; i < words; ++i)
            std::memcpy(&w, static_cast<const u8*>(record) + 4 * i, 4), total += w;
        return total;
    };
    EXPECT_EQ(h.boot.CheckSum, sum(&h.boot, 255));
    EXPECT_EQ(h.aux.checksum, sum(&h.aux, 191));

    // Version 0 keeps its bytes and checksums.
    h.aux.aux_version = 0;
    p().bl_partition_nr_block[6] = 9;
    h.aux.checksum = 1;
    EXPECT_EQ(CALL(hal_nand_update_partition_nr_block_to_header)(&c->native, headers), 0);
    EXPECT_EQ(h.aux.bl_partition_nr_block[6], 4);
    EXPECT_EQ(h.aux.checksum, 1u);
}

}  // namespace
