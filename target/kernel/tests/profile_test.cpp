// Chip profiles from the chips themselves: chip selects that answer, ID
// periods and lengths, the vendors' ID rules for every known chip, ONFI
// parameter pages, the smart load by ID and the operation profiles.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "profile_fixture.h"

namespace {

using simnand::ChipPreset;

// ------------------------------------------------------------ the known IDs

struct KnownChip {
    // Serves as the key for known_id_preset and as the suffix of the generated test name, so it
    // has to be unique in the table and hold only letters, digits and underscores.
    const char* name;
    const char* type;  // the line the type selection prints
    u16 page;          // sectors
    // Either 128 or 256 in the table. The checks of page_shift and of strong_page_list[2] tell
    // just these two values apart, so a chip with another block length needs new expectations
    // there.
    u16 pages_per_block;
    u16 spare;
    // A code as the profile stores it, not a number of bits: the Micron test below expects code 8
    // for 12 bits per sector.
    u16 ecc_code;
    u16 planes;
    u16 dies;
    // Summed over the dies. K9LCG08U0A has two dies with 56 extra blocks each, so 8192 + 2 * 56 =
    // 8304.
    u32 total_block;  // extension included
    u16 extension;    // per die
    // Depends on more than the spare size: 640 bytes over 16 sectors is 40 a sector and gives mode
    // 1, while H27UCG8T2BTR spreads 640 bytes over 32 sectors, 20 a sector, and gives mode 3.
    u8 ecc_mode;
    // The profile stores another form, so the test passes both through dma() before comparing.
    u8 read_dma, write_dma;  // header form
    u32 advance;
    u32 features;
    // All zero for a chip without read retry. The Toshiba chips have a count of 7 but no
    // registers, so a nonzero count does not imply a register table.
    u8 retry_count, retry_regs, retry_kind;
};

// Worked out from the vendors' ID rules by hand; K9GBG08U0A is the worked example.
const KnownChip kKnownChips[] = {
    {"K9LCG08U0A", "HAL_NAND_ID_TYPE_SAMSUNG_NEW", 16, 128, 640, 6, 4, 2, 8192 + 2 * 56, 56, 1, 0x13, 0x11,
     0x8F, 0x4BC, 0, 0, 0},
    {"K9LCG08U0A_ES", "HAL_NAND_ID_TYPE_SAMSUNG_NEW", 16, 128, 512, 6, 4, 2, 8192 + 2 * 56, 56, 2, 0x13, 0x11,
     0x8A, 0x49C, 0, 0, 0},
    {"K9GBG08U0A", "HAL_NAND_ID_TYPE_SAMSUNG_NEW", 16, 128, 640, 6, 2, 1, 4096 + 56, 56, 1, 0x13, 0x11, 0x8E,
     0x4BC, 0, 0, 0},
    {"K9GAG08U0F", "HAL_NAND_ID_TYPE_SAMSUNG_NEW", 16, 128, 512, 6, 2, 1, 2048 + 28, 28, 2, 0x13, 0x11, 0x8E,
     0x4BC, 0, 0, 0},
    {"K9GAG08U0E", "HAL_NAND_ID_TYPE_SAMSUNG_NEW", 16, 128, 436, 6, 1, 1, 2048 + 28, 28, 2, 0x23, 0x11, 0x06,
     0x02C, 0, 0, 0},
    {"TC58NVG5D2HTA00", "HAL_NAND_ID_TYPE_TOSHIBA_NEW", 16, 128, 640, 6, 2, 1, 4096, 0, 1, 0x23, 0x12, 0x06,
     0x03D, 7, 0, 0},
    {"TC58NVG4D2HTA00", "HAL_NAND_ID_TYPE_TOSHIBA_NEW", 16, 128, 640, 6, 1, 1, 2048, 0, 1, 0x23, 0x12, 0x06,
     0x03D, 7, 0, 0},
    {"H27UBG8T2BTR", "HAL_NAND_ID_TYPE_HINIX_NEW", 16, 256, 640, 6, 2, 1, 2048, 0, 1, 0x12, 0x11, 0xCE, 0x4FF,
     6, 4, 0},
    {"H27UCG8T2M", "HAL_NAND_ID_TYPE_HINIX_NEW", 16, 256, 448, 6, 2, 1, 4096, 0, 2, 0x12, 0x11, 0xCE, 0x4FF,
     6, 4, 0},
    {"H27UBG8T2CTR", "HAL_NAND_ID_TYPE_HINIX_NEW", 16, 256, 640, 10, 2, 1, 2048 + 44, 44, 1, 0x12, 0x11, 0xCE,
     0x4FF, 7, 8, 1},
    {"H27UCG8T2BTR", "HAL_NAND_ID_TYPE_HINIX_NEW", 32, 256, 640, 10, 2, 1, 2048 + 84, 84, 3, 0x12, 0x11, 0x46,
     0x07F, 7, 8, 1},
    {"H27UCG8T2ATR", "HAL_NAND_ID_TYPE_HINIX_NEW", 16, 256, 640, 10, 2, 1, 4096 + 84, 84, 1, 0x12, 0x11, 0xCE,
     0x4FF, 7, 8, 1},
    {"H27UBG8T2ATR", "HAL_NAND_ID_TYPE_HINIX_NEW", 16, 256, 448, 6, 2, 1, 2048, 0, 2, 0x12, 0x11, 0x8E, 0x4AC,
     0, 0, 0},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the chip's name in a
// failure; without it the parameter would be dumped as raw bytes.
void PrintTo(const KnownChip& chip, std::ostream* out) {
    *out << chip.name;
}

// Profiles is already a test fixture, so WithParamInterface adds the parameter alone;
// TestWithParam would bring in a second testing::Test base.
class KnownIds : public Profiles, public ::testing::WithParamInterface<KnownChip> {};

// Runs once per row of kKnownChips: the simulated chip answers with the preset's ID, fill_by_id
// builds the profile, and the result is held against the row and against the chip's own geometry.
TEST_P(KnownIds, DecodeByTheirVendorsRules) {
    const KnownChip& k = GetParam();
    simnand::NandChip& chip = attach(0, simnand::known_id_preset(k.name));
    // The return value counts the chips that got a profile. A fatal check, since the comparisons
    // below mean nothing on an unfilled profile.
    ASSERT_EQ(fill_by_id(), 1);
    const hal_nand_chip_profile_t& p = native(0);

    // The newline is part of the match, so a longer type name that merely starts with the expected
    // one does not pass.
    EXPECT_TRUE(logged(std::string(k.type) + "\n"));
    EXPECT_EQ(p.id_len, 6);
    EXPECT_EQ(std::vector<u8>(p.id, p.id + 6), chip.preset().id);
    EXPECT_EQ(p.vendor_id, chip.preset().id[0]);
    EXPECT_EQ(p.nand_id, chip.preset().id[1]);
    EXPECT_EQ(p.page_size, k.page);
    EXPECT_EQ(p.page_per_block, k.pages_per_block);
    EXPECT_EQ(p.page_per_block_with_gap, k.pages_per_block);
    // Counted in sectors, as the page is: 16 * 128 = 2048 for K9GBG08U0A.
    EXPECT_EQ(p.block_size, k.page * k.pages_per_block);
    // The base-2 logarithm of the pages per block: 256 gives 8 and 128 gives 7.
    EXPECT_EQ(p.page_shift, k.pages_per_block == 256 ? 8u : 7u);
    EXPECT_EQ(p.spare_bytes_number, k.spare);
    EXPECT_EQ(p.ecc_requirement, k.ecc_code);
    EXPECT_EQ(p.plane_number, k.planes);
    EXPECT_EQ(p.internal_die_number, k.dies);
    EXPECT_EQ(p.bit_per_cell, 2);
    EXPECT_EQ(p.die_extended_block_number, k.extension);
    EXPECT_EQ(p.total_block, k.total_block);
    // The extension is shared out over the planes too: (4096 + 56) / 2 = 2076 for K9GBG08U0A.
    EXPECT_EQ(p.total_block_per_plane, k.total_block / k.planes);
    // Set only where an extension meets several dies. K9GBG08U0A has 56 extra blocks but a single
    // die, so its flag stays 0; K9LCG08U0A has two dies and gets 1.
    EXPECT_EQ(p.die_extended_flag, k.dies >= 2 && k.extension);
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), k.ecc_mode);
    // The first slot stays 0 while the other two both carry the chosen mode, the same one that
    // hal_nand_profile_ecc_mode returns.
    EXPECT_EQ(p.ecc_modes[0], 0);
    EXPECT_EQ(p.ecc_modes[1], k.ecc_mode);
    EXPECT_EQ(p.ecc_modes[2], k.ecc_mode);
    EXPECT_EQ(p.read_dma_timing, dma(k.read_dma));
    EXPECT_EQ(p.write_dma_timing, dma(k.write_dma));
    EXPECT_EQ(p.advance_command_nand, k.advance);
    EXPECT_EQ(p.special_features_nand, k.features);
    EXPECT_EQ(p.special_features_apply, k.features);
    // What the chip offers and what the layer will run are kept apart: the two fields above hold
    // the full set, this one only the bits in HAL_NAND_SUPPORTED_FEATURES.
    EXPECT_EQ(p.special_features_execute, k.features & HAL_NAND_SUPPORTED_FEATURES);
    EXPECT_EQ(p.read_retry.retry_count, k.retry_count);
    EXPECT_EQ(p.read_retry.reg_count, k.retry_regs);
    EXPECT_EQ(p.read_retry.kind, k.retry_kind);
    EXPECT_EQ(p.invalid_check_kind, 1);
    EXPECT_EQ(p.auto_timing, 1);
    // Strong pages: half of each block, lower pages only, all inside the block.
    EXPECT_EQ(p.strong_page_block, k.pages_per_block / 2);
    // Streaming the index names the offending list entry in a failure.
    for (u32 i = 0; i < p.strong_page_block; ++i) EXPECT_LT(p.strong_page_list[i], k.pages_per_block) << i;
    EXPECT_EQ(p.strong_page_list[1], 1);
    // The lists part at the third entry: 0x100-page blocks go on with page 2, 128-page blocks skip
    // to page 3.
    EXPECT_EQ(p.strong_page_list[2], k.pages_per_block == 256 ? 2 : 3);
    // The transfer layout starts as whole pages with the whole spare.
    EXPECT_EQ(p.transfer_data_sectors, k.page);
    EXPECT_EQ(p.transfer_spare_total, k.spare);
    // Every block the layer addresses, the last die's extension included, is the chip's.
    const u32 last = p.total_block - 1;
    // The last block is the hardest to map. On K9LCG08U0A it is block 8303, in the second die's
    // extension, so a mapping that ignored the first die's 56 extra blocks would give another row
    // than the chip does.
    EXPECT_EQ(CALL(hal_nand_block_to_row)(0, last), chip.row_of(last, 0));
    EXPECT_EQ(p.total_block, chip.geometry().blocks_per_die * chip.geometry().dies);
}

