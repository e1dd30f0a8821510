// The boot area: good-block tables against a brute-force model over seeded
// bad-block sets, the partitions' block counts, their placement and
// allocation over headers, the totals, and the bad-block tags on simulated
// chips with and without the randomizer.
#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "profile_fixture.h"
#include "simnand/scrambler.h"

extern "C" {
#include "hal_nand_bad_block.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_gbt.h"
}

namespace {

// Driver return codes are written out as numbers here, so a code that changes value in the driver
// makes these tests fail instead of following it silently.
constexpr int kFail = -12001, kEraseFail = -12008, kOutOfRange = -12010, kOverGood = -12011,
              kHeaderBlock0 = -12012, kHeaderBlock1 = -12013, kPhyOutOfRange = -12015, kBadBlock = -12016,
              kInvalidGbt = -12018, kInvalid = -22;

// Shared ground for all the tests below: a boot chip profile without a chip, a good-block table
// built from a chosen bad set, and a plain vector model to compare the driver with.
class BootArea : public Profiles {
protected:
    // The tests allocate table buffers in the driver's context, so they are released here before
    // the base fixture takes its own state down.
    void TearDown() override {
        CALL(hal_nand_gbt_buf_free_all)();
        Profiles::TearDown();
    }
    // Chip select 0 as the boot chip select, without a chip.
    hal_nand_chip_profile_t& boot(u32 total_block, u16 pages_per_block = 128) {
        // One supported chip select, number 0, is enough for the driver to find the profile; a
        // test that needs no flash access can stop here.
        c->native.number_of_supported_cs = 1;
        c->native.supported_cs[0] = 0;
        hal_nand_chip_profile_t& p = native(0);
        p.total_block = total_block;
        p.page_per_block = pages_per_block;
        p.page_size = 16;
        return p;
    }
    // A live reference into the driver's first header: tests edit it to steer the driver and read
    // back what the driver stored there.
    NandProfileHeader_st& header() { return c->driver_header[0].header.boot; }
    hal_nand_gbt_t& gbt(int cs = 0) { return c->gbt[cs]; }

    // A table for chip select 0 built from a bad-block set, as erase-all builds it.
    int build(const std::vector<bool>& bad) {
        // Good blocks go in by rising physical number and finish runs only if each append
        // succeeded. The first refusal is returned as it is, so callers can assert on the exact
        // code.
        EXPECT_EQ(CALL(hal_nand_gbt_buf_alloc)((u32)bad.size(), &gbt()), 0);
        for (u32 b = 0; b < bad.size(); ++b)
            if (!bad[b])
                if (int ret = CALL(hal_nand_gbt_append)(&gbt(), b)) return ret;
        return CALL(hal_nand_gbt_finish)(0, &gbt());
    }
    // The same seed gives the same set on every run, because the output sequence of mt19937 is
    // fixed by the standard and no library distribution is involved.
    static std::vector<bool> seeded_bad(u32 total, u32 bad_count, u32 seed) {
        std::vector<bool> bad(total);
        std::mt19937 rng(seed);
        // The count moves only when a new block is marked, so repeated draws are simply redrawn
        // and exactly bad_count blocks end up bad. A bad_count above total would never finish.
        for (u32 n = 0; n < bad_count;) {
            u32 b = rng() % total;
            if (!bad[b]) bad[b] = true, ++n;
        }
        return bad;
    }
    // The model of the table: the index is the good-block number, the value its physical block.
    // With blocks 0 and 2 bad it starts 1, 3, 4.
    static std::vector<u32> goods(const std::vector<bool>& bad) {
        std::vector<u32> g;
        for (u32 b = 0; b < bad.size(); ++b)
            if (!bad[b]) g.push_back(b);
        return g;
    }

