// The system controller's PLL lock model and reset lines.
#include <gtest/gtest.h>

#include "simnand/soc.h"

namespace {

using simnand::SysCtrl;

// Checks the clock and power side through bus reads and writes, moving virtual time by hand. A
// write to a PLL or to the divider control starts a wait that shows in one status bit, and the
// knobs set its length or make it endless. The register is read at the current time, so
// pll2_word() has to be called again after the clock moves.
std::uint32_t pll2_word(simnand::Soc& soc) {
    return soc.bus.read32(SysCtrl::kBase + SysCtrl::kPll2);
}

TEST(SimSysCtrl, PllReadsUnlockedUntilItsLockTimeHasPassed) {
    simnand::Soc soc;
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPll2, 0x1010A);
    EXPECT_EQ(pll2_word(soc), 0x8001010Au);
    // Bit 31 reads 1 while unlocked; exactly the lock time is enough to clear it.
    soc.clock.advance(soc.sysctrl.knobs.pll_lock_ns);
    EXPECT_EQ(pll2_word(soc), 0x0001010Au);
    EXPECT_EQ(soc.sysctrl.peripheral_mhz(), 149u);  // ceil(27 x 11 / 2)
}

TEST(SimSysCtrl, NeverLockingPllAndDividerKnobs) {
    simnand::Soc soc;
    soc.sysctrl.knobs.pll_never_locks[1] = true;
    soc.sysctrl.knobs.divider_never_ready = true;
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPll1, 0x10D);
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPll2DivCtrl, 1);
    soc.clock.advance(simnand::kMs);
    EXPECT_NE(soc.bus.read32(SysCtrl::kBase + SysCtrl::kPll1) & 0x80000000u, 0u);
    EXPECT_EQ(soc.bus.read32(SysCtrl::kBase + SysCtrl::kPll2DivCtrl) & 0x10000u, 0u);
}

TEST(SimSysCtrl, DividerBecomesReadyAndDividesThePeripheralClock) {
    simnand::Soc soc;
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPll2Div, 2);
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPll2DivCtrl, 1);
    // Bit 16 is the ready flag, still clear right after the enable.
    EXPECT_EQ(soc.bus.read32(SysCtrl::kBase + SysCtrl::kPll2DivCtrl) & 0x10000u, 0u);
    soc.clock.advance(soc.sysctrl.knobs.divider_ready_ns);
    EXPECT_EQ(soc.bus.read32(SysCtrl::kBase + SysCtrl::kPll2DivCtrl), 0x10001u);
    EXPECT_EQ(soc.sysctrl.peripheral_mhz(), 149u);  // 297 halved, rounded up
}

TEST(SimSysCtrl, PowerOffLatches) {
    simnand::Soc soc;
    soc.bus.write32(SysCtrl::kBase + SysCtrl::kPower, 0);
    EXPECT_TRUE(soc.sysctrl.powered_off());
    // Made for the fault it raises; the value read doesn't matter.
    soc.bus.read32(simnand::Nfc::kBase);
    EXPECT_TRUE(soc.faults.contains("after power-off"));
}

}  // namespace
