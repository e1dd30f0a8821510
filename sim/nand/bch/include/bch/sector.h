// One BCH sector as the SoC's codec sees it: the sector's data, and its slot in
// the spare buffer holding the software bytes, then the parity.
#pragma once

#include <cstdint>
#include <span>

namespace bch {

struct Mode {
    unsigned correctBits;
    unsigned sectorBytes;
    unsigned parityBytes;
    unsigned slotBytes[2];          // by data mode: 0 = 32-byte aligned slots, 1 = 16-byte aligned
    std::uint8_t softwareBytes[7];  // by software-byte selector; 0 = no entry
};

inline constexpr unsigned kModeCount = 6;
inline constexpr Mode kModes[kModeCount] = {
    {60, 1024, 105, {128, 112}, {3, 7, 11, 15, 19, 23, 0}},
    {40, 1024, 70, {96, 80}, {2, 6, 10, 14, 18, 22, 26}},
    {24, 1024, 42, {64, 48}, {2, 6, 10, 14, 18, 22, 0}},
    {16, 1024, 28, {64, 48}, {4, 8, 12, 16, 20, 24, 28}},
    {8, 512, 14, {32, 16}, {2, 6, 10, 14, 18, 0, 0}},
    {4, 512, 7, {32, 16}, {1, 5, 9, 13, 17, 21, 25}},
};

struct SectorReport {
    bool failed = false;     // uncorrectable; the sector is left as read
    unsigned corrected = 0;  // bits corrected in data, software bytes and parity
    bool allFF = false;      // data, software bytes and parity read all 0xFF (an erased sector)
    bool allZero = false;    // ... all 0x00
};

// `slot` holds the software bytes first; the parity goes right after them.
void encodeSector(unsigned mode, std::span<const std::uint8_t> data, std::span<std::uint8_t> slot,
                  unsigned softwareBytes);

// An erased sector is never a codeword: it is reported failed and all 0xFF,
// untouched. An all-zero sector is a codeword and is reported as such.
SectorReport decodeSector(unsigned mode, std::span<std::uint8_t> data, std::span<std::uint8_t> slot,
                          unsigned softwareBytes);

}  // namespace bch
