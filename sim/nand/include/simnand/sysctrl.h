// The system controller: PLL control words with their lock bits, the clock
// source mux, the PLL 2 divider, reset bits and the power register.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "simnand/bus.h"

namespace simnand {

class SysCtrl {
public:
    static constexpr std::uint32_t kBase = 0xFC005000;
    static constexpr std::uint32_t kPll0 = 0x014, kPll1 = 0x018, kPll2 = 0x01C, kClkMux = 0x020;
    static constexpr std::uint32_t kCpuDivider = 0x280, kReset = 0x354;
    static constexpr std::uint32_t kPll2DivCtrl = 0x440, kPll2Div = 0x444, kPower = 0xF80;
    static constexpr unsigned kResetNfc = 2, kResetBch = 4;

    struct Knobs {
        std::array<bool, 3> pll_never_locks{};
        bool divider_never_ready = false;
        Ns pll_lock_ns = 10 * kUs;  // well inside the layer's 50 x 1 us poll
        Ns divider_ready_ns = 2 * kUs;
    };
    Knobs knobs;

    explicit SysCtrl(SocCore& core);

    // Stored register value as software last wrote it (reset value before).
    std::uint32_t reg(std::uint32_t offset) const;
    // Peripheral clock (PLL 2 through its divider) in MHz, as the hardware runs.
    unsigned peripheral_mhz() const;
    bool powered_off() const { return powered_off_; }
    // PLL 0 to 2 writes seen, for checking the two-write sequence.
    unsigned pll_writes(int pll) const { return pll_writes_[pll]; }

private:
    std::uint32_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint32_t value);

    SocCore& core_;
    std::map<std::uint32_t, std::uint32_t> regs_;
    std::array<Ns, 3> pll_locked_at_{};
    std::array<unsigned, 3> pll_writes_{};
    Ns divider_ready_at_ = 0;
    bool powered_off_ = false;
};

}  // namespace simnand