    // Every look-up and both bad tests against the model.
    void expect_model(const std::vector<bool>& bad) {
        // Expects the table of chip select 0 to be built from this same bad set already. ASSERT
        // stops at the first mismatch in the loops, so a broken table does not flood the output.
        const std::vector<u32> g = goods(bad);
        const u32 n = (u32)bad.size();
        ASSERT_EQ(gbt().good_block, g.size());
        hal_nand_good_block_addr_t a{};
        for (u32 i = 0; i < g.size(); ++i) {
            ASSERT_EQ(CALL(hal_nand_locate_current_good_block)(0, i, &a), 0);
            ASSERT_EQ(a.physical_block, g[i]) << i;
        }
        // One past the last good block has two answers. With 890 good of 1000, index 890 is still
        // a block number of the chip and gives kOverGood; with no bad blocks, index 1024 of 1024
        // is off the chip and gives kOutOfRange.
        EXPECT_EQ(CALL(hal_nand_locate_current_good_block)(0, (u32)g.size(), &a),
                  g.size() < n ? kOverGood : kOutOfRange);
        EXPECT_EQ(CALL(hal_nand_locate_current_good_block)(0, n, &a), kOutOfRange);
        for (u32 b = 0; b < n; ++b) {
            // The 9 is neither answer, so a call that returns 0 without writing its result is
            // caught.
            u8 is_bad = 9;
            ASSERT_EQ(CALL(hal_nand_check_is_bad_blk_by_gbt)(0, b, &is_bad), 0);
            ASSERT_EQ(is_bad, bad[b] ? 1 : 0) << "block " << b;
            // The reverse look-up: for a good block, the good-block number returned must lead back
            // through the model to the same physical block; a bad one has no number and is
            // refused.
            int ret = CALL(hal_nand_get_good_blk_addr_from_physical_addr)(0, 0, b, &a);
            if (bad[b]) {
                ASSERT_EQ(ret, kBadBlock) << b;
            } else {
                ASSERT_EQ(ret, 0);
                ASSERT_EQ(g[a.good_block], b);
            }
        }
        // Pair p stands for blocks 2p and 2p + 1 and is bad if either is, so pair 3 is bad when
        // block 6 or 7 is. The bound leaves out a last block that has no partner.
        for (u32 pair = 0; 2 * pair + 1 < n; ++pair) {
            u8 is_bad = 9;
            ASSERT_EQ(CALL(hal_nand_2p_check_is_bad_blk_by_gbt)(0, pair, &is_bad), 0);
            ASSERT_EQ(is_bad, bad[2 * pair] || bad[2 * pair + 1] ? 1 : 0) << "pair " << pair;
        }
        u8 is_bad;
        EXPECT_EQ(CALL(hal_nand_check_is_bad_blk_by_gbt)(0, n, &is_bad), kPhyOutOfRange);
    }
    // The good-block count read back from the image alone.
    void expect_recovered(const std::vector<bool>& bad) {
        // A second table gets only the image bytes, none of the counters kept beside them, so the
        // good count and validity checked below have to be worked out from the image itself.
        hal_nand_gbt_t copy{};
        ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)((u32)bad.size(), &copy), 0);
        std::memcpy(copy.image, gbt().image, gbt().image_size);
        EXPECT_EQ(CALL(hal_nand_gbt_good_count_of_image)(&copy), goods(bad).size());
        EXPECT_EQ(CALL(hal_nand_gbt_check_image)(0, &copy), 0);
        EXPECT_EQ(copy.valid, 1);
        // One bad block too many in the profile makes good plus bad exceed the chip, for example
        // 890 + 111 for 1000 blocks. The check must refuse the image and also clear the valid flag
        // it set a moment ago.
        native(0).total_bad_block += 1;
        EXPECT_EQ(CALL(hal_nand_gbt_check_image)(0, &copy), kInvalidGbt);
        EXPECT_EQ(copy.valid, 0);
        // The profile is shared with the driver's own table, so the count is put back before
        // anything else uses it.
        native(0).total_bad_block -= 1;
        CALL(hal_nand_gbt_buf_free)(&copy);
    }
};

// One parameter set. The seeded and the marked blocks may overlap, so the number of bad blocks can
// be lower than the two added together.
struct BadSet {
    const char* name;
    u32 total, bad, seed;
    std::vector<u32> marked;  // bad besides the seeded ones
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const BadSet& set, std::ostream* out) {
    *out << set.name;
}

class GoodBlockTable : public BootArea, public ::testing::WithParamInterface<BadSet> {};

TEST_P(GoodBlockTable, MatchesTheModel) {
    const BadSet& set = GetParam();
    boot(set.total);
    std::vector<bool> bad = seeded_bad(set.total, set.bad, set.seed);
    for (u32 b : set.marked) bad[b] = true;
    ASSERT_EQ(build(bad), 0);
    EXPECT_EQ(gbt().valid, 1);
    // The expected count comes from the model and not from the parameters, which would count a
    // block twice if it is both seeded and marked.
    EXPECT_EQ(native(0).total_bad_block, set.total - goods(bad).size());
    // Finishing the table has to leave the same bad count in the profile and in the boot header.
    EXPECT_EQ(header().BadBlockNum, native(0).total_bad_block);
    expect_model(bad);
    expect_recovered(bad);
}

// A group holds 128 good blocks. 1024 good blocks fill eight groups exactly, while 4152 - 60 =
// 4092 fill 31 and leave 124 in the last. The names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BootArea, GoodBlockTable,
                         ::testing::Values(BadSet{"n1000_110_bad", 1000, 110, 1, {}},
                                           BadSet{"n1024_multiple_of_128", 1024, 40, 2, {}},
                                           BadSet{"n1024_last_group_full", 1024, 0, 3, {}},
                                           BadSet{"odd_first_good_block", 600, 20, 4, {0, 2}},
                                           // 56 extended blocks, a last group of 124 (the reading aid)
                                           BadSet{"k9gbg08u0a_60_bad", 4152, 60, 5, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A member is stored as its distance from the group's first block, and the largest distance that
// fits is 255. Too many bad blocks inside one group therefore make a table impossible, and append
// has to say so.
TEST_F(BootArea, AGroupReachesTwoHundredAndFiftyFiveBlocksAndNoFurther) {
    boot(600);
    // Good: 0 and 129..255 (128 members, the last at offset 255), then the rest.
    std::vector<bool> bad(600);
    // Block 0 opens the group and 129 to 255 add 127 more, so the 128th member lands exactly on
    // the limit.
    for (u32 b = 1; b <= 128; ++b) bad[b] = true;
    ASSERT_EQ(build(bad), 0);
    expect_model(bad);
    expect_recovered(bad);

    // One block further: the 128th member would sit 256 blocks past its base.
    bad[129] = true;
    // The same table is allocated again and must start counting from zero: the 127 checked below
    // covers only the appends that follow.
    ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)(600u, &gbt()), 0);
    int ret = 0;
    // The loop ends at the first refusal, so ret and good_block show the state at that very
    // append.
    for (u32 b = 0; b < 600 && ret == 0; ++b)
        if (!bad[b]) ret = CALL(hal_nand_gbt_append)(&gbt(), b);
    EXPECT_EQ(ret, kInvalidGbt);
    EXPECT_EQ(gbt().valid, 0);
    // Block 0 and blocks 130 to 255 make 127 accepted members; block 256, the refused one, is not
    // counted.
    EXPECT_EQ(gbt().good_block, 127u);
}