// The generator names the cases after the chips instead of numbering them, so a single chip can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Chips, KnownIds, ::testing::ValuesIn(kKnownChips),
                         [](const ::testing::TestParamInfo<KnownChip>& info) {
                             return std::string(info.param.name);
                         });

// Each search begins where the previous line was found, so a line that appears only before its
// predecessor fails the test. Lines the list does not mention may stand between them.
TEST_F(Profiles, TheWorkedExampleAnnouncesItsFeaturesInOrder) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    ASSERT_EQ(fill_by_id(), 1);
    const std::string log = s.log();
    std::size_t at = 0;
    for (const char* line :
         {"id_info_Samsung_K9GBG08U0A timing is read 0x13, write 0x11\n", "need randomizer\n",
          "recalculate total_block[4152]total_block_per_plane[2076]\n", "HAL_NAND_HAVE_CACHE_PROGRAM\n",
          "HAL_NAND_HAVE_CACHE_READ\n", "HAL_NAND_APPLY_2P_PROGRAM\n", "HAL_NAND_HAVE_2P_CACHE_PROGRAM\n",
          "special_features_execute[0x000004bc]\n", "use suggested ecc quality[1]spare[640]page[16]\n"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
    EXPECT_FALSE(logged("HAL_NAND_HAVE_CACHE_READ_ENHANCE"));
    // The capacity leaves the extension out: a block is 128 pages of 8 KiB, which is 1 MiB, so
    // 4096 regular blocks make 4096 MiB. The die's block count below does include the 56 extra
    // blocks.
    EXPECT_EQ(native(0).capacity, 4096u);
    EXPECT_EQ(native(0).die_block_number, 4152u);
}

// Every Hynix chip's read-retry and enhanced SLC tables as the chip vendor
// gives them, byte for byte. The OTP chips' tables are read with every OTP
// copy corrupt, so that the profile keeps the builder's own.
TEST_F(Profiles, HynixChipsCarryTheirRegisterTables) {
    using Bytes = std::vector<u8>;
    // Six retry levels of four register values, 24 bytes, stored level after level.
    const Bytes four_m = {0x00, 0x06, 0x0A, 0x06, 0x00, 0xFD, 0xF9, 0xF8, 0x00, 0xFA, 0xF3, 0xF1,
                          0x00, 0xF5, 0xEC, 0xE9, 0x00, 0x00, 0xE6, 0xE2, 0x00, 0x00, 0xE0, 0xDB};
    // Differs from the table above in one byte only, entry 13, which is 0xF7 here and 0xF5 there;
    // the two must not be merged.
    const Bytes four_btr = {0x00, 0x06, 0x0A, 0x06, 0x00, 0xFD, 0xF9, 0xF8, 0x00, 0xFA, 0xF3, 0xF1,
                            0x00, 0xF7, 0xEC, 0xE9, 0x00, 0x00, 0xE6, 0xE2, 0x00, 0x00, 0xE0, 0xDB};
    // Seven levels of eight register values, 56 bytes, shared by the three chips with eight retry
    // registers.
    const Bytes eight = {0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0, 0x4F, 0x41, 0x50, 0x90, 0x57, 0x41,
                         0x50, 0x90, 0x4A, 0x3A, 0x52, 0x97, 0x52, 0x3A, 0x52, 0x97, 0x45, 0x31, 0x4F, 0x94,
                         0x4D, 0x31, 0x4F, 0x94, 0x2C, 0x2C, 0x4D, 0x90, 0x34, 0x2C, 0x4D, 0x90, 0x22, 0x29,
                         0x4B, 0x8D, 0x2A, 0x29, 0x4B, 0x8D, 0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79};
    // Entries 4, 8, 12, 16, 17, 20 and 21 are absolute values; in the
    // eight-register table every entry is.
    const Bytes four_fixed = {0x10, 0x11, 0x33, 0, 0, 0, 0}, all_fixed = Bytes(7, 0xFF);
    // The register lists give the expected counts by their own length, so a row cannot state a
    // count that disagrees with its addresses.
    const struct {
        const char* chip;
        u8 levels;
        Bytes regs, table, fixed, slc_regs, slc_values;
    } cases[] = {
        {"H27UCG8T2M",
         6,
         {0xAC, 0xAD, 0xAE, 0xAF},
         four_m,
         four_fixed,
         {0xA4, 0xA5, 0xB0, 0xB1, 0xC9},
         {0x25, 0x25, 0x25, 0x25, 0x01}},
        {"H27UBG8T2BTR",
         6,
         {0xA7, 0xAD, 0xAE, 0xAF},
         four_btr,
         four_fixed,
         {0xA0, 0xA1, 0xB0, 0xB1, 0xC9},
         {0x26, 0x26, 0x26, 0x26, 0x01}},
        {"H27UBG8T2CTR",
         7,
         {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
         eight,
         all_fixed,
         {0xA0, 0xA1, 0xA7, 0xA8},
         {0x0A, 0x0A, 0x0A, 0x0A}},
        {"H27UCG8T2BTR",
         7,
         {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
         eight,
         all_fixed,
         {0xA0, 0xA1, 0xA7, 0xA8},
         {0x0A, 0x0A, 0x0A, 0x0A}},
        {"H27UCG8T2ATR",
         7,
         {0xCC, 0xBF, 0xAA, 0xAB, 0xCD, 0xAD, 0xAE, 0xAF},
         eight,
         all_fixed,
         {0xB0, 0xB1, 0xA0, 0xA1},
         {0x0A, 0x0A, 0x0A, 0x0A}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chip);
        attach(0, simnand::known_id_preset(k.chip)).knobs.otp_bad_copies = 1024;
        // Chips share one log across the loop. Without clearing it, a line left by the chip before
        // could satisfy the check at the end of this pass.
        s.clear_log();
        ASSERT_EQ(fill_by_id(), 1);
        const hal_nand_read_retry_t& rr = native(0).read_retry;
        EXPECT_EQ(rr.retry_count, k.levels);
        EXPECT_EQ(rr.reg_count, k.regs.size());
        Bytes regs = k.regs;
        // Four-register chips are padded to the eight slots of reg_addr, which also demands that
        // the unused slots are zero.
        regs.resize(8, 0);
        EXPECT_EQ(Bytes(rr.reg_addr, rr.reg_addr + 8), regs);
        // Compares only the bytes the chip's table fills, 24 or 56; what follows them in the array
        // is not looked at.
        EXPECT_EQ(Bytes(rr.table, rr.table + k.table.size()), k.table);
        // One bit per table entry, lowest bit first: 0x10 in byte 0 marks entry 4, 0x11 in byte 1
        // marks 8 and 12, and 0x33 in byte 2 marks 16, 17, 20 and 21. Seven bytes cover the 56
        // entries of the largest table.
        EXPECT_EQ(Bytes(rr.fix_value_bit_map, rr.fix_value_bit_map + 7), k.fixed);
        const hal_nand_enhance_slc_t& slc = native(0).enhance_slc;
        EXPECT_EQ(slc.reg_count, k.slc_regs.size());
        EXPECT_EQ(Bytes(slc.reg_addr, slc.reg_addr + slc.reg_count), k.slc_regs);
        EXPECT_EQ(Bytes(slc.table, slc.table + slc.reg_count), k.slc_values);
        // Unlike the retry entries, no enhanced SLC value is marked as absolute.
        EXPECT_EQ(slc.fix_value_bit_map, 0);
        EXPECT_TRUE(logged("size read_retry_fix_value_bit_map[7]\n"));
    }
    EXPECT_TRUE(logged("nand_process_nm[4]kind[1]\n"));  // the last chip's
}

// ------------------------------------------------------------ IDs

struct IdCase {
    const char* what;
    std::vector<u8> id;
    // Whether the chip starts its ID over after the last byte or follows it with zeros.
    bool repeats;
    // The size handed to hal_nand_read_id, which may be smaller than the ID.
    u32 buffer;
    // The returned length, which is that of the ID found and not the number of bytes copied.
    int length;
};

// The length comes from the bytes alone: a repeat or a 0x00 ends the ID. A zero in byte 3 gives
// length 3 and one in byte 0 gives 0, while the two-byte ID that repeats is reported as 4, not 2.
TEST_F(Profiles, IdPeriodAndLength) {
    const std::vector<u8> k9gbg = simnand::known_id_preset("K9GBG08U0A").id;
    const IdCase cases[] = {
        {"an ID repeating every 5 bytes", {0xEC, 0xDA, 0x10, 0x95, 0x44}, true, 16, 5},
        {"0x00 in byte 3", {0xEC, 0xD7, 0x94, 0x00, 0x54, 0x43}, true, 16, 3},
        {"first byte 0x00", {0x00, 0xD7, 0x94, 0x7A, 0x54, 0x43}, true, 16, 0},
        {"a six-byte ID followed by zeros", k9gbg, false, 16, 6},
        {"a two-byte ID repeating", {0x20, 0x75}, true, 16, 4},
        {"a six-byte ID into four bytes", k9gbg, true, 4, 6},
    };
    for (const IdCase& k : cases) {
        SCOPED_TRACE(k.what);
        simnand::NandChip& chip = attach(0, with_id(simnand::known_id_preset("K9GBG08U0A"), k.id));
        chip.knobs.id_repeats = k.repeats;
        s.clear_log();
        u8 buf[16];
        // A fill pattern that shows which bytes were written; the last loop checks that everything
        // past the copied part still holds it.
        std::memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(CALL(hal_nand_read_id)(0, 0, buf, k.buffer), k.length);
        EXPECT_TRUE(logged("cs[0]id_len[" + std::to_string(k.length) + "]\n"));
        // A six-byte ID into a four-byte buffer copies 4 bytes though 6 is returned; a length of 0
        // copies nothing, so the whole buffer must keep its fill.
        const u32 copied = std::min<u32>(k.buffer, k.length);
        // The modulo follows the repetition: the ID 0x20, 0x75 reported with length 4 must arrive
        // as 0x20, 0x75, 0x20, 0x75.
        for (u32 i = 0; i < copied; ++i) EXPECT_EQ(buf[i], k.id[i % k.id.size()]) << i;
        for (u32 i = copied; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
        // Comparing with a bool checks both ways: the note must appear for the short buffer and
        // must be absent in the other cases.
        EXPECT_EQ(logged("<5>QRNAND NOTE:nand id len more than buf. id_len[6], user_id_len[4]\n"),
                  k.buffer == 4);
    }
    EXPECT_EQ(CALL(hal_nand_read_id)(0, 1, nullptr, 0), 0);  // nobody answers on chip select 1
}

// Chip selects 0 and 2 give a packed list, entries 0 and 1, while the profiles stay indexed by
// chip select number. The gap at 1 must therefore keep an empty profile.
TEST_F(Profiles, ChipSelectsThatAnswerAreListedInOrder) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    attach(2, simnand::known_id_preset("K9GAG08U0E"));
    EXPECT_EQ(CALL(hal_nand_cs_number_locate)(), 2);
    EXPECT_EQ(c->native.number_of_detected_cs, 2);
    EXPECT_EQ(c->native.detected_cs[0], 0);
    EXPECT_EQ(c->native.detected_cs[1], 2);
    EXPECT_EQ(native(2).id_len, 6);
    EXPECT_EQ(native(1).id_len, 0);
    EXPECT_EQ(native(3).id_len, 0);
}

// Locating starts the profiles afresh, so a filled one has to lose its geometry and features and
// keep no more than the fields set in expected.
TEST_F(Profiles, LocatingKeepsOnlyTheAutomaticTimingAndASuiteOfAProfile) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    ASSERT_EQ(fill_by_id(), 1);
    // Set by hand to values that differ from the chip's own timing, 0x13 and 0x11, so their
    // survival cannot be mistaken for a fresh decode.
    native(0).auto_timing_found = 1;
    native(0).auto_timing_read = 0x23;
    native(0).auto_timing_write = 0x12;
    ASSERT_EQ(CALL(hal_nand_cs_number_locate)(), 1);
    // Starts all zero and gets only the ID, its length, the automatic timing and the one-plane
    // suite; the comparison covers the whole structure, so a leftover in another field fails.
    hal_nand_chip_profile_t expected{};
    std::memcpy(expected.id, native(0).id, 6);
    expected.id_len = 6;
    expected.auto_timing_found = 1;
    expected.auto_timing_read = 0x23;
    expected.auto_timing_write = 0x12;
    expected.ecc_suite = *s.var<const hal_nand_ecc_rw_callback_suite_t>("hal_nand_one_plane_suite");
    EXPECT_EQ(0, std::memcmp(&native(0), &expected, sizeof expected));

    // What the layer does next with such a profile divides by none of its zero fields.
    CALL(hal_nand_assign_operation_feature)();
    CALL(hal_nand_print_native_feature)();
    EXPECT_EQ(CALL(hal_nand_alloc_all_cache_program_work_buf)(32), 0);
    EXPECT_EQ(CALL(hal_nand_alloc_2p_read_sram_work_buf)(), 0);
    // With zero pages per block there is nothing to split a page number by: page 1000 passes
    // through as row 1000, and block 5 below lands on row 0.
    EXPECT_EQ(CALL(hal_nand_page_to_row)(0, 1000), 1000u);
    EXPECT_EQ(CALL(hal_nand_block_to_row)(0, 5), 0u);
    // The same record goes to the select and then to the unselect, and both have to succeed on a
    // profile without geometry.
    hal_nand_randomizer_save_t save{};
    EXPECT_EQ(CALL(hal_nand_randomizer_select)(1, 1, 1, &save), 0);
    EXPECT_EQ(CALL(hal_nand_randomizer_unselect)(1, &save), 0);
}

// ------------------------------------------------------------ ONFI

TEST_F(Profiles, MicronOnfiChipTakesItsGeometryFromTheParameterPage) {
    attach(0, simnand::preset_onfi_micron());
    ASSERT_EQ(fill_by_id(), 1);
    const hal_nand_chip_profile_t& p = native(0);

    EXPECT_TRUE(logged("HAL_NAND_ID_TYPE_MICRON\n"));
    EXPECT_EQ(c->onfi_valid, 1);
    EXPECT_EQ(c->onfi_version, 3);
    // The first timing value, 0x3f, has bits 0 to 5 set, one for each timing mode the chip
    // supports.
    EXPECT_TRUE(logged("get_ofni success:version[3]timing[0x3f][0x03][0x00]\n"));
    EXPECT_TRUE(logged("onfi_Micron_device_model_29F84G08CBAAA_A timing is read 0x12, write 0x11\n"));
    EXPECT_EQ(p.read_dma_timing, dma(0x12));
    EXPECT_EQ(p.write_dma_timing, dma(0x11));
    EXPECT_EQ(p.page_size, 16);
    EXPECT_EQ(p.spare_bytes_number, 448);
    EXPECT_EQ(p.page_per_block, 256);
    EXPECT_EQ(p.block_size, 16 * 256);
    EXPECT_EQ(p.total_block, 4096u);
    // In MiB: a block is 256 pages of 8 KiB, which is 2 MiB, and 4096 of them make 8192.
    EXPECT_EQ(p.capacity, 8192u);
    EXPECT_EQ(p.plane_number, 2);
    EXPECT_EQ(p.total_block_per_plane, 2048u);
    EXPECT_EQ(p.bit_per_cell, 2);
    EXPECT_EQ(p.ecc_requirement, 8);  // 12 bits per sector in byte 112
    EXPECT_EQ(p.invalid_check_kind, 1);
    EXPECT_EQ(p.strong_page_block, 128);
    // Cache program and cache read from the optional commands, enhanced with cache read.
    EXPECT_EQ(p.special_features_execute, 0x06Cu);
    EXPECT_TRUE(logged("ofni HAL_NAND_HAVE_CACHE_READ_ENHANCE\n"));
    EXPECT_TRUE(logged("ofni planes[2]total_block[4096]capacity[8192]\n"));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 2);
    EXPECT_TRUE(logged("ofni_is_valid, use suggested ecc quality[2]spare[448]page[16]\n"));
}

TEST_F(Profiles, OnfiPlaneBitsGiveThePlaneCount) {
    for (u32 planes : {1u, 2u, 4u, 8u}) {
        ChipPreset preset = simnand::preset_onfi_micron();
        preset.geometry.planes = planes;
        attach(0, preset);
        ASSERT_EQ(fill_by_id(), 1);
        // The byte holds the number of plane address bits, so the count is two to that power: 3
        // stands for 8 planes. Checking the page first separates a wrong page from a wrong decode.
        EXPECT_EQ(c->onfi_page[113], planes == 1 ? 0 : planes == 2 ? 1 : planes == 4 ? 2 : 3);
        EXPECT_EQ(native(0).plane_number, planes);
    }
}

// Bits 1, 2 and 3 stand for versions 1, 2 and 3, and the highest set one counts: 0x06 gives 2.
// Bits 0 and 4 add nothing, so 0x1E is still 3 and 0x10 alone is 0, which makes the page not
// valid.
TEST_F(Profiles, OnfiVersionIsTheHighestOfItsBits) {
    const struct {
        u8 bits;
        u8 version;
    } cases[] = {{0x02, 1}, {0x06, 2}, {0x0E, 3}, {0x1E, 3}, {0x01, 0}, {0x10, 0}, {0x00, 0}};
    for (auto k : cases) {
        ChipPreset preset = simnand::preset_onfi_micron();
        preset.onfi_version_bits = k.bits;
        attach(0, preset);
        // A version of 0 does not cost the chip its profile; it is filled all the same.
        ASSERT_EQ(fill_by_id(), 1);
        // The cast makes the message show a number; a u8 would be printed as a character.
        EXPECT_EQ(c->onfi_version, k.version) << int(k.bits);
        EXPECT_EQ(c->onfi_valid, k.version != 0) << int(k.bits);
    }
}

// The highest set bit of the mask is the fastest mode, 5 for 0x003F and 3 for 0x000F. From mode 4
// on the chip gets the fast timing; mode 3, just below the limit, already falls to 0x56.
TEST_F(Profiles, MicronTimingFollowsTheFastestOnfiMode) {
    const struct {
        u16 modes;
        u8 max_mode;
        u8 read, write;
        const char* line;
    } cases[] = {
        {0x001F, 4, 0x12, 0x11, "onfi_Micron_device_model_29F84G08CBAAA_A timing is read 0x12, write 0x11\n"},
        {0x003F, 5, 0x12, 0x11, "onfi_Micron_device_model_29F84G08CBAAA_A timing is read 0x12, write 0x11\n"},
        {0x000F, 3, 0x56, 0x56, "MICRON USE VERY SLOW TIMING\n"},
        {0x0001, 0, 0x56, 0x56, "MICRON USE VERY SLOW TIMING\n"},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.modes);
        ChipPreset preset = simnand::preset_onfi_micron();
        preset.onfi_timing_modes = k.modes;
        attach(0, preset);
        s.clear_log();
        ASSERT_EQ(fill_by_id(), 1);
        // A value that is no timing mode, so a call that reports success without writing its
        // result is caught.
        u8 mode = 0xEE;
        EXPECT_EQ(CALL(hal_nand_get_max_timing_mode)(&mode), 0);
        EXPECT_EQ(mode, k.max_mode);
        EXPECT_TRUE(logged(k.line));
        EXPECT_EQ(native(0).read_dma_timing, dma(k.read));
        EXPECT_EQ(native(0).write_dma_timing, dma(k.write));
    }
}

