// Expected boot headers written from the record's table of offsets, apart
// from the code under test: zero bytes, the given values little endian, the
// signatures, and a checksum summed here.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hedmaker::fixtures {

using Bytes = std::array<std::uint8_t, 1024>;

struct Value {
    std::size_t offset;
    std::size_t width;
    std::uint32_t value;
};

// What every header carries whatever the INI says.
inline const std::vector<Value> kFixedValues = {
    {4, 2, 2},      {6, 1, 2},      {7, 1, 1},      {16, 1, 4},     {20, 1, 0xFF}, {21, 1, 3},
    {32, 2, 32},    {34, 2, 32},    {36, 2, 2048},  {38, 2, 0},     {646, 2, 8},   {648, 1, 2},
    {736, 1, 0xFF}, {737, 1, 0xFF}, {738, 1, 0xFF}, {739, 1, 0xFF},
};

// What an INI without any key gives besides the fixed values.
inline const std::vector<Value> kDefaultValues = {
    {26, 1, 0xFF},    {27, 1, 0xFF},    {28, 1, 0xFF},    {29, 1, 0xFF},  // clocks of 0: 0 / 27 - 1 = -1
    {30, 1, 0xFF},    {49, 1, 0x90},    {54, 1, 2},       {70, 1, 2},     {96, 2, 0x0102},
    {98, 2, 0x4380},  {100, 2, 0x8000}, {102, 2, 0xC000}, {113, 1, 0x10}, {115, 1, 48},
    {116, 2, 0xFFFF}, {314, 1, 0x20},   {628, 1, 0x21},   {650, 1, 2},
};

inline void put(Bytes& bytes, const Value& v) {
    for (std::size_t i = 0; i < v.width; ++i)
        bytes[v.offset + i] = static_cast<std::uint8_t>(v.value >> (8 * i));
}

inline std::uint32_t word_at(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

inline std::uint32_t value_at(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | bytes[offset + i];
    return v;
}

// Later values overwrite earlier ones at the same offset.
inline Bytes expected_header(std::uint32_t serial, const std::vector<std::vector<Value>>& groups) {
    Bytes bytes{};
    const char signature[] = "R7Q5";
    const char end_signature[] = "F-14";
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(signature[i]);
        bytes[1016 + i] = static_cast<std::uint8_t>(end_signature[i]);
    }
    put(bytes, {12, 4, serial});
    for (const auto& group : groups)
        for (const Value& v : group) put(bytes, v);
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset < 1020; offset += 4) sum += word_at(bytes, offset);
    put(bytes, {1020, 4, sum});
    return bytes;
}

// Names every differing byte, so a wrong field shows as its offsets.
inline ::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    std::string differences;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        differences += "\n  offset " + std::to_string(i) + ": got " + std::to_string(actual[i]) +
                       ", expected " + std::to_string(expected[i]);
    }
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "headers differ:" << differences;
}

}  // namespace hedmaker::fixtures