// Images read from flash whose counts match but whose blocks do not: a
// group's base far past the chip, offsets that do not rise.
TEST_F(BootArea, ATableMappingBlocksOutsideTheChipOrOutOfOrderIsNotValid) {
    // All 2076 blocks are good: sixteen full groups and a last one, base[16], with 28 members.
    boot(2076);
    ASSERT_EQ(build(std::vector<bool>(2076)), 0);
    // Each change keeps the number of entries, so a comparison of counts alone would accept the
    // image. In the second case the last member becomes 2060 + 27 = 2087, past block 2075.
    const struct {
        const char* what;
        std::function<void(hal_nand_gbt_t&)> change;
    } cases[] = {
        {"a base past the chip", [](hal_nand_gbt_t& t) { t.base[1] = 0x7F7F; }},
        {"the last block past the chip", [](hal_nand_gbt_t& t) { t.base[16] = 2060; }},
        {"offsets falling", [](hal_nand_gbt_t& t) { t.offset[5] = 2; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        hal_nand_gbt_t copy{};
        ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)(2076, &copy), 0);
        // The damage goes into a copy that starts as a good image, so each case has one fault and
        // the driver's own table stays as built.
        std::memcpy(copy.image, gbt().image, gbt().image_size);
        k.change(copy);
        EXPECT_EQ(CALL(hal_nand_gbt_check_image)(0, &copy), kInvalidGbt);
        EXPECT_EQ(copy.valid, 0);
        hal_nand_good_block_addr_t a;
        // Good block 128 is the first of group 1, the group whose base one of the cases overwrites
        // in the copy.
        EXPECT_EQ(CALL(hal_nand_locate_current_good_block)(0, 128, &a), 0) << "the layer's own table stays";
        CALL(hal_nand_gbt_buf_free)(&copy);
    }
}

// A strong-page count from a header larger than the list: boot runs use
// the list's entries and no more.
TEST_F(BootArea, BootRunsNeverIndexPastTheStrongPageList) {
    // The block has 256 pages but the strong-page list only 128 entries, so the two limits can be
    // told apart.
    hal_nand_chip_profile_t& p = boot(64, 256);
    p.special_features_apply |= HAL_NAND_EXEC_STRONG_PAGE;
    p.strong_page_block = 200;
    // 200 is cut to 128, and the suggested copies of one page of data follow the same cut value.
    EXPECT_EQ(CALL(hal_nand_usable_pages)(), 128u);
    EXPECT_EQ(CALL(hal_nand_get_suggest_data_copy)(1), 128u);
    p.strong_page_block = 64;
    EXPECT_EQ(CALL(hal_nand_usable_pages)(), 64u);
    // Without the strong-page feature the list plays no part and all 256 pages count, although
    // strong_page_block is still set.
    p.special_features_apply &= ~HAL_NAND_EXEC_STRONG_PAGE;
    EXPECT_EQ(CALL(hal_nand_usable_pages)(), 256u);
}

TEST_F(BootArea, TablesThatAreNotValidAnswerNothing) {
    // Only the profile is set up; no table is built, so the valid flag is off.
    boot(300);
    u8 is_bad = 5;
    hal_nand_good_block_addr_t a;
    EXPECT_EQ(CALL(hal_nand_check_is_bad_blk_by_gbt)(0, 1, &is_bad), kInvalidGbt);
    EXPECT_TRUE(logged("hal_nand_check_is_bad_blk_by_gbt, HAL_NAND_ERR_INVALID_GBT"));
    EXPECT_EQ(CALL(hal_nand_check_is_bad_blk_by_gbt)(4, 1, &is_bad), kFail);
    // The flag alone is not enough: with valid forced on but no table allocated in this test, the
    // driver answers with yet another code instead of reading an image.
    gbt().valid = 1;
    EXPECT_EQ(CALL(hal_nand_check_is_bad_blk_by_gbt)(0, 1, &is_bad), -12019);
    gbt().valid = 0;
    // These two get range codes although the table is not valid either, so an address off the
    // 300-block chip is not reported as kInvalidGbt.
    EXPECT_EQ(CALL(hal_nand_get_good_blk_addr_from_physical_addr)(0, 0, 300, &a), kOverGood);
    EXPECT_EQ(CALL(hal_nand_get_good_blk_addr_from_physical_addr)(0, 300, 1, &a), kOutOfRange);
    u32 physical = 0;
    // The look-up fails but still hands back the block number it was given, 7 for 7. A caller that
    // ignores the return value goes on with an untranslated block.
    EXPECT_EQ(CALL(hal_nand_locate_good_physical_block)(7, &physical), kOverGood);
    EXPECT_EQ(physical, 7u);
}

// ------------------------------------------------------------ layout over headers

