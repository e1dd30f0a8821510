// Whole reads and writes on file descriptors, and the little-endian word of
// the HDB layout, shared by the RIFF reader, the sums and the extraction.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads exactly count bytes at offset; false on a short read or an error.
bool ReadFileAt(int descriptor, void* out, std::size_t count, std::uint64_t offset);

// Writes all size bytes at the current position; false on an error.
bool WriteAll(int descriptor, const void* data, std::size_t size);

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
