// Chip profiles from driver headers: the boot header's geometry, the
// auxiliary header's chip, the header timing override, the chip-select map,
// read-retry blocks across both value blocks, old auxiliary versions, and
// headers whose values are out of range.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "profile_fixture.h"

namespace {

// Header records on the heap, each its own allocation, so that a read past
// either is caught.
struct Headers {
    // make_unique zeroes both records, so a field that a test does not set reaches the layer as 0.
    std::unique_ptr<NandProfileHeader_st> boot = std::make_unique<NandProfileHeader_st>();
    std::unique_ptr<aux_header_t> aux = std::make_unique<aux_header_t>();
};

// The first two bytes come back below as vendor_id and nand_id.
const u8 kK9gbgId[6] = {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43};

// The driver header a K9GBG08U0A carries: 4,096 blocks of 128 8 KiB pages
// and 56 more, two planes, BCH-40, strong pages, randomizer.
Headers k9gbg_headers() {
    // The valid baseline: tests take a fresh copy and change a few fields, so a new value here
    // moves the expected numbers in several of them.
    Headers h;
    NandProfileHeader_st& b = *h.boot;
    std::memcpy(b.Signature, "R7Q5", 4);
    std::memcpy(b.EndSignature, "F-14", 4);
    // The low digit counts the chip selects and the high digit is a bit map of them: 0x11 is one
    // chip select, number 0.
    b.MAX_CS = 0x11;
    b.PageSize = 8192;
    b.PagePerBlock = b.PagePerBlockWithGap = 128;
    b.BlockNum = 4096;
    b.BadBlockNum = 3;
    b.addrCycle = 5;
    // Bits 8 to 15 of each timing word are the DMA timing byte. At 0xFF, as in both words here,
    // the auxiliary header's timing is used.
    b.ACwriteTiming = 0x1F2AFF44;
    b.ACReadTiming = 0x1F02FF44;
    b.nrmapPageTableLoader = 64;
    // The strong pages run 0, 1, 3, 5 and so on up to 2 * 63 - 1 = 125.
    for (u16 i = 0; i < 64; ++i) b.mapPageTableLoader[i] = i == 0 ? 0 : 2 * i - 1;
    b.SaveParameterStartBlock = 8;
    // The layer logs this field as SaveParameterBlkCopies.
    b.RFU_10 = 2;

    aux_header_t& a = *h.aux;
    std::memcpy(a.signature, "AUX0", 4);
    std::memcpy(a.id, kK9gbgId, 6);
    a.id_len = 6;
    a.vendor_id = 0xEC;
    a.nand_id = 0xD7;
    a.bit_per_cell = 2;
    a.ecc_requirement = 6;
    a.internal_die_number = 1;
    a.plane_number = 2;
    a.erase_addr_cycle = 3;
    a.parallel_program_page = 2;
    a.read_dma_timing = 0x13;
    a.write_dma_timing = 0x11;
    // Matches the 64 entries of the loader's page table; a table with fewer usable pages lowers
    // the count in the profile.
    a.strong_page_block = 64;
    const u8 modes[4] = {0, 1, 1, 1};
    std::memcpy(a.ecc_modes, modes, 4);
    a.advance_command_nand = a.advance_command_apply = 0x8E;
    a.special_features_nand = a.special_features_apply = 0x4BC;
    a.driver_management_1 = 0x11223344;
    a.driver_management_2 = 0x55667788;
    // The 4,096 blocks and the 56 extra ones, split over two planes: 4152 / 2.
    a.total_block_per_plane = 2076;
    a.total_good_block_pairs = 2000;
    a.same_geometry = 1;
    a.spare_bytes_number = 640;
    a.die_extended_block_number = 56;
    // Decides which later fields are read: version 0 leaves out the extension blocks and the
    // invalid check kind, and below version 2 the retry kind is left out too.
    a.aux_version = 2;
    a.invalid_check_kind = 1;
    const u8 counts[7] = {1, 1, 1, 1, 1, 1, 2};
    std::memcpy(a.bl_partition_nr_block, counts, 7);
    return h;
}

class HeaderProfiles : public Profiles {
protected:
    // Lends both records to the layer for the call, while h keeps ownership. Gives the layer's
    // result: 0 for a filled profile, HAL_NAND_ERR_FAIL for a refused header.
    int fill(u32 cs, const Headers& h) {
        return CALL(hal_nand_fill_profile_by_header)(cs, h.boot.get(), h.aux.get());
    }
};

// Follows each header value into the profile, converted where the profile keeps another unit, and
// then checks the log lines that report the same numbers.
TEST_F(HeaderProfiles, BothHeadersMakeTheProfile) {
    Headers h = k9gbg_headers();
    ASSERT_EQ(fill(0, h), 0);
    const hal_nand_chip_profile_t& p = native(0);

    EXPECT_EQ(c->native.number_of_supported_cs, 1);
    EXPECT_EQ(c->native.number_of_detected_cs, 1);
    EXPECT_EQ(c->native.supported_cs[0], 0);
    // Sizes are kept in 512-byte sectors: 8192 / 512 = 16 a page, and 128 such pages make the
    // 2,048 of a block.
    EXPECT_EQ(p.page_size, 16);
    EXPECT_EQ(p.transfer_data_sectors, 16);
    EXPECT_EQ(p.block_size, 2048);
    EXPECT_EQ(p.block_size_with_gap, 2048);
    EXPECT_EQ(p.page_per_block, 128);
    EXPECT_EQ(p.page_shift, 7u);
    EXPECT_EQ(p.addr_cycle, 5);
    // The boot header's 4,096 blocks plus the auxiliary header's 56.
    EXPECT_EQ(p.total_block, 4152u);
    EXPECT_EQ(p.total_bad_block, 3u);
    // In MiB, from the boot header's blocks alone: 4,096 blocks of 1 MiB. The 56 extension blocks
    // add nothing here.
    EXPECT_EQ(p.capacity, 4096u);
    EXPECT_EQ(p.total_block_per_plane, 2076u);
    EXPECT_EQ(std::vector<u8>(p.id, p.id + 6), std::vector<u8>(kK9gbgId, kK9gbgId + 6));
    EXPECT_EQ(p.id_len, 6);
    EXPECT_EQ(p.vendor_id, 0xEC);
    EXPECT_EQ(p.nand_id, 0xD7);
    EXPECT_EQ(p.bit_per_cell, 2);
    EXPECT_EQ(p.ecc_requirement, 6);
    EXPECT_EQ(p.internal_die_number, 1);
    EXPECT_EQ(p.plane_number, 2);
    EXPECT_EQ(p.erase_addr_cycle, 3);
    EXPECT_EQ(p.parallel_program_page, 2);
    // The profile holds the register form, so the header byte must go through dma() before it is
    // compared.
    EXPECT_EQ(p.read_dma_timing, dma(0x13));
    EXPECT_EQ(p.write_dma_timing, dma(0x11));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 1);
    EXPECT_EQ(p.advance_command_nand, 0x8Eu);
    EXPECT_EQ(p.special_features_execute, 0x4BCu);
    EXPECT_EQ(p.driver_management_1, 0x11223344u);
    EXPECT_EQ(p.driver_management_2, 0x55667788u);
    EXPECT_EQ(p.total_good_block_pairs, 2000);
    EXPECT_EQ(c->native.same_geometry, 1);
    EXPECT_EQ(p.spare_bytes_number, 640);
    EXPECT_EQ(p.strong_page_block, 64);
    EXPECT_EQ(p.strong_page_list[63], 125);
    EXPECT_EQ(p.die_extended_block_number, 56);
    EXPECT_EQ(p.die_block_number, 4152u);
    EXPECT_EQ(p.invalid_check_kind, 1);
    EXPECT_EQ(std::vector<u8>(p.bl_partition_nr_block, p.bl_partition_nr_block + 7),
              (std::vector<u8>{1, 1, 1, 1, 1, 1, 2}));
    // shift[13] in the die line follows from 4,152 blocks, which no longer fit in 12 bits.
    for (const char* line :
         {"dma timing at header:read[0x13]write[0x11]\n", "HAL_NAND_EXEC_STRONG_PAGE\n",
          "nrmapPageTableLoader[64]strong_page_block[64]\n", "HAL_NAND_EXEC_RANDOMIZER\n",
          "cs[0]read retry.reg_count[0]kind[0]retry[0]\n", "cs[0]aux_version[2]\n",
          "cs[0]die_extended_block_number[56]shift[13]total[4152]die[1]\n", "cs[0]invalid_check_kind[1]\n",
          "cs[0]bl_partition_nr_block[2]version[2]\n",
          "cs[0]page_size[16]blk_size[2048]page_per_blk[128]same[1]\n",
          "cs[0]capacity[4096]total_block[4096]total_bad_block[3]addr_cycle[5]\n",
          "cs[0]vendor_id[ec]nand_id[d7]id_len[6]die[1]ecc[6]\n", "SaveParameterStartBlock[8]\n",
          "SaveParameterBlkCopies[2]\n", "re cs[0]total_block[4152]total_block_per_plane[2076]\n"})
        EXPECT_TRUE(logged(line)) << line;
}