class Layout : public BootArea {
protected:
    // K9GBG08U0A-sized boot chip, 8 KiB pages, 128 pages a block.
    void SetUp() override {
        // The base set-up comes first because boot() and header() both write into the context it
        // prepares.
        BootArea::SetUp();
        boot(4152);
        NandProfileHeader_st& h = header();
        h.MAX_CS = 0x11;  // chip select 0 active
        // The DataSector fields count pages here: 10 pages in 3 copies make 30 pages, which fit
        // one block, and BlkCopies 2 asks for a second block run holding the same.
        h.ScanRamDataSector = 10, h.ScanRamBlkDataCopy = 3, h.ScanRamBlkCopies = 2;
        h.SmallBLDataSector = 40, h.SmallBLBlkDataCopy = 3, h.SmallBLBlkCopies = 2;
        h.SecondHdrPageCopies = 32, h.SecondHdrBlkCopies = 2;
        h.HWPreInit_DataSector = 2, h.HWPreInit_BlkDataCopy = 64, h.HWPreInit_BlkCopies = 2;
        h.BtLdrDataSector = 300, h.BtLdrBlkDataCopy = 1, h.BtLdrBlkCopies = 2;
    }
    // Exactly the listed physical blocks are bad. It builds the table of chip select 0, which
    // allocation and placement use to turn good-block numbers into physical ones.
    std::vector<bool> bad_at(std::vector<u32> blocks) {
        std::vector<bool> bad(4152);
        for (u32 b : blocks) bad[b] = true;
        EXPECT_EQ(build(bad), 0);
        return bad;
    }
    // A copy of the (good, physical) start pairs by partition index. Allocation and placement
    // write the same array, so a test that compares them has to take the first result before the
    // second call.
    std::vector<std::pair<u32, u32>> table() {
        std::vector<std::pair<u32, u32>> t;
        for (auto& e : c->bl_partition_addr) t.emplace_back(e.good_block, e.physical_block);
        return t;
    }
};

// Pages times copies, divided by the usable pages of a block and rounded up: exactly 128 pages
// still need one block, 300 need three. The argument 1 recomputes and stores the count, 0 returns
// the stored one.
TEST_F(Layout, CountsFollowTheHeader) {
    EXPECT_EQ(CALL(hal_nand_header_calculate_nr_block)(1), 1u);
    EXPECT_EQ(CALL(hal_nand_scanram_calculate_nr_block)(1), 1u);    // 30 pages
    EXPECT_EQ(CALL(hal_nand_smallbl_calculate_nr_block)(1), 1u);    // 120 pages
    EXPECT_EQ(CALL(hal_nand_secondhdr_calculate_nr_block)(1), 1u);  // 128 pages
    EXPECT_EQ(CALL(hal_nand_hwpreinit_calculate_nr_block)(1), 1u);  // 128 pages
    EXPECT_EQ(CALL(hal_nand_bl_calculate_nr_block)(1), 3u);         // 300 pages
    EXPECT_EQ(CALL(hal_nand_gbt_calculate_nr_block)(0, 1), 1u);     // 5 + 1 KiB
    EXPECT_EQ(native(0).bl_partition_nr_block[HAL_NAND_BL_COUNT_BL], 3);
    // Without data a partition takes half its block copies.
    header().BtLdrDataSector = 0;
    EXPECT_EQ(CALL(hal_nand_bl_calculate_nr_block)(0), 3u);  // the stored count until updated
    EXPECT_EQ(CALL(hal_nand_bl_calculate_nr_block)(1), 1u);
    // Half of one copy rounds down to zero, so such a partition takes no block at all.
    header().BtLdrBlkCopies = 1;
    EXPECT_EQ(CALL(hal_nand_bl_calculate_nr_block)(1), 0u);
    // Strong-page mode: 64 usable pages.
    native(0).special_features_apply |= HAL_NAND_EXEC_STRONG_PAGE;
    native(0).strong_page_block = 64;
    // The same 120 pages now need two blocks of 64, so switching strong-page mode changes the
    // layout.
    EXPECT_EQ(CALL(hal_nand_smallbl_calculate_nr_block)(1), 2u);
    // Copies are the whole times the data fits the usable pages: 64 / 10 gives 6. Zero pages give
    // zero copies and no division.
    EXPECT_EQ(CALL(hal_nand_get_suggest_data_copy)(10), 6u);
    EXPECT_EQ(CALL(hal_nand_get_suggest_data_copy)(64), 1u);
    EXPECT_EQ(CALL(hal_nand_get_suggest_data_copy)(0), 0u);

    u32 nr;
    u8 physical;
    const char* name;
    // Indexes 6 to 13 belong to the good-block tables, which are placed by physical block; a
    // partition such as 17 is counted in good blocks. The flag tells the caller which numbering
    // applies.
    EXPECT_EQ(CALL(hal_nand_boot_partition_calculate_nr_block)(9, &nr, &physical, &name), 0);
    EXPECT_STREQ(name, "cs-1");
    EXPECT_EQ(physical, 1);
    EXPECT_EQ(CALL(hal_nand_boot_partition_calculate_nr_block)(17, &nr, &physical, &name), 0);
    EXPECT_STREQ(name, "hwpreinit copy");
    EXPECT_EQ(physical, 0);
    // An index past the last partition is refused, yet the name is still set, so a caller can log
    // it.
    EXPECT_EQ(CALL(hal_nand_boot_partition_calculate_nr_block)(20, &nr, &physical, &name), kInvalid);
    EXPECT_STREQ(name, "unknown");
    EXPECT_TRUE(logged("<2>QRNAND CRIT:boot_partition_index not recognized.[20]\n"));
}

TEST_F(Layout, SettersStoreSectorsAndCopies) {
    // Sizes round up: 10,241 bytes at 1,024 a page need an eleventh page for the last byte.
    EXPECT_EQ(CALL(hal_nand_scanram_set_data_sector)(10 * 1024 + 1), 11u);
    EXPECT_EQ(CALL(hal_nand_bl_set_data_sector)(1024 * 1024), 256u);  // 1,024 sectors, 4 a page
    EXPECT_EQ(header().BtLdrDataSector, 256);
    EXPECT_EQ(CALL(hal_nand_scanram_set_data_copy)(), 11u);  // 128 / 11
    // The 256 pages of data are more than the 128 of a block, and the copy count still comes out
    // as 1 rather than 0.
    EXPECT_EQ(CALL(hal_nand_bl_set_data_copy)(), 1u);
    EXPECT_EQ(CALL(hal_nand_secondhdr_set_data_copy)(), 32u);
    EXPECT_TRUE(logged("size_in_byte[1048576]BtLdrDataSector[256]\n"));
    EXPECT_TRUE(logged("SecondHdrPageCopies[32]\n"));
}

