// The controller's register file: write-1-to-clear, the interrupt line, the
// busy bit and what a reset does.
#include <gtest/gtest.h>

#include "simnand/soc.h"

namespace {

using simnand::Nfc;

// Checks the register file by direct bus access, while raise_status() and set_busy() play the
// engine's side. Status bits stay until a 1 is written to them, the interrupt line follows status
// and mask together, and bit 7 shows the busy state. reset_pulse() asserts and then releases the
// controller's reset line in the system controller.
class SimNfc : public ::testing::Test {
protected:
    std::uint32_t rd(std::uint32_t off) { return soc.bus.read32(Nfc::kBase + off); }
    void wr(std::uint32_t off, std::uint32_t v) { soc.bus.write32(Nfc::kBase + off, v); }
    void reset_pulse() {
        soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 4);
        soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 0);
    }
    simnand::Soc soc;
};

TEST_F(SimNfc, InterruptLineFollowsMaskedStatusAndWriteOneClears) {
    soc.nfc.raise_status(0x0006);
    EXPECT_FALSE(soc.irq.level(Nfc::kIrq));
    // The line is a level, not an edge: opening the mask raises it for status that was already
    // pending.
    wr(Nfc::INTRMSK, 2);
    EXPECT_TRUE(soc.irq.level(Nfc::kIrq));
    wr(Nfc::INTR_STS, 2);
    EXPECT_FALSE(soc.irq.level(Nfc::kIrq));
    EXPECT_EQ(rd(Nfc::INTR_STS), 4u);
}

TEST_F(SimNfc, IgnoredClearsKnob) {
    // The knob swallows this many clears, so the bit goes away with the third write.
    soc.nfc.knobs.ignore_w1c_writes = 2;
    soc.nfc.raise_status(2);
    wr(Nfc::INTR_STS, 2);
    wr(Nfc::INTR_STS, 2);
    EXPECT_EQ(rd(Nfc::INTR_STS), 2u);
    wr(Nfc::INTR_STS, 2);
    EXPECT_EQ(rd(Nfc::INTR_STS), 0u);
}

TEST_F(SimNfc, BusyReadsInStatusBitSeven) {
    soc.nfc.set_busy(true);
    EXPECT_EQ(rd(Nfc::INTR_STS), 0x80u);
    soc.nfc.set_busy(false);
    EXPECT_EQ(rd(Nfc::INTR_STS), 0u);
}

TEST_F(SimNfc, ResetRestoresRegistersAndMayLeaveTheDmaStuck) {
    wr(Nfc::CSR, 9);
    wr(Nfc::AC_TIMING, 0x1F2A5544);
    wr(Nfc::PRE_NUM0, 0x7777);
    soc.nfc.raise_status(0x82);
    reset_pulse();
    EXPECT_EQ(rd(Nfc::CSR), 0u);
    EXPECT_EQ(rd(Nfc::AC_TIMING), 0u);
    EXPECT_EQ(rd(Nfc::INTR_STS), 0u);
    EXPECT_EQ(rd(Nfc::PRE_NUM0), soc.nfc.knobs.preset_pre_num[0]);
    EXPECT_EQ(rd(Nfc::HW_DBG1) & 0xF, 0u);
    soc.nfc.knobs.dma_stuck_after_reset = true;
    reset_pulse();
    EXPECT_NE(rd(Nfc::HW_DBG1) & 0xF, 0u);
}

TEST_F(SimNfc, StartWithoutEnableOrEngineIsAFault) {
    soc.nfc.set_engine(nullptr);
    // 0x10 is the start bit without the enable, while 0x19 carries both and gets as far as the
    // missing engine.
    wr(Nfc::CSR, 0x10);
    wr(Nfc::CSR, 0x19);
    EXPECT_TRUE(soc.faults.contains("start while the controller is disabled"));
    EXPECT_TRUE(soc.faults.contains("no descriptor engine"));
}

}  // namespace
