// Images for the read and write steps' tests and the download runs.
#pragma once

#include <scrivo/read_back_checksum.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rwtest {

// Bytes that differ from block to block, so a misplaced block shows.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// A pattern whose last complete word makes the read-back checksum pass.
inline std::vector<std::uint8_t> SealedImage(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes = Pattern(size, seed);
    const std::size_t last = size / 4 * 4 - 4;
    const std::uint32_t fix = ReadBackChecksum(bytes.data(), size);
    for (int i = 0; i < 4; ++i) bytes[last + i] ^= static_cast<std::uint8_t>(fix >> (8 * i));
    return bytes;
}

}  // namespace rwtest