// The timing values equal those of the model known by name, so only the log line tells which
// branch chose them; hence the check that the named line is missing.
TEST_F(Profiles, AnotherOnfiModelGetsTheGeneralFastTiming) {
    ChipPreset preset = simnand::preset_onfi_micron();
    preset.onfi_model = "MT29F64G08CBABAWP";
    attach(0, preset);
    ASSERT_EQ(fill_by_id(), 1);
    EXPECT_TRUE(logged("ofni MICRON USE BETTER TIMING, timing is read 0x12, write 0x11\n"));
    EXPECT_FALSE(logged("onfi_Micron_device_model_29F84G08CBAAA_A"));
}

// One corrupt copy is enough to reject the page. The chip still gets a profile, decoded from its
// ID, and the spare shows the change of source: 256 bytes here against 448 from a valid page.
TEST_F(Profiles, AParameterPageWithABadCrcIsNotValid) {
    attach(0, simnand::preset_onfi_micron()).knobs.onfi_first_copy_corrupt = true;
    ASSERT_EQ(fill_by_id(), 1);
    EXPECT_EQ(c->onfi_valid, 0);
    EXPECT_TRUE(logged("not valid\n"));
    EXPECT_FALSE(logged("get_ofni success"));
    u8 mode;
    // Without a valid page there is no mode to report, so only the error is checked and the output
    // is not read.
    EXPECT_EQ(CALL(hal_nand_get_max_timing_mode)(&mode), HAL_NAND_ERR_FAIL);
    // The ID alone: 8 KiB pages of 256-page blocks, spare 16 bytes a sector, slow timing.
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_TRUE(logged("MICRON USE VERY SLOW TIMING\n"));
    EXPECT_EQ(p.page_size, 16);
    EXPECT_EQ(p.page_per_block, 256);
    EXPECT_EQ(p.spare_bytes_number, 256);
    EXPECT_EQ(p.total_block, 4096u);
    EXPECT_EQ(p.read_dma_timing, dma(0x56));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 2);
}

