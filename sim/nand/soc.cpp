/*
 * Ties the simulated SoC together: pin functions decide which chip selects are routed, a copy
 * engine moves bytes between bus addresses, and plain register blocks remember what was written.
 * NAND chips are owned here, one slot to a chip select.
 */
#include "simnand/soc.h"

#include <cstring>

#ifdef FABRINO_SIM_NAND_HAS_BCH
#include "bch_block.h"
#endif

namespace simnand {

int Pins::function(int group) const {
    // A group nobody has set gives -1, which matches no function, so its chip select counts as
    // unrouted.
    auto it = function_.find(group);
    return it == function_.end() ? -1 : it->second;
}

bool Pins::cs_routed(int cs) const {
    // CS0 and RDY0 share groups 22-26 at function 0; the others use function 1.
    switch (cs) {
        case 0:
            for (int g = 22; g <= 26; ++g)
                if (function(g) != 0) return false;
            return true;
        case 1:
            return function(30) == 1;
        case 2:
            return function(31) == 1;
        case 3:
            return function(62) == 1;
        default:
            return false;
    }
}

int Sdma::copy(std::uint32_t dst, std::uint32_t src, std::uint32_t len) {
    ++copies_;
    // An injected failure still counts as a copy, but moves nothing and takes no time.
    if (fail_next > 0) {
        --fail_next;
        return -5;
    }
    // Both ends are looked up before either is tested, so two bad addresses are both reported.
    std::uint8_t* from = core_.bus.dma(src, len, "sdma source");
    std::uint8_t* to = core_.bus.dma(dst, len, "sdma destination");
    if (!from || !to) return -14;
    std::memmove(to, from, len);
    core_.clock.advance(len);  // about a byte a nanosecond
    return 0;
}

PlainRegisters::PlainRegisters(SocCore& core, std::uint32_t base, std::uint32_t size, const char* name) {
    // The handlers capture this object, so it must stay at its address while the bus can call
    // them.
    core.bus.map(
        base, size, name, [this](std::uint32_t o) { return reg(o); },
        [this](std::uint32_t o, std::uint32_t v) { regs_[o] = v; });
}

std::uint32_t PlainRegisters::reg(std::uint32_t offset) const {
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

NandChip& Soc::attach_chip(int cs, const ChipPreset& preset, std::shared_ptr<ChipCells> cells) {
    // A chip select out of range throws here. Attaching again destroys the slot's former chip, and
    // references to it dangle.
    chips_.at(static_cast<std::size_t>(cs)) =
        std::make_unique<NandChip>(*this, preset, wp_level, cs, std::move(cells));
    return *chips_[static_cast<std::size_t>(cs)];
}

Soc::Soc() {
#ifdef FABRINO_SIM_NAND_HAS_BCH
    attach_bch_block(*this);
#endif
}

}  // namespace simnand
