// A maker's command sequences on top of the common set. The chip traces
// every cycle, then offers it here first; a sequence that takes it returns
// true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simnand/chip.h"

namespace simnand {

class ChipVendor {
public:
    virtual ~ChipVendor() = default;
    virtual bool command(std::uint8_t cmd) = 0;
    virtual bool address(std::uint8_t byte) = 0;
    virtual bool data_out(const std::uint8_t* bytes, std::size_t n) = 0;
    virtual bool data_in(std::uint8_t* bytes, std::size_t n) = 0;
    virtual void reset() = 0;
    // What a read of `row` loads instead of the array's page, if anything.
    virtual std::optional<std::vector<std::uint8_t>> page_instead(std::uint32_t) { return std::nullopt; }
    virtual bool otp_mode() const { return false; }
    virtual bool enhanced_slc() const { return false; }
    virtual std::optional<std::uint8_t> reg(std::uint8_t) const { return std::nullopt; }
};

// Two hex digits, as the chip's trace and fault texts write a byte.
std::string hex2(unsigned v);

std::unique_ptr<ChipVendor> make_hynix_vendor(NandChip& chip, const HynixRegisters& model);
std::unique_ptr<ChipVendor> make_toshiba_vendor(NandChip& chip);

}  // namespace simnand
