// The checksum over read-back data: the seed XORed with every complete 32-bit
// little-endian word. Images are prepared so that the XOR of their words
// equals the seed, and a good read-back then sums to 0.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kReadBackChecksumSeed = 0x5A3C96E1;

// 1 to 3 trailing bytes do not count.
inline std::uint32_t ReadBackChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = kReadBackChecksumSeed;
    for (std::size_t i = 0; i + 4 <= size; i += 4)
        sum ^= std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 | std::uint32_t{data[i + 2]} << 16 |
               std::uint32_t{data[i + 3]} << 24;
    return sum;
}
