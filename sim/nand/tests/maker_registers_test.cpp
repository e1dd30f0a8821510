// The makers' own sequences on the simulated chips: Hynix registers, levels
// and OTP, Toshiba read-retry, enhanced SLC against weak multi-level cells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bitset>
#include <functional>

#include "chip_fixture.h"
#include "simnand/presets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::IsEmpty;

// Drives simulated chips through raw command, address and data cycles and checks both what comes
// back over the bus and the state the chip object holds. The helpers wrap each maker's multi-step
// sequence, so the cases mostly list bytes and expected levels. A case attaches its preset first,
// which gives it a chip with power-on registers, then sets knobs, sends sequences and reads. The
// fault list belongs to the soc and outlives an attach, so cases that expect faults clear it and
// the others check at the end that it stayed empty.
class SimMakerRegisters : public SimChip {
protected:
    // Sends one 36h, then an address and a single data byte per register, then 16h to close. The
    // 36h stays outside the loop because the chip refuses a write that repeats it. The loop runs
    // over addrs alone, so values must hold at least as many bytes.
    void set_registers(const Bytes& addrs, const Bytes& values) {
        cmd(0x36);
        for (std::size_t i = 0; i < addrs.size(); ++i) {
            chip->address(addrs[i]);
            chip->data_out(&values[i], 1);
        }
        cmd(0x16);
    }
    // One 37h opens the whole read, and each address is followed by a one-byte read. No closing
    // command is sent. The result keeps the order of addrs, so it compares directly with the
    // values given to set_registers.
    Bytes get_registers(const Bytes& addrs) {
        Bytes values;
        cmd(0x37);
        for (std::uint8_t a : addrs) {
            chip->address(a);
            values.push_back(read_out(1)[0]);
        }
        return values;
    }
    // The retry registers start at address 04h, so four values land in 04h to 07h. Unlike the 36h
    // form, the 55h is repeated before every address. The chip accepts it only after 5Ch C5h, and
    // the new level is taken with the closing 26h 5Dh.
    void toshiba_set(const Bytes& values) {
        cmd(0x5C);
        cmd(0xC5);
        for (std::size_t i = 0; i < values.size(); ++i) {
            cmd(0x55);
            chip->address(static_cast<std::uint8_t>(0x04 + i));
            chip->data_out(&values[i], 1);
        }
        cmd(0x26);
        cmd(0x5D);
    }
    // Takes the entry registers and values from the attached preset, because they differ between
    // chips. The preset must have a hynix part, since it is dereferenced unchecked.
    void enter_otp() {
        const simnand::HynixRegisters& h = *chip->preset().hynix;
        set_registers({h.otp_entry_registers[0], h.otp_entry_registers[1]},
                      {h.otp_entry_values[0], h.otp_entry_values[1]});
        // These three commands come after the register write: a chip whose entry registers do not
        // hold their values answers them with a fault.
        cmd(0x17);
        cmd(0x04);
        cmd(0x19);
    }
    // Counts differing bits, not bytes, over the half-open range from..to: A5h against A4h adds 1,
    // A5h against 5Ah adds 8.
    static int bits_differing(const Bytes& a, const Bytes& b, std::size_t from = 0,
                              std::size_t to = SIZE_MAX) {
        int n = 0;
        // The end is cut to the shorter buffer, so the default SIZE_MAX means "to the end" and a
        // chunk may run past the last byte. A difference in length alone counts as nothing.
        for (std::size_t i = from; i < std::min({a.size(), b.size(), to}); ++i)
            n += std::bitset<8>(a[i] ^ b[i]).count();
        return n;
    }
};

