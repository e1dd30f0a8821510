// The makers' own registers a chip may carry: the read reference levels a
// read-retry steps through, the OTP copy of them, and the registers that make
// a multi-level chip program its pages as single-level ones (enhanced SLC).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace simnand {

// A Hynix register file, written by 36h (address data)... 16h and read by
// 37h (address data)...
struct HynixRegisters {
    std::vector<std::uint8_t> retry_registers;  // the registers a retry level sets
    std::vector<std::uint8_t> retry_power_on;   // their values at power-on: level 0
    // Row r (retry_registers.size() entries) holds level r + 1. Entries named
    // in retry_fixed stand as they are; the others are offsets added to their
    // register's power-on value.
    std::vector<std::uint8_t> retry_table;
    std::set<unsigned> retry_fixed;
    // The chip keeps its power-on values and table (all fixed values) in an
    // OTP area too, read as page 512 once the two entry registers hold
    // otp_entry_values and 17h 04h 19h came.
    bool otp = false;
    std::array<std::uint8_t, 2> otp_entry_registers{0xAE, 0xB0};
    std::array<std::uint8_t, 2> otp_entry_values{0x00, 0x4D};
    // What the entry registers hold at power-on where they are not retry or
    // SLC registers as well: unlike the entry values, so that a register
    // left at its entry value shows.
    std::array<std::uint8_t, 2> otp_entry_power_on{0x13, 0x13};
    // Enhanced SLC: the chip programs single-level pages while each of these
    // registers holds its power-on value plus its offset (8-bit wrap).
    std::vector<std::uint8_t> slc_registers;
    std::vector<std::uint8_t> slc_power_on;
    std::vector<std::uint8_t> slc_offsets;

    unsigned retry_levels() const {
        return retry_registers.empty() ? 0 : unsigned(retry_table.size() / retry_registers.size());
    }
    // The register values of retry level 1..retry_levels() (0: power-on).
    std::vector<std::uint8_t> level_values(unsigned level) const;
    // The 1,026 bytes page 512 gives in OTP mode: the level count (level 0
    // included), the register count, then copies of the set (power-on values
    // and table) each followed by its complement, as many as fit in 1,024.
    std::vector<std::uint8_t> otp_image() const;
};

// Toshiba read-retry: registers 04h-07h all take the level's value.
struct ToshibaRetry {
    static constexpr std::array<std::uint8_t, 4> kRegisters{0x04, 0x05, 0x06, 0x07};
    // The values of levels 1 to 6; level 0 is the state after a reset.
    static constexpr std::array<std::uint8_t, 6> kLevelValues{0x00, 0x04, 0x7C, 0x78, 0x74, 0x08};
};

}  // namespace simnand
