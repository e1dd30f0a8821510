// The controller's randomizer registers as the profile code and the page
// operations use them, and the read-retry slots of a chip select.
#include "profile_fixture.h"

namespace {

class Randomizer : public Profiles {
protected:
    std::uint32_t rd(std::uint32_t addr) { return s.soc().bus.read32(addr); }
    void wr(std::uint32_t addr, std::uint32_t v) { s.soc().bus.write32(addr, v); }
    // The boot chip select executes the randomizer feature, or not.
    void boot_chip_randomizes(bool on) {
        c->native.number_of_supported_cs = 1;
        c->native.supported_cs[0] = 2;
        native(2).special_features_execute = on ? HAL_NAND_EXEC_RANDOMIZER : HAL_NAND_EXEC_STRONG_PAGE;
    }
};

TEST_F(Randomizer, AccessorsChangeOnlyTheirBitsAndAnswerWithTheOldValue) {
    wr(reg_nand_RANDOM_EN, 0xF0);
    EXPECT_EQ(CALL(hal_nand_randomizer_enable)(1), 0u);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 0xF1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_enable)(0), 1u);

    wr(reg_nand_SeedGen_Ctrl, 0x104);
    EXPECT_EQ(CALL(hal_nand_randomizer_set_seed_gen_ctrl)(3), 0u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl), 0x107u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_seed_gen_ctrl)(), 3u);

    wr(reg_nand_PRBS_COE, 0xC123);
    EXPECT_EQ(CALL(hal_nand_randomizer_set_prbs_coe)(0x3FFF), 0x0123u);
    EXPECT_EQ(rd(reg_nand_PRBS_COE), 0xFFFFu);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_prbs_coe)(), 0x3FFFu);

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
    EXPECT_EQ(rd(reg_nand_PRE_NUM(8)), 0u);
}

TEST_F(Randomizer, SelectionSetsBootOrUserSeedsAndUnselectPutsThemBack) {
    boot_chip_randomizes(true);
    const struct {
        u32 enable, user;
        u32 en, seeds;
    } cases[] = {{1, 1, 1, 3}, {1, 0, 1, 0}, {0, 1, 0, 0}};
    for (auto k : cases) {
        wr(reg_nand_RANDOM_EN, 0);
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
    hal_nand_randomizer_save_t save{0xAA, 0xAA};
    EXPECT_EQ(CALL(hal_nand_randomizer_select)(0, 0, 1, &save), 0);
    EXPECT_EQ(CALL(hal_nand_randomizer_profile_save)(1, &save), 0);
    EXPECT_EQ(save.enable, 0xAA);  // not filled
    EXPECT_EQ(save.seed_gen_ctrl, 0xAA);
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
    wr(reg_nand_RANDOM_EN, 1);
    wr(reg_nand_SeedGen_Ctrl, 3);
    u8 id[16];
    EXPECT_EQ(CALL(hal_nand_read_id)(0, 0, id, sizeof id), 6);
    EXPECT_EQ(rd(reg_nand_RANDOM_EN), 1u);
    EXPECT_EQ(rd(reg_nand_SeedGen_Ctrl), 3u);
}

// ------------------------------------------------------------ read-retry slots

struct Call {
    u32 context = 0, cs = 0, value = 0;
    int count = 0;
};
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

    native(3).read_retry_ops = {init_slot, execute_slot, undo_slot};
    last_call = {};
    EXPECT_EQ(CALL(hal_nand_init_read_retry)(7, 3, 1), 41);
    EXPECT_EQ(last_call.value, 1u);
    EXPECT_EQ(CALL(hal_nand_execute_read_retry)(7, 5, 4), 42);  // above 3: chip select 3
    EXPECT_EQ(last_call.cs, 5u);
    EXPECT_EQ(last_call.value, 4u);
    EXPECT_EQ(CALL(hal_nand_undo_read_retry)(7, 3), 43);
    EXPECT_EQ(last_call.context, 7u);
    EXPECT_EQ(last_call.count, 3);
}

}  // namespace
