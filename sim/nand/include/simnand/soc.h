// The simulated SoC as the NAND layer sees it: system controller, NAND
// controller, pin groups, the write-protect net, the SDMA copy service, GPIO
// and interconnect words, on-chip SRAM and DMA memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "simnand/bus.h"
#include "simnand/chip.h"
#include "simnand/nfc.h"
#include "simnand/nfc_descriptor_engine.h"
#include "simnand/sysctrl.h"

namespace simnand {

// Pin groups switched by the board's pin-mux function: group -> function.
class Pins {
public:
    void set(int group, int function) { function_[group] = function; }
    int function(int group) const;  // -1 when never switched
    // Whether chip select `cs` is wired to the controller (its CS and R/B pins).
    bool cs_routed(int cs) const;
    bool wp_routed() const { return function(32) == 1; }
    const std::map<int, int>& all() const { return function_; }

private:
    std::map<int, int> function_;
};

// The SDMA engine's copy service between DRAM and SRAM. Addresses are bus
// addresses; the caller has made the memory coherent.
class Sdma {
public:
    explicit Sdma(SocCore& core) : core_(core) {}
    unsigned fail_next = 0;  // the next N copies fail with -5
    // Copies `len` bytes; 0, or a negative code leaving the destination alone.
    int copy(std::uint32_t dst, std::uint32_t src, std::uint32_t len);
    unsigned copies() const { return copies_; }

private:
    SocCore& core_;
    unsigned copies_ = 0;
};

// A block of plain read/write words (GPIO, interconnect): stored, never acted on.
class PlainRegisters {
public:
    PlainRegisters(SocCore& core, std::uint32_t base, std::uint32_t size, const char* name);
    std::uint32_t reg(std::uint32_t offset) const;

private:
    std::map<std::uint32_t, std::uint32_t> regs_;
};

class Soc : public SocCore {
public:
    static constexpr std::uint32_t kGpioBase = 0xFC00A000;
    static constexpr std::uint32_t kInterconnectBase = 0xFD0A7000;

    Soc();
    Soc(const Soc&) = delete;
    Soc& operator=(const Soc&) = delete;

    SysCtrl sysctrl{*this};
    Nfc nfc{*this};
    Pins pins;
    NfcDescriptorEngine nfc_engine{*this, nfc, [this] { return sysctrl.peripheral_mhz(); },
                                   [this](int cs) { return selectable_chip(cs); }};
    Sdma sdma{*this};
    PlainRegisters gpio{*this, kGpioBase, 0x100, "gpio"};
    PlainRegisters interconnect{*this, kInterconnectBase, 0x100, "interconnect"};

    // The NAND write-protect net: 0 holds the chips protected (active low).
    int wp_level = 0;
    // Whether the board has the "nand" configuration record with the WP hook.
    bool board_has_wp_record = true;

    // Chip selects 0 to 3; none is populated until a test attaches a chip,
    // on new cells or on those a chip of an earlier SoC left.
    NandChip& attach_chip(int cs, const ChipPreset& preset, std::shared_ptr<ChipCells> cells = nullptr);
    NandChip* chip(int cs) { return cs >= 0 && cs < 4 ? chips_[cs].get() : nullptr; }
    // The chip the controller reaches on `cs`: populated and its pins switched in.
    NandChip* selectable_chip(int cs) { return pins.cs_routed(cs) ? chip(cs) : nullptr; }

private:
    std::array<std::unique_ptr<NandChip>, 4> chips_;
};

}  // namespace simnand