// Only the read word gets a real timing byte, so one fill shows both cases: read takes 0x23 from
// the boot header, write keeps 0x11 from the auxiliary one.
TEST_F(HeaderProfiles, TheBootHeadersTimingByteOverridesTheChipsOwn) {
    Headers h = k9gbg_headers();
    h.boot->ACReadTiming = 0x1F022344;  // byte 45: 0x23
    ASSERT_EQ(fill(0, h), 0);
    EXPECT_EQ(native(0).read_dma_timing, dma(0x23));
    EXPECT_EQ(native(0).write_dma_timing, dma(0x11));  // 0xFF: the auxiliary header's
    EXPECT_TRUE(logged("dma timing at header:read[0x23]write[0x11]\n"));
}

TEST_F(HeaderProfiles, MaxCsNamesTheChipSelects) {
    // The high digit picks the chip selects: 0xD is binary 1101, so 0, 2 and 3. In 0x23 the map
    // names only chip select 1 while the count says 3; the map wins, the mismatch is logged and
    // the fill still succeeds.
    const struct {
        u8 max_cs;
        std::vector<u8> list;
        bool illegal;
    } cases[] = {{0x11, {0}, false}, {0x32, {0, 1}, false}, {0xD3, {0, 2, 3}, false}, {0x23, {1}, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.max_cs));
        Headers h = k9gbg_headers();
        h.boot->MAX_CS = k.max_cs;
        s.clear_log();
        ASSERT_EQ(fill(0, h), 0);
        ASSERT_EQ(c->native.number_of_supported_cs, k.list.size());
        EXPECT_EQ(c->native.number_of_detected_cs, k.list.size());
        EXPECT_EQ(std::vector<u8>(c->native.supported_cs, c->native.supported_cs + k.list.size()), k.list);
        EXPECT_EQ(std::vector<u8>(c->native.detected_cs, c->native.detected_cs + k.list.size()), k.list);
        // Compares both ways: the message must appear for the mismatched map and stay away for the
        // others.
        EXPECT_EQ(logged("active_map illegal, 0x23. j[1], 3\n"), k.illegal);
    }
}

