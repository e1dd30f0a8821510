// The chip's interface timing: page data moved faster than its shortest read
// or write cycle arrive garbled, and SET FEATURES takes only what the chip
// offers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "simnand/presets.h"
#include "simnand/soc.h"

namespace {

using simnand::NandChip;
using simnand::Ns;

class SimChipTiming : public ::testing::Test {
protected:
    static simnand::ChipPreset chip_of(Ns read_cycle, Ns write_cycle) {
        simnand::ChipPreset preset = simnand::preset_small_slc();
        preset.timing.tRC = read_cycle;
        preset.timing.tWC = write_cycle;
        return preset;
    }
    NandChip& attach(const simnand::ChipPreset& preset) {
        chip = &soc.attach_chip(0, preset);
        soc.wp_level = 1;
        return *chip;
    }
    void page_addr(std::uint32_t row) {
        for (int i = 0; i < 2; ++i) chip->address(0);
        for (std::uint32_t i = 0; i < chip->geometry().addr_cycles - 2; ++i)
            chip->address((row >> (8 * i)) & 0xFF);
    }
    void wait() {
        chip->note_wait();
        soc.clock.advance_to(*chip->ready_at());
    }
    void program(std::uint32_t row, const std::vector<std::uint8_t>& data, Ns cycle) {
        chip->set_data_cycle(cycle);
        chip->command(0x80);
        page_addr(row);
        chip->data_out(data.data(), data.size());
        chip->command(0x10);
        wait();
    }
    std::vector<std::uint8_t> read(std::uint32_t row, std::size_t n, Ns cycle) {
        chip->set_data_cycle(cycle);
        chip->command(0x00);
        page_addr(row);
        chip->command(0x30);
        wait();
        std::vector<std::uint8_t> v(n);
        chip->data_in(v.data(), n);
        return v;
    }
    void set_feature(std::uint8_t feature, std::uint8_t value) {
        const std::uint8_t bytes[4] = {value, 0, 0, 0};
        chip->command(0xEF);
        chip->address(feature);
        chip->data_out(bytes, 4);
        wait();
    }
    std::uint8_t get_feature(std::uint8_t feature) {
        chip->command(0xEE);
        chip->address(feature);
        wait();
        std::uint8_t bytes[4];
        chip->data_in(bytes, 4);
        return bytes[0];
    }

    simnand::Soc soc;
    NandChip* chip = nullptr;
};

TEST_F(SimChipTiming, DataFasterThanTheChipsCyclesArriveGarbled) {
    const struct Case {
        Ns write_cycle, read_cycle;
        std::uint8_t first_byte;  // of a page of 0x5A; the chip takes 30 ns reads, 25 ns writes
    } cases[] = {
        {0, 0, 0x5A},    // not told: as written
        {25, 30, 0x5A},  // at the chip's limits
        {24, 30, 0xDA},  // program too fast
        {25, 29, 0x5B},  // read too fast
        {24, 29, 0xDB},  // both: the two do not undo each other
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "write " << k.write_cycle << " ns, read " << k.read_cycle << " ns");
        attach(chip_of(30, 25));
        const std::uint32_t page = chip->geometry().page_size;
        program(0, std::vector<std::uint8_t>(chip->page_bytes(), 0x5A), k.write_cycle);
        std::vector<std::uint8_t> got = read(0, chip->page_bytes(), k.read_cycle);
        EXPECT_EQ(got[0], k.first_byte);
        EXPECT_EQ(got[8], k.first_byte);
        EXPECT_EQ(got[1], 0x5A);                   // one byte in eight
        EXPECT_EQ(got[page], 0x5A);                // the spare area keeps its marks
        EXPECT_EQ(chip->page(0)[page + 8], 0x5A);  // also in the cells
    }
    // A chip without limits takes any cycle.
    attach(chip_of(0, 0));
    program(0, std::vector<std::uint8_t>(chip->page_bytes(), 0x5A), 1);
    EXPECT_EQ(read(0, 16, 1), std::vector<std::uint8_t>(16, 0x5A));
}

TEST_F(SimChipTiming, TimingModesAboveTheOnfiMaximumAreNotTaken) {
    const struct Case {
        const simnand::ChipPreset* preset;
        bool ignored;
        std::uint8_t feature, value, after;
    } cases[] = {
        {&simnand::preset_onfi_classic(), false, 0x01, 4, 4},  // modes 0 to 4
        {&simnand::preset_onfi_classic(), false, 0x01, 5, 0},
        {&simnand::preset_onfi_micron(), false, 0x01, 5, 5},
        {&simnand::preset_onfi_classic(), false, 0x10, 5, 5},  // output strength: any value
        {&simnand::preset_onfi_micron(), true, 0x01, 4, 0},    // features ignored
        {&simnand::preset_onfi_micron(), true, 0x10, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.preset->name << " feature " << int(k.feature) << " = " << int(k.value));
        attach(*k.preset).knobs.features_ignored = k.ignored;
        set_feature(k.feature, k.value);
        EXPECT_EQ(get_feature(k.feature), k.after);
    }
    EXPECT_EQ(attach(simnand::preset_onfi_micron()).max_onfi_timing_mode(), 5);
    EXPECT_EQ(attach(simnand::preset_small_slc()).max_onfi_timing_mode(), 0);
    EXPECT_TRUE(soc.faults.list().empty());
}

// Only the timing mode (01h) and the output strength (10h) are features of
// these chips: any other address is a fault, takes nothing and reads zeros.
TEST_F(SimChipTiming, FeatureAddressesTheChipLacksAreFaults) {
    for (std::uint8_t feature : {0x00, 0x02, 0x11, 0x80}) {
        SCOPED_TRACE(testing::Message() << "feature " << int(feature));
        soc.faults.clear();
        attach(simnand::preset_onfi_micron());
        set_feature(feature, 3);
        char name[3];
        std::snprintf(name, sizeof name, "%02X", feature);
        EXPECT_TRUE(soc.faults.contains(std::string("no feature ") + name + " on this chip"))
            << testing::PrintToString(soc.faults.list());
        soc.faults.clear();
        EXPECT_EQ(get_feature(feature), 0);
        EXPECT_EQ(soc.faults.list().size(), 1u);
        EXPECT_EQ(get_feature(0x01), 0);
        EXPECT_EQ(get_feature(0x10), 0);
    }
    soc.faults.clear();
}

}  // namespace
