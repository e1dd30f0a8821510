// The codec block's registers: runs in memory by bus address, the polled done
// and busy bits, per-run reports, software clear and the reset line.
#include "bch_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bch/sector.h"

namespace {

using simnand::BchBlock;

// The 0x2000 bytes from here to kSpare hold the largest run of these tests, four 1024-byte
// sectors, so data never reaches the slots.
constexpr std::uint32_t kData = simnand::Sram::kBase + 0x1000;
constexpr std::uint32_t kSpare = simnand::Sram::kBase + 0x3000;

// Leaves the start bit to the caller. The sector count is stored less one: config(4, true, 4, 0)
// is 0x00030400 plus kDecode. Zero sectors would wrap and set all the upper bits.
std::uint32_t config(unsigned mode, bool decode, unsigned sectors, unsigned selector) {
    return mode << 8 | (decode ? BchBlock::kDecode : 0) | (sectors - 1) << 16 | selector << 28;
}

class BchBlockTest : public ::testing::Test {
protected:
    // Declared before block, whose initializer needs it: members are built in declaration order.
    simnand::SocCore core;
    BchBlock& block = simnand::attach_bch_block(core);

    std::uint32_t reg(std::uint32_t r) { return core.bus.read32(BchBlock::kBase + r); }
    void write(std::uint32_t r, std::uint32_t v) { core.bus.write32(BchBlock::kBase + r, v); }
    std::uint8_t* mem(std::uint32_t addr) { return core.sram.at(addr, 1); }

    // Configures and starts a run, then polls as the driver does.
    void run(std::uint32_t word) {
        write(BchBlock::DATA_POINTER, kData);
        write(BchBlock::PARITY_POINTER, kSpare);
        write(BchBlock::CONFIGURATION, word);
        write(BchBlock::CONFIGURATION, word | BchBlock::kStart);
        // The loop has no advance of its own, so simulated time has to move with the register
        // reads for the run to finish or the deadline to trip. A missed deadline returns from run
        // only; the calling test goes on with the failure recorded.
        const simnand::Ns until = core.clock.now() + simnand::kMs;
        while (!(reg(BchBlock::INTERRUPT_STATUS) & BchBlock::kDone)) ASSERT_LT(core.clock.now(), until);
    }
    // A logged fault fails the test, so one that provokes faults has to clear the list before it
    // ends. front() is evaluated only when the expectation fails, hence never on an empty list.
    void TearDown() override { EXPECT_TRUE(core.faults.list().empty()) << core.faults.list().front(); }
};

TEST_F(BchBlockTest, EncodesEverySectorOfTheRunIntoItsSlot) {
    std::mt19937 rng(1);
    for (std::uint32_t i = 0; i < 4 * 1024; ++i) *mem(kData + i) = static_cast<std::uint8_t>(rng());
    // Gives the four software bytes of each slot the value the reference slots below also start
    // with. Those and the 28 parity bytes fill half a slot; comparing all 64 bytes also shows that
    // the rest was left alone.
    std::memset(mem(kSpare), 0xFF, 4 * 64);
    write(BchBlock::DATA_POINTER, kData);
    write(BchBlock::PARITY_POINTER, kSpare);
    write(BchBlock::CONFIGURATION, config(3, false, 4, 0) | BchBlock::kStart);
    // No time has been advanced since the start, so the run must still be going.
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), BchBlock::kBusy);
    EXPECT_TRUE(reg(BchBlock::CONFIGURATION) & BchBlock::kStart);
    core.clock.advance(simnand::kMs);
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), BchBlock::kDone);
    // Finishing drops the start bit and leaves the rest of the word as written.
    EXPECT_EQ(reg(BchBlock::CONFIGURATION), config(3, false, 4, 0));

    for (unsigned s = 0; s < 4; ++s) {
        std::vector<std::uint8_t> data(mem(kData + s * 1024), mem(kData + s * 1024) + 1024), slot(64, 0xFF);
        bch::encodeSector(3, data, slot, 4);
        EXPECT_EQ(0, std::memcmp(slot.data(), mem(kSpare + s * 64), 64)) << "sector " << s;
    }
    // Writing the done bit back clears it.
    write(BchBlock::INTERRUPT_STATUS, BchBlock::kDone);
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), 0u);
}

