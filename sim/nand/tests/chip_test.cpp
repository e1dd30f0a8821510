// The NAND chip model driven cycle by cycle, as the controller's engine will.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "chip_fixture.h"
#include "simnand/presets.h"

namespace {

using simnand::NandChip;
using ::testing::IsEmpty;

TEST_F(SimChip, IdStreamRepeatsAndOnfiPageCarriesGeometryAndCrc) {
    attach(simnand::preset_two_die_gap());
    cmd(0x90);
    chip->address(0x00);
    auto id = read_out(16);
    EXPECT_EQ((std::vector<std::uint8_t>(id.begin(), id.begin() + 6)), chip->preset().id);
    EXPECT_EQ((std::vector<std::uint8_t>(id.begin() + 6, id.begin() + 12)), chip->preset().id);
    cmd(0x90);
    chip->address(0x20);
    auto sig = read_out(4);
    EXPECT_EQ(std::string(sig.begin(), sig.end()), "ONFI");
    cmd(0xEC);
    chip->address(0x00);
    wait();
    auto p = read_out(512);
    EXPECT_EQ(p[80] | p[81] << 8 | p[82] << 16, 16384);
    EXPECT_EQ(p[100], 2);
    // ONFI CRC-16 over bytes 0-253; the second copy equals the first.
    std::uint16_t crc = 0x4F4E;
    for (int i = 0; i < 254; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    EXPECT_EQ(p[254] | p[255] << 8, crc);
    EXPECT_TRUE(std::equal(p.begin(), p.begin() + 256, p.begin() + 256));

    attach(simnand::preset_mlc_2plane());
    cmd(0x90);
    chip->address(0x20);
    EXPECT_EQ(read_out(4), std::vector<std::uint8_t>(4, 0));
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, ProgramReadEraseWithTraceAndTime) {
    attach(simnand::preset_small_slc());
    std::vector<std::uint8_t> data(2048 + 64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    simnand::Ns start = soc.clock.now();
    program(130, data);
    EXPECT_EQ(soc.clock.now() - start, chip->preset().timing.tPROG);
    EXPECT_EQ(status(), 0xE0);
    EXPECT_EQ(read(130, data.size()), data);
    EXPECT_EQ(read(130, 4, 2048), (std::vector<std::uint8_t>(data.begin() + 2048, data.begin() + 2052)));
    // Programming again can only clear bits.
    program(130, std::vector<std::uint8_t>(data.size(), 0x0F));
    EXPECT_EQ(read(130, 1)[0], data[0] & 0x0F);
    erase(128);
    EXPECT_EQ(read(130, 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(chip->stored_pages(), 0u);
    EXPECT_EQ(chip->trace().str(),
              "80 A(130) D(2112) 10 W 70 R(1) 00 A(130) 30 W R(2112) 00 A(130/c2048) 30 W R(4) "
              "80 A(130) D(2112) 10 W 00 A(130) 30 W R(1) 60 A(128) D0 W 00 A(130) 30 W R(8)");
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, StatusReportsProtectionAndFailures) {
    attach(simnand::preset_small_slc());
    soc.wp_level = 0;
    program(0, std::vector<std::uint8_t>(16, 0x00));
    EXPECT_EQ(status(), 0x60);
    EXPECT_EQ(chip->page(0)[0], 0xFF);  // protected: nothing written
    soc.wp_level = 1;
    chip->knobs.program_fail_blocks = {1};
    chip->knobs.erase_fail_blocks = {2};
    program(64, std::vector<std::uint8_t>(16, 0x00));
    EXPECT_EQ(status(), 0xE1);
    program(0, std::vector<std::uint8_t>(16, 0x00));
    EXPECT_EQ(status(), 0xE2);  // the previous page failed
    erase(128);
    EXPECT_EQ(status(), 0xE1);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, TwoPlaneProgramAndReadWithPlaneSelect) {
    attach(simnand::preset_mlc_2plane());
    const std::uint32_t a = 773 - 773 % 128 + 5, b = a + 128;  // same page, neighbouring blocks
    std::vector<std::uint8_t> da(16, 0xA1), db(16, 0xB2);
    cmd(0x80);
    page_addr(a);
    chip->data_out(da.data(), da.size());
    cmd(0x11);
    wait();
    cmd(0x81);
    page_addr(b);
    chip->data_out(db.data(), db.size());
    cmd(0x10);
    wait();
    EXPECT_EQ(chip->page(a)[0], 0xA1);
    EXPECT_EQ(chip->page(b)[15], 0xB2);
    chip->trace().clear();
    cmd(0x60);
    row_addr(a);
    cmd(0x60);
    row_addr(b);
    cmd(0x30);
    wait();
    chip->end_of_descriptor();
    for (std::uint32_t row : {b, a}) {
        cmd(0x00);
        page_addr(row);
        cmd(0x05);
        chip->address(0), chip->address(0);
        cmd(0xE0);
        EXPECT_EQ(read_out(1)[0], row == a ? 0xA1 : 0xB2);
    }
    EXPECT_EQ(chip->trace().str(), "60 A(" + std::to_string(a) + ") 60 A(" + std::to_string(b) +
                                       ") 30 W | 00 A(" + std::to_string(b) + ") 05 C(0) E0 R(1) 00 A(" +
                                       std::to_string(a) + ") 05 C(0) E0 R(1)");
    EXPECT_THAT(soc.faults.list(), IsEmpty());
    cmd(0x60);
    row_addr(a);
    cmd(0x60);
    row_addr(a + 256);  // same plane
    cmd(0x30);
    EXPECT_TRUE(soc.faults.contains("need the same page in different planes"));
}

TEST_F(SimChip, SequentialCacheReadStreamsConsecutivePages) {
    attach(simnand::preset_small_slc());
    for (std::uint32_t row = 0; row < 3; ++row)
        program(row, std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(row)));
    EXPECT_EQ(read(0, 1)[0], 0);
    cmd(0x31);
    wait();
    EXPECT_EQ(read_out(1)[0], 0);  // the page loaded by 30h comes out first
    cmd(0x31);
    wait();
    EXPECT_EQ(read_out(1)[0], 1);
    cmd(0x3F);
    wait();
    EXPECT_EQ(read_out(1)[0], 2);
    // A random cache read names the page to load next.
    cmd(0x00);
    page_addr(0);
    cmd(0x31);
    wait();
    EXPECT_EQ(read_out(1)[0], 2);  // still the page loaded before
    cmd(0x3F);
    wait();
    EXPECT_EQ(read_out(1)[0], 0);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, CacheProgramFreesTheCacheBeforeTheArray) {
    attach(simnand::preset_mlc_2plane());
    cmd(0x80);
    page_addr(0);
    cmd(0x15);
    EXPECT_EQ(status(), 0x80);  // both busy
    soc.clock.advance(chip->preset().timing.tCBSY);
    EXPECT_EQ(status(), 0xC0);  // cache ready, array still programming
    soc.clock.advance(chip->preset().timing.tPROG);
    EXPECT_EQ(status(), 0xE0);
}

TEST_F(SimChip, StuckBusyAndResetDuringProgram) {
    attach(simnand::preset_small_slc());
    cmd(0x80);
    page_addr(7);
    std::vector<std::uint8_t> zeros(2112, 0x00);
    chip->data_out(zeros.data(), zeros.size());
    cmd(0x10);
    soc.clock.advance(chip->preset().timing.tPROG / 2);
    cmd(0xFF);
    auto page = chip->page(7);
    EXPECT_EQ(page[0], 0x00);
    EXPECT_EQ(page[2111], 0xFF);  // the second half never got programmed
    chip->knobs.stuck_busy = true;
    cmd(0xFF);
    EXPECT_FALSE(chip->ready_at().has_value());
    soc.clock.advance(simnand::kMs);
    EXPECT_FALSE(chip->ready());
}

// A reset cuts the program the array still runs, and only that one: a
// program that finished before a read hung stays whole, its paired lower
// page too.
TEST_F(SimChip, AResetCutsOnlyAProgramStillRunning) {
    const std::size_t n = 8192 + 640;
    const std::vector<std::uint8_t> data(n, 0x3C);
    const struct {
        const char* name;
        bool hung_read;  // else the reset comes half-way through the program
        bool page2_kept, page0_kept;
    } cases[] = {{"reset half-way through the upper page's program", false, false, false},
                 {"reset after a read that hung once the program was done", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(simnand::known_id_preset("K9GBG08U0A"));
        chip->knobs.cut_corrupts_paired_page = true;
        for (std::uint32_t pg = 0; pg < 2; ++pg) program(pg, data);
        cmd(0x80);
        page_addr(2);
        chip->data_out(data.data(), data.size());
        cmd(0x10);
        if (c.hung_read) {
            wait();
            chip->knobs.stuck_busy_at = 1;
            cmd(0x00);
            page_addr(1);
            cmd(0x30);
            EXPECT_FALSE(chip->ready_at().has_value());
            soc.clock.advance(simnand::kMs);
        } else {
            soc.clock.advance(chip->preset().timing.tPROG / 2);
        }
        cmd(0xFF);
        wait();
        EXPECT_EQ(chip->page(2) == data, c.page2_kept);
        EXPECT_EQ(chip->page(0) == data, c.page0_kept);
        EXPECT_EQ(chip->page(1), data);
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, DieAndGapAddressing) {
    attach(simnand::preset_two_die_gap());
    const auto& g = chip->geometry();
    EXPECT_EQ(chip->row_of(g.blocks_per_die + 3, 5), (1u << 18) + 3 * 256 + 5);
    chip->set_page(chip->row_of(g.blocks_per_die + 3, 5), {0x42});
    EXPECT_EQ(chip->page(chip->row_of(3, 5))[0], 0xFF);  // the other die's block 3 is untouched
    EXPECT_EQ(read(chip->row_of(g.blocks_per_die + 3, 5), 1)[0], 0x42);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
    read(3 * 256 + 200, 1);  // page 200 lies in the gap of a 192-page block
    EXPECT_TRUE(soc.faults.contains("is not a page of the chip"));
}

TEST_F(SimChip, FactoryBadMarksAndFlippedBits) {
    attach(simnand::preset_small_slc());
    chip->mark_factory_bad(9);
    EXPECT_EQ(read(9 * 64, 1, 2048)[0], 0x00);
    EXPECT_EQ(read(9 * 64 + 1, 1, 2048)[0], 0x00);
    EXPECT_EQ(read(9 * 64 + 2, 1, 2048)[0], 0xFF);
    chip->knobs.flip_bits[5] = {3, 9};
    EXPECT_EQ(read(5, 2), (std::vector<std::uint8_t>{0xF7, 0xFD}));
}

TEST_F(SimChip, SmallPagesTakeOneColumnByteInThePointersArea) {
    attach(simnand::preset_small_block());
    auto small_addr = [&](std::uint32_t row, std::uint8_t col) {
        chip->address(col);
        for (int i = 0; i < 3; ++i) chip->address((row >> (8 * i)) & 0xFF);
    };
    auto small_read = [&](std::uint8_t pointer, std::uint32_t row, std::uint8_t col, std::size_t n) {
        cmd(pointer);
        small_addr(row, col);
        cmd(0x30);
        wait();
        return read_out(n);
    };
    auto small_program = [&](std::uint32_t row, const std::vector<std::uint8_t>& data) {
        cmd(0x80);
        small_addr(row, 0);
        chip->data_out(data.data(), data.size());
        cmd(0x10);
        wait();
    };
    std::vector<std::uint8_t> data(512 + 16);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    small_program(0x1234, data);
    EXPECT_EQ(chip->page(0x1234), data);
    EXPECT_EQ(small_read(0x00, 0x1234, 0, data.size()), data);
    EXPECT_EQ(small_read(0x01, 0x1234, 4, 1)[0], data[256 + 4]);
    // 01h points at the second half for one operation only: this program starts at byte 0.
    small_program(0x1235, {0x00});
    EXPECT_EQ(chip->page(0x1235)[0], 0x00);
    // 50h points at the spare until 00h comes.
    EXPECT_EQ(small_read(0x50, 0x1234, 5, 1)[0], data[512 + 5]);
    small_program(0x1236, {0x00});
    EXPECT_EQ(chip->page(0x1236)[512], 0x00);
    EXPECT_EQ(small_read(0x00, 0x1236, 0, 1)[0], 0xFF);
    EXPECT_EQ(chip->trace().str(),
              "80 A(4660) D(528) 10 W 00 A(4660) 30 W R(528) 01 A(4660/c260) 30 W R(1) 80 A(4661) D(1) 10 W "
              "50 A(4660/c517) 30 W R(1) 80 A(4662/c512) D(1) 10 W 00 A(4662) 30 W R(1)");
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimChip, ProtocolMistakesAreFaults) {
    attach(simnand::preset_small_slc());
    cmd(0x00);
    page_addr(1);
    cmd(0x30);
    read_out(1);  // still busy
    wait();
    cmd(0x80);
    chip->address(0);
    cmd(0x10);  // too few address cycles
    cmd(0x42);
    EXPECT_TRUE(soc.faults.contains("data read while busy"));
    EXPECT_TRUE(soc.faults.contains("program with 1 address cycles, expected 5"));
    EXPECT_TRUE(soc.faults.contains("unknown command 42"));
}

}  // namespace

namespace {

// Cells outlive their chip and SoC; a power cut leaves the operation it hits
// half done and the chip off.
TEST_F(SimChip, PowerCutLeavesHalfAnOperationAndCellsOutliveTheSoc) {
    attach(simnand::preset_small_slc());
    const std::size_t n = 2048 + 64;
    std::vector<std::uint8_t> old_data(n, 0x5A), new_data(n, 0x00);
    program(0, old_data);
    program(1, old_data);
    program(65, old_data);
    program(40, old_data);
    EXPECT_EQ(chip->programs_and_erases(), 4u);

    chip->cut_power_at(2);  // the erase below goes through, the program after it is cut
    erase(64);
    program(64, new_data);
    EXPECT_FALSE(chip->powered());
    EXPECT_EQ(status(), 0x00);
    erase(0);  // ignored: the chip is off
    program(2, new_data);
    EXPECT_EQ(chip->programs_and_erases(), 6u);

    std::vector<std::uint8_t> half(n, 0xFF);
    std::fill_n(half.begin(), n / 2, 0x00);
    EXPECT_EQ(chip->page(64), half);
    EXPECT_EQ(chip->page(65), std::vector<std::uint8_t>(n, 0xFF));
    EXPECT_EQ(chip->page(0), old_data);

    // The same cells in a chip of another SoC: the block erase is cut there.
    std::shared_ptr<simnand::ChipCells> cells = chip->cells();
    simnand::Soc other;
    other.wp_level = 1;
    NandChip& again = other.attach_chip(0, simnand::preset_small_slc(), cells);
    EXPECT_TRUE(again.powered());
    EXPECT_EQ(again.page(64), half);
    program(3, old_data);  // the first SoC's chip stays off
    chip = &again;
    chip->cut_power_at(1);
    cmd(0x60);
    row_addr(0);
    cmd(0xD0);
    EXPECT_EQ(again.page(0), std::vector<std::uint8_t>(n, 0xFF));
    EXPECT_EQ(again.page(63), std::vector<std::uint8_t>(n, 0xFF));
    EXPECT_EQ(again.page(1), std::vector<std::uint8_t>(n, 0xFF));  // the first half of the block
    EXPECT_EQ(again.page(40), old_data);                           // the second half kept
    EXPECT_EQ(cells->pages.size(), 2u);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
    EXPECT_THAT(other.faults.list(), IsEmpty());
}

// A cut program can leave any number of leading bytes programmed.
TEST_F(SimChip, ACutProgramKeepsTheLeadingBytesTheKnobNames) {
    const std::size_t n = 2048 + 64;
    for (std::size_t bytes : {std::size_t{1}, std::size_t{1600}, n, n + 10}) {
        attach(simnand::preset_small_slc());  // erased, powered
        chip->knobs.cut_program_bytes = bytes;
        chip->cut_power_at(1);
        program(5, std::vector<std::uint8_t>(n, 0x00));
        EXPECT_FALSE(chip->powered()) << bytes;
        std::vector<std::uint8_t> expected(n, 0xFF);
        std::fill_n(expected.begin(), std::min(bytes, n), 0x00);
        EXPECT_EQ(chip->page(5), expected) << bytes;
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// A single-level page takes the knob's number of partial programs between
// erases (4 unless set); every program beyond it upsets bits. An erase starts
// the count again.
TEST_F(SimChip, SingleLevelPagesTakeABoundedNumberOfPartialPrograms) {
    const std::size_t n = 2048 + 64, sector = 512;
    for (unsigned limit : {4u, 8u}) {
        SCOPED_TRACE(limit);
        attach(simnand::preset_small_slc());
        if (limit != 4) chip->knobs.slc_partial_programs = limit;
        ASSERT_EQ(chip->knobs.slc_partial_programs, limit);
        std::vector<std::uint8_t> expected(n, 0xFF);
        for (unsigned k = 0; k < limit; ++k) {  // one sector at a time, the rest left 0xFF
            std::vector<std::uint8_t> part(n, 0xFF);
            std::fill_n(part.begin() + (k % 4) * sector, sector, static_cast<std::uint8_t>(0xF0 | k));
            for (std::size_t i = 0; i < n; ++i) expected[i] &= part[i];
            program(7, part);
            EXPECT_EQ(chip->page(7), expected) << "program " << k + 1;
        }
        program(7, std::vector<std::uint8_t>(n, 0xFF));  // one more, changing no cell on its own
        EXPECT_NE(chip->page(7), expected);
        erase(0);
        program(7, expected);
        EXPECT_EQ(chip->page(7), expected);  // counted from the erase
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// Upper pages share their cells with lower pages: the n-th upper page with
// the n-th lower page of the layer's strong-page tables.
TEST_F(SimChip, UpperPagesPairWithTheLowerPagesOfTheStrongPageTables) {
    const struct {
        const char* chip;
        std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> pairs;
    } cases[] = {
        {"K9GBG08U0A",
         {{0, {}}, {1, {}}, {3, {}}, {125, {}}, {2, 0}, {4, 1}, {6, 3}, {126, 123}, {127, 125}}},
        {"H27UBG8T2BTR",
         {{0, {}},
          {3, {}},
          {6, {}},
          {251, {}},
          {4, 0},
          {5, 1},
          {8, 2},
          {9, 3},
          {12, 6},
          {254, 250},
          {255, 251}}},
    };
    for (const auto& c : cases) {
        attach(simnand::known_id_preset(c.chip));
        for (const auto& [page, lower] : c.pairs)
            EXPECT_EQ(chip->paired_lower_page(page), lower) << c.chip << " " << page;
    }
    attach(simnand::preset_small_slc());
    EXPECT_EQ(chip->paired_lower_page(2), std::nullopt);
}

// A program cut on an upper page ruins its lower page, written long before;
// a cut on a lower page, or a part without the pairing, leaves it alone.
TEST_F(SimChip, ACutUpperPageProgramRuinsItsPairedLowerPage) {
    const simnand::ChipPreset& preset = simnand::known_id_preset("K9GBG08U0A");
    const std::size_t n = 8192 + 640;
    const std::vector<std::uint8_t> data(n, 0x3C);
    const struct {
        bool pairing;
        std::uint32_t cut_page;
        bool page0_kept, page1_kept;
    } cases[] = {{true, 2, false, true}, {true, 3, true, true}, {false, 2, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut_page);
        attach(preset);
        chip->knobs.cut_corrupts_paired_page = c.pairing;
        for (std::uint32_t pg = 0; pg < c.cut_page; ++pg) program(pg, data);
        chip->cut_power_at(1);
        program(c.cut_page, data);
        EXPECT_FALSE(chip->powered());
        EXPECT_EQ(chip->page(0) == data, c.page0_kept);
        EXPECT_EQ(chip->page(1) == data, c.page1_kept);
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

}  // namespace