// The second header names a single chip select. Had the fill of chip select 1 read it, the count
// would drop from 2 to 1; the profile itself is still filled.
TEST_F(HeaderProfiles, OtherChipSelectsKeepTheListsOfChipSelect0) {
    Headers h = k9gbg_headers();
    h.boot->MAX_CS = 0x32;
    ASSERT_EQ(fill(0, h), 0);
    h.boot->MAX_CS = 0x11;
    ASSERT_EQ(fill(1, h), 0);
    EXPECT_EQ(c->native.number_of_supported_cs, 2);
    EXPECT_EQ(native(1).total_block, 4152u);
}

// Seven levels of eight registers need 56 values: 48 lie in the first block and 8 in the second.
// Each value equals its index, so a wrong offset at the seam shows at once.
TEST_F(HeaderProfiles, ReadRetryValuesBeyondTheFirst48ComeFromTheSecondBlock) {
    Headers h = k9gbg_headers();
    aux_header_t& a = *h.aux;
    // Without these feature bits the retry and slc fields are not used at all.
    a.special_features_nand |= HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM;
    a.special_features_apply |= HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM;
    a.read_retry_count = 7;
    a.read_retry_reg_count = 8;
    for (u8 i = 0; i < 8; ++i) {
        a.read_retry_reg_addr[i] = 0xB0 + i;
        a.read_retry_power_on_value[i] = 0x40 + i;
        a.slc_reg_addr[i] = 0xA0 + i;
        a.slc_power_on_value[i] = 0x20 + i;
        a.slc_table[i] = 0x0A;
    }
    for (u8 i = 0; i < 48; ++i) a.read_retry_table[i] = i;
    for (u8 i = 0; i < 8; ++i) a.read_retry_table_more[i] = 48 + i;
    // One bit for each of the 56 values makes seven bytes: six in the array, the seventh in a
    // field of its own.
    std::memset(a.read_retry_fix_value_bit_map, 0xFF, 6);
    a.read_retry_fix_value_bit_map_6 = 0xFF;
    a.read_retry_kind = 1;
    // Fewer than the eight entries filled above, so index 3 is the last one in use.
    a.slc_reg_count = 4;
    a.slc_fix_value_bit_map = 0;
    ASSERT_EQ(fill(0, h), 0);

    const hal_nand_read_retry_t& rr = native(0).read_retry;
    EXPECT_EQ(rr.kind, 1);
    EXPECT_EQ(rr.retry_count, 7);
    EXPECT_EQ(rr.reg_count, 8);
    for (u8 i = 0; i < 56; ++i) EXPECT_EQ(rr.table[i], i) << int(i);
    for (u8 byte : rr.fix_value_bit_map) EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(rr.reg_addr[7], 0xB7);
    EXPECT_EQ(rr.power_on_value[7], 0x47);
    const hal_nand_enhance_slc_t& slc = native(0).enhance_slc;
    EXPECT_EQ(slc.reg_count, 4);
    EXPECT_EQ(slc.reg_addr[3], 0xA3);
    EXPECT_EQ(slc.power_on_value[3], 0x23);
    EXPECT_EQ(slc.table[3], 0x0A);
    EXPECT_TRUE(logged("read retry power on value at header.\n"));
    EXPECT_TRUE(logged("cs[0]read retry.reg_count[8]kind[1]retry[7]\n"));
    EXPECT_TRUE(logged("slc enhance power on value at header.4\n"));
    // The kind is read only from version 2 on.
    a.aux_version = 1;
    // The same headers once more over the filled profile: the kind must be reset to 0, not left at
    // 1 from the fill before.
    ASSERT_EQ(fill(0, h), 0);
    EXPECT_EQ(native(0).read_retry.kind, 0);
}