TEST_F(BchBlockTest, DecodeReportsCorrectedFailedErasedAndZeroSectors) {
    // Mode 4 (512-byte sectors, 32-byte slots, selector 0: two software bytes).
    std::mt19937 rng(2);
    for (std::uint32_t i = 0; i < 2 * 512; ++i) *mem(kData + i) = static_cast<std::uint8_t>(rng());
    std::memset(mem(kData + 2 * 512), 0xFF, 512);  // sector 2 erased
    std::memset(mem(kData + 3 * 512), 0x00, 512);  // sector 3 all zero
    std::memset(mem(kSpare), 0xFF, 3 * 32);
    std::memset(mem(kSpare + 3 * 32), 0x00, 32);
    // Only sectors 0 and 1 get parity; sectors 2 and 3 keep the fill patterns set above.
    run(config(4, false, 2, 0));
    // Left set, the done bit of the encode could end the poll of the next run at once.
    write(BchBlock::INTERRUPT_STATUS, BchBlock::kDone);
    const std::vector<std::uint8_t> sector0(mem(kData), mem(kData) + 512);
    for (unsigned bit : {3u, 100u, 2000u}) *mem(kData + bit / 8) ^= 1u << (bit % 8);  // 3 errors in sector 0
    // One bit in each of the first nine bytes, one more error than BCH-8 corrects.
    for (unsigned bit = 0; bit < 9 * 8; bit += 8) *mem(kData + 512 + bit / 8) ^= 1;   // 9 errors in sector 1

    run(config(4, true, 4, 0));
    const std::uint32_t report = reg(BchBlock::REPORT_STATUS);
    EXPECT_TRUE(report & BchBlock::kFinished);
    EXPECT_TRUE(report & BchBlock::kFailed);
    // Sector 0 alone supplies the count: the failed sector 1 adds nothing for its nine errors.
    EXPECT_EQ((report >> 8) & 0x3ff, 3u);
    EXPECT_FALSE(report & (BchBlock::kAllFF | BchBlock::kAllZero));  // not every sector
    // One bit per sector: bit 0 for the corrected sector 0, and below 0x6 = 2 + 4 for sectors 1
    // and 2. Sector 3 is in neither, since all zeros is a codeword of any linear code.
    EXPECT_EQ(reg(BchBlock::SECTOR_ERROR_REPORT), 0x1u);
    EXPECT_EQ(reg(BchBlock::SECTOR_FAIL_REPORT), 0x6u);  // too many errors, and erased
    EXPECT_EQ(0, std::memcmp(sector0.data(), mem(kData), 512));

    // One sector at a time, as the layer decodes: the erased and zero flags.
    write(BchBlock::INTERRUPT_STATUS, BchBlock::kDone);
    write(BchBlock::DATA_POINTER, kData + 2 * 512);
    write(BchBlock::PARITY_POINTER, kSpare + 2 * 32);
    write(BchBlock::CONFIGURATION, config(4, true, 1, 0) | BchBlock::kStart);
    core.clock.advance(simnand::kMs);
    EXPECT_EQ(reg(BchBlock::REPORT_STATUS), BchBlock::kFinished | BchBlock::kFailed | BchBlock::kAllFF);
    write(BchBlock::INTERRUPT_STATUS, BchBlock::kDone);
    write(BchBlock::DATA_POINTER, kData + 3 * 512);
    write(BchBlock::PARITY_POINTER, kSpare + 3 * 32);
    write(BchBlock::CONFIGURATION, config(4, true, 1, 0) | BchBlock::kStart);
    core.clock.advance(simnand::kMs);
    EXPECT_EQ(reg(BchBlock::REPORT_STATUS), BchBlock::kFinished | BchBlock::kAllZero);
}

