/*
 * Models the clock, reset and power registers on simulated time. Writes store a value and note
 * when the PLL or divider will be ready; reads work out the status bits from the clock, so polling
 * sees a change only once time has advanced. The peripheral rate is computed from the stored words
 * alone, whatever the lock and ready bits say.
 */
#include "simnand/sysctrl.h"

namespace simnand {

namespace {
// What the boot ROM leaves behind: PLL 2 at 297 MHz, every clock on its PLL.
const std::map<std::uint32_t, std::uint32_t> kResetValues = {
    {SysCtrl::kPll0, 0x1001F},  {SysCtrl::kPll1, 0x10D},   {SysCtrl::kPll2, 0x10115},
    {SysCtrl::kClkMux, 0x30F},  {0x0E8, 0x00000000},       {0x0EC, 0x00000000},
    {0x0F8, 0x00000000},        {SysCtrl::kCpuDivider, 0}, {SysCtrl::kReset, 0},
    {SysCtrl::kPll2DivCtrl, 0}, {SysCtrl::kPll2Div, 0},    {SysCtrl::kPower, 1},
};

int pll_index(std::uint32_t offset) {
    switch (offset) {
        case SysCtrl::kPll0:
            return 0;
        case SysCtrl::kPll1:
            return 1;
        case SysCtrl::kPll2:
            return 2;
        default:
            return -1;
    }
}
}  // namespace

SysCtrl::SysCtrl(SocCore& core) : core_(core), regs_(kResetValues) {
    core_.bus.map(
        kBase, 0x1000, "system controller", [this](std::uint32_t o) { return read(o); },
        [this](std::uint32_t o, std::uint32_t v) { write(o, v); });
}

std::uint32_t SysCtrl::reg(std::uint32_t offset) const {
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

std::uint32_t SysCtrl::read(std::uint32_t offset) {
    std::uint32_t value = reg(offset);
    int pll = pll_index(offset);
    if (pll >= 0) {
        // Bit 31 reads as one while the PLL is unlocked, whatever was written to it.
        bool locked = !knobs.pll_never_locks[pll] && core_.clock.now() >= pll_locked_at_[pll];
        value = (value & 0x7FFFFFFFu) | (locked ? 0 : 0x80000000u);
    } else if (offset == kPll2DivCtrl) {
        bool ready = (value & 1) && !knobs.divider_never_ready && core_.clock.now() >= divider_ready_at_;
        value = (value & ~0x10000u) | (ready ? 0x10000u : 0);
    }
    return value;
}

void SysCtrl::write(std::uint32_t offset, std::uint32_t value) {
    int pll = pll_index(offset);
    if (pll >= 0) {
        ++pll_writes_[pll];
        // Each write restarts the lock time, even one that repeats the current value.
        pll_locked_at_[pll] = core_.clock.now() + knobs.pll_lock_ns;
        value &= 0x7FFFFFFFu;
    } else if (offset == kPll2DivCtrl) {
        // Only bit 0 going from 0 to 1 starts the wait; writing it again while set keeps the
        // earlier deadline.
        if ((value & 1) && !(reg(offset) & 1)) divider_ready_at_ = core_.clock.now() + knobs.divider_ready_ns;
        value &= ~0x10000u;
    } else if (offset == kPll2Div) {
        value &= 0x3FF;
    } else if (offset == kReset) {
        // A write sets all 32 reset lines, so callers must keep the bits of lines they don't mean
        // to change.
        for (unsigned bit = 0; bit < 32; ++bit) core_.resets.set(bit, (value >> bit) & 1);
    } else if (offset == kPower && value == 0) {
        powered_off_ = true;
        regs_[offset] = value;
        core_.bus.power_off();
        return;
    }
    regs_[offset] = value;
}

unsigned SysCtrl::peripheral_mhz() const {
    std::uint32_t word = reg(kPll2);
    // Both fields hold one less than their value. The reset word 0x10115 gives 22 and 2, hence 27
    // * 22 / 2 = 297 MHz; fractions round up.
    unsigned mult = (word & 0x7F) + 1, div = ((word >> 8) & 0x1F) + 1;
    unsigned rate = (27 * mult + div - 1) / div;
    std::uint32_t d = reg(kPll2Div) & 0x3FF;
    // A divider of zero leaves the rate alone even when enabled. Dividing 297 by 10 gives 30.
    if ((reg(kPll2DivCtrl) & 1) && d) rate = (rate + d - 1) / d;
    return rate;
}

}  // namespace simnand
