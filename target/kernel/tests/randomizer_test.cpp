// The controller's randomizer registers as the profile code and the page
// operations use them, and the read-retry slots of a chip select.
#include "profile_fixture.h"
#include "simnand/scrambler.h"

namespace {

// Drives the layer's randomizer and read-retry functions through CALL and judges them by what they
// leave in the simulated controller's registers, the profile structures and the log. The register
// tests put a known state on the bus with wr, make one or more calls, then read the registers back
// with rd, so they don't rely on the layer's own getters alone. RandomizerSeeds adds access to the
// layer's seed variables, which must be filled before a seed calculation. The table tests work on
// profile memory instead, and there the power-on values must be in place before a level table is
// made. The slot test installs stub operations that record their arguments in the shared
// last_call.
class Randomizer : public Profiles {
protected:
    std::uint32_t rd(std::uint32_t addr) { return s.soc().bus.read32(addr); }
    void wr(std::uint32_t addr, std::uint32_t v) { s.soc().bus.write32(addr, v); }
    // The boot chip select executes the randomizer feature, or not.
    void boot_chip_randomizes(bool on) {
        // The boot chip sits at chip select 2, so code that took chip select 0 for granted would
        // read the wrong feature word. The off case still sets another feature, so the
        // randomizer's own bit has to be tested, not just a nonzero word.
        c->native.number_of_supported_cs = 1;
        c->native.supported_cs[0] = 2;
        native(2).special_features_execute = on ? HAL_NAND_EXEC_RANDOMIZER : HAL_NAND_EXEC_STRONG_PAGE;
    }
};

TEST_F(Randomizer, AccessorsChangeOnlyTheirBitsAndAnswerWithTheOldValue) {
    // Bit 0 starts clear under set upper bits: enabling must give 0xF1, where a write of the whole
    // register would give 1.
    wr(reg_nand_RANDOM_EN, 0xF0);
    EXPECT_EQ(CALL(hal_nand_randomizer_enable)(1), 0u);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 0xF1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_enable)(0), 1u);

    // The field is the low two bits: 0x104 | 3 = 0x107, and the neighbouring bit 2 must survive.
    wr(reg_nand_SeedGen_Ctrl, 0x104);
    EXPECT_EQ(CALL(hal_nand_randomizer_set_seed_gen_ctrl)(3), 0u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl), 0x107u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_seed_gen_ctrl)(), 3u);

    // The field is the low 14 bits. The old value comes back as 0xC123 & 0x3FFF = 0x0123, and the
    // two top bits stay, so 0xC000 | 0x3FFF = 0xFFFF.
    wr(reg_nand_PRBS_COE, 0xC123);
    EXPECT_EQ(CALL(hal_nand_randomizer_set_prbs_coe)(0x3FFF), 0x0123u);
    EXPECT_EQ(rd(reg_nand_PRBS_COE), 0xFFFFu);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_prbs_coe)(), 0x3FFFu);

    // All eight seeds differ, so a swapped or repeated index shows up in the comparison.
    const u16 seeds[8] = {1, 2, 3, 4, 5, 6, 7, 0xBEEF};
    CALL(hal_nand_randomizer_set_all_pre_num)(seeds);
    u16 back[8] = {};
    CALL(hal_nand_randomizer_get_all_pre_num)(back);
    EXPECT_EQ(std::vector<u16>(back, back + 8), std::vector<u16>(seeds, seeds + 8));
    EXPECT_EQ(CALL(hal_nand_randomizer_set_pre_num)(7, 0x1234), 0xBEEFu);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_pre_num)(7), 0x1234u);
    // An index past the eight seeds reaches no register.
    EXPECT_EQ(CALL(hal_nand_randomizer_set_pre_num)(8, 0x5555), 0u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_pre_num)(8), 0u);
    // The zero returned by the setter doesn't prove that 0x5555 went nowhere; reading the address
    // after the last seed does.
    EXPECT_EQ(rd(reg_nand_PRE_NUM(8)), 0u);
}

