/*
 * Builds the descriptions of the simulated chips and hands them out as references to static
 * objects made on first use. A preset is put together in layers: mlc() or two_dies_extended()
 * gives the geometry, known() joins it to a name, an ID and timing, and the with_ helpers add a
 * maker's retry features. The ONFI and small-block chips are written out directly. Chips with
 * shifted power-on values are copies of table entries, kept in a map of their own under a lock.
 */
#include "simnand/presets.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace simnand {

namespace {

// The data cycles leave room for every profile's timing and the safe one
// (34 ns reads, 27 ns writes at the fastest).
constexpr ChipTiming kMlcTiming{60 * kUs, 1300 * kUs, 3 * kMs, 10 * kUs, 5 * kUs, 1 * kUs, 1 * kUs, 30, 25};
// Used by the small-block chip alone; the other presets take kMlcTiming.
constexpr ChipTiming kSlcTiming{12 * kUs, 200 * kUs, 2 * kMs, 5 * kUs, 3 * kUs, 1 * kUs, 1 * kUs, 25, 25};

// A one-die multi-level chip of 5 + 3 address cycles.
ChipGeometry mlc(std::uint32_t page, std::uint32_t spare, std::uint32_t pages, std::uint32_t blocks,
                 std::uint32_t planes) {
    // The page count with gap equals the plain one, so block rows follow each other without holes,
    // and die_shift stays 0 as there is no second die to address.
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
    // 4,152 blocks need 13 bits, as 12 reach only 4,096. The first die ends at row 4,152 x 128 - 1
    // = 531,455 and the second begins at 1,048,576; the rows between belong to neither.
    ChipGeometry g = mlc(8192, spare, 128, 4096 + 56, 4);
    g.dies = 2;
    g.die_shift = 20;
    return g;
}

// Fields not named here keep their defaults, so a chip has no retry registers until one of the
// with_ helpers adds them.
ChipPreset known(const char* name, std::vector<std::uint8_t> id, ChipGeometry geometry) {
    return {.name = name, .id = std::move(id), .geometry = geometry, .timing = kMlcTiming};
}

// Takes its own copy of the preset and returns it changed, so the calls can be nested inside the
// table's initializer.
ChipPreset with_registers(ChipPreset p, HynixRegisters registers) {
    p.hynix = std::move(registers);
    return p;
}

ChipPreset with_toshiba_retry(ChipPreset p) {
    p.toshiba_retry = true;
    return p;
}

// The makers' retry tables. In the 4-register ones, the entries listed as
// fixed stand as they are and the others are offsets to the power-on values;
// the 8-register one is all values and is also what the OTP holds.
const std::set<unsigned> kFourRegisterFixed{4, 8, 12, 16, 17, 20, 21};
// Six rows of four registers. The argument is entry 13, the one place where the two chips' tables
// differ. Offsets below zero are written in 8 bits, 0xFD being minus 3. Zeros have two meanings:
// entry 0 is an offset and keeps the power-on value, while entry 4 is in the fixed set and stands
// for the value 0 itself.
std::vector<std::uint8_t> four_register_table(std::uint8_t row4_reg1) {
    return {0x00, 0x06,      0x0A, 0x06, 0x00, 0xFD, 0xF9, 0xF8, 0x00, 0xFA, 0xF3, 0xF1,
            0x00, row4_reg1, 0xEC, 0xE9, 0x00, 0x00, 0xE6, 0xE2, 0x00, 0x00, 0xE0, 0xDB};
}
// 56 entries, which is seven sets for eight registers.
const std::vector<std::uint8_t> kEightRegisterTable{
    0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0, 0x4F, 0x41, 0x50, 0x90, 0x57, 0x41,
    0x50, 0x90, 0x4A, 0x3A, 0x52, 0x97, 0x52, 0x3A, 0x52, 0x97, 0x45, 0x31, 0x4F, 0x94,
    0x4D, 0x31, 0x4F, 0x94, 0x2C, 0x2C, 0x4D, 0x90, 0x34, 0x2C, 0x4D, 0x90, 0x22, 0x29,
    0x4B, 0x8D, 0x2A, 0x29, 0x4B, 0x8D, 0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79};

// Gives 0 to n - 1. Used to mark a whole table as fixed, so that none of its entries is taken as
// an offset.
std::set<unsigned> all_entries(std::size_t n) {
    std::set<unsigned> all;
    for (unsigned i = 0; i < n; ++i) all.insert(i);
    return all;
}

// Power-on values are this simulation's own; H27UCG8T2M's are the ones the
// layer's level-table example starts from.
HynixRegisters h27ucg8t2m() {
    // The lists pair up by position and must keep matching lengths: register 0xA4 powers on at
    // 0x30 and has the offset 0x25.
    return {.retry_registers = {0xAC, 0xAD, 0xAE, 0xAF},
            .retry_power_on = {0x10, 0x20, 0x30, 0x40},
            .retry_table = four_register_table(0xF5),
            .retry_fixed = kFourRegisterFixed,
            .slc_registers = {0xA4, 0xA5, 0xB0, 0xB1, 0xC9},
            .slc_power_on = {0x30, 0x30, 0x38, 0x38, 0x00},
            .slc_offsets = {0x25, 0x25, 0x25, 0x25, 0x01}};
}

HynixRegisters h27ubg8t2btr() {
    // Shares the fixed entries of H27UCG8T2M, but its registers and power-on values differ, and so
    // does entry 13 of the table.
    return {.retry_registers = {0xA7, 0xAD, 0xAE, 0xAF},
            .retry_power_on = {0x12, 0x24, 0x36, 0x48},
            .retry_table = four_register_table(0xF7),
            .retry_fixed = kFourRegisterFixed,
            .slc_registers = {0xA0, 0xA1, 0xB0, 0xB1, 0xC9},
            .slc_power_on = {0x20, 0x20, 0x28, 0x28, 0x00},
            .slc_offsets = {0x26, 0x26, 0x26, 0x26, 0x01}};
}

// H27UBG8T2CTR and H27UCG8T2BTR.
HynixRegisters eight_registers_b0() {
    // The OTP entry registers and values are not given, so these chips use the defaults of
    // HynixRegisters.
    return {.retry_registers = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
            .retry_power_on = {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4},
            .retry_table = kEightRegisterTable,
            .retry_fixed = all_entries(kEightRegisterTable.size()),
            .otp = true,
            .slc_registers = {0xA0, 0xA1, 0xA7, 0xA8},
            .slc_power_on = {0x12, 0x12, 0x16, 0x16},
            .slc_offsets = {0x0A, 0x0A, 0x0A, 0x0A}};
}

HynixRegisters h27ucg8t2atr() {
    // Same retry table as the chips above, reached through other registers. The OTP entry pair is
    // given explicitly, and 0xCC appears both there and as the first retry register.
    return {.retry_registers = {0xCC, 0xBF, 0xAA, 0xAB, 0xCD, 0xAD, 0xAE, 0xAF},
            .retry_power_on = {0x50, 0x3C, 0x56, 0x9A, 0x58, 0x3C, 0x56, 0x9A},
            .retry_table = kEightRegisterTable,
            .retry_fixed = all_entries(kEightRegisterTable.size()),
            .otp = true,
            .otp_entry_registers = {0xFF, 0xCC},
            .otp_entry_values = {0x40, 0x4D},
            .slc_registers = {0xB0, 0xB1, 0xA0, 0xA1},
            .slc_power_on = {0x10, 0x10, 0x14, 0x14},
            .slc_offsets = {0x0A, 0x0A, 0x0A, 0x0A}};
}

}  // namespace