// Each case breaks one field of a good page. The page sizes cover three limits: 6144 is not a
// power of two, 256 is less than a sector and 65536 is too large. Sixteen planes is one step past
// the eight accepted above.
TEST_F(Profiles, OnfiGeometryOutOfRangeIsNotValid) {
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which keeps the case
        // table a simple aggregate.
        void (*change)(ChipPreset&);
    } cases[] = {
        {"page size", [](ChipPreset& p) { p.geometry.page_size = 6144; }},
        {"page size", [](ChipPreset& p) { p.geometry.page_size = 256; }},
        {"page size", [](ChipPreset& p) { p.geometry.page_size = 65536; }},
        {"pages per block", [](ChipPreset& p) { p.geometry.pages_per_block = 0; }},
        {"blocks", [](ChipPreset& p) { p.geometry.blocks_per_die = 0; }},
        {"dies", [](ChipPreset& p) { p.geometry.dies = 0; }},
        {"bits per cell", [](ChipPreset& p) { p.geometry.bits_per_cell = 0; }},
        {"planes", [](ChipPreset& p) { p.geometry.planes = 16; }},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.what);
        ChipPreset preset = simnand::preset_onfi_micron();
        k.change(preset);
        attach(0, preset);
        s.clear_log();
        ASSERT_EQ(fill_by_id(), 1);
        EXPECT_EQ(c->onfi_valid, 0);
        EXPECT_TRUE(logged(std::string("ONFI ") + k.what + " out of range: not valid\n"));
        // The rejected value must not leak into the profile: even with 65536 in the parameter
        // page, the result is 16 sectors.
        EXPECT_EQ(native(0).page_size, 16);  // from the ID
    }
}

