/*
 * Passes 32-bit register accesses to the handlers mapped over their address and gives DMA masters
 * pointers into memory. Each access first advances the virtual clock, then is checked and looked
 * up; an unaligned or unmapped one is recorded as a fault and reads 0 or writes nothing. Interrupt
 * and reset lines remember their last level and call their listeners from within the call that
 * changes it.
 */
#include "simnand/bus.h"

#include <cstdio>
#include <stdexcept>

namespace simnand {

namespace {
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}
}  // namespace

bool Faults::contains(const std::string& part) const {
    for (const auto& line : list_)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The new level is stored before the listeners run, so one that asks level() sees it. Raising a
// raised line calls nobody.
void IrqLines::set(int line, bool level) {
    bool& current = levels_[line];
    bool rising = level && !current;
    current = level;
    if (rising)
        for (auto& fn : on_raise_) fn(line);
}

bool IrqLines::level(int line) const {
    auto it = levels_.find(line);
    return it != levels_.end() && it->second;
}

// A line never set counts as released, so releasing it first calls no listener.
void ResetLines::set(unsigned bit, bool asserted) {
    bool& current = state_[bit];
    if (current == asserted) return;
    current = asserted;
    for (auto& fn : listeners_[bit]) fn(asserted);
}

bool ResetLines::asserted(unsigned bit) const {
    auto it = state_.find(bit);
    return it != state_.end() && it->second;
}

void Bus::map(std::uint32_t base, std::uint32_t size, std::string name, ReadFn read, WriteFn write) {
    // Summed in 64 bits: base 0xFFFFF000 with size 0x1000 ends at 0x100000000 instead of wrapping
    // to 0.
    std::uint64_t end = static_cast<std::uint64_t>(base) + size;
    for (const auto& [b, r] : ranges_)
        if (base < static_cast<std::uint64_t>(b) + r.size && b < end)
            throw std::logic_error("bus range " + name + " overlaps " + r.name);
    ranges_.emplace(base, Range{size, std::move(name), std::move(read), std::move(write)});
}

const std::pair<const std::uint32_t, Bus::Range>* Bus::find(std::uint32_t addr) const {
    // Ranges never overlap, so only the last one starting at or below addr can hold it.
    auto it = ranges_.upper_bound(addr);
    if (it == ranges_.begin()) return nullptr;
    --it;
    return addr - it->first < it->second.size ? &*it : nullptr;
}

bool Bus::maps(std::uint32_t addr, std::uint32_t len) const {
    const auto* range = find(addr);
    // Compared with the room left in the range, since addr + len could wrap.
    return range && len <= range->second.size - (addr - range->first);
}

bool Bus::check_access(std::uint32_t addr, const char* kind) {
    if (powered_off_) faults_.flag(std::string(kind) + " at " + hex(addr) + " after power-off");
    if (addr % 4 != 0) {
        faults_.flag(std::string("unaligned ") + kind + " at " + hex(addr));
        return false;
    }
    return true;
}

std::uint32_t Bus::read32(std::uint32_t addr) {
    // Events that fall due run here, before the handler, so a polling loop sees their effect.
    clock_.advance(kAccessNs);
    if (!check_access(addr, "read")) return 0;
    const auto* range = find(addr);
    if (!range) {
        faults_.flag("read of unmapped register " + hex(addr));
        return 0;
    }
    return range->second.read ? range->second.read(addr - range->first) : 0;
}

void Bus::write32(std::uint32_t addr, std::uint32_t value) {
    clock_.advance(kAccessNs);
    if (!check_access(addr, "write")) return;
    const auto* range = find(addr);
    if (!range) {
        faults_.flag("write of unmapped register " + hex(addr) + " value " + hex(value));
        return;
    }
    if (range->second.write) range->second.write(addr - range->first, value);
}

std::uint8_t* Bus::dma(std::uint32_t addr, std::uint32_t len, const char* who) {
    if (std::uint8_t* p = sram_.at(addr, len)) return p;
    if (std::uint8_t* p = arena_.device_view(addr, len)) return p;
    faults_.flag(std::string(who) + ": bus range " + hex(addr) + "+" + std::to_string(len) +
                 " is not memory");
    return nullptr;
}

}  // namespace simnand