TEST_F(Randomizer, SelectionSetsBootOrUserSeedsAndUnselectPutsThemBack) {
    boot_chip_randomizes(true);
    // User seeds select generator 3 and boot seeds 0. In the last row the user flag has no effect,
    // because the randomizer is being turned off.
    const struct {
        u32 enable, user;
        u32 en, seeds;
    } cases[] = {{1, 1, 1, 3}, {1, 0, 1, 0}, {0, 1, 0, 0}};
    for (auto k : cases) {
        wr(reg_nand_RANDOM_EN, 0);
        // No row expects 2 after the selection, so both the change and the later return to 2 are
        // visible.
        wr(reg_nand_SeedGen_Ctrl, 2);
        hal_nand_randomizer_save_t save{};
        ASSERT_EQ(CALL(hal_nand_randomizer_select)(k.enable, k.user, 1, &save), 0);
        EXPECT_EQ(rd(reg_nand_RANDOM_EN) & 1, k.en);
        EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl) & 3, k.seeds);
        EXPECT_EQ(save.enable, 0);
        EXPECT_EQ(save.seed_gen_ctrl, 2);
        ASSERT_EQ(CALL(hal_nand_randomizer_unselect)(1, &save), 0);
        EXPECT_EQ(rd(reg_nand_RANDOM_EN) & 1, 0u);
        EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl) & 3, 2u);
    }
    // This call takes no save record, so both fields start set to show that it clears them by
    // itself.
    wr(reg_nand_RANDOM_EN, 1);
    wr(reg_nand_SeedGen_Ctrl, 3);
    CALL(hal_nand_randomizer_off)();
    EXPECT_EQ(rd(reg_nand_RANDOM_EN) & 1, 0u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl) & 3, 0u);
}

TEST_F(Randomizer, OnlyIfNeededLeavesAChipWithoutItAlone) {
    boot_chip_randomizes(false);
    wr(reg_nand_RANDOM_EN, 1);
    wr(reg_nand_SeedGen_Ctrl, 1);
    // 0xAA is a marker: it must still be there after calls that skip the chip.
    hal_nand_randomizer_save_t save{0xAA, 0xAA};
    EXPECT_EQ(CALL(hal_nand_randomizer_select)(0, 0, 1, &save), 0);
    EXPECT_EQ(CALL(hal_nand_randomizer_profile_save)(1, &save), 0);
    EXPECT_EQ(save.enable, 0xAA);  // not filled
    EXPECT_EQ(save.seed_gen_ctrl, 0xAA);
    // A write-back of the 0xAA record would be noticed, since its low bits would put 0 in the
    // enable bit and 2 in the generator field, while both registers must stay 1.
    EXPECT_EQ(CALL(hal_nand_randomizer_unselect)(1, &save), 0);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 1u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl), 1u);
    // Asked without the condition, the same chip's registers change.
    EXPECT_EQ(CALL(hal_nand_randomizer_select)(0, 0, 0, &save), 0);
    EXPECT_EQ(save.enable, 1);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 0u);
}

TEST_F(Randomizer, IdReadsRunWithTheRandomizerOffAndPutItBack) {
    attach(0, simnand::known_id_preset("K9GBG08U0A"));
    // Both registers start nonzero, so an ID read that cleared them without restoring them would
    // fail the last two checks.
    wr(reg_nand_RANDOM_EN, 1);
    wr(reg_nand_SeedGen_Ctrl, 3);
    u8 id[16];
    EXPECT_EQ(CALL(hal_nand_read_id)(0, 0, id, sizeof id), 6);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 1u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl), 3u);
}

// ------------------------------------------------------------ seeds for a cache read

class RandomizerSeeds : public Randomizer {
protected:
    // Points at the layer's own array, so writing through it changes the base of the next seed
    // calculation.
    u16* base() { return s.var<u16>("hal_nand_randomizer_base_pre_num"); }
    // The seed calculation takes the generator from this variable, not from the register; a test
    // that goes through both must keep them equal.
    u8& seed_gen() { return *s.var<u8>("last_seed_gen_ctrl"); }
    simnand::ScramblerSeeds registers() {
        simnand::ScramblerSeeds seeds{};
        for (u32 i = 0; i < 8; ++i) seeds[i] = static_cast<u16>(rd(reg_nand_PRE_NUM(i)));
        return seeds;
    }
};

