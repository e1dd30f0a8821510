// Drives one simulated chip cycle by cycle, as the controller's engine will.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simnand/chip.h"
#include "simnand/soc.h"

class SimChip : public ::testing::Test {
protected:
    // May be called repeatedly in one test: the new chip replaces the old one, while the clock and
    // the fault list carry on.
    simnand::NandChip& attach(const simnand::ChipPreset& preset) {
        chip = &soc.attach_chip(0, preset);
        soc.wp_level = 1;
        return *chip;
    }
    void cmd(std::uint8_t c) { chip->command(c); }
    // Two column cycles come first, then the row, low byte first: with five cycles, row 130 goes
    // out as 0x82, 0, 0. Chips with a single column cycle need their addresses sent by hand.
    void page_addr(std::uint32_t row, std::uint32_t col = 0) {
        chip->address(col & 0xFF), chip->address((col >> 8) & 0xFF);
        for (std::uint32_t i = 0; i < chip->geometry().addr_cycles - 2; ++i)
            chip->address((row >> (8 * i)) & 0xFF);
    }
    void row_addr(std::uint32_t row) {
        for (std::uint32_t i = 0; i < chip->geometry().erase_addr_cycles; ++i)
            chip->address((row >> (8 * i)) & 0xFF);
    }
    void wait() {
        chip->note_wait();
        auto at = chip->ready_at();
        // A hung chip has no ready time. The assertion then leaves only this helper, and the
        // calling test continues.
        ASSERT_TRUE(at.has_value());
        soc.clock.advance_to(*at);
    }
    std::vector<std::uint8_t> read_out(std::size_t n) {
        std::vector<std::uint8_t> v(n);
        chip->data_in(v.data(), n);
        return v;
    }
    std::uint8_t status() {
        cmd(0x70);
        return read_out(1)[0];
    }
    // Doesn't check the outcome; a failed program shows only in status() or the page contents.
    void program(std::uint32_t row, const std::vector<std::uint8_t>& data, std::uint8_t confirm = 0x10) {
        cmd(0x80);
        page_addr(row);
        chip->data_out(data.data(), data.size());
        cmd(confirm);
        wait();
    }
    std::vector<std::uint8_t> read(std::uint32_t row, std::size_t n, std::uint32_t col = 0) {
        cmd(0x00);
        page_addr(row, col);
        cmd(0x30);
        // Data may be taken only after the load ends; reading earlier is recorded as a fault.
        wait();
        return read_out(n);
    }
    void erase(std::uint32_t row) {
        cmd(0x60);
        // Row cycles only, no column. With 64-page blocks, row 128 erases pages 128 to 191.
        row_addr(row);
        cmd(0xD0);
        wait();
    }

    simnand::Soc soc;
    simnand::NandChip* chip = nullptr;
};