// The maker alone does not decide the type: this chip goes down the classic path but still takes
// its timing from the ONFI modes.
TEST_F(Profiles, IntelChipOfAnotherCodeIsDecodedAsClassic) {
    attach(0, simnand::preset_onfi_classic());
    ASSERT_EQ(fill_by_id(), 1);
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_TRUE(logged("HAL_NAND_ID_TYPE_CLASSIC\n"));
    EXPECT_TRUE(logged("Micron Intel classic\n"));
    EXPECT_EQ(c->onfi_version, 1);
    EXPECT_EQ(p.read_dma_timing, dma(0x34));  // timing mode 4
    EXPECT_EQ(p.write_dma_timing, dma(0x34));
    EXPECT_EQ(p.page_size, 8);
    EXPECT_EQ(p.page_per_block, 128);
    EXPECT_EQ(p.spare_bytes_number, 128);
    EXPECT_EQ(p.plane_number, 2);
    EXPECT_EQ(p.total_block, 4096u);
    EXPECT_EQ(p.invalid_check_kind, 1);
    EXPECT_EQ(p.advance_command_nand, 0u);        // no optional commands, no cache
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 3);  // 4 KiB pages: BCH-16, what the page's spare holds
}

TEST_F(Profiles, IntelClassicWithoutFastModesUsesTheSlowTiming) {
    ChipPreset preset = simnand::preset_onfi_classic();
    // Modes 0 to 2 only. The classic path then picks 0x55, not the 0x56 of the Micron path.
    preset.onfi_timing_modes = 0x0007;
    attach(0, preset);
    ASSERT_EQ(fill_by_id(), 1);
    EXPECT_EQ(native(0).read_dma_timing, dma(0x55));
    EXPECT_EQ(native(0).write_dma_timing, dma(0x55));
}

