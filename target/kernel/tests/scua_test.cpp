// The system controller: PLL programming and lock, the divider, clock
// sources, pin groups and power.
#include "vellard_fixture.h"

namespace {

using simnand::SysCtrl;

// Drives the SoC simulator's system controller through named functions of the code under test.
// Registers are preset over the bus, and the effect is then read back from the simulated block.
class Scua : public VellardTest {
protected:
    // Takes an offset within the controller, without kBase, and asks the model directly, so the
    // check involves no bus access.
    std::uint32_t reg(std::uint32_t off) { return s.soc().sysctrl.reg(off); }
    void set(std::uint32_t off, std::uint32_t v) { s.soc().bus.write32(SysCtrl::kBase + off, v); }
    int config(const char* name, std::uint32_t arg) { return fn<int(std::uint32_t)>(name)(arg); }
};

// Presets the PLL 2 control word and divider, then checks the rate computed from them. Divider 0
// leaves the rate undivided. The expected quotients are not truncated: 149 / 2 = 74.5 gives 75,
// and 257 / 3 = 85.67 gives 86.
TEST_F(Scua, PeripheralClockRate) {
    struct Case {
        std::uint32_t control, divider, mhz;
    };
    for (const Case& c : {Case{0x10115, 0, 297}, Case{0x10A, 0, 149}, Case{0x10A, 2, 75},
                          Case{0x10020, 0, 891}, Case{0x10112, 3, 86}}) {
        set(SysCtrl::kPll2, c.control);
        set(SysCtrl::kPll2Div, c.divider);
        EXPECT_EQ(fn<std::uint32_t()>("hal_pll2_clk_rate_get")(), c.mhz)
            << std::hex << c.control << "/" << c.divider;
    }
}

TEST_F(Scua, PllSelectionsGiveTheirWordsWrittenTwice) {
    struct Case {
        const char* fn;
        std::uint32_t selection, reg, word;
        const char* printed;
    };
    // PLL 0 selection 11 comes first and selection 3 after it, so the CPU divider check behind the
    // loop also shows that the later selections leave that word in place.
    for (const Case& c :
         {Case{"hal_pll0_clk_config", 11, SysCtrl::kPll0, 0x1001F, ""},
          Case{"hal_pll0_clk_config", 3, SysCtrl::kPll0, 0x10014, ""},
          Case{"hal_pll1_clk_config", 11, SysCtrl::kPll1, 0x10F, ""},
          Case{"hal_pll1_clk_config", 12, SysCtrl::kPll1, 0x112, ""},
          Case{"hal_pll1_clk_config", 13, SysCtrl::kPll1, 0x113, ""},
          Case{"hal_pll1_clk_config", 0, SysCtrl::kPll1, 0x10D, ""},
          Case{"hal_pll2_clk_config", 12, SysCtrl::kPll2, 0x10A, "PLL_2_SEL_FREQ_149MHz\n"},
          Case{"hal_pll2_clk_config", 13, SysCtrl::kPll2, 0x10020, "PLL_2_SEL_FREQ_891MHz\n"},
          Case{"hal_pll2_clk_config", 11, SysCtrl::kPll2, 0x10112, "PLL_2_SEL_FREQ_257MHz\n"},
          Case{"hal_pll2_clk_config", 7, SysCtrl::kPll2, 0x10115, "PLL_2_SEL_FREQ_297MHz\n"}}) {
        int pll = c.reg == SysCtrl::kPll0 ? 0 : c.reg == SysCtrl::kPll1 ? 1 : 2;
        // The write counter runs on across the cases, so each case compares against its own
        // starting value.
        unsigned writes = s.soc().sysctrl.pll_writes(pll);
        s.clear_log();
        EXPECT_EQ(config(c.fn, c.selection), 0) << c.fn << " " << c.selection;
        EXPECT_EQ(reg(c.reg), c.word) << c.fn << " " << c.selection;
        EXPECT_EQ(s.soc().sysctrl.pll_writes(pll) - writes, 2u);
        // Compares the whole log, so an empty string means the PLL 0 and PLL 1 selections must
        // print nothing.
        EXPECT_EQ(s.log(), c.printed);
    }
    EXPECT_EQ(reg(SysCtrl::kCpuDivider), 0x40000802u);  // written by PLL 0 selection 11, bit 31 cleared
}

// Simulated time bounds the lock wait from both sides: at least 50 microseconds before giving up,
// and less than 60 so that the wait does end.
TEST_F(Scua, PllThatNeverLocksFailsAfterFiftyMicroseconds) {
    s.soc().sysctrl.knobs.pll_never_locks[2] = true;
    simnand::Ns start = s.now_ns();
    EXPECT_EQ(config("hal_pll2_clk_config", 0), -12001);
    EXPECT_GE(s.now_ns() - start, 50 * simnand::kUs);
    EXPECT_LT(s.now_ns() - start, 60 * simnand::kUs);
    // The match stops at the bracket, which keeps the test independent of the source line number
    // printed there.
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_pll2_clk_config line["));
    EXPECT_EQ(reg(SysCtrl::kPll2DivCtrl) & 1, 0u);  // divider switched off first
}

TEST_F(Scua, DividerSetWaitsForReadyAndSwitchesOffOnFailure) {
    EXPECT_EQ(config("hal_pll2_clk_divider_set", 0x402), 0);
    // 0x402 is 1026, and its low ten bits (0x402 & 0x3FF) leave 2.
    EXPECT_EQ(reg(SysCtrl::kPll2Div), 2u);  // ten bits only
    EXPECT_EQ(reg(SysCtrl::kPll2DivCtrl) & 1, 1u);
    s.soc().sysctrl.knobs.divider_never_ready = true;
    EXPECT_EQ(config("hal_pll2_clk_divider_set", 3), -12001);
    // Bit 0 was set by the successful call above, so a zero here shows that the failing call
    // cleared it.
    EXPECT_EQ(reg(SysCtrl::kPll2DivCtrl) & 1, 0u);
}

TEST_F(Scua, ClockInitKeepsOrChangesThePeripheralClock) {
    // Argument 0 keeps the current clock: the log holds this one message and no PLL line.
    EXPECT_EQ(config("hal_nand_clock_init", 0), 0);
    EXPECT_EQ(s.log(), "NAND DIDNT CHANGE P-CLOCK\n");
    set(SysCtrl::kClkMux, 0x00F);
    // 0x00F leaves the peripheral source field, which starts at bit 8, at zero, so the source 3
    // read below must come from this call. The 297 MHz PLL with divider 2 gives 148.5, reported as
    // 149.
    EXPECT_EQ(config("hal_nand_clock_init", 2), 0);
    EXPECT_TRUE(logged("NAND CHANGE P-CLOCK[2]\nPLL_2_SEL_FREQ_297MHz\n"));
    EXPECT_EQ(s.soc().sysctrl.peripheral_mhz(), 149u);
    EXPECT_EQ(fn<std::uint32_t()>("hal_peripheral_get_pll_src_sel")(), 3u);
    // A PLL that does not lock still gets its divider and the clock source;
    // the lock failure is the result.
    s.soc().sysctrl.knobs.pll_never_locks[2] = true;
    set(SysCtrl::kClkMux, 0x00F);
    set(SysCtrl::kPll2Div, 0);
    // Divider and source were zeroed just before, so the values 3 below prove both were written
    // despite the lock failure.
    EXPECT_EQ(config("hal_nand_clock_init", 3), -12001);
    EXPECT_EQ(reg(SysCtrl::kPll2Div), 3u);
    EXPECT_EQ(fn<std::uint32_t()>("hal_peripheral_get_pll_src_sel")(), 3u);
}

TEST_F(Scua, ClockSourceFieldsAreIndependent) {
    set(SysCtrl::kClkMux, 0);
    fn<void(std::uint32_t)>("hal_peripheral_pll_src_sel")(2);
    fn<void(std::uint32_t)>("hal_dram_pll_src_sel")(1);
    fn<void(std::uint32_t)>("hal_cpu_pll_src_sel")(3);
    // Peripheral source 2 lands at bit 8 as 0x200, while the DRAM and CPU sources together make
    // 0x007. Setting the peripheral source back to 0 must leave those low bits alone.
    EXPECT_EQ(reg(SysCtrl::kClkMux), 0x207u);
    fn<void(std::uint32_t)>("hal_peripheral_pll_src_sel")(0);
    EXPECT_EQ(reg(SysCtrl::kClkMux), 0x007u);
}

TEST_F(Scua, PinGroupsRouteTheChipSelects) {
    // Checked before any pin function runs, so that the routing seen afterwards can be credited to
    // the calls below.
    EXPECT_FALSE(s.soc().pins.cs_routed(0));
    for (const char* name :
         {"hal_pin_config_for_nand_cs0_rdy0", "hal_pin_config_for_nand_wp", "hal_pin_config_for_nand_cs1",
          "hal_pin_config_for_nand_cs2", "hal_pin_config_for_nand_cs3", "hal_pin_config_for_nand_rdy1",
          "hal_pin_config_for_nand_rdy2_rdy3"})
        fn<void()>(name)();
    for (int cs = 0; cs < 4; ++cs) EXPECT_TRUE(s.soc().pins.cs_routed(cs)) << cs;
    EXPECT_TRUE(s.soc().pins.wp_routed());
    for (int group : {27, 28, 29}) EXPECT_EQ(s.soc().pins.function(group), 1) << group;
}

TEST_F(Scua, InterconnectBitsAndPowerOff) {
    // The preset 0x1234 must survive both calls, which shows that the register is read, modified
    // and written back.
    s.soc().bus.write32(0xFD0A7004, 0x1234);
    fn<void(std::uint32_t, std::uint32_t)>("hal_set_pzone_interconnect_post_point")(5, 0);
    EXPECT_EQ(s.soc().interconnect.reg(4), 0x80001234u);
    // The first argument governs bit 31 and the second bit 30. Passing 0 and 1 after 5 and 0 shows
    // that a call clears its bit as well as setting it.
    fn<void(std::uint32_t, std::uint32_t)>("hal_set_pzone_interconnect_post_point")(0, 1);
    EXPECT_EQ(s.soc().interconnect.reg(4), 0x40001234u);
    // Comes last because it powers off the simulated system.
    fn<void()>("hal_power_off_system")();
    EXPECT_TRUE(s.soc().sysctrl.powered_off());
}

}  // namespace