TEST_F(RandomizerSeeds, BringUpKeepsTheSeedsItFindsAsTheBase) {
    // What the controller holds after its reset is what bring-up keeps.
    const std::array<std::uint16_t, 8> found = {0x1111, 0x2222, 0x3333, 0x4444,
                                                0x5555, 0x6666, 0x7777, 0xFFFF};
    // Must be set before the init call, since the preset reaches the seed registers at the reset
    // inside it.
    s.soc().nfc.knobs.preset_pre_num = found;
    wr(reg_nand_RANDOM_EN, 1);
    ASSERT_EQ(CALL(hal_nand_controller_init)(), 0);
    EXPECT_EQ(std::vector<u16>(base(), base() + 8), std::vector<u16>(found.begin(), found.end()));
    EXPECT_EQ(rd(reg_nand_RANDOM_EN) & 1, 0u);
}

// The layer loads the seeds the controller itself derives for a page.
TEST_F(RandomizerSeeds, PageSeedsMatchTheControllersDerivation) {
    // Lone end bits, all ones and zero are among the bases, so a lost carry or a wrong rotation
    // would change some result.
    const simnand::ScramblerSeeds b = {0x0001, 0x8000, 0xFFFF, 0x1234, 0xABCD, 0x0000, 0x7FFF, 0x00F0};
    std::copy(b.begin(), b.end(), base());
    // Four generator values with nine pages give 36 combinations, with pages on both sides of 16
    // and of the 16-bit limit.
    for (u32 gen = 0; gen < 4; ++gen)
        for (u32 page : {0u, 1u, 15u, 16u, 255u, 65535u, 65536u + 7u, 0x12345u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "gen " << gen << " page " << page);
            seed_gen() = static_cast<u8>(gen);
            CALL(hal_nand_randomizer_fill_seeds_by_add_shif_page_addr)(page);
            EXPECT_EQ(registers(), simnand::scrambler_page_seeds(b, gen, page));
        }
}

TEST_F(RandomizerSeeds, CacheReadWorkAroundActsOnlyWithTheRandomizerOnAndDerivedSeeds) {
    const simnand::ScramblerSeeds b = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(b.begin(), b.end(), base());
    const struct {
        u32 enable, gen;
        bool acts;
    } cases[] = {{1, 3, true}, {1, 1, true}, {1, 0, false}, {0, 3, false}};
    for (auto k : cases) {
        SCOPED_TRACE(testing::Message() << "enable " << k.enable << " gen " << k.gen);
        // Reloaded for each row, because a row that acts overwrites the registers and a row that
        // doesn't must find the base unchanged.
        for (u32 i = 0; i < 8; ++i) wr(reg_nand_PRE_NUM(i), b[i]);
        wr(reg_nand_RANDOM_EN, k.enable);
        wr(reg_nand_SeedGen_Ctrl, k.gen);
        seed_gen() = static_cast<u8>(k.gen);
        CALL(hal_nand_randomizer_work_around_for_cache_read)(77);
        EXPECT_EQ(registers(), k.acts ? simnand::scrambler_page_seeds(b, k.gen, 77) : b);
        // Acting also sets the generator to 0, as the registers then already hold the seeds of
        // page 77.
        EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl) & 3, k.acts ? 0u : k.gen);
    }
}

TEST_F(RandomizerSeeds, RegisterPrintNamesTheElevenRegisters) {
    // Only this register and the last seed get known values; their lines must show eight lowercase
    // hex digits, zero-padded.
    wr(reg_nand_PRBS_COE, 0x2A5B);
    wr(reg_nand_PRE_NUM(7), 0xBEEF);
    CALL(hal_nand_randomizer_reg_print)();
    const std::string log = s.log();
    EXPECT_NE(log.find("reg_nand_RANDOM_EN[0x"), std::string::npos);
    EXPECT_NE(log.find("reg_nand_PRBS_COE[0x00002a5b]"), std::string::npos);
    EXPECT_NE(log.find("reg_nand_SeedGen_Ctrl[0x"), std::string::npos);
    EXPECT_NE(log.find("reg_nand_PRE_NUM0[0x"), std::string::npos);
    EXPECT_NE(log.find("reg_nand_PRE_NUM7[0x0000beef]"), std::string::npos);
}

// ------------------------------------------------------------ read-retry tables

