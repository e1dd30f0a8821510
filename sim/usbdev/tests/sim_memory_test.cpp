// The sparse store behind a simulated device's areas.
#include "usbdev/sim_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace usbdev {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

TEST(SimMemoryTest, ReadsWhatWasWrittenAndFFEverywhereElse) {
    constexpr std::uint64_t kExtent = SimMemory::kExtentSize, kPage = SimMemory::kPageSize;
    // The extent row puts 3000 bytes on either side of the edge. The last row starts 5 bytes into
    // extent 300 and ends 22 bytes into extent 302, so it touches three extents.
    const struct {
        const char* what;
        std::uint64_t offset;
        std::size_t size;
    } cases[] = {
        {"inside one page", 100, 50},
        {"whole pages", kPage, 2 * kPage},
        {"across a page edge", kPage - 10, 20},
        {"across an extent edge", kExtent - 3000, 6000},
        {"far out, over several extents", 300 * kExtent + 5, 2 * kExtent + 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimMemory memory;
        const std::vector<std::uint8_t> data = Bytes(c.size, 1);
        memory.Write(c.offset, data.data(), data.size());
        // A page before and after: the rest of every touched page reads 0xFF.
        const std::uint64_t from = c.offset >= kPage ? c.offset - kPage : 0;
        // The window runs from one page before the data, or from 0 if the data starts in the first
        // page, to one page after it. It is zeroed so that an 0xFF found there must come from
        // Read.
        std::vector<std::uint8_t> back(c.offset + c.size + kPage - from, 0);
        memory.Read(from, back.data(), back.size());
        const auto at = back.begin() + static_cast<std::ptrdiff_t>(c.offset - from);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), at));
        EXPECT_TRUE(std::all_of(back.begin(), at, [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(std::all_of(at + static_cast<std::ptrdiff_t>(c.size), back.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(SimMemoryTest, OverwritesKeepTheirNeighboursAndEraseForgetsAll) {
    SimMemory memory;
    const std::vector<std::uint8_t> page = Bytes(SimMemory::kPageSize, 3);
    memory.Write(0, page.data(), page.size());
    const std::vector<std::uint8_t> patch = Bytes(10, 200);
    // The patch lies inside the page already written, so bytes 0 to 99 and those from 110 on must
    // keep their first values.
    memory.Write(100, patch.data(), patch.size());
    std::vector<std::uint8_t> expected = page;
    std::copy(patch.begin(), patch.end(), expected.begin() + 100);
    std::vector<std::uint8_t> back(page.size());
    memory.Read(0, back.data(), back.size());
    EXPECT_EQ(back, expected);

    EXPECT_FALSE(memory.Empty());
    memory.Erase();
    EXPECT_TRUE(memory.Empty());
    // back still holds the page's bytes, so Read has to fill in 0xFF even where nothing is stored.
    memory.Read(0, back.data(), back.size());
    EXPECT_EQ(back, std::vector<std::uint8_t>(page.size(), 0xFF));
}

}  // namespace
}  // namespace usbdev