// With an old auxiliary header the partition sizes are worked out from the boot header's data
// sizes and copy counts, not taken from bl_partition_nr_block.
TEST_F(HeaderProfiles, VersionZeroAuxiliaryHeaderLeavesItsLaterFieldsOut) {
    Headers h = k9gbg_headers();
    h.aux->aux_version = 0;
    h.boot->ScanRamDataSector = 10;
    h.boot->ScanRamBlkDataCopy = 2;  // 20 pages: one block of 64 strong pages
    h.boot->SmallBLBlkCopies = 2;    // no data: half the copies
    // At 64 strong pages a block, 300 / 64 is rounded up to 5.
    h.boot->BtLdrDataSector = 300;
    h.boot->BtLdrBlkDataCopy = 1;  // 300 pages: 5 blocks
    h.boot->SecondHdrPageCopies = 4;
    ASSERT_EQ(fill(0, h), 0);
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_EQ(p.die_extended_block_number, 0);
    // Without the 56 extension blocks, which a version 0 header does not bring in.
    EXPECT_EQ(p.total_block, 4096u);
    EXPECT_EQ(p.invalid_check_kind, 0);
    // Header 1, secondhdr, scanram, smallbl, hwpreinit, the good block table
    // (5 KiB of 4,096 blocks), boot loader.
    EXPECT_EQ(std::vector<u8>(p.bl_partition_nr_block, p.bl_partition_nr_block + 7),
              (std::vector<u8>{1, 1, 1, 1, 0, 1, 5}));
    EXPECT_TRUE(logged("cs[0]aux_version[0]\n"));
}

