// The controller's scrambler: one operation both ways, a stream that starts
// anywhere, and the seeds of a page.
#include "simnand/scrambler.h"

#include <gtest/gtest.h>

#include <vector>

namespace simnand {
namespace {

const ScramblerSeeds kBase{0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB};

TEST(Scrambler, IsItsOwnInverseAndStartsAnywhereInTheStream) {
    std::vector<std::uint8_t> page(8832, 0xFF);
    scramble(page.data(), page.size(), 0, 0x2A5B, kBase);
    EXPECT_NE(page, std::vector<std::uint8_t>(page.size(), 0xFF));
    std::vector<std::uint8_t> tail(page.begin() + 3000, page.end());
    scramble(tail.data(), tail.size(), 3000, 0x2A5B, kBase);  // the same stream from byte 3000
    EXPECT_EQ(tail, std::vector<std::uint8_t>(tail.size(), 0xFF));
    scramble(page.data(), page.size(), 0, 0x2A5B, kBase);
    EXPECT_EQ(page, std::vector<std::uint8_t>(page.size(), 0xFF));
}

TEST(Scrambler, PageSeedsFollowTheSeedGenerationBits) {
    EXPECT_EQ(scrambler_page_seeds(kBase, 0, 777), kBase);
    EXPECT_EQ(scrambler_page_seeds(kBase, 1, 0x10005)[0], 0x1239);  // + page mod 65,536
    // Bit 1: shifted by page mod 16, the overflow folded back in.
    EXPECT_EQ(scrambler_page_seeds(kBase, 2, 4)[7], (0x89AB0 & 0xFFFF) + (0x89AB0 >> 16));
    const ScramblerSeeds both = scrambler_page_seeds(kBase, 3, 0x101);
    const std::uint32_t v = (0x1234 + 0x101) << 1;
    EXPECT_EQ(both[0], static_cast<std::uint16_t>(v % 65536 + v / 65536));
    EXPECT_NE(scrambler_page_seeds(kBase, 3, 1), scrambler_page_seeds(kBase, 3, 2));
}

}  // namespace
}  // namespace simnand