// ------------------------------------------------------------ other chips

TEST_F(Profiles, FiveByteClassicIdIsASingleLevelChip) {
    attach(0, simnand::preset_small_slc());
    ASSERT_EQ(fill_by_id(), 1);
    const hal_nand_chip_profile_t& p = native(0);
    EXPECT_TRUE(logged("HAL_NAND_ID_TYPE_CLASSIC\n"));
    EXPECT_EQ(p.id_len, 5);
    EXPECT_EQ(p.page_size, 4);
    EXPECT_EQ(p.page_per_block, 64);
    // Sixteen spare bytes for each of the four sectors of a 2 KiB page.
    EXPECT_EQ(p.spare_bytes_number, 64);
    EXPECT_EQ(p.bit_per_cell, 1);
    EXPECT_EQ(p.total_block, 2048u);
    EXPECT_EQ(p.invalid_check_kind, 3);
    EXPECT_EQ(p.parallel_program_page, 2);
    EXPECT_EQ(p.read_dma_timing, dma(0x34));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 3);
    // A single-level block of 64 pages: the lower-page table's entries inside the block only.
    EXPECT_EQ(p.strong_page_block, 33);
    EXPECT_EQ(p.strong_page_list[32], 63);
    EXPECT_EQ(p.special_features_execute, HAL_NAND_EXEC_STRONG_PAGE);
}