TEST_F(Layout, AllocationPlacementAndTotalsAgree) {
    // Bad blocks inside the good-index partitions and before the tables.
    bad_at({8, 12, 16});
    // Allocation writes the start blocks into the header and the pairs into the address table.
    // With 8, 12 and 16 bad, good blocks 8, 11, 12 and 15 are physical 9, 13, 14 and 18.
    ASSERT_EQ(CALL(hal_nand_alloc_all_boot_partition_good_block)(), 0);
    const NandProfileHeader_st& h = header();
    EXPECT_EQ(h.ScanRamStartBlock, 2);
    EXPECT_EQ(h.SmallBLStartBlock, 4);
    // The tables sit at physical 6 and 7, before the partitions that are numbered in good blocks,
    // since those cannot be located until a table has been read.
    EXPECT_EQ(h.CS0_BlockMappingTable_StartBlock, 6);
    EXPECT_EQ(h.CS0_BlockMappingTable_StartBlock2, 7);
    EXPECT_EQ(h.SecondHdrStartBlock, 8);  // good block 8 = physical 9
    EXPECT_EQ(h.HWPreInit_StartBlock, 10);
    EXPECT_EQ(h.BtLdrStartBlock, 12);
    auto allocated = table();
    EXPECT_EQ(allocated[15], (std::pair<u32, u32>{9, 10}));
    EXPECT_EQ(allocated[17], (std::pair<u32, u32>{11, 13}));
    EXPECT_EQ(allocated[19], (std::pair<u32, u32>{15, 18}));  // copy 0 takes good blocks 12 to 14

    // Placement goes the other way and derives the address table from the header. The two must
    // agree, or a boot from the recorded header would look in other blocks than the ones
    // allocated.
    ASSERT_EQ(CALL(hal_nand_boot_partition_fill_good_block_addrs)(), 0);
    EXPECT_EQ(table(), allocated);
    hal_nand_boot_total_partition_info_t info{};
    ASSERT_EQ(CALL(hal_nand_get_total_boot_partition_info)(&info), 0);
    EXPECT_EQ(info.start_phy_block, 0u);
    // The copy starts at good block 15 and takes three blocks, 15 to 17. Good block 17 is physical
    // 20, because all three bad blocks lie below it.
    EXPECT_EQ(info.end_good_block, 17u);  // the boot loader copy's three blocks
    EXPECT_EQ(info.end_phy_block, 20u);
    EXPECT_EQ(info.nr_bad, 3);
    EXPECT_EQ(info.total_partition, 7);
    EXPECT_TRUE(logged("last partition[bl copy]:index[19]phy start[18]nr_block[3]"));
}

TEST_F(Layout, HwpreinitWithoutDataIsReservedButNotPlaced) {
    bad_at({});
    // Both 0 and 0xFFFF count as no data.
    for (u16 sectors : {u16{0}, u16{0xFFFF}}) {
        header().HWPreInit_DataSector = sectors;
        ASSERT_EQ(CALL(hal_nand_alloc_all_boot_partition_good_block)(), 0);
        auto allocated = table();
        // Allocation still sets blocks aside, so data can be added later without moving the
        // partitions behind it.
        EXPECT_NE(allocated[16], (std::pair<u32, u32>{0, 0}));
        ASSERT_EQ(CALL(hal_nand_boot_partition_fill_good_block_addrs)(), 0);
        auto placed = table();
        EXPECT_EQ(placed[16], (std::pair<u32, u32>{0, 0}));
        EXPECT_EQ(placed[17], (std::pair<u32, u32>{0, 0}));
        // The boot loader keeps the start it was allocated; the unused blocks in front of it are
        // not closed up.
        EXPECT_EQ(placed[18], allocated[18]);
    }
}

TEST_F(Layout, InactiveChipSelectsGetNoTable) {
    bad_at({});
    // Bit 4 of MAX_CS is what marks chip select 0 active; 0x01 leaves it clear.
    header().MAX_CS = 0x01;
    ASSERT_EQ(CALL(hal_nand_alloc_all_boot_partition_good_block)(), 0);
    for (int i = 6; i < 14; ++i) EXPECT_EQ(table()[i], (std::pair<u32, u32>{0, 0})) << i;
    // One fewer than with an active chip select, whose tables count as one partition.
    EXPECT_EQ(CALL(hal_nand_boot_partition_total)(), 6);
}