TEST_F(BchBlockTest, SoftwareClearStopsARunButKeepsTheConfiguration) {
    // Stretches the clear so that the read right after the write still finds the flag set.
    block.knobs.software_clear_ns = 3 * simnand::kUs;
    write(BchBlock::DATA_POINTER, kData);
    write(BchBlock::PARITY_POINTER, kSpare);
    write(BchBlock::INTERRUPT_MASK, 1);
    write(BchBlock::CONFIGURATION, config(0, true, 1, 5) | BchBlock::kStart);
    write(BchBlock::SOFTWARE_CLEAR_FLAG, 1);
    EXPECT_EQ(reg(BchBlock::SOFTWARE_CLEAR_FLAG), 1u);
    // Far longer than the clear and the run would take, so a run that survived the clear would
    // show up as done.
    core.clock.advance(simnand::kMs);
    EXPECT_EQ(reg(BchBlock::SOFTWARE_CLEAR_FLAG), 0u);
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), 0u);  // the run never finished
    EXPECT_EQ(reg(BchBlock::REPORT_STATUS), 0u);
    // A run that was cut short is not counted.
    EXPECT_EQ(block.runs(), 0u);
    EXPECT_EQ(reg(BchBlock::CONFIGURATION), config(0, true, 1, 5));
    EXPECT_EQ(reg(BchBlock::DATA_POINTER), kData);
    EXPECT_EQ(reg(BchBlock::INTERRUPT_MASK), 1u);
}

TEST_F(BchBlockTest, ResetLineClearsEverything) {
    write(BchBlock::DATA_POINTER, kData);
    write(BchBlock::CONFIGURATION, config(1, false, 2, 2) | BchBlock::kStart);
    core.resets.set(BchBlock::kResetLine, true);
    core.resets.set(BchBlock::kResetLine, false);
    // Gives a run that outlived the reset time to finish and leave traces in the registers checked
    // next.
    core.clock.advance(simnand::kMs);
    for (std::uint32_t r = 0; r <= BchBlock::SECTOR_FAIL_REPORT; r += 4) EXPECT_EQ(reg(r), 0u) << r;
}

TEST_F(BchBlockTest, FaultKnobsAndBadConfigurations) {
    block.knobs.never_done = true;
    write(BchBlock::CONFIGURATION, config(2, false, 1, 0) | BchBlock::kStart);
    // A hundred times the deadline in run, which could not be used here because it waits for done.
    core.clock.advance(100 * simnand::kMs);
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), BchBlock::kBusy);
    // Ends the run that hangs, so that the next start finds the block idle.
    write(BchBlock::SOFTWARE_CLEAR_FLAG, 1);

    block.knobs.never_done = false;
    block.knobs.stuck_busy = true;
    // Returns although busy stays set, because the poll looks at the done bit alone.
    run(config(2, false, 1, 0));
    EXPECT_EQ(reg(BchBlock::INTERRUPT_STATUS), BchBlock::kDone | BchBlock::kBusy);
    write(BchBlock::SOFTWARE_CLEAR_FLAG, 1);
    EXPECT_TRUE(core.faults.list().empty());

    // Mode 6 is one past the last of the six modes. The fault text has to name the rejected value.
    write(BchBlock::CONFIGURATION, config(6, false, 1, 0) | BchBlock::kStart);
    EXPECT_TRUE(core.faults.contains("mode 6"));
    write(BchBlock::SOFTWARE_CLEAR_FLAG, 1);
    write(BchBlock::CONFIGURATION, config(0, false, 1, 6) | BchBlock::kStart);  // BCH-60 has no 7th entry
    EXPECT_TRUE(core.faults.contains("selector 6"));
    core.faults.clear();
}

}  // namespace