// Retry register addresses, in the order in which the value rows below list their bytes. An
// address and its value are paired by index, so reordering one list without the other changes what
// is written.
const Bytes kFourHynix{0xAC, 0xAD, 0xAE, 0xAF};
const Bytes kFourHynixB{0xA7, 0xAD, 0xAE, 0xAF};
const Bytes kEightB0{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
// Not in ascending order: the first four and the last four addresses each match one half of an
// 8-byte table row.
const Bytes kEightAtr{0xCC, 0xBF, 0xAA, 0xAB, 0xCD, 0xAD, 0xAE, 0xAF};

// The chip stands at the level whose values its retry registers hold: rows of
// the 4-register tables are offsets to the power-on values except the fixed
// entries; the 8-register table stands as it is.
TEST_F(SimMakerRegisters, HynixRegistersSetTheLevelTheyHold) {
    // Level 1 of the first chip works out as 10+0, 20+6, 30+A, 40+6, giving 10 26 3A 46. In level
    // 2 the offsets are negative, 20-3 = 1D, while its first byte is the fixed 00. Level 0 means
    // the power-on values, and -1 means the values match no level, even if a single byte is off by
    // one.
    const struct {
        const char* chip;
        Bytes addrs, values;
        int level;
    } cases[] = {
        {"H27UCG8T2M", kFourHynix, {0x10, 0x26, 0x3A, 0x46}, 1},  // power-on 10 20 30 40
        {"H27UCG8T2M", kFourHynix, {0x00, 0x1D, 0x29, 0x38}, 2},  // entry 4 fixed
        {"H27UCG8T2M", kFourHynix, {0x00, 0x00, 0x10, 0x1B}, 6},
        {"H27UCG8T2M", kFourHynix, {0x10, 0x20, 0x30, 0x40}, 0},
        {"H27UCG8T2M", kFourHynix, {0x11, 0x20, 0x30, 0x40}, -1},
        {"H27UCG8T2M", {0xAD, 0xAE, 0xAF, 0xAC}, {0x26, 0x3A, 0x46, 0x10}, 1},  // any order
        {"H27UBG8T2BTR", kFourHynixB, {0x00, 0x1B, 0x22, 0x31}, 4},             // power-on 12 24 36 48
        {"H27UBG8T2CTR", kEightB0, {0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0}, 1},
        {"H27UCG8T2BTR", kEightB0, {0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79}, 7},
        {"H27UCG8T2ATR", kEightAtr, {0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79}, 7},
        {"H27UCG8T2ATR", kEightAtr, {0x50, 0x3C, 0x56, 0x9A, 0x58, 0x3C, 0x56, 0x9A}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " level " + std::to_string(c.level));
        attach(simnand::known_id_preset(c.chip));
        // A level no case expects. Without it the level 0 rows would pass even if the register
        // write left the level alone, since a fresh chip already stands at 0.
        chip->read_retry_level = 99;
        set_registers(c.addrs, c.values);
        EXPECT_EQ(chip->read_retry_level, c.level);
        EXPECT_EQ(get_registers(c.addrs), c.values);
        cmd(0xFF);  // a reset keeps what the registers hold
        wait();
        EXPECT_EQ(get_registers(c.addrs), c.values);
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

TEST_F(SimMakerRegisters, HynixRegistersPowerOnWithThePresetsValuesAndTraceTheirCycles) {
    attach(simnand::known_id_preset("H27UCG8T2M"));
    EXPECT_EQ(get_registers(kFourHynix), (Bytes{0x10, 0x20, 0x30, 0x40}));
    EXPECT_FALSE(chip->enhanced_slc());
    // Writes two of the four registers, which shows that a write need not cover the whole set.
    set_registers({0xAC, 0xAD}, {0x01, 0x02});
    EXPECT_EQ(chip->maker_register(0xAD), 0x02);
    // An address the chip lacks gives an empty optional here. Asking for it over the bus with 37h
    // is a fault instead.
    EXPECT_EQ(chip->maker_register(0x12), std::nullopt);
    // The trace holds bus cycles only. The calls to enhanced_slc and maker_register look into the
    // chip directly and leave nothing in it.
    EXPECT_EQ(chip->trace().str(),
              "37 A(0xAC) R(1) A(0xAD) R(1) A(0xAE) R(1) A(0xAF) R(1) 36 A(0xAC) D(1) A(0xAD) D(1) 16");
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// Sequences a chip does not take, or takes only in order, are faults.
TEST_F(SimMakerRegisters, MakerSequencesOutOfOrderAreFaults) {
    // The lambdas capture this rather than the chip, because the chip they act on is attached
    // later, in the loop.
    const struct {
        const char* chip;
        std::function<void()> run;
        const char* fault;
    } cases[] = {
        {"H27UCG8T2M", [this] { cmd(0x36), chip->address(0xAC), cmd(0x00); },
         "register writes not closed by 16"},
        {"H27UCG8T2M", [this] { cmd(0x16); }, "register write end 16 without 36"},
        {"H27UCG8T2M", [this] { get_registers({0x12}); }, "no register 12 on this chip"},
        {"H27UCG8T2M", [this] { cmd(0x04); }, "unknown command 04"},
        {"H27UBG8T2CTR", [this] { cmd(0x17), cmd(0x04), cmd(0x19); },
         "OTP entry with registers AE B0 not set for it"},
        {"H27UCG8T2ATR",  // the other chips' entry registers
         [this] {
             // These values open the OTP on other chips. Here they are stored without opening it,
             // and the fault names the registers this chip wants.
             set_registers({0xAE, 0xB0}, {0x00, 0x4D}), cmd(0x17), cmd(0x04), cmd(0x19);
         },
         "OTP entry with registers FF CC not set for it"},
        {"H27UCG8T2M",  // no OTP on this chip
         [this] {
             set_registers({0xAE, 0xB0}, {0x00, 0x4D}), cmd(0x17), cmd(0x04), cmd(0x19);
         },
         "no OTP on this chip"},
        {"K9GBG08U0A", [this] { cmd(0x36); }, "unknown command 36"},
        {"TC58NVG5D2HTA00", [this] { cmd(0x55); }, "55 before 5C C5"},
        {"TC58NVG5D2HTA00", [this] { cmd(0x5C), cmd(0xC5), cmd(0x55), chip->address(0x08); },
         "no retry register 08 on this chip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Cleared for each case so that a message left by an earlier one cannot satisfy the check.
        soc.faults.clear();
        attach(simnand::known_id_preset(c.chip));
        c.run();
        EXPECT_TRUE(soc.faults.contains(c.fault)) << ::testing::PrintToString(soc.faults.list());
    }
}

// A write that repeats 36h before a register is not the chip's sequence: it
// is refused whole, the registers keep their values and the next write in
// the chip's form is taken.
TEST_F(SimMakerRegisters, ASecond36InsideOneWriteIsRefusedWhole) {
    attach(simnand::known_id_preset("H27UCG8T2M"));
    const Bytes power_on{0x10, 0x20, 0x30, 0x40};
    const std::uint8_t values[4] = {0x01, 0x02, 0x03, 0x04};
    // Sends 36h four times: the first opens the write and each of the other three is one fault,
    // hence the count of 3 below. The closing 16h adds none of its own.
    for (std::size_t i = 0; i < kFourHynix.size(); ++i) {
        cmd(0x36);
        chip->address(kFourHynix[i]);
        chip->data_out(&values[i], 1);
    }
    cmd(0x16);
    EXPECT_EQ(soc.faults.list().size(), 3u);
    EXPECT_TRUE(soc.faults.contains("second 36 inside one register write"));
    EXPECT_EQ(get_registers(kFourHynix), power_on);
    EXPECT_EQ(chip->read_retry_level, 0);
    // The refusal must not linger, so the list is emptied and an ordinary write has to go through
    // without any new fault.
    soc.faults.clear();
    set_registers(kFourHynix, {0x10, 0x26, 0x3A, 0x46});
    EXPECT_EQ(chip->read_retry_level, 1);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// Toshiba: all four registers take one value; 26h 5Dh moves to its level,
// a reset back to level 0.
TEST_F(SimMakerRegisters, ToshibaLevelsFollowTheirValuesAndResetGoesToLevelZero) {
    // Level 1 is written as all zeros, yet a reset also leaves 04h at zero and stands at level 0.
    // The level therefore follows from the closing sequence and not from the register contents
    // alone. In the last row 04 and 08 are each valid values, but mixed they match no level.
    const struct {
        Bytes values;
        int level;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 1},  {{0x04, 0x04, 0x04, 0x04}, 2},  {{0x7C, 0x7C, 0x7C, 0x7C}, 3},
        {{0x78, 0x78, 0x78, 0x78}, 4},  {{0x74, 0x74, 0x74, 0x74}, 5},  {{0x08, 0x08, 0x08, 0x08}, 6},
        {{0x10, 0x10, 0x10, 0x10}, -1}, {{0x04, 0x04, 0x04, 0x08}, -1},
    };
    for (const char* name : {"TC58NVG5D2HTA00", "TC58NVG4D2HTA00"}) {
        attach(simnand::known_id_preset(name));
        // The cases share one chip with no reset between them, so each sequence must fully replace
        // the level and values of the one before.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(c.level));
            toshiba_set(c.values);
            EXPECT_EQ(chip->read_retry_level, c.level);
            // Values that match no level are stored all the same.
            EXPECT_EQ(chip->maker_register(0x07), c.values[3]);
        }
        cmd(0xFF);
        wait();
        EXPECT_EQ(chip->read_retry_level, 0);
        // The last case left 04h in this register, so the zero shows that a reset clears it here,
        // while the registers written with 36h survive one.
        EXPECT_EQ(chip->maker_register(0x04), 0x00);
    }
    // Drops the cycles of the loop so that the string below covers a single sequence.
    chip->trace().clear();
    toshiba_set({0x7C, 0x7C, 0x7C, 0x7C});
    EXPECT_EQ(chip->trace().str(),
              "5C C5 55 A(0x04) D(1) 55 A(0x05) D(1) 55 A(0x06) D(1) 55 A(0x07) D(1) 26 5D");
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// In OTP mode page 512 gives the level count, the register count and copies
// of (power-on values, table) each followed by its complement.
TEST_F(SimMakerRegisters, HynixOtpGivesItsImageUntil38hAndKnobsSpoilCopiesOrCounts) {
    // bad_copies spoils that many copies counted from the first. counts, when set, replaces the
    // two leading count bytes and leaves the copies as they were.
    const struct {
        const char* chip;
        Bytes power_on;
        unsigned bad_copies;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> counts;
    } cases[] = {
        {"H27UBG8T2CTR", {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4}, 0, {}},
        {"H27UCG8T2ATR", {0x50, 0x3C, 0x56, 0x9A, 0x58, 0x3C, 0x56, 0x9A}, 0, {}},
        {"H27UCG8T2BTR", {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4}, 1, {}},
        {"H27UBG8T2CTR", {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4}, 8, {}},
        {"H27UBG8T2CTR", {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4}, 0, {{9, 8}}},
        {"H27UBG8T2CTR", {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4}, 0, {{8, 9}}},
    };
    // Seven levels of eight registers, 56 bytes in level order. The chips here share it and differ
    // only in their power-on values, which make up the other 8 bytes of a 64-byte set.
    const Bytes table{0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0, 0x4F, 0x41, 0x50, 0x90, 0x57, 0x41,
                      0x50, 0x90, 0x4A, 0x3A, 0x52, 0x97, 0x52, 0x3A, 0x52, 0x97, 0x45, 0x31, 0x4F, 0x94,
                      0x4D, 0x31, 0x4F, 0x94, 0x2C, 0x2C, 0x4D, 0x90, 0x34, 0x2C, 0x4D, 0x90, 0x22, 0x29,
                      0x4B, 0x8D, 0x2A, 0x29, 0x4B, 0x8D, 0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " bad copies " + std::to_string(c.bad_copies));
        attach(simnand::known_id_preset(c.chip));
        chip->knobs.otp_bad_copies = c.bad_copies;
        chip->knobs.otp_counts = c.counts;
        const std::uint32_t page512 = 512;  // block 2, page 0 of 256-page blocks
        // Marks the ordinary page at the same row, so that a read shows whether it came from the
        // OTP or from the cells.
        chip->set_page(page512, Bytes(64, 0x11));
        enter_otp();
        EXPECT_TRUE(chip->otp_mode());
        // The image is 2 count bytes plus 8 copies of 128 bytes, 1026 in all. The 2 extra bytes
        // let the check see what follows it.
        const Bytes image = read(page512, 1026 + 2);
        cmd(0xFF);  // the layer resets before it leaves
        wait();
        EXPECT_TRUE(chip->otp_mode());
        cmd(0x38);
        EXPECT_FALSE(chip->otp_mode());
        EXPECT_EQ(read(page512, 1)[0], 0x11);

        // The level count includes the power-on values, so 7 table rows give 8.
        EXPECT_EQ(image[0], c.counts ? c.counts->first : 8);
        EXPECT_EQ(image[1], c.counts ? c.counts->second : 8);
        EXPECT_EQ(image[1026], 0xFF);  // nothing beyond the image
        Bytes set = c.power_on;
        set.insert(set.end(), table.begin(), table.end());
        for (unsigned copy = 0; copy < 8; ++copy) {
            // Copy 1, for example, starts at 2 + 128 = 130, with its complement at 194.
            const auto at = image.begin() + 2 + copy * 128;
            EXPECT_EQ(Bytes(at, at + 64), set) << copy;
            unsigned mismatches = 0;
            // A byte XORed with its complement gives FFh. A spoilt copy has exactly one pair that
            // does not, and since the first half was just found intact, the wrong byte lies in the
            // complement.
            for (int i = 0; i < 64; ++i) mismatches += (at[i] ^ at[64 + i]) != 0xFF;
            EXPECT_EQ(mismatches, copy < c.bad_copies ? 1u : 0u) << copy;
        }
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// A chip whose OTP holds a table of its own reads at that table's levels,
// not at the maker's general one.
TEST_F(SimMakerRegisters, AnOtpOfItsOwnGivesTheLevels) {
    simnand::ChipPreset own = simnand::known_id_preset("H27UBG8T2CTR");
    // Changes a copy of the preset, so the known chip keeps its table. The power-on values are not
    // shifted.
    for (std::uint8_t& v : own.hynix->retry_table) v = static_cast<std::uint8_t>(v + 3);
    attach(own);
    enter_otp();
    const Bytes image = read(512, 2 + 64);
    cmd(0x38);
    // Skips 2 count bytes and 8 power-on bytes to reach the first table row, where 54h has become
    // 57h.
    EXPECT_EQ(Bytes(image.begin() + 10, image.begin() + 18),
              (Bytes{0x57, 0x43, 0x5E, 0xA3, 0x5F, 0x43, 0x5E, 0xA3}));
    set_registers(kEightB0, {0x57, 0x43, 0x5E, 0xA3, 0x5F, 0x43, 0x5E, 0xA3});
    EXPECT_EQ(chip->read_retry_level, 1);
    // The unshifted level 1 row now matches nothing on this chip.
    set_registers(kEightB0, {0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0});
    EXPECT_EQ(chip->read_retry_level, -1);
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// Page 512 is the one page the other cases read in this mode without a fault. The faults pile up
// in one list here, and each check looks for its own message.
TEST_F(SimMakerRegisters, OtpModeTakesNoOtherPageProgramOrErase) {
    attach(simnand::known_id_preset("H27UBG8T2CTR"));
    enter_otp();
    read(513, 1);
    EXPECT_TRUE(soc.faults.contains("read of row 513 in OTP mode"));
    program(513, Bytes(16, 0x00));
    EXPECT_TRUE(soc.faults.contains("program in OTP mode"));
    erase(512);
    EXPECT_TRUE(soc.faults.contains("erase in OTP mode"));
}

// A page readable only at level k reads clean once the chip's registers
// reach k, whichever sequence takes it there, and ruined elsewhere.
TEST_F(SimMakerRegisters, APageReadableOnlyAtOneLevelReadsCleanThere) {
    // to_other need not return to level 0: the first chip goes to level 1, the second back to its
    // power-on values, the third resets. Any level but the page's own must ruin the read.
    const struct {
        const char* chip;
        int level;
        std::function<void()> to_level, to_other;
    } cases[] = {
        {"H27UCG8T2M", 2,
         [this] {
             set_registers(kFourHynix, {0x00, 0x1D, 0x29, 0x38});
         },
         [this] {
             set_registers(kFourHynix, {0x10, 0x26, 0x3A, 0x46});
         }},
        {"H27UBG8T2CTR", 5,
         [this] {
             set_registers(kEightB0, {0x2C, 0x2C, 0x4D, 0x90, 0x34, 0x2C, 0x4D, 0x90});
         },
         [this] {
             set_registers(kEightB0, {0x58, 0x44, 0x5E, 0xA4, 0x60, 0x44, 0x5E, 0xA4});
         }},
        {"TC58NVG5D2HTA00", 6, [this] { toshiba_set(Bytes(4, 0x08)); },
         [this] {
             cmd(0xFF);
             wait();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        attach(simnand::known_id_preset(c.chip));
        const std::size_t n = chip->page_bytes();
        Bytes data(n);
        // As 13 is odd, the pattern runs through all 256 byte values before it repeats.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
        program(7, data);
        // The knob is keyed by row and set after programming. The chip still stands at level 0, so
        // the next read must already be ruined.
        chip->knobs.readable_only_at_level[7] = c.level;
        EXPECT_GT(bits_differing(read(7, n), data), 1000);
        c.to_level();
        EXPECT_EQ(chip->read_retry_level, c.level);
        EXPECT_EQ(read(7, n), data);
        EXPECT_EQ(read(7, n), data);  // the level stays for the next read
        c.to_other();
        EXPECT_GT(bits_differing(read(7, n), data), 1000);
    }
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

// Pages programmed while the SLC registers hold their SLC values escape the
// weak multi-level cells; plain ones read with the knob's flips in every
// 1,024 bytes. An erase forgets how a page was programmed.
TEST_F(SimMakerRegisters, EnhancedSlcPagesEscapeWeakMultiLevelFlips) {
    // Each SLC value is the power-on value plus an offset, such as 30h + 25h = 55h or 12h + 0Ah =
    // 1Ch. The three lists of a row are parallel.
    const struct {
        const char* chip;
        Bytes addrs, slc_values, power_on;
    } cases[] = {
        {"H27UCG8T2M",
         {0xA4, 0xA5, 0xB0, 0xB1, 0xC9},
         {0x55, 0x55, 0x5D, 0x5D, 0x01},
         {0x30, 0x30, 0x38, 0x38, 0x00}},
        {"H27UBG8T2BTR",
         {0xA0, 0xA1, 0xB0, 0xB1, 0xC9},
         {0x46, 0x46, 0x4E, 0x4E, 0x01},
         {0x20, 0x20, 0x28, 0x28, 0x00}},
        {"H27UCG8T2ATR", {0xB0, 0xB1, 0xA0, 0xA1}, {0x1A, 0x1A, 0x1E, 0x1E}, {0x10, 0x10, 0x14, 0x14}},
        {"H27UBG8T2CTR", {0xA0, 0xA1, 0xA7, 0xA8}, {0x1C, 0x1C, 0x20, 0x20}, {0x12, 0x12, 0x16, 0x16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        attach(simnand::known_id_preset(c.chip));
        chip->knobs.weak_mlc_flips = 3;
        const std::size_t n = chip->page_bytes();
        const Bytes data(n, 0xA5);
        EXPECT_EQ(get_registers(c.addrs), c.power_on);
        // Page 0 is programmed before the SLC values are set, page 1 while they hold and page 2
        // after they are undone. All are read later with power-on registers, so what counts is the
        // state at programming time.
        program(0, data);
        set_registers(c.addrs, c.slc_values);
        EXPECT_TRUE(chip->enhanced_slc());
        program(1, data);
        set_registers(c.addrs, c.power_on);  // undo
        EXPECT_FALSE(chip->enhanced_slc());
        program(2, data);
        const Bytes plain = read(0, n);
        // Checks each chunk by itself, since a total alone would not show that the flips are
        // spread evenly. A shorter last chunk must have its 3 as well.
        for (std::size_t at = 0; at < n; at += 1024)
            EXPECT_EQ(bits_differing(plain, data, at, at + 1024), 3) << at;
        EXPECT_EQ(read(1, n), data);
        EXPECT_EQ(bits_differing(read(2, n), data), bits_differing(plain, data));
        EXPECT_EQ(read(3, n), Bytes(n, 0xFF));  // erased
        erase(0);
        // Page 1 was clean a moment ago. Programmed again with plain registers after its block was
        // erased, it must show flips.
        program(1, data);
        EXPECT_NE(read(1, n), data);
    }
    attach(simnand::preset_small_slc());  // single-level cells are not weak
    chip->knobs.weak_mlc_flips = 3;
    program(0, Bytes(64, 0x00));
    EXPECT_EQ(read(0, 64), Bytes(64, 0x00));
    EXPECT_THAT(soc.faults.list(), IsEmpty());
}

}  // namespace

namespace {

// Which known chips carry which sequences, and tables whose sizes agree.
TEST(SimMakerPresets, RetryChipsCarryTheirMakersRegisters) {
    // levels leaves out the power-on state, so the table must hold registers times levels bytes: 4
    // x 6 = 24 or 8 x 7 = 56.
    const struct {
        const char* chip;
        unsigned registers, levels;  // 0: no Hynix register file
        bool otp, toshiba;
    } cases[] = {
        {"H27UBG8T2BTR", 4, 6, false, false},   {"H27UCG8T2M", 4, 6, false, false},
        {"H27UBG8T2CTR", 8, 7, true, false},    {"H27UCG8T2BTR", 8, 7, true, false},
        {"H27UCG8T2ATR", 8, 7, true, false},    {"H27UBG8T2ATR", 0, 0, false, false},
        {"TC58NVG5D2HTA00", 0, 0, false, true}, {"TC58NVG4D2HTA00", 0, 0, false, true},
        {"K9GBG08U0A", 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        const simnand::ChipPreset& p = simnand::known_id_preset(c.chip);
        EXPECT_EQ(p.toshiba_retry, c.toshiba);
        // An ASSERT, because the checks below dereference the register file and must not run when
        // its presence is not as expected.
        ASSERT_EQ(p.hynix.has_value(), c.registers != 0);
        if (!p.hynix) continue;
        const simnand::HynixRegisters& h = *p.hynix;
        EXPECT_EQ(h.retry_registers.size(), c.registers);
        EXPECT_EQ(h.retry_power_on.size(), c.registers);
        EXPECT_EQ(h.retry_table.size(), c.registers * c.levels);
        EXPECT_EQ(h.retry_levels(), c.levels);
        EXPECT_EQ(h.otp, c.otp);
        // The SLC lists are matched by index, so their sizes have to agree.
        EXPECT_EQ(h.slc_power_on.size(), h.slc_registers.size());
        EXPECT_EQ(h.slc_offsets.size(), h.slc_registers.size());
    }
}

}  // namespace