TEST_F(Layout, RefusalsAndBadBlocks) {
    // The allocate flag picks the path under test: true allocates new blocks, false places the
    // partitions from what the header records. The edit runs on the header just before that call.
    struct Case {
        const char* name;
        std::vector<u32> bad;
        std::function<void(NandProfileHeader_st&)> edit;
        bool allocate;
        int ret;
    } cases[] = {
        {"block 0 bad", {0}, [](auto&) {}, true, kHeaderBlock0},
        {"block 1 bad", {1}, [](auto&) {}, true, kHeaderBlock1},
        {"three copies", {}, [](auto& h) { h.SmallBLBlkCopies = 3; }, true, kInvalid},
        {"gbt copy past block 255",
         {},
         [](auto& h) { h.ScanRamBlkCopies = 1, h.ScanRamDataSector = 128 * 252, h.ScanRamBlkDataCopy = 1; },
         true,
         kInvalid},
        {"recorded start on a bad block", {2}, [](auto& h) { h.ScanRamStartBlock = 2; }, false, kBadBlock},
        {"three copies recorded", {}, [](auto& h) { h.BtLdrBlkCopies = 3; }, false, kInvalid},
    };
    // In the case past block 255, 128 * 252 pages take 252 blocks, 2 to 253, and the small boot
    // loader takes 254 and 255, so no block up to 255 is left for the tables.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The table of the case before is released first, since bad_at allocates a new one.
        CALL(hal_nand_gbt_buf_free)(&gbt());
        bad_at(k.bad);
        // Saved after the build, because finishing a table writes the bad count into the header;
        // the restored header then matches this case's table.
        NandProfileHeader_st saved = header();
        k.edit(header());
        // The count is stored in the profile, not in the header, so restoring the header does not
        // undo what an allocation case left behind; it is recomputed here.
        if (!k.allocate) CALL(hal_nand_scanram_calculate_nr_block)(1);
        EXPECT_EQ(k.allocate ? CALL(hal_nand_alloc_all_boot_partition_good_block)()
                             : CALL(hal_nand_boot_partition_fill_good_block_addrs)(),
                  k.ret);
        header() = saved;
    }
}

// ------------------------------------------------------------ tags

class Tags : public BootArea {
protected:
    // The feature bit is set or cleared after identification, which fills the profile and could
    // otherwise decide the mode itself.
    simnand::NandChip& use(bool randomized) {
        simnand::NandChip& chip = attach(0, simnand::known_id_preset("K9GBG08U0A"));
        EXPECT_EQ(fill_by_id(), 1);
        hal_nand_chip_profile_t& p = native(0);
        if (randomized)
            p.special_features_apply |= HAL_NAND_EXEC_RANDOMIZER;
        else
            p.special_features_apply &= ~HAL_NAND_EXEC_RANDOMIZER;
        chip_ = &chip;
        return chip;
    }
    u32 page_bytes() { return native(0).page_size * 512u; }
    // A page holding `tag` in its tag byte, written plain or through the
    // randomizer with the seeds of its block's partition kind.
    void put_tag(u32 block, u32 in_block, u8 tag, bool scrambled) {
        const u32 spare = native(0).spare_bytes_number;
        // The page is 0xFF throughout except for the tag, the first spare byte on these large
        // pages, so nothing else in it can pass for a mark.
        std::vector<std::uint8_t> page(page_bytes() + spare, 0xFF);
        page[page_bytes()] = tag;
        if (scrambled) scramble_page(block, in_block, page);
        chip_->set_page(chip_->row_of(block, in_block), page);
    }
    // Works in place and is its own inverse, as scrambling is an XOR with a key stream. The page
    // and spare are scrambled together from offset 0, so the tag byte gets the key at its true
    // position.
    void scramble_page(u32 block, u32 in_block, std::vector<std::uint8_t>& page) {
        u16 base[8];
        CALL(hal_nand_randomizer_get_all_pre_num)(base);
        simnand::ScramblerSeeds seeds{};
        std::copy(base, base + 8, seeds.begin());
        // Blocks from 50 on use seeds that vary with the page number within the chip; below that
        // the base seeds serve every page.
        if (block >= 50)
            seeds = simnand::scrambler_page_seeds(seeds, 3, block * native(0).page_per_block + in_block);
        simnand::scramble(page.data(), page.size(), 0, (u16)CALL(hal_nand_randomizer_get_prbs_coe)(), seeds);
    }
    // The byte a scrambled page of 0xFF shows at the tag.
    u8 raw_key(u32 block, u32 in_block) {
        // Scrambling 0xFF inverts the key, so the key byte at the tag is this result XOR 0xFF. The
        // tests use that to predict raw values.
        std::vector<std::uint8_t> page(page_bytes() + native(0).spare_bytes_number, 0xFF);
        scramble_page(block, in_block, page);
        return page[page_bytes()];
    }
    u8 detect(u32 block, bool randomized, int expect_ret = 0) {
        // Starts at 0, so a call that never writes the status cannot pass for a good block.
        u8 sts = 0;
        EXPECT_EQ(CALL(hal_nand_detect_factory_bad)(0, 0, block, &sts, randomized), expect_ret);
        return sts;
    }
    // Points to the chip that attach returned; the fixture does not own it.
    simnand::NandChip* chip_ = nullptr;
};

TEST_F(Tags, CheckKindsReadTheirPages) {
    use(false);
    const u32 last = native(0).page_per_block - 1;
    // Each listed page must decide the result on its own, and a tag on a skipped page must go
    // unnoticed. Kind 0 reads four pages, the first two and the last two, for either cell type.
    struct Case {
        u8 kind, bits_per_cell;
        std::vector<u32> read, skipped;  // pages of the block
    } cases[] = {
        {1, 2, {0, last}, {1, last - 1}},    {2, 2, {last, last - 1}, {0, 1}},
        {3, 2, {0, 1}, {last, last - 1}},    {0, 1, {0, 1, last, last - 1}, {2}},
        {0, 2, {last, last - 1, 0, 1}, {2}},
    };
    // Every page tried gets a fresh block, so a tag left by an earlier step cannot answer for a
    // later one.
    u32 block = 100;
    for (const Case& k : cases) {
        native(0).invalid_check_kind = k.kind;
        native(0).bit_per_cell = k.bits_per_cell;
        for (u32 page : k.read) {
            SCOPED_TRACE(testing::Message() << "kind " << int(k.kind) << " page " << page);
            put_tag(block, page, NAND_USER_BAD_TAG, false);
            EXPECT_EQ(detect(block, false), NAND_USER_BAD_TAG);
            ++block;
        }
        for (u32 page : k.skipped) {
            put_tag(block, page, NAND_USER_BAD_TAG, false);
            EXPECT_EQ(detect(block, false), NAND_GOOD_TAG);
            ++block;
        }
    }
    // A block past the chip reports the good tag along with the error, so the status means
    // something only when the call returns 0.
    EXPECT_EQ(detect(native(0).total_block, false, kPhyOutOfRange), NAND_GOOD_TAG);
}

