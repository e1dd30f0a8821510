// Fields that the write, read, command and host steps keep in the step
// record's BinaryData, shared with the settings windows that edit them.
// Little-endian 32-bit words, read and written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "step_record.h"

// First device address (host steps: whole seconds).
constexpr std::size_t kStepDataStartAddress = 0;
// 512-byte units sent or read per command block.
constexpr std::size_t kStepDataUnitsPerTransfer = 48;
// Nonzero: the read step appends "H<hub>P<port>" to its output name.
constexpr std::size_t kStepDataAppendHubPort = 156;
// The DataLength that keeps every field above.
constexpr std::size_t kStepDataUsedLength = 160;

inline std::uint32_t GetStepDataWord(const S_USBSTEPCONTAIN& step, std::size_t offset) {
    const std::uint8_t* p = step.BinaryData + offset;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void SetStepDataWord(S_USBSTEPCONTAIN& step, std::size_t offset, std::uint32_t value) {
    std::uint8_t* p = step.BinaryData + offset;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}