// H27UBG8T2ATR is the one 0xAD chip listed without registers, so known_id_preset_own_power_on
// refuses it.
const std::vector<ChipPreset>& known_id_presets() {
    // Built once, on the first call, and never changed afterwards, so references into it stay
    // valid until the program ends.
    static const std::vector<ChipPreset> presets{
        known("K9LCG08U0A", {0xEC, 0xDE, 0xD5, 0x7A, 0x58, 0x43}, two_dies_extended(640)),
        known("K9LCG08U0A_ES", {0xEC, 0xDE, 0x95, 0x76, 0x68, 0x43}, two_dies_extended(512)),
        known("K9GBG08U0A", {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096 + 56, 2)),
        known("K9GAG08U0F", {0xEC, 0xD5, 0x94, 0x76, 0x54, 0x43}, mlc(8192, 512, 128, 2048 + 28, 2)),
        known("K9GAG08U0E", {0xEC, 0xD5, 0x84, 0x72, 0x50, 0x42}, mlc(8192, 436, 128, 2048 + 28, 1)),
        with_toshiba_retry(
            known("TC58NVG5D2HTA00", {0x98, 0xD7, 0x94, 0x32, 0x76, 0x56}, mlc(8192, 640, 128, 4096, 2))),
        with_toshiba_retry(
            known("TC58NVG4D2HTA00", {0x98, 0xD5, 0x84, 0x32, 0x72, 0x56}, mlc(8192, 640, 128, 2048, 1))),
        with_registers(
            known("H27UBG8T2BTR", {0xAD, 0xD7, 0x94, 0xDA, 0x74, 0xC3}, mlc(8192, 640, 256, 2048, 2)),
            h27ubg8t2btr()),
        with_registers(
            known("H27UCG8T2M", {0xAD, 0xDE, 0x94, 0xD2, 0x04, 0x43}, mlc(8192, 448, 256, 4096, 2)),
            h27ucg8t2m()),
        with_registers(
            known("H27UBG8T2CTR", {0xAD, 0xD7, 0x94, 0x91, 0x60, 0x44}, mlc(8192, 640, 256, 2048 + 44, 2)),
            eight_registers_b0()),
        with_registers(
            known("H27UCG8T2BTR", {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, mlc(16384, 640, 256, 2048 + 84, 2)),
            eight_registers_b0()),
        with_registers(
            known("H27UCG8T2ATR", {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4}, mlc(8192, 640, 256, 4096 + 84, 2)),
            h27ucg8t2atr()),
        known("H27UBG8T2ATR", {0xAD, 0xD7, 0x94, 0x9A, 0x74, 0x42}, mlc(8192, 448, 256, 2048, 2)),
    };
    return presets;
}

// The name must match exactly, case included. The "-own-" names made below are not in this table
// and cannot be looked up here.
const ChipPreset& known_id_preset(const std::string& name) {
    for (const ChipPreset& p : known_id_presets())
        if (p.name == name) return p;
    throw std::invalid_argument("no known chip named " + name);
}

// The same name and k give the same object on every call. Map nodes do not move and none is
// erased, so references handed out earlier survive later insertions.
const ChipPreset& known_id_preset_own_power_on(const std::string& name, unsigned k) {
    static std::mutex lock;
    static std::map<std::pair<std::string, unsigned>, ChipPreset> made;
    const ChipPreset& maker = known_id_preset(name);
    // Checked before the map is touched, so a refused name leaves no entry behind.
    if (!maker.hynix) throw std::invalid_argument(name + " has no read-retry registers");
    const std::lock_guard<std::mutex> hold(lock);
    // The maker's preset is copied only when the key is new. An existing entry must be returned as
    // it is, or each further call would shift its values again.
    auto [it, fresh] = made.try_emplace({name, k}, maker);
    ChipPreset& p = it->second;
    if (!fresh) return p;
    p.name += "-own-" + std::to_string(k);
    // With k = 3, 0x40 becomes 0x4C; with k = 23, 0xA4 + 0x5C wraps to 0x00. As 4 x 64 is 256, k
    // and k + 64 give equal values under different names.
    for (std::uint8_t& v : p.hynix->retry_power_on) v = static_cast<std::uint8_t>(v + 4 * k);
    // The retry table and the SLC offsets stay the maker's, so levels given as offsets move with
    // the new power-on values while fixed entries do not.
    for (std::uint8_t& v : p.hynix->slc_power_on) v = static_cast<std::uint8_t>(v + 4 * k);
    return p;
}

const ChipPreset& preset_onfi_micron() {
    // The trailing spaces bring the model to 20 characters, the width of that field in an ONFI
    // parameter page.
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
    // Written out in full because mlc() fixes five address cycles and two bits a cell. The 2,048
    // blocks of 32 pages make 65,536 rows, or 32 MiB of data.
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
    // The ID of K9GBG08U0A with another first byte, so nothing but the maker sets it apart from a
    // known chip.
    static const ChipPreset p =
        known("unknown-maker", {0x9B, 0xD7, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096, 2));
    return p;
}

const ChipPreset& preset_unknown_device() {
    // Again the ID of K9GBG08U0A, this time with only the second byte, the device code, changed.
    static const ChipPreset p =
        known("unknown-device", {0xEC, 0x11, 0x94, 0x7A, 0x54, 0x43}, mlc(8192, 640, 128, 4096, 2));
    return p;
}

}  // namespace simnand