// Block numbers run on across the dies, but row addresses do not: the second die starts at a power
// of two, which leaves a gap of unused rows after the first die's extension blocks.
TEST_F(HeaderProfiles, TwoDiesWithAnExtensionAddressTheSecondDieAtItsShift) {
    Headers h = k9gbg_headers();
    h.boot->BlockNum = 8192;
    h.aux->internal_die_number = 2;
    // Four planes over 8,304 blocks keep the 2,076 blocks a plane that the baseline header gives.
    h.aux->plane_number = 4;
    ASSERT_EQ(fill(0, h), 0);
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_EQ(p.total_block, 8192u + 2 * 56);
    EXPECT_EQ(p.die_extended_flag, 1);
    EXPECT_EQ(p.die_block_shift, 13);
    // The blocks of one die: 8192 / 2 + 56.
    EXPECT_EQ(p.die_block_number, 4152u);
    EXPECT_EQ(CALL(hal_nand_block_to_row)(0, 4151), 4151u * 128);
    // Block 8303 is block 4151 of the second die, as 8303 - 4152 = 4151. That die's rows start at
    // 2^13 blocks of 2^7 pages, which is 1 << 20.
    EXPECT_EQ(CALL(hal_nand_block_to_row)(0, 8303), (1u << 20) + 4151u * 128);
}

// Two limits act in turn: the table's 255 entries are cut to 128 with a warning, then pages that
// do not fit the 64-page block are dropped.
TEST_F(HeaderProfiles, TheLoadersPageTableIsCutToTheStrongPageList) {
    Headers h = k9gbg_headers();
    h.boot->PageSize = 2048;
    h.boot->PagePerBlock = h.boot->PagePerBlockWithGap = 64;
    h.boot->nrmapPageTableLoader = 255;
    // The list keeps bytes, so an entry such as 0x305 counts as page 5.
    for (u16 i = 0; i < 128; ++i) h.boot->mapPageTableLoader[i] = 0x300 + i;  // low bytes 0 to 127
    // More than the 64 pages that remain, so the profile must lower it.
    h.aux->strong_page_block = 100;
    ASSERT_EQ(fill(0, h), 0);
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_TRUE(logged("<4>QRNAND WARN:nrmapPageTableLoader[255] cut to 128 pages\n"));
    // Pages 64 and above lie in the next block: dropped, and the count follows.
    EXPECT_EQ(p.strong_page_block, 64);
    for (u8 i = 0; i < 64; ++i) EXPECT_EQ(p.strong_page_list[i], i);
    // The place of the first dropped page reads 0, not 64.
    EXPECT_EQ(p.strong_page_list[64], 0);
}

// Page 200 lies past a block of 128. The list closes up over it, so page 3 moves to index 2, the
// count falls from 4 to 3 and the freed last place reads 0.
TEST_F(HeaderProfiles, PagesPastTheBlockLeaveTheList) {
    Headers h = k9gbg_headers();
    h.boot->nrmapPageTableLoader = 4;
    const u16 table[4] = {0, 1, 200, 3};
    std::memcpy(h.boot->mapPageTableLoader, table, sizeof table);
    h.aux->strong_page_block = 4;
    ASSERT_EQ(fill(0, h), 0);
    EXPECT_EQ(native(0).strong_page_block, 3);
    EXPECT_EQ(std::vector<u8>(native(0).strong_page_list, native(0).strong_page_list + 4),
              (std::vector<u8>{0, 1, 3, 0}));
}

