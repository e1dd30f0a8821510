// The jump step number as typed.
#include "jump_step.h"

#include <gtest/gtest.h>

namespace {

// Covers both prefixes, a leading zero, texts without a digit and the upper limit: "-5" stops at
// its sign, and 4294967296, one too many, is held at 4294967295.
TEST(JumpStep, TheTextIsReadAsDecimalOrAfter0xAsHexadecimal) {
    const struct {
        const char* text;
        std::uint32_t step;
    } cases[] = {
        {"0x1A", 26},
        {"12", 12},
        {"012", 12},
        {"abc", 0},
        {"", 0},
        {"0X1f", 31},
        {"-5", 0},
        {"0x", 0},
        {"7 steps", 7},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF},
        {"12345678901234567890", 0xFFFFFFFF},
        {"0x123456789", 0xFFFFFFFF},
    };
    // The text is added to a failure to show which row it was.
    for (const auto& c : cases) EXPECT_EQ(ReadJumpStep(c.text), c.step) << c.text;
}

}  // namespace
