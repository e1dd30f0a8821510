// The 4-byte option tag with which one plug-in configures a write or read step
// of another: byte 0 the verify-only flag, byte 1 unused, bytes 2-3 the
// command word (little-endian) for bytes 0-1 of the step's command blocks.
#pragma once

#include <cstdint>

constexpr int kStepOptionSize = 4;

struct StepOption {
    bool verifyOnly;
    std::uint16_t commandWord;
};

constexpr StepOption ParseStepOption(const std::uint8_t tag[kStepOptionSize]) {
    return StepOption{tag[0] != 0, static_cast<std::uint16_t>(tag[2] | tag[3] << 8)};
}

// The tag as the 32-bit little-endian value it is written as, made into bytes.
struct StepOptionTag {
    std::uint8_t bytes[kStepOptionSize];
};

constexpr StepOptionTag MakeStepOptionTag(std::uint32_t value) {
    return StepOptionTag{{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

constexpr std::uint32_t kOptionBootHeaderWrite = 0xF8100000;
constexpr std::uint32_t kOptionBootHeaderVerify = 0xF8100001;
constexpr std::uint32_t kOptionBootLoaderWrite = 0xF8120000;
constexpr std::uint32_t kOptionBootLoaderVerify = 0xF8120001;
constexpr std::uint32_t kOptionDramParameters = 0xF8200000;

static_assert(ParseStepOption(MakeStepOptionTag(kOptionBootHeaderVerify).bytes).verifyOnly);
static_assert(ParseStepOption(MakeStepOptionTag(kOptionBootLoaderWrite).bytes).commandWord == 0xF812);
static_assert(!ParseStepOption(MakeStepOptionTag(0x0100).bytes).verifyOnly);  // byte 1 has no effect
