// Builders of the 16-byte blocks the steps send, for tests.
#pragma once

#include <array>
#include <cstdint>

namespace usbdev::test {

using Block = std::array<std::uint8_t, 16>;

// Numbers go in high byte first, as the device reads them: 128 units become 0x00, 0x80. The total
// should be at least the units, or the device refuses the write.
inline Block WriteBlock(std::uint16_t word, std::uint32_t address, std::uint8_t code, std::uint16_t units,
                        std::uint32_t total) {
    return {std::uint8_t(word >> 8),
            std::uint8_t(word),
            std::uint8_t(address >> 24),
            std::uint8_t(address >> 16),
            std::uint8_t(address >> 8),
            std::uint8_t(address),
            code,
            std::uint8_t(units >> 8),
            std::uint8_t(units),
            std::uint8_t(total >> 24),
            std::uint8_t(total >> 16),
            std::uint8_t(total >> 8),
            std::uint8_t(total),
            0,
            'Z',
            'V'};
}

inline Block ReadBlock(std::uint32_t address, std::uint8_t code, std::uint16_t units) {
    // A total of 0 keeps bytes 9 to 13 zero, which the device demands of a read.
    Block block = WriteBlock(0xFF28, address, code, units, 0);
    return block;
}

// The phase takes the place of the memory code, and the parameter is written twice because the
// device compares the copies.
inline Block PhaseBlock(std::uint16_t word, std::uint8_t phase, std::uint16_t parameter) {
    return {std::uint8_t(word >> 8),
            std::uint8_t(word),
            0,
            0,
            0,
            0,
            phase,
            std::uint8_t(parameter >> 8),
            std::uint8_t(parameter),
            0,
            0,
            std::uint8_t(parameter >> 8),
            std::uint8_t(parameter),
            0,
            'Z',
            'V'};
}

// Send it as data-out with length 0, despite the unit count of 1.
inline Block FlushBlock(std::uint8_t code) {
    return {0xFF, 0x29, 0x01, 0x02, 0x03, 0x04, code, 0x00, 0x01, 0, 0, 0, 0, 0, 'Z', 'V'};
}

inline Block DramParameterBlock() {
    // Phase 0 with parameter 1 yields exactly the fixed bytes the device compares against.
    return PhaseBlock(0xF820, 0, 1);
}

}  // namespace usbdev::test