// A refused header must leave the whole native record as it was, so the checks have to come before
// the first write to it.
TEST_F(HeaderProfiles, HeadersOutOfRangeAreRefusedAndChangeNothing) {
    // Each case breaks one rule in a header that is otherwise good, and field is the name the
    // message must give. The page sizes, for example, are zero, less than a sector, and 6144,
    // which is not a power of two.
    const struct {
        const char* field;
        std::function<void(Headers&)> change;
    } cases[] = {
        {"PageSize", [](Headers& h) { h.boot->PageSize = 0; }},
        {"PageSize", [](Headers& h) { h.boot->PageSize = 256; }},
        {"PageSize", [](Headers& h) { h.boot->PageSize = 6144; }},
        {"PagePerBlock", [](Headers& h) { h.boot->PagePerBlock = 0; }},
        {"PagePerBlockWithGap", [](Headers& h) { h.boot->PagePerBlockWithGap = 0; }},
        {"BlockNum", [](Headers& h) { h.boot->BlockNum = 0; }},
        {"BtLdrBlkCopies", [](Headers& h) { h.boot->BtLdrBlkCopies = 168; }},
        {"ScanRamBlkCopies", [](Headers& h) { h.boot->ScanRamBlkCopies = 3; }},
        {"SecondHdrBlkCopies", [](Headers& h) { h.boot->SecondHdrBlkCopies = 3; }},
        {"addrCycle", [](Headers& h) { h.boot->addrCycle = 0; }},
        {"addrCycle", [](Headers& h) { h.boot->addrCycle = 9; }},
        {"addrCycle", [](Headers& h) { h.boot->addrCycle = 16; }},
        {"erase_addr_cycle", [](Headers& h) { h.aux->erase_addr_cycle = 0; }},
        {"erase_addr_cycle", [](Headers& h) { h.aux->erase_addr_cycle = 9; }},
        {"internal_die_number", [](Headers& h) { h.aux->internal_die_number = 0; }},
        {"plane_number", [](Headers& h) { h.aux->plane_number = 0; }},
        {"plane_number", [](Headers& h) { h.aux->plane_number = 9; }},
        {"id_len", [](Headers& h) { h.aux->id_len = 17; }},
        {"ecc mode", [](Headers& h) { h.aux->ecc_modes[3] = 6; }},
        {"ecc mode", [](Headers& h) { h.aux->ecc_modes[1] = 0xFF; }},
        {"read retry levels x registers",
         [](Headers& h) {
             // The feature bit has to be set, or the retry counts would not be checked.
             h.aux->special_features_nand |= HAL_NAND_HAVE_READ_RETRY;
             h.aux->read_retry_count = 2;
             // Only 18 values in all, so it is the nine registers that are refused, not the
             // product.
             h.aux->read_retry_reg_count = 9;
         }},
        {"read retry levels x registers",
         [](Headers& h) {
             h.aux->special_features_nand |= HAL_NAND_HAVE_READ_RETRY;
             // 8 x 8 gives 64 values, more than the 56 that the two value blocks hold together.
             h.aux->read_retry_count = 8;
             h.aux->read_retry_reg_count = 8;
         }},
        {"slc registers",
         [](Headers& h) {
             h.aux->special_features_nand |= HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM;
             h.aux->slc_reg_count = 9;
         }},
    };
    Headers good = k9gbg_headers();
    // A filled profile to start from, so that a refused header which cleared or half wrote it
    // would be noticed.
    ASSERT_EQ(fill(0, good), 0);
    // The raw bytes of the whole record, chip-select lists and all the profiles included, so a
    // stray write to another chip select is caught too.
    const std::vector<u8> before(reinterpret_cast<const u8*>(&c->native),
                                 reinterpret_cast<const u8*>(&c->native) + sizeof c->native);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.field);
        Headers h = k9gbg_headers();
        k.change(h);
        // Several cases share a field name; without this a message from the case before could pass
        // for this one's.
        s.clear_log();
        EXPECT_EQ(fill(0, h), HAL_NAND_ERR_FAIL);
        // The text stops at the bracket: the field is checked, the value printed after it is not.
        EXPECT_TRUE(logged(std::string("<2>QRNAND CRIT:cs[0] header ") + k.field + "["));
        EXPECT_EQ(0, std::memcmp(before.data(), &c->native, before.size()));
    }
    // Values that are not used without their feature bit are not held against a header.
    Headers h = k9gbg_headers();
    // Far above the limit of the slc case, yet accepted, because the baseline sets neither feature
    // bit.
    h.aux->read_retry_reg_count = 200;
    h.aux->slc_reg_count = 200;
    EXPECT_EQ(fill(0, h), 0);
}