TEST_F(Tags, RandomizedChipsReadTheirTagsUnscrambled) {
    use(true);
    native(0).invalid_check_kind = 1;
    // Boot-area blocks use the boot seeds, later blocks the user seeds.
    for (u32 block : {10u, 60u}) {
        SCOPED_TRACE(block);
        for (u8 tag : {NAND_ORG_BAD_TAG, NAND_USER_BAD_TAG, NAND_FIRST_SCAN_BAD_TAG, NAND_SYSTEM_TAG,
                       NAND_USER_UNSTABLE_TAG}) {
            put_tag(block, 0, tag, true);
            EXPECT_EQ(detect(block, true), tag);
        }
        // A scrambled good page shows noise raw and 0xFF unscrambled.
        ASSERT_NE(raw_key(block, 0), 0xFF);
        put_tag(block, 0, 0xFF, true);
        EXPECT_EQ(detect(block, true), NAND_GOOD_TAG);
        // Any other unscrambled value: the raw byte is the maker's mark.
        put_tag(block, 0, 0x12, true);
        // The raw byte is 0x12 XOR the key, and the key is 0xFF XOR raw_key. With a raw_key of
        // 0xA5 the key is 0x5A and the expected status 0x48.
        EXPECT_EQ(detect(block, true), static_cast<u8>(0x12 ^ 0xFF ^ raw_key(block, 0)));
    }
    // Read without the randomizer, the scrambled tag is just a mark.
    put_tag(70, 0, NAND_USER_BAD_TAG, true);
    EXPECT_EQ(detect(70, false), static_cast<u8>(NAND_USER_BAD_TAG ^ 0xFF ^ raw_key(70, 0)));
}

TEST_F(Tags, EraseHelpersEraseOnlyWhatTheTagAllows) {
    simnand::NandChip& chip = use(false);
    // Kind 0 looks at both ends of the block, so tags on the first page and on the last page both
    // count below.
    native(0).invalid_check_kind = 0;
    u8 sts = 0;
    // Unstable: erased, and good afterwards.
    put_tag(200, 0, NAND_USER_UNSTABLE_TAG, false);
    EXPECT_EQ(CALL(hal_nand_erase_block_with_factory_bad_checking)(0, 0, 200, &sts), 0);
    EXPECT_EQ(sts, NAND_GOOD_TAG);
    EXPECT_EQ(chip.page(chip.row_of(200, 0)),
              std::vector<std::uint8_t>(page_bytes() + native(0).spare_bytes_number, 0xFF));
    // A plain chip's factory mark is never erased.
    chip.mark_factory_bad(201, simnand::NandChip::BadMarkPages::Last);
    // Cleared so that the search below sees only the commands of the next call.
    chip.trace().clear();
    EXPECT_EQ(CALL(hal_nand_erase_block_with_factory_bad_checking)(0, 0, 201, &sts), kEraseFail);
    EXPECT_EQ(sts, NAND_ORG_BAD_TAG);
    // 60h opens a block erase on NAND, so its absence shows that the erase was never sent, not
    // just that it failed.
    EXPECT_EQ(chip.trace().str().find("60 "), std::string::npos);
    // A good block is erased.
    EXPECT_EQ(CALL(hal_nand_erase_block_with_factory_bad_checking)(0, 0, 202, &sts), 0);

    // Randomized: a system tag is erased away, a factory mark stays.
    native(0).special_features_apply |= HAL_NAND_EXEC_RANDOMIZER;
    put_tag(203, native(0).page_per_block - 1, NAND_USER_BAD_TAG, true);
    EXPECT_EQ(CALL(hal_nand_erase_block_with_factory_bad_checking)(0, 0, 203, &sts), 0);
    EXPECT_TRUE(logged("2 erase blk become good[203]cs[0]ret[0]sts[0xff]"));
    // Block 201 still carries its mark because the refusal above left it alone, and turning the
    // randomizer on does not change the verdict.
    EXPECT_EQ(CALL(hal_nand_erase_block_with_factory_bad_checking)(0, 0, 201, &sts), kEraseFail);

    // Smartly: the randomizer assumed for the check on large pages, then put back.
    native(0).special_features_apply &= ~HAL_NAND_EXEC_RANDOMIZER;
    // The tag is scrambled while the profile says the randomizer is off. A plain check would take
    // it for a mark and refuse, so a successful erase shows that the tag was unscrambled.
    put_tag(204, native(0).page_per_block - 1, NAND_USER_BAD_TAG, true);
    EXPECT_EQ(CALL(hal_nand_erase_block_smartly)(0, 0, 204, &sts), 0);
    EXPECT_EQ(native(0).special_features_apply & HAL_NAND_EXEC_RANDOMIZER, 0u);
}

