// The one table from a step record's memory type (its ChipType) to the
// memory-type code byte that goes into byte 6 of write and read command
// blocks. The step UI provider answers GetMemoryTypeCode from it, and the
// simulated devices use it to know which area a block addresses and whether
// that area counts its addresses in bytes or in 512-byte units.
#pragma once

#include <cstdint>

namespace stepui {

struct MemoryTypeCode {
    std::uint32_t memoryType;  // the record's ChipType
    std::uint8_t code;         // byte 6 of the command block
    bool byteAddressed;        // device addresses count bytes (else 512-byte units)
    const char* name;          // shown in the settings windows
};

// The code byte is kept distinct from the memory type on purpose (0x40 | type),
// so that a step which sends the type instead of its code is caught by the
// simulated devices.
inline constexpr MemoryTypeCode kMemoryTypeCodes[] = {
    {0, 0x40, false, "NAND"},
    {1, 0x41, false, "NAND boot area"},
    {2, 0x42, false, "eMMC"},
    {3, 0x43, true, "SPI NOR"},
    {4, 0x44, false, "SD card"},
    {5, 0x45, true, "DRAM"},
    {6, 0x46, true, "SRAM"},
    {7, 0x47, false, "App area"},
    {8, 0x48, false, "Data area"},
    {9, 0x49, false, "User area 1"},
    {10, 0x4A, false, "User area 2"},
    {11, 0x4B, false, "User area 3"},
    {12, 0x4C, false, "Reserved area"},
    {13, 0x4D, false, "Boot header"},
    {14, 0x4E, true, "Boot loader"},
    {15, 0x4F, false, "Raw NAND"},
};

// The code byte sent for memory types outside the table; devices refuse it.
inline constexpr std::uint8_t kUnknownMemoryTypeCode = 0xFF;

constexpr const MemoryTypeCode* FindMemoryType(std::uint32_t memoryType) {
    for (const auto& entry : kMemoryTypeCodes)
        if (entry.memoryType == memoryType) return &entry;
    return nullptr;
}

constexpr const MemoryTypeCode* FindMemoryTypeByCode(std::uint8_t code) {
    for (const auto& entry : kMemoryTypeCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// No pointer test here: under the undefined-behaviour sanitizer a comparison
// of a table address with null is not a constant expression.
constexpr std::uint8_t MemoryTypeToCode(std::uint32_t memoryType) {
    for (const auto& entry : kMemoryTypeCodes)
        if (entry.memoryType == memoryType) return entry.code;
    return kUnknownMemoryTypeCode;
}

static_assert(MemoryTypeToCode(14) == 0x4E && kMemoryTypeCodes[14].byteAddressed);
static_assert(MemoryTypeToCode(13) == 0x4D && !kMemoryTypeCodes[13].byteAddressed);
static_assert(MemoryTypeToCode(99) == kUnknownMemoryTypeCode);

}  // namespace stepui