TEST_F(Randomizer, LevelTableAddsOffsetsToPowerOnValuesAndKeepsFixedEntries) {
    hal_nand_chip_profile_t& p = native(0);
    CALL(hal_nand_hynix_load_read_retry_table)(&p, HAL_NAND_HYNIX_H27UCG8T2M);
    const u8 power_on[4] = {0x10, 0x20, 0x30, 0x40};
    std::copy(power_on, power_on + 4, p.read_retry.power_on_value);
    CALL(hal_nand_read_retry_make_level_table)(&p.read_retry);
    const std::vector<u8> rows(p.read_retry.level_table, p.read_retry.level_table + 8);
    // Offsets are signed and work per column: the first row has 0x20 + 6 = 0x26 and 0x30 + 0x0A =
    // 0x3A, the second 0x20 - 3 = 0x1D and 0x40 - 8 = 0x38.
    EXPECT_EQ(rows, (std::vector<u8>{0x10, 0x26, 0x3A, 0x46, 0x00, 0x1D, 0x29, 0x38}));
    // The eight-register chips' table is absolute throughout.
    CALL(hal_nand_hynix_load_read_retry_table)(&native(1), HAL_NAND_HYNIX_H27UCG8T2ATR);
    // Nonzero power-on values are needed here: with zeros, an offset wrongly added would go
    // unnoticed.
    std::fill_n(native(1).read_retry.power_on_value, 8, 0x77);
    CALL(hal_nand_read_retry_make_level_table)(&native(1).read_retry);
    EXPECT_EQ(std::vector<u8>(native(1).read_retry.level_table, native(1).read_retry.level_table + 56),
              std::vector<u8>(native(1).read_retry.table, native(1).read_retry.table + 56));
}

// An OTP image: level and register counts, then copies of the set (power-on
// row and retry rows) each followed by its complement.
std::vector<u8> otp_image(u8 levels, u8 regs, int copies, int corrupt_first = 0) {
    // Room for the two counts and eight copies of an 8 by 8 set with complements: 2 + 8 * 128 =
    // 1026.
    std::vector<u8> image(1026, 0x00);
    image[0] = levels;
    image[1] = regs;
    const u32 set = static_cast<u32>(levels) * regs;
    // A copy that would not fit whole is left out. Nine levels of eight registers take 144 bytes a
    // copy, so seven fit (1010 bytes) and an eighth would not.
    for (int c = 0; c < copies && 2 + (c + 1) * 2 * set <= image.size(); ++c)
        for (u32 i = 0; i < set; ++i) {
            const u8 v = static_cast<u8>(0x40 + i);
            image[2 + c * 2 * set + i] = v;
            image[2 + c * 2 * set + set + i] = static_cast<u8>(~v);
        }
    // One flipped bit in the last complement byte spoils a copy, so a parser has to compare the
    // set to its end. corrupt_first must not exceed the copies that fit.
    for (int c = 0; c < corrupt_first; ++c) image[2 + c * 2 * set + 2 * set - 1] ^= 0x01;
    return image;
}

TEST_F(Randomizer, OtpImageGivesItsFirstGoodCopyOrIsRefusedWhole) {
    const struct {
        const char* name;
        u8 levels, regs;
        int copies, corrupt;
        int ret;
    } cases[] = {
        {"good", 8, 8, 8, 0, 0},
        {"first copy corrupt", 8, 8, 8, 1, 0},
        {"every copy corrupt", 8, 8, 8, 8, HAL_NAND_ERR_FAIL},
        {"no levels", 0, 8, 8, 0, HAL_NAND_ERR_FAIL},
        {"no registers", 8, 0, 8, 0, HAL_NAND_ERR_FAIL},
        {"nine registers", 4, 9, 8, 0, HAL_NAND_ERR_FAIL},
        {"more entries than the table holds", 9, 8, 7, 0, HAL_NAND_ERR_FAIL},
        {"four registers", 7, 4, 2, 0, 0},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.name);
        hal_nand_read_retry_t rr{};
        rr.retry_count = 0xEE;
        const auto image = otp_image(k.levels, k.regs, k.copies, k.corrupt);
        ASSERT_EQ(CALL(hal_nand_read_retry_parse_otp_image)(&rr, image.data(), image.size()), k.ret);
        if (k.ret) {
            EXPECT_EQ(rr.retry_count, 0xEE);  // left as it was
            continue;
        }
        // The first row holds the power-on values and is no retry level: 8 levels of 8 registers
        // leave 56 entries, running from 0x48 to 0x7F.
        const u32 entries = (k.levels - 1u) * k.regs;
        EXPECT_EQ(rr.retry_count, k.levels - 1);
        EXPECT_EQ(rr.reg_count, k.regs);
        EXPECT_EQ(rr.power_on_value[0], 0x40);
        EXPECT_EQ(rr.table[0], 0x40 + k.regs);
        EXPECT_EQ(rr.table[entries - 1], static_cast<u8>(0x40 + k.regs + entries - 1));
        // Every OTP value is absolute: the level table equals the table.
        CALL(hal_nand_read_retry_make_level_table)(&rr);
        EXPECT_EQ(std::vector<u8>(rr.level_table, rr.level_table + entries),
                  std::vector<u8>(rr.table, rr.table + entries));
    }
    EXPECT_NE(s.log().find("could not found read retry table:wrong[8]"), std::string::npos);
    // The second copy starts at 2 + 2 * 64 = 130. The log gathers the lines of all cases, so it is
    // searched once after the loop.
    EXPECT_NE(s.log().find("found right read retry table at [130]retry[7]reg[8]copy[1]"), std::string::npos);
}

