/*
 * Checks the sector-level BCH encoder and decoder, mostly by running through the modes of
 * bch::kModes. The tests size their buffers from the mode's table entry, let the calls work on
 * them in place, and then compare both the report and the bytes. Blank, all-zero, lightly damaged
 * and wrongly sized sectors are covered.
 */
#include "bch/sector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sector {
    Bytes data, slot;
    unsigned sw;
    // `mode` indexes kModes unchecked, so it must be below kModeCount. The slot takes the first
    // slot size listed for the mode.
    Sector(unsigned mode, std::uint8_t fill, unsigned softwareBytes)
        : data(bch::kModes[mode].sectorBytes, fill),
          slot(bch::kModes[mode].slotBytes[0], fill),
          sw(softwareBytes) {}
};

TEST(BchSector, ErasedSectorIsReportedFailedAndAllFFUntouched) {
    for (unsigned mode = 0; mode < bch::kModeCount; ++mode) {
        Sector s(mode, 0xFF, bch::kModes[mode].softwareBytes[0]);
        const bch::SectorReport r = bch::decodeSector(mode, s.data, s.slot, s.sw);
        // Erased flash is not a valid codeword, so the failure is expected; allFF is what lets a
        // caller tell a blank sector from a damaged one.
        EXPECT_TRUE(r.failed && r.allFF) << "mode " << mode;
        EXPECT_EQ(s.data, Bytes(s.data.size(), 0xFF));
        EXPECT_EQ(s.slot, Bytes(s.slot.size(), 0xFF));
    }
}

TEST(BchSector, AllZeroSectorIsAGoodCodewordFlaggedAllZero) {
    for (unsigned mode = 0; mode < bch::kModeCount; ++mode) {
        // BCH codes are linear, so all-zero data with all-zero parity is a codeword and decodes
        // with nothing to correct.
        Sector s(mode, 0x00, bch::kModes[mode].softwareBytes[1]);
        const bch::SectorReport r = bch::decodeSector(mode, s.data, s.slot, s.sw);
        EXPECT_FALSE(r.failed) << "mode " << mode;
        EXPECT_TRUE(r.allZero);
        EXPECT_FALSE(r.allFF);
        EXPECT_EQ(r.corrected, 0u);
    }
}

// Parity lands right after the software bytes; the filler behind it is not touched,
// and a few flips in the software bytes are corrected like any other.
TEST(BchSector, ParityFollowsTheSoftwareBytesAndFillerIsLeftAlone) {
    std::mt19937 rng(3);
    for (unsigned mode = 0; mode < bch::kModeCount; ++mode) {
        const bch::Mode& m = bch::kModes[mode];
        const unsigned sw = m.softwareBytes[0];
        Sector s(mode, 0xA5, sw);
        for (auto& b : s.data) b = static_cast<std::uint8_t>(rng());
        bch::encodeSector(mode, s.data, s.slot, sw);
        // The first byte past the parity is at sw + parityBytes; the 0xA5 fill shows whether the
        // encoder wrote beyond it.
        for (std::size_t i = sw + m.parityBytes; i < s.slot.size(); ++i) ASSERT_EQ(s.slot[i], 0xA5);
        const Bytes sent = s.slot;
        // 0x81 has bits 7 and 0 set, which makes the two bit errors expected below.
        s.slot[0] ^= 0x81;
        const bch::SectorReport r = bch::decodeSector(mode, s.data, s.slot, sw);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.corrected, 2u);
        EXPECT_EQ(s.slot, sent);
    }
}

TEST(BchSector, RefusesAModeOrSizesThatDoNotFit) {
    Bytes data(512), slot(32);
    EXPECT_THROW(bch::encodeSector(6, data, slot, 2), std::invalid_argument);
    EXPECT_THROW(bch::decodeSector(0, data, slot, 3), std::invalid_argument);   // BCH-60 sectors are 1 KiB
    // With 14 parity bytes, a 32-byte slot has room for at most 18 software bytes.
    EXPECT_THROW(bch::encodeSector(4, data, slot, 19), std::invalid_argument);  // 19 + 14 > 32
}

}  // namespace