// The big-block lookup misses this ID and logs its note, yet the profile is filled, so that note
// alone does not mean the chip was given up.
TEST_F(Profiles, SmallBlockChipGetsOneBchSectorPerPage) {
    attach(2, simnand::preset_small_block());
    ASSERT_EQ(fill_by_id(), 1);
    const hal_nand_chip_profile_t& p = native(2);
    EXPECT_TRUE(logged("<5>QRNAND NOTE:unknown big block id, nand_id[0x75]\n"));
    EXPECT_EQ(p.vendor_id, 0x20);
    // 2048 blocks of 32 sectors, 16 KiB each, make 32 MiB.
    EXPECT_EQ(p.capacity, 32u);
    EXPECT_EQ(p.page_size, 1);
    EXPECT_EQ(p.block_size, 32);
    EXPECT_EQ(p.page_per_block, 32);
    EXPECT_EQ(p.spare_bytes_number, 16);
    EXPECT_EQ(p.total_block, 2048u);
    EXPECT_EQ(p.addr_cycle, 4);
    // One cycle fewer than addr_cycle, because an erase sends the row address without the column.
    EXPECT_EQ(p.erase_addr_cycle, 3);
    EXPECT_EQ(p.strong_page_block, 32);
    EXPECT_EQ(p.special_features_execute, 0u);
    EXPECT_EQ(p.invalid_check_kind, 3);
    EXPECT_EQ(p.read_dma_timing, dma(0x34));
    EXPECT_EQ(p.write_dma_timing, dma(0x12));
    EXPECT_EQ(hal_nand_profile_ecc_mode(&p), 5);  // BCH-4: one 512-byte sector
}

// Two chips that answer but are unknown must not stop the scan. Three are detected, one is
// supported, and the first supported entry is its chip select number, 3.
TEST_F(Profiles, UnknownMakersAndDevicesGetNoProfile) {
    attach(0, simnand::preset_unknown_maker());
    attach(1, simnand::preset_unknown_device());
    attach(3, simnand::known_id_preset("K9GAG08U0E"));
    EXPECT_EQ(fill_by_id(), 1);
    EXPECT_EQ(c->native.number_of_detected_cs, 3);
    EXPECT_EQ(c->native.supported_cs[0], 3);
    EXPECT_EQ(native(0).vendor_id, 0);
    EXPECT_EQ(native(1).vendor_id, 0);
    EXPECT_TRUE(logged("<5>QRNAND NOTE:unknown big block id, nand_id[0x11]\n"));
    EXPECT_TRUE(logged("<5>QRNAND NOTE:unknown small block id, nand_id[0x11]\n"));
}

// ------------------------------------------------------------ smart load by ID

TEST_F(Profiles, SmartLoadByIdWithOneChip) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    EXPECT_EQ(CALL(hal_nand_smart_load_profile)(), 0);
    EXPECT_EQ(c->header_loaded, 0);
    EXPECT_EQ(c->native.number_of_supported_cs, 1);
    EXPECT_EQ(c->native.supported_cs[0], 0);
    EXPECT_TRUE(logged("size of aux_header_t[768], nand_aux_header_t[248]BootInfo_t[32]\n"));
    // The 1 at the end shows that header reading is off here, which is why the load goes straight
    // to the IDs and leaves header_loaded at 0.
    EXPECT_TRUE(logged("size of size of main header[1024]hal_nand_disable_read_header[1]\n"));
    EXPECT_TRUE(logged("aft hal_nand_fill_profile_by_id_info, num_of_cs[1]\n"));
    EXPECT_TRUE(logged("number_of_detected_cs[1]number_of_supported_cs[1]\n"));
    // Each ID byte is a log call of its own and so carries the prefix again.
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:cs[0] id info:<6>QRNAND DEBUG:[ec]<6>QRNAND DEBUG:[d7]"));
    // Printed in bytes, while the profile counts sectors: 16 * 512 = 8192.
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:page_size[8192]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:strong_page_block[0x40]\n"));
}