// 512-byte pages keep the tag in byte 5 of the spare; byte 0 is data to them.
class SmallPageTags : public Tags {
protected:
    // Replaces the large-page chip of the parent tests. The asserts confirm the geometry the cases
    // rely on, 512-byte pages with the tag at spare byte 5, before any of them runs.
    void SetUp() override {
        Tags::SetUp();
        chip_ = &attach(0, simnand::preset_small_block());
        ASSERT_EQ(fill_by_id(), 1);
        ASSERT_EQ(native(0).page_size, 1);
        ASSERT_EQ(CALL(hal_nand_tag_byte)(0), 5u);
    }
    void put_byte(u32 block, u32 in_block, u32 at, u8 value) {
        std::vector<std::uint8_t> page(page_bytes() + native(0).spare_bytes_number, 0xFF);
        page[page_bytes() + at] = value;
        chip_->set_page(chip_->row_of(block, in_block), page);
    }
    // Looks at page 0 only, which is where the erase test puts its bytes.
    bool erased(u32 block) {
        return chip_->page(chip_->row_of(block, 0)) ==
               std::vector<std::uint8_t>(page_bytes() + native(0).spare_bytes_number, 0xFF);
    }
};

TEST_F(SmallPageTags, DetectionReadsByteFiveOfTheFirstTwoPages) {
    const u32 last = native(0).page_per_block - 1, last_block = native(0).total_block - 1;
    // The field at is the spare byte that receives the value. The last three cases put a mark
    // where these chips must not look, so they have to come out good.
    struct Case {
        const char* name;
        u32 block, page, at;
        u8 value, expect;
    } cases[] = {
        {"tag on the first page", 9, 0, 5, NAND_USER_BAD_TAG, NAND_USER_BAD_TAG},
        {"tag on the second page", 300, 1, 5, NAND_FIRST_SCAN_BAD_TAG, NAND_FIRST_SCAN_BAD_TAG},
        {"tag in the last block", last_block, 1, 5, NAND_USER_UNSTABLE_TAG, NAND_USER_UNSTABLE_TAG},
        {"a mark at byte 0 only", 10, 0, 0, NAND_ORG_BAD_TAG, NAND_GOOD_TAG},
        {"a mark at byte 0 of the second page", 11, 1, 0, NAND_ORG_BAD_TAG, NAND_GOOD_TAG},
        {"a tag on the last page", 12, last, 5, NAND_ORG_BAD_TAG, NAND_GOOD_TAG},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put_byte(k.block, k.page, k.at, k.value);
        EXPECT_EQ(detect(k.block, false), k.expect);
    }
    chip_->mark_factory_bad(1000);
    EXPECT_EQ(detect(1000, false), NAND_ORG_BAD_TAG);
    // The neighbour of the marked block stays good, so the mark is not read from the wrong block.
    EXPECT_EQ(detect(1001, false), NAND_GOOD_TAG);
}

TEST_F(SmallPageTags, EraseHelpersFollowByteFive) {
    using Helper = int (*)(u32, s32, u32, u8*);
    // The expected status is the one after the call: an unstable block reads good once erased, a
    // refused one keeps its tag.
    struct Case {
        const char* name;
        u32 at;
        u8 value;  // 0x00 at byte 5 comes from the maker's mark
        int ret;
        u8 sts;
        bool erased;
    } cases[] = {
        {"unstable tag", 5, NAND_USER_UNSTABLE_TAG, 0, NAND_GOOD_TAG, true},
        {"system bad tag", 5, NAND_USER_BAD_TAG, kEraseFail, NAND_USER_BAD_TAG, false},
        {"maker's mark", 5, NAND_ORG_BAD_TAG, kEraseFail, NAND_ORG_BAD_TAG, false},
        {"a mark at byte 0 only", 0, NAND_ORG_BAD_TAG, 0, NAND_GOOD_TAG, true},
    };
    // Small pages never assume the randomizer, so both helpers judge alike.
    const Helper helpers[] = {CALL(hal_nand_erase_block_with_factory_bad_checking),
                              CALL(hal_nand_erase_block_smartly)};
    // Two helpers times four cases use blocks 20 to 27, one each, since an erase or a mark would
    // carry over.
    u32 block = 20;
    for (Helper erase : helpers) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << " block " << block);
            if (k.at == 5 && k.value == NAND_ORG_BAD_TAG)
                chip_->mark_factory_bad(block);
            else
                put_byte(block, 0, k.at, k.value);
            // The trace is emptied after the mark is placed, so only the helper's own commands are
            // searched.
            chip_->trace().clear();
            u8 sts = 0;
            EXPECT_EQ(erase(0, 0, block, &sts), k.ret);
            EXPECT_EQ(sts, k.sts);
            EXPECT_EQ(erased(block), k.erased);
            // The command stream and the page content must tell the same story: an erase command
            // is seen exactly when the page was wiped.
            EXPECT_EQ(chip_->trace().str().find("60 ") != std::string::npos, k.erased);
            ++block;
        }
    }
    EXPECT_EQ(native(0).special_features_apply & HAL_NAND_EXEC_RANDOMIZER, 0u);
}

TEST_F(Tags, RandomizerSettingsForBootAndUserPartitions) {
    use(false);
    // Starts from a known off state, so the enable bit read below comes from the call under test.
    CALL(hal_nand_randomizer_off)();
    // The low two bits tell the modes apart: both clear for user partitions, both set for boot
    // partitions. The randomizer is enabled either way.
    EXPECT_EQ(CALL(hal_nand_randomizer_set_for_user_partition)() & 3u, 0u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_set_for_boot_partition)() & 3u, 3u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_seed_gen_ctrl)(), 0u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);
    // Leaves the randomizer off again once the settings have been read.
    CALL(hal_nand_randomizer_off)();
}

}  // namespace
