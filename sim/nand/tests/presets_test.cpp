// Chips named by their IDs: the ID stream, the parameter page's three copies
// and the knobs that spoil either.
#include "simnand/presets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simnand/soc.h"

namespace {

using simnand::ChipPreset;
using simnand::NandChip;
using Bytes = std::vector<std::uint8_t>;

// Attaches one preset at a time to select 0 and talks to the chip directly, without the
// controller. id() and parameter_pages() issue a command, an address and a read in the order the
// chip expects, and crc_holds() checks a parameter page the way a driver would. attach() has to
// come first, as both readers use the chip it leaves in `chip`.
class Presets : public ::testing::Test {
protected:
    NandChip& attach(const ChipPreset& preset) {
        chip = &soc.attach_chip(0, preset);
        return *chip;
    }
    Bytes id(std::size_t n) {
        chip->command(0x90);
        chip->address(0x00);
        Bytes v(n);
        chip->data_in(v.data(), n);
        return v;
    }
    Bytes parameter_pages() {
        chip->command(0xEC);
        chip->address(0x00);
        // The chip is busy loading the page after the address, so time moves to the moment it
        // turns ready; ready_at() must hold a value here.
        soc.clock.advance_to(*chip->ready_at());
        Bytes v(3 * 256);
        chip->data_in(v.data(), v.size());
        return v;
    }
    // CRC-16 with polynomial 0x8005, start value 0x4F4E and the high bit first, over bytes 0 to
    // 253. The two bytes left out hold the result, low byte first.
    static std::uint16_t crc(const std::uint8_t* page) {
        std::uint16_t c = 0x4F4E;
        for (int i = 0; i < 254; ++i) {
            c ^= static_cast<std::uint16_t>(page[i] << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        }
        return c;
    }
    static bool crc_holds(const std::uint8_t* page) { return (page[254] | page[255] << 8) == crc(page); }

    simnand::Soc soc;
    NandChip* chip = nullptr;
};

TEST_F(Presets, EveryKnownIdRepeatsItsSixBytes) {
    ASSERT_EQ(simnand::known_id_presets().size(), 13u);
    for (const ChipPreset& p : simnand::known_id_presets()) {
        SCOPED_TRACE(p.name);
        attach(p);
        ASSERT_EQ(p.id.size(), 6u);
        Bytes stream = id(16);
        for (std::size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(stream[i], p.id[i % 6]);
        // Compares addresses: the lookup has to hand back the table's own entry and not an equal
        // copy.
        EXPECT_EQ(&simnand::known_id_preset(p.name), &p);
    }
    EXPECT_THROW(simnand::known_id_preset("K9XXG08"), std::invalid_argument);
}

TEST_F(Presets, AnIdCanBeFollowedByZeros) {
    attach(simnand::known_id_preset("K9GBG08U0A")).knobs.id_repeats = false;
    Bytes stream = id(16);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), chip->preset().id);
    EXPECT_EQ(Bytes(stream.begin() + 6, stream.end()), Bytes(10, 0));
}

TEST_F(Presets, OnfiPagesCarryWhatTheLayerReadsInThreeCopies) {
    attach(simnand::preset_onfi_micron());
    Bytes pages = parameter_pages();
    const std::uint8_t* p = pages.data();
    EXPECT_EQ(std::string(p, p + 4), "ONFI");
    EXPECT_EQ(p[4], 0x1E);
    EXPECT_EQ(p[8] | p[9] << 8, 0x0003);
    EXPECT_EQ(std::string(p + 44, p + 64), "MT29F64G08CBAAAWP   ");
    EXPECT_EQ(p[80] | p[81] << 8 | p[82] << 16 | p[83] << 24, 8192);
    EXPECT_EQ(p[84] | p[85] << 8, 448);
    EXPECT_EQ(p[92] | p[93] << 8, 256);
    EXPECT_EQ(p[96] | p[97] << 8, 4096);
    EXPECT_EQ(p[100], 1);
    EXPECT_EQ(p[102], 2);
    EXPECT_EQ(p[112], 12);
    EXPECT_EQ(p[113], 1);  // two planes
    EXPECT_EQ(p[129] | p[130] << 8, 0x003F);
    for (int copy = 0; copy < 3; ++copy) {
        EXPECT_TRUE(crc_holds(p + 256 * copy)) << copy;
        EXPECT_TRUE(std::equal(p, p + 256, p + 256 * copy)) << copy;
    }
}

TEST_F(Presets, TheFirstCopyCanFailItsCrc) {
    attach(simnand::preset_onfi_micron()).knobs.onfi_first_copy_corrupt = true;
    Bytes pages = parameter_pages();
    EXPECT_FALSE(crc_holds(pages.data()));
    EXPECT_TRUE(crc_holds(pages.data() + 256));
    EXPECT_TRUE(crc_holds(pages.data() + 512));
}

TEST_F(Presets, PlaneBitsArePowersOfTwo) {
    for (std::uint32_t planes : {1u, 2u, 4u, 8u}) {
        ChipPreset preset = simnand::preset_onfi_classic();
        preset.geometry.planes = planes;
        attach(preset);
        // Byte 113 holds the exponent, so 8 planes are stored as 3.
        EXPECT_EQ(1u << parameter_pages()[113], planes);
    }
}

TEST_F(Presets, TwoDieChipsAddressTheSecondDieAtBit20) {
    const ChipPreset& p = simnand::known_id_preset("K9LCG08U0A");
    attach(p);
    // A die has 4152 x 128 = 531,456 rows, fewer than 2^20 = 1,048,576, so there is a gap in the
    // row numbers before the second die. The last block, 8303, is block 4151 of that die, and its
    // page 127 gives 2^20 + 531,455.
    EXPECT_EQ(chip->row_of(4152, 0), 1u << 20);
    EXPECT_EQ(chip->row_of(2 * 4152 - 1, 127), (1u << 20) + 4151u * 128 + 127);
    chip->set_page(chip->row_of(2 * 4152 - 1, 127), {0x5A});
    EXPECT_EQ(chip->page((1u << 20) + 4151u * 128 + 127)[0], 0x5A);
    EXPECT_THAT(soc.faults.list(), ::testing::IsEmpty());
}

}  // namespace
