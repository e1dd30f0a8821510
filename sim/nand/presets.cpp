#include "simnand/presets.h"

#include <stdexcept>

namespace simnand {

namespace {

// The data cycles leave room for every profile's timing and the safe one
// (34 ns reads, 27 ns writes at the fastest).
constexpr ChipTiming kMlcTiming{60 * kUs, 1300 * kUs, 3 * kMs, 10 * kUs, 5 * kUs, 1 * kUs, 1 * kUs, 30, 25};
constexpr ChipTiming kSlcTiming{12 * kUs, 200 * kUs, 2 * kMs, 5 * kUs, 3 * kUs, 1 * kUs, 1 * kUs, 25, 25};

// A one-die multi-level chip of 5 + 3 address cycles.
ChipGeometry mlc(std::uint32_t page, std::uint32_t spare, std::uint32_t pages, std::uint32_t blocks,
                 std::uint32_t planes) {
    return {.page_size = page,
            .spare_size = spare,
            .pages_per_block = pages,
            .pages_per_block_with_gap = pages,
            .blocks_per_die = blocks,
            .planes = planes,
            .dies = 1,
            .die_shift = 0,
            .addr_cycles = 5,
            .erase_addr_cycles = 3,
            .bits_per_cell = 2};
}

// Two dies of 4,096 + 56 blocks: the second die's rows start at bit 20
// (13 bits of blocks, the extension's one included, and 7 of pages).
ChipGeometry two_dies_extended(std::uint32_t spare) {
    ChipGeometry g = mlc(8192, spare, 128, 4096 + 56, 4);
    g.dies = 2;
    g.die_shift = 20;
    return g;
}

ChipPreset known(const char* name, std::vector<std::uint8_t> id, ChipGeometry geometry) {
    return {.name = name, .id = std::move(id), .geometry = geometry, .timing = kMlcTiming};
}

}  // namespace

const std::vector<ChipPreset>& known_id_presets() {
    static const std::vector<ChipPreset> presets{
        known("K9LCG08U0A", {0xEC, 0xDE, 0xD5, 0x7A, 0x58, 0x43}, two_dies_extended(640)),
        known("K9LCG08U0A_ES", {0xEC, 0xDE, 0x95, 0x76, 0x68, 0x43}, two_dies_extended(512)),
        known("K9GBG08U0A", {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096 + 56, 2)),
        known("K9GAG08U0F", {0xEC, 0xD5, 0x94, 0x76, 0x54, 0x43}, mlc(8192, 512, 128, 2048 + 28, 2)),
        known("K9GAG08U0E", {0xEC, 0xD5, 0x84, 0x72, 0x50, 0x42}, mlc(8192, 436, 128, 2048 + 28, 1)),
        known("TC58NVG5D2HTA00", {0x98, 0xD7, 0x94, 0x32, 0x76, 0x56}, mlc(8192, 640, 128, 4096, 2)),
        known("TC58NVG4D2HTA00", {0x98, 0xD5, 0x84, 0x32, 0x72, 0x56}, mlc(8192, 640, 128, 2048, 1)),
        known("H27UBG8T2BTR", {0xAD, 0xD7, 0x94, 0xDA, 0x74, 0xC3}, mlc(8192, 640, 256, 2048, 2)),
        known("H27UCG8T2M", {0xAD, 0xDE, 0x94, 0xD2, 0x04, 0x43}, mlc(8192, 448, 256, 4096, 2)),
        known("H27UBG8T2CTR", {0xAD, 0xD7, 0x94, 0x91, 0x60, 0x44}, mlc(8192, 640, 256, 2048 + 44, 2)),
        known("H27UCG8T2BTR", {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, mlc(16384, 640, 256, 2048 + 84, 2)),
        known("H27UCG8T2ATR", {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4}, mlc(8192, 640, 256, 4096 + 84, 2)),
        known("H27UBG8T2ATR", {0xAD, 0xD7, 0x94, 0x9A, 0x74, 0x42}, mlc(8192, 448, 256, 2048, 2)),
    };
    return presets;
}

const ChipPreset& known_id_preset(const std::string& name) {
    for (const ChipPreset& p : known_id_presets())
        if (p.name == name) return p;
    throw std::invalid_argument("no known chip named " + name);
}

const ChipPreset& preset_onfi_micron() {
    static const ChipPreset p{.name = "onfi-micron",
                              .id = {0x2C, 0x88, 0x04, 0x4B, 0xA9},
                              .geometry = mlc(8192, 448, 256, 4096, 2),
                              .timing = kMlcTiming,
                              .onfi = true,
                              .onfi_model = "MT29F64G08CBAAAWP   ",
                              .onfi_ecc_bits = 12,
                              .onfi_version_bits = 0x1E,
                              .onfi_optional_commands = 0x0003,
                              .onfi_timing_modes = 0x003F};
    return p;
}

const ChipPreset& preset_onfi_classic() {
    static const ChipPreset p{.name = "onfi-classic",
                              .id = {0x89, 0xD5, 0x94, 0x3E, 0x84},
                              .geometry = mlc(4096, 128, 128, 4096, 2),
                              .timing = kMlcTiming,
                              .onfi = true,
                              .onfi_model = "SIM4K CLASSIC",
                              .onfi_ecc_bits = 4,
                              .onfi_version_bits = 0x02,
                              .onfi_optional_commands = 0,
                              .onfi_timing_modes = 0x001F};
    return p;
}

const ChipPreset& preset_small_block() {
    static const ChipPreset p{.name = "small-block",
                              .id = {0x20, 0x75},
                              .geometry = {.page_size = 512,
                                           .spare_size = 16,
                                           .pages_per_block = 32,
                                           .pages_per_block_with_gap = 32,
                                           .blocks_per_die = 2048,
                                           .planes = 1,
                                           .dies = 1,
                                           .die_shift = 0,
                                           .addr_cycles = 4,
                                           .erase_addr_cycles = 3,
                                           .bits_per_cell = 1},
                              .timing = kSlcTiming};
    return p;
}

const ChipPreset& preset_unknown_maker() {
    static const ChipPreset p =
        known("unknown-maker", {0x9B, 0xD7, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096, 2));
    return p;
}

const ChipPreset& preset_unknown_device() {
    static const ChipPreset p =
        known("unknown-device", {0xEC, 0x11, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096, 2));
    return p;
}

}  // namespace simnand