TEST_F(Randomizer, EnhancedSlcValuesAreOffsetsUnlessFixed) {
    hal_nand_enhance_slc_t slc{};
    CALL(hal_nand_hynix_load_enhance_slc_table)(&native(0), HAL_NAND_HYNIX_H27UCG8T2M);
    // A copy is taken, so the changes below don't touch the profile.
    slc = native(0).enhance_slc;
    const u8 power_on[5] = {0x10, 0xF0, 0x00, 0x01, 0x02};
    std::copy(power_on, power_on + 5, slc.power_on_value);
    CALL(hal_nand_enhance_slc_make_values)(&slc);
    // Sums wrap at a byte: 0xF0 + 0x25 = 0x115 is kept as 0x15. The last entry's offset is 1,
    // giving 0x03.
    EXPECT_EQ(std::vector<u8>(slc.value, slc.value + 5), (std::vector<u8>{0x35, 0x15, 0x25, 0x26, 0x03}));
    slc.fix_value_bit_map = 0x01;
    CALL(hal_nand_enhance_slc_make_values)(&slc);
    // With bit 0 set the table's 0x25 is taken as it is. It also shows that values are made from
    // the table again, not from the earlier 0x35.
    EXPECT_EQ(slc.value[0], 0x25);
}

// ------------------------------------------------------------ read-retry slots

struct Call {
    u32 context = 0, cs = 0, value = 0;
    int count = 0;
};
// Shared by the three stubs. Each raises the count and returns its own number, so a test can tell
// which slot ran and how often.
Call last_call;

int init_slot(u32 context, u32 cs, u32 read_defaults) {
    last_call = {context, cs, read_defaults, last_call.count + 1};
    return 41;
}
int execute_slot(u32 context, u32 cs, u32 level) {
    last_call = {context, cs, level, last_call.count + 1};
    return 42;
}
int undo_slot(u32 context, u32 cs) {
    last_call = {context, cs, 0, last_call.count + 1};
    return 43;
}

TEST_F(Randomizer, ReadRetrySlotsAnswerZeroWhenEmptyAndReachTheChipSelectsOperations) {
    EXPECT_EQ(CALL(hal_nand_init_read_retry)(0, 1, 1), 0);
    EXPECT_EQ(CALL(hal_nand_execute_read_retry)(0, 1, 3), 0);
    EXPECT_EQ(CALL(hal_nand_undo_read_retry)(0, 1), 0);
    EXPECT_EQ(CALL(hal_nand_init_enhance_slc_program)(0, 1, 1), 0);

    // The order is init, execute, undo, matching the stubs' signatures.
    native(3).read_retry_ops = {init_slot, execute_slot, undo_slot};
    last_call = {};
    EXPECT_EQ(CALL(hal_nand_init_read_retry)(7, 3, 1), 41);
    EXPECT_EQ(last_call.value, 1u);
    EXPECT_EQ(CALL(hal_nand_execute_read_retry)(7, 5, 4), 42);  // above 3: chip select 3
    // Chip select 3 lends its operation, but the stub still receives the caller's 5.
    EXPECT_EQ(last_call.cs, 5u);
    EXPECT_EQ(last_call.value, 4u);
    EXPECT_EQ(CALL(hal_nand_undo_read_retry)(7, 3), 43);
    EXPECT_EQ(last_call.context, 7u);
    EXPECT_EQ(last_call.count, 3);
}

}  // namespace