#ifdef FABRINO_HEDMAKER_SAMPLE
// The sample project's header as the boot header maker makes it, with an
// auxiliary header for a single-level chip of 2 KiB pages.
TEST_F(HeaderProfiles, TheSampleProjectsHeaderDescribesItsChip) {
    const std::string content = sample_project_ini();
    // The helper gives an empty string when the INI cannot be read; stop here rather than parse
    // nothing.
    ASSERT_FALSE(content.empty());
    const hedmaker::BootHeaderBytes bytes = hedmaker::make_boot_header(hedmaker::IniFile::parse(content), 1);
    Headers h;
    // Lays the maker's bytes over the zeroed record; they must not be longer than the record.
    std::memcpy(h.boot.get(), bytes.data(), bytes.size());
    aux_header_t& a = *h.aux;
    std::memcpy(a.signature, "AUX0", 4);
    const u8 id[5] = {0xEC, 0xDA, 0x10, 0x95, 0x40};
    std::memcpy(a.id, id, 5);
    a.id_len = 5;
    a.vendor_id = 0xEC;
    a.nand_id = 0xDA;
    a.bit_per_cell = a.internal_die_number = a.plane_number = 1;
    a.erase_addr_cycle = 2;
    // Stand by only for a timing byte of 0xFF in the boot header; the checks below expect the
    // sample's own bytes to win.
    a.read_dma_timing = a.write_dma_timing = 0x34;
    const u8 modes[4] = {0, 3, 3, 3};
    std::memcpy(a.ecc_modes, modes, 4);
    a.spare_bytes_number = 64;
    a.total_block_per_plane = 2048;
    a.aux_version = 2;
    a.invalid_check_kind = 3;
    ASSERT_EQ(fill(0, h), 0);

    const NandProfileHeader_st& b = *h.boot;
    const hal_nand_chip_profile_t& p = native(0);
    // Expected values are worked out from the generated header, so the sample may change its
    // geometry without breaking these checks.
    EXPECT_EQ(p.page_size, b.PageSize / 512);
    EXPECT_EQ(p.page_per_block, b.PagePerBlock);
    EXPECT_EQ(p.block_size, b.PagePerBlock * p.page_size);
    // No extension blocks are set in the auxiliary header, so the total is the boot header's count
    // alone.
    EXPECT_EQ(p.total_block, b.BlockNum);
    // Half the sectors are KiB and 1,024 of those a MiB: a block of 256 sectors is 128 KiB, so
    // eight blocks add 1 to the capacity.
    EXPECT_EQ(p.capacity, b.BlockNum * (p.block_size / 2u) / 1024u);
    EXPECT_EQ(p.addr_cycle, b.addrCycle);
    EXPECT_EQ(p.read_dma_timing, dma((b.ACReadTiming >> 8) & 0xFF));  // the sample's own timing byte
    EXPECT_EQ(p.write_dma_timing, dma((b.ACwriteTiming >> 8) & 0xFF));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 3);
    // The low digit of MAX_CS is the count, which holds as long as the sample's map names that
    // many chip selects.
    EXPECT_EQ(c->native.number_of_supported_cs, b.MAX_CS & 0xF);
}
#endif

}  // namespace
