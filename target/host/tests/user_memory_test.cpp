// Caller addresses on the host: mapped buffers are reachable whole and only
// whole, a buffer mapped twice keeps one address until its last release, and
// released ranges are handed out again.
#include "kshim/user_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

class UserMemory : public ::testing::Test {
protected:
    void SetUp() override { kshim::user_clear(); }
    void TearDown() override { kshim::user_clear(); }
};

TEST_F(UserMemory, CopiesReachOnlyWholeRangesOfOneMappedBuffer) {
    std::uint8_t a[100] = {1, 2, 3}, b[16] = {};
    std::uint32_t at = kshim::user_map(a, sizeof a), bt = kshim::user_map(b, sizeof b);
    EXPECT_NE(at, 0u);
    EXPECT_GE(bt - at, sizeof a + 0x1000);  // a free page between them
    std::uint8_t out[100];
    EXPECT_TRUE(kshim::user_copy_in(out, at, 100));
    EXPECT_EQ(out[2], 3);
    EXPECT_TRUE(kshim::user_copy_out(at + 99, "\x7E", 1));
    EXPECT_EQ(a[99], 0x7E);
    EXPECT_TRUE(kshim::user_range_ok(at + 100, 0));  // empty, at the end
    struct Case {
        std::uint32_t addr;
        std::size_t n;
    };
    for (Case c : {Case{at, 101}, Case{at + 99, 2}, Case{at - 1, 1}, Case{0, 1}, Case{at + 4096, 1},
                   Case{bt + 8, 9}, Case{0xFFFFFFFF, 1}}) {
        EXPECT_FALSE(kshim::user_copy_in(out, c.addr, c.n)) << std::hex << c.addr;
        EXPECT_FALSE(kshim::user_range_ok(c.addr, c.n)) << std::hex << c.addr;
    }
}

TEST_F(UserMemory, ABufferMappedTwiceKeepsItsAddressUntilTheLastRelease) {
    std::uint8_t buffer[64] = {};
    std::uint32_t first = kshim::user_map(buffer, sizeof buffer);
    EXPECT_EQ(kshim::user_map(buffer, sizeof buffer), first);
    EXPECT_NE(kshim::user_map(buffer, 32), first);  // another range of it is another buffer
    kshim::user_unmap(first);
    EXPECT_TRUE(kshim::user_range_ok(first, 64));
    kshim::user_unmap(first);
    EXPECT_FALSE(kshim::user_range_ok(first, 1));
    kshim::user_unmap(first);  // once more: ignored
    EXPECT_EQ(kshim::user_mapped(), 1u);
}

TEST_F(UserMemory, ReleasedRangesAreHandedOutAgainLowestFirst) {
    std::vector<std::uint8_t> big(3 * 4096), small(10), other(10);
    std::uint32_t a = kshim::user_map(big.data(), big.size());
    std::uint32_t b = kshim::user_map(small.data(), small.size());
    kshim::user_unmap(a);
    // The freed range takes a small buffer first; a buffer too big for what is
    // left before b goes after b.
    EXPECT_EQ(kshim::user_map(other.data(), other.size()), a);
    std::vector<std::uint8_t> huge(4 * 4096);
    EXPECT_GT(kshim::user_map(huge.data(), huge.size()), b);

    // Mapping and releasing per request never runs the space out: the space
    // holds about 3,000 ranges of a MiB, and 10,000 are mapped one after another.
    std::vector<std::uint8_t> mib(1 << 20);
    for (int i = 0; i < 10000; ++i) kshim::user_unmap(kshim::user_map(mib.data(), mib.size() - i % 4096));
    EXPECT_EQ(kshim::user_mapped(), 3u);
}

TEST_F(UserMemory, ARangeLargerThanTheSpaceIsRefused) {
    static std::uint8_t byte;
    EXPECT_THROW(kshim::user_map(&byte, std::size_t{0xC0000000}), std::length_error);
    EXPECT_EQ(kshim::user_mapped(), 0u);
}

}  // namespace