TEST_F(Profiles, SmartLoadByIdFindsChipsOnChipSelects0And2) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    attach(2, simnand::known_id_preset("K9GBG08U0A"));
    EXPECT_EQ(CALL(hal_nand_smart_load_profile)(), 0);
    EXPECT_EQ(c->native.number_of_detected_cs, 2);
    EXPECT_EQ(c->native.number_of_supported_cs, 2);
    EXPECT_EQ(c->native.supported_cs[0], 0);
    EXPECT_EQ(c->native.supported_cs[1], 2);
    EXPECT_EQ(native(2).total_block, 4152u);
    EXPECT_TRUE(logged("aft hal_nand_fill_profile_by_id_info, num_of_cs[2]\n"));
}

TEST_F(Profiles, SmartLoadWithoutAnyChipFails) {
    EXPECT_EQ(CALL(hal_nand_smart_load_profile)(), HAL_NAND_ERR_FAIL);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:num_of_cs == 0\n"));
    EXPECT_EQ(c->native.number_of_detected_cs, 0);
}

// A failed reset drops only its own chip select: the scan goes on, 3 takes the second place in the
// list, and the profile at 1 stays empty.
TEST_F(Profiles, AChipSelectWhoseResetFailsIsNotListed) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    attach(1, simnand::known_id_preset("K9GBG08U0A")).knobs.stuck_busy = true;
    attach(3, simnand::known_id_preset("K9GBG08U0A"));
    EXPECT_EQ(CALL(hal_nand_smart_load_profile)(), 0);
    EXPECT_EQ(c->native.number_of_detected_cs, 2);
    EXPECT_EQ(c->native.detected_cs[0], 0);
    EXPECT_EQ(c->native.detected_cs[1], 3);
    EXPECT_EQ(native(1).id_len, 0);
}

TEST_F(Profiles, SmartLoadReadsTheHeaderFirstAndABlankOneEndsIt) {
    *s.var<int>("hal_nand_disable_read_header") = 0;
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    // A blank header ends the load with its own error code; there is no falling back to the ID,
    // although the attached chip is one the ID path knows.
    EXPECT_EQ(CALL(hal_nand_smart_load_profile)(), HAL_NAND_ERR_BLANK_PAGE);
    EXPECT_FALSE(logged("aft hal_nand_fill_profile_by_id_info"));
    EXPECT_EQ(c->header_loaded, 0);
}

// ------------------------------------------------------------ operation profiles

TEST_F(Profiles, TwoPlaneChipsOperateAsOnePlaneOfDoublePages) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    attach(2, simnand::known_id_preset("K9GAG08U0E"));
    ASSERT_EQ(fill_by_id(), 2);
    CALL(hal_nand_assign_operation_feature)();
    const hal_nand_feature_t& op = c->operation;
    EXPECT_EQ(op.number_of_supported_cs, 2);
    EXPECT_EQ(op.supported_cs[1], 2);
    EXPECT_EQ(op.profile[0].page_size, 32);
    EXPECT_EQ(op.profile[0].total_block, 2076u);
    EXPECT_EQ(native(0).page_size, 16);
    EXPECT_EQ(native(0).total_block, 4152u);
    EXPECT_EQ(op.profile[2].page_size, 16);  // one plane: as it is
    EXPECT_EQ(op.profile[2].total_block, 2076u);
    EXPECT_TRUE(logged("assign_operation_feature:number_of_supported_cs[2]\n"));
    // The two-plane read buffers, a page each, in SRAM.
    for (const auto& b : c->read_2p_sram_buf) {
        EXPECT_TRUE(b.flags & HAL_NAND_WORK_BUF_ALLOCATED);
        EXPECT_EQ(b.size, 8192u);
    }
}

TEST_F(Profiles, WithoutTwoPlaneReadBuffersNoChipRunsTwoPlane) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    auto kmalloc_sram = fn<void*(u32, u32)>("kmalloc_sram");
    // Has to come before fill_by_id, which is where the read buffers are allocated and the
    // two-plane bits are decided.
    void* taken = kmalloc_sram(1024, 0);  // the zone no longer holds two 8 KiB pages
    ASSERT_NE(taken, nullptr);
    ASSERT_EQ(fill_by_id(), 1);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:2 hal_nand_alloc_2p_read_sram_work_buf fail ret["));
    // Only the set to be run loses its two-plane bits, so the operation profile below stays at 16
    // sectors and 4152 blocks, equal to the native one.
    EXPECT_EQ(native(0).special_features_execute, 0x4BCu & ~HAL_NAND_2P_FEATURES);
    EXPECT_EQ(native(0).special_features_nand, 0x4BCu);  // what the chip has stays
    CALL(hal_nand_assign_operation_feature)();
    EXPECT_EQ(c->operation.profile[0].page_size, 16);
    EXPECT_EQ(c->operation.profile[0].total_block, 4152u);
    CALL(hal_nand_free_2p_read_sram_work_buf)();
    fn<void(void*)>("kfree_sram")(taken);
}

TEST_F(Profiles, RunMode1LeavesTwoPlaneOut) {
    *s.var<int>("hal_nand_run_mode") = 1;
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    ASSERT_EQ(fill_by_id(), 1);
    // The table expects 0x8E for this chip in the normal mode; here bits 0x88 are gone, which
    // leaves the value that the one-plane K9GAG08U0E has.
    EXPECT_EQ(native(0).advance_command_nand, 0x06u);
    EXPECT_EQ(native(0).special_features_execute & HAL_NAND_2P_FEATURES, 0u);
}

}  // namespace
