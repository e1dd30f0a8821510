// Interface timing: the conversions between header and register form, timings
// written back into the driver headers, feature commands and the ONFI
// speed-up, and the automatic search on its test block, all on the simulated
// SoC in virtual time.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "profile_fixture.h"
#include "simnand/sysctrl.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_bad_block.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_page.h"
#include "hal_nand_test_block.h"
#include "hal_nand_timing.h"
}

using simnand::ChipPreset;

namespace {
// PLL 2 words for the peripheral clock rates (27 MHz x multiplier / divider).
constexpr std::uint32_t kPll297 = 0x0115, kPll257 = 0x0112, kPll149 = 0x010A, kPll200 = 0x0424;
}  // namespace

// Tests share this order: set the clock if 297 MHz or another rate matters, attach a chip and fill
// its profile, then call the driver and compare its log, the chip's bus trace and the controller's
// registers.
class Timing : public Profiles {
protected:
    // The search writes and reads its test block under ECC.
    void SetUp() override {
        Profiles::SetUp();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
        // Drops the messages of the setup, so that a test's log checks see only what the test
        // itself caused.
        s.clear_log();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp. It runs after every test, so a test that shuts BCH
        // down itself has to start it again before it ends.
        CALL(hal_bch_uninit)();
        Profiles::TearDown();
    }
    void set_clock(std::uint32_t pll2_word) {
        // Writes the register directly, without telling the driver. The converters that take no
        // rate argument have to find the new clock by themselves.
        s.soc().bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kPll2, pll2_word);
    }
    u32 ac_register() { return s.soc().nfc.reg(simnand::Nfc::AC_TIMING); }
    // The safe timing in register form at the present clock; a value kept from before a set_clock
    // call may no longer match.
    u32 safe_register() {
        return CALL(hal_nand_convert_ac_timing_to_register_value)(HAL_NAND_SAFE_AC_TIMING);
    }
    // A chip on chip select 0 with a profile from its ID.
    simnand::NandChip& chip_with_profile(const ChipPreset& preset) {
        simnand::NandChip& chip = attach(0, preset);
        // Detection talks to the chip and logs, so both records are emptied afterwards. A test can
        // then compare the whole trace with an exact string.
        EXPECT_EQ(fill_by_id(), 1);
        s.clear_log();
        chip.trace().clear();
        return chip;
    }
    // A single-level chip of small pages keeps the searches short.
    static ChipPreset small_chip(simnand::Ns read_cycle, simnand::Ns write_cycle) {
        // Works on a copy, so the shared preset keeps its own cycle times.
        ChipPreset preset = simnand::preset_small_slc();
        preset.timing.tRC = read_cycle;
        preset.timing.tWC = write_cycle;
        return preset;
    }
};

// ------------------------------------------------------------ conversions

TEST_F(Timing, ConversionsFollowTheClock) {
    enum Fn { kDmaToReg, kDmaToHeader, kFieldToReg, kFieldToHeader, kAcToReg, kAcToHeader };
    // At 297 and 257 MHz a value n becomes 2n + 1, digit by digit for a DMA timing: 0x34 gives 7
    // and 9, so 0x79. A field of 0 becomes 2, not 1. In a whole AC word the upper two bytes
    // convert as bytes and the lower four digits singly: 1F, 2A, 5, 5, 4, 4 give 3F, 55, B, B, 9,
    // 9. At 149 MHz both forms are equal, and at an unsupported rate the value passes through
    // unchanged with a message.
    const struct Case {
        std::uint32_t pll;
        u32 rate;
        Fn fn;
        u32 in, out;
        const char* line;  // logged, or nullptr
    } cases[] = {
        {kPll297, 297, kDmaToReg, 0x34, 0x79, nullptr},
        {kPll297, 297, kDmaToHeader, 0x79, 0x34, nullptr},
        {kPll297, 297, kFieldToReg, 0, 2, nullptr},
        {kPll297, 297, kFieldToHeader, 2, 0, nullptr},
        {kPll297, 297, kFieldToReg, 127, 255, nullptr},
        {kPll297, 297, kAcToReg, 0x1F2A5544, 0x3F55BB99, nullptr},
        {kPll297, 297, kAcToHeader, 0x3F55BB99, 0x1F2A5544,
         "ac_timing to header:input[0x3f55bb99]convert_ac_timing[0x1f2a5544]\n"},
        {kPll297, 297, kDmaToReg, 0xFF, 0xFF, nullptr},  // no override stays
        // Too slow for the field: the slowest value, not a spill or a wrap.
        {kPll297, 297, kDmaToReg, 0x84, 0xF9, "QRNAND WARN:dma timing[0x8] too slow"},
        {kPll297, 297, kFieldToReg, 128, 0xFF, "QRNAND WARN:ac timing[0x80] too slow"},
        {kPll297, 297, kAcToReg, 0x00000008, 0x0202222F, "QRNAND WARN:ac timing[0x8] too slow"},
        {kPll257, 257, kDmaToReg, 0x34, 0x79, nullptr},
        {kPll257, 257, kAcToHeader, 0x3F55BB99, 0x1F2A5544, "ac_timing to header:input"},
        {kPll149, 149, kDmaToReg, 0x84, 0x84, nullptr},
        {kPll149, 149, kDmaToHeader, 0x79, 0x79, nullptr},
        {kPll149, 149, kAcToReg, 0x1F2A5544, 0x1F2A5544, nullptr},
        {kPll149, 149, kFieldToHeader, 2, 2, nullptr},
        {kPll200, 200, kDmaToReg, 0x34, 0x34,
         "QRNAND CRIT:nand dma_timing to reg:not support other rate[200]\n"},
        {kPll200, 200, kDmaToHeader, 0x79, 0x79,
         "QRNAND CRIT:nand dma_timing to reg:not support other rate[200]\n"},
        {kPll200, 200, kFieldToReg, 4, 4, "QRNAND CRIT:nand timing to reg:not support other rate[200]\n"},
        {kPll200, 200, kFieldToHeader, 9, 9,
         "QRNAND CRIT:nand timing to header:not support other rate[200]\n"},
        {kPll200, 200, kAcToReg, 0x1F2A5544, 0x1F2A5544,
         "QRNAND CRIT:nand ac_timing to reg:not support other rate[200]\n"},
        {kPll200, 200, kAcToHeader, 0x1F2A5544, 0x1F2A5544,
         "QRNAND CRIT:ac_timing to header:not support other rate[200]\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rate << " MHz, case " << (&k - cases));
        // The clock is set first because the DMA and AC converters look it up. The log is emptied
        // for each row, or a warning from the row before would spoil a row that expects none.
        set_clock(k.pll);
        s.clear_log();
        u32 out = 0;
        switch (k.fn) {
            case kDmaToReg:
                out = CALL(hal_nand_convert_dma_timing_to_register_value)(k.in);
                break;
            case kDmaToHeader:
                out = CALL(hal_nand_convert_dma_timing_to_header_value)(k.in);
                break;
            case kFieldToReg:
                // The two field converters are given the rate instead of looking it up, so a row's
                // rate has to agree with its PLL word.
                out = CALL(hal_nand_convert_timing_to_register_value)(k.rate, k.in);
                break;
            case kFieldToHeader:
                out = CALL(hal_nand_convert_timing_to_header_value)(k.rate, k.in);
                break;
            case kAcToReg:
                out = CALL(hal_nand_convert_ac_timing_to_register_value)(k.in);
                break;
            case kAcToHeader:
                out = CALL(hal_nand_convert_ac_timing_to_header_value)(k.in);
                break;
        }
        EXPECT_EQ(out, k.out);
        // A row without a line only rules out messages marked QRNAND; plain information lines may
        // still appear.
        if (k.line)
            EXPECT_TRUE(logged(k.line)) << s.log();
        else
            EXPECT_EQ(s.log().find("QRNAND"), std::string::npos) << s.log();
    }
    // At 149 MHz the header direction logs nothing.
    set_clock(kPll149);
    s.clear_log();
    CALL(hal_nand_convert_ac_timing_to_header_value)(0x1F2A5544);
    EXPECT_EQ(s.log(), "");
}

// ------------------------------------------------------------ write-back

TEST_F(Timing, HeadersWithoutAnOverrideTakeTheProfilesTimings) {
    chip_with_profile(simnand::known_id_preset("K9GBG08U0A"));  // read 0x13, write 0x11
    // The byte in bits 8 to 15 is the DMA timing, and FF there means no override. The whole word
    // is then replaced, not just that byte: 0x1F02FF44 becomes 0x1F2A1344, with 02 turned into 2A
    // as well. A word holding 0x23 stays as it is. Read and write are decided separately.
    const struct Case {
        u32 read_word, write_word;  // bytes 45 and 41 of the boot header
        u32 read_after, write_after;
        u8 aux_read, aux_write;
    } cases[] = {
        {0x1F02FF44, 0x1F2A2344, 0x1F2A1344, 0x1F2A2344, 0x13, 0x77},
        {0x1F022344, 0x1F2AFF44, 0x1F022344, 0x1F2A1144, 0x77, 0x11},
        {0x1F02FF44, 0x1F2AFF44, 0x1F2A1344, 0x1F2A1144, 0x13, 0x11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "read word " << k.read_word << ", write word " << k.write_word);
        NandDriverHeader_st& h = c->driver_header[0].header;
        h.boot.ACReadTiming = k.read_word;
        h.boot.ACwriteTiming = k.write_word;
        // 0x77 is neither of the profile's timings, so it shows whether an auxiliary field was
        // written or left alone.
        h.aux.read_dma_timing = h.aux.write_dma_timing = 0x77;
        // The checksums are cleared, so the checks below look at the ones the update has stored,
        // in both headers.
        h.boot.CheckSum = h.aux.checksum = 0;
        s.clear_log();
        EXPECT_EQ(CALL(hal_nand_update_timing_to_header)(), 0);
        EXPECT_EQ(h.boot.ACReadTiming, k.read_after);
        EXPECT_EQ(h.boot.ACwriteTiming, k.write_after);
        EXPECT_EQ(h.aux.read_dma_timing, k.aux_read);
        EXPECT_EQ(h.aux.write_dma_timing, k.aux_write);
        EXPECT_EQ(CALL(hal_nand_check_header_checksum)(&h.boot), 0);
        EXPECT_EQ(CALL(hal_nand_check_aux_header_checksum)(&h.aux), 0);
        // Compares two booleans, so the line has to be there when the read side was replaced and
        // absent when it was not.
        EXPECT_EQ(logged("update header read timing.[0x1f2a1344][0x13]\n"), k.aux_read == 0x13);
        EXPECT_EQ(logged("update header write timing.[0x1f2a1144][0x11]\n"), k.aux_write == 0x11);
    }
}

// ------------------------------------------------------------ features

TEST_F(Timing, FeatureCommandsInBothForms) {
    simnand::NandChip& chip = chip_with_profile(simnand::preset_onfi_micron());
    // Starts as a value other than the mode being set, so the later comparison shows that the read
    // really filled it in.
    u8 value = 0xEE;
    EXPECT_EQ(CALL(hal_nand_manual_set_timing_mode)(0, 0, 3, HAL_NAND_FEATURE_TIMING_MODE), 0);
    EXPECT_EQ(CALL(hal_nand_manual_get_timing_mode)(0, 0, &value, HAL_NAND_FEATURE_TIMING_MODE), 0);
    EXPECT_EQ(value, 3);
    // EFh is ONFI's Set Features, with the feature address and four parameter bytes; EEh is Get
    // Features, which waits and then reads four bytes back.
    EXPECT_EQ(chip.trace().str(), "EF A(0x01) D(4) W | EE A(0x01) W R(4) |");
    EXPECT_TRUE(logged("set timing mode ret[0]mode[0x03]cs[0]\n"));
    EXPECT_TRUE(logged("get timing mode ret[0]mode[0x03][0x00][0x00][0x00]cs[0]\n"));

    chip.trace().clear();
    s.clear_log();
    // The super form has to put the same sequence on the bus as the manual one. Only the feature
    // address differs here, 10h instead of 01h, along with the wording of the log.
    EXPECT_EQ(CALL(hal_nand_super_set_timing_mode)(0, 0, 2, HAL_NAND_FEATURE_OUTPUT_STRENGTH), 0);
    EXPECT_EQ(CALL(hal_nand_super_get_timing_mode)(0, 0, &value, HAL_NAND_FEATURE_OUTPUT_STRENGTH), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(chip.trace().str(), "EF A(0x10) D(4) W | EE A(0x10) W R(4) |");
    EXPECT_TRUE(logged("super set timing mode[2]cs[0]\n"));
    EXPECT_TRUE(logged("get timing mode ret[0]mode[0x02]cs[0]\n"));
}

// Each form runs at the safe timing and puts back the timing and the wait
// register it found, also when its wait fails and the controller is reset.
TEST_F(Timing, FeatureCommandsPutTheTimingBeforeBack) {
    simnand::NandChip& chip = chip_with_profile(simnand::preset_onfi_micron());
    // Both values need to differ from what the commands use themselves; otherwise a call that
    // restored nothing would pass unnoticed.
    constexpr u32 kAc = 0x1F231144, kWait = 0x2A02;
    u8 value = 0;
    const struct {
        const char* name;
        std::function<int()> call;
    } forms[] = {
        {"manual get", [&] { return CALL(hal_nand_manual_get_timing_mode)(0, 0, &value, 1); }},
        {"manual set", [&] { return CALL(hal_nand_manual_set_timing_mode)(0, 0, 1, 1); }},
        {"super get", [&] { return CALL(hal_nand_super_get_timing_mode)(0, 0, &value, 1); }},
        {"super set", [&] { return CALL(hal_nand_super_set_timing_mode)(0, 0, 1, 1); }},
    };
    for (bool fails : {false, true})
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(form.name) + (fails ? ", controller stays busy" : ""));
            CALL(hal_nand_set_ac_timing)(kAc, 0);
            // Written after the timing, because hal_nand_set_ac_timing can change the wait
            // register too, as a later test shows with 0x3434.
            s.soc().bus.write32(reg_nand_SUCMD_WAIT_CTRL, kWait);
            // The timing when the chip has seen the command.
            u32 seen = 0;
            chip.trace().clear();
            // The hook fires at the next kernel call and arms itself again, so it runs at each
            // one. It keeps the timing register only from the first time the chip's trace is no
            // longer empty, which is while the command is under way and before the old timing is
            // put back.
            std::function<void()> watch = [&] {
                if (!seen && !chip.trace().str().empty()) seen = ac_register();
                s.at_kernel_call(1, watch);
            };
            s.at_kernel_call(1, watch);
            // The busy knob covers just the call itself, so that the register checks and the reset
            // after it meet a controller that can finish again.
            s.soc().nfc_engine.knobs.stay_busy_after_chain = fails;
            const int ret = form.call();
            s.soc().nfc_engine.knobs.stay_busy_after_chain = false;
            // Disarmed before the pass ends: watch and seen are locals captured by reference, and
            // a later kernel call would otherwise use them after they are gone.
            s.at_kernel_call(1, nullptr);
            EXPECT_EQ(ret != 0, fails);
            EXPECT_EQ(ac_register(), kAc);
            EXPECT_EQ(s.soc().nfc.reg(simnand::Nfc::SUCMD_WAIT_CTRL), kWait);
            EXPECT_EQ(seen, safe_register());
            // A failed wait leaves the controller stuck, so it is reset before the next form gets
            // its turn.
            if (fails) CALL(hal_nand_controller_reset)(1);
        }
}

TEST_F(Timing, SettingReadsTheValueBack) {
    // With features_ignored the chip takes the command but keeps its old value. Setting 4 then
    // reads back 0, and the call has to report a failure although the bus sequence went through.
    const struct Case {
        bool ignored;
        bool strength;
        u32 value;
        int ret;
        const char* line;
    } cases[] = {
        {false, false, 4, 0, "success to set timing to [4]. get[4]\n"},
        {true, false, 4, HAL_NAND_ERR_FAIL, "fail to set timing to [4]. get[0]\n"},
        {false, true, 1, 0, "success to set strength to [1]. get[1]\n"},
        {true, true, 1, HAL_NAND_ERR_FAIL, "fail to set strength to [1]. get[0]\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        simnand::NandChip& chip = chip_with_profile(simnand::preset_onfi_micron());
        chip.knobs.features_ignored = k.ignored;
        // Protection is switched on beforehand, so the checks after the call show that it was put
        // back and not just left off.
        CALL(DrvNand_WP_Initial)();
        CALL(DrvNand_WP_Enable)();
        EXPECT_EQ(k.strength ? CALL(hal_nand_set_output_strength)(0, 0, k.value)
                             : CALL(hal_nand_set_timing_mode)(0, 0, k.value),
                  k.ret);
        EXPECT_TRUE(logged(k.line)) << s.log();
        // The trace is the same whether or not the chip obeys: one set followed by one read back,
        // with no retry.
        EXPECT_EQ(chip.trace().str(), k.strength ? "EF A(0x10) D(4) W | EE A(0x10) W R(4) |"
                                                 : "EF A(0x01) D(4) W | EE A(0x01) W R(4) |");
        EXPECT_EQ(CALL(DrvNand_WP_Get)(), 1u);  // protected again
        EXPECT_EQ(s.soc().wp_level, 0);
    }
    simnand::NandChip& chip = chip_with_profile(simnand::preset_onfi_micron());
    ASSERT_EQ(CALL(hal_nand_set_output_strength)(0, 0, 2), 0);
    chip.trace().clear();
    u8 strength = 0;
    s.clear_log();
    EXPECT_EQ(CALL(hal_nand_get_output_strength)(0, 0, &strength), 0);
    EXPECT_EQ(chip.trace().str(), "EE A(0x10) W R(4) |");
    // The line shows a value for 80h as well, but on this chip only feature 10h is read, as the
    // trace above proves.
    EXPECT_TRUE(logged("strength_10[0x02]strength_80[0x02]\n"));
}

// Feature commands name chip selects 0 to 2 as they are and any above 2 as 3.
TEST_F(Timing, FeatureCommandsTakeChipSelectsAbove2As3) {
    simnand::NandChip& cs2 = attach(2, simnand::preset_onfi_micron());
    simnand::NandChip& cs3 = attach(3, simnand::preset_onfi_micron());
    ASSERT_EQ(fill_by_id(), 2);
    u8 value = 0;
    const struct {
        u32 cs;
        std::function<int(u32)> call;
        const char* line;
        simnand::NandChip* chip;
    } cases[] = {
        {6, [&](u32 cs) { return CALL(hal_nand_manual_get_timing_mode)(0, cs, &value, 1); },
         "get timing mode ret[0]mode[0x00][0x00][0x00][0x00]cs[3]\n", &cs3},
        {4, [&](u32 cs) { return CALL(hal_nand_manual_set_timing_mode)(0, cs, 1, 1); },
         "set timing mode ret[0]mode[0x01]cs[3]\n", &cs3},
        {7, [&](u32 cs) { return CALL(hal_nand_super_get_timing_mode)(0, cs, &value, 1); },
         "get timing mode ret[0]mode[0x01]cs[3]\n", &cs3},
        {5, [&](u32 cs) { return CALL(hal_nand_super_set_timing_mode)(0, cs, 2, 1); },
         "super set timing mode[2]cs[3]\n", &cs3},
        {2, [&](u32 cs) { return CALL(hal_nand_manual_get_timing_mode)(0, cs, &value, 1); },
         "get timing mode ret[0]mode[0x00][0x00][0x00][0x00]cs[2]\n", &cs2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        cs2.trace().clear();
        cs3.trace().clear();
        s.clear_log();
        EXPECT_EQ(k.call(k.cs), 0);
        EXPECT_TRUE(logged(k.line)) << s.log();
        EXPECT_NE(k.chip->trace().str(), "");
        // The other chip must see no traffic at all, so a command sent to both chip selects would
        // fail here.
        EXPECT_EQ((k.chip == &cs2 ? cs3 : cs2).trace().str(), "");
    }
}

TEST_F(Timing, OnfiSpeedUpTakesTheFastestModeTheChipOffers) {
    const struct Case {
        const ChipPreset* preset;
        u8 read_dma, write_dma;  // header form; 0: the profile's
        int mode;                // what feature 1 holds after, -1: no feature command at all
    } cases[] = {
        {&simnand::preset_onfi_micron(), 0, 0, 5},
        {&simnand::preset_onfi_classic(), 0, 0, 4},
        // Mode 0 only when both timings are slower than 0x34.
        {&simnand::preset_onfi_micron(), 0x35, 0x35, 0},
        {&simnand::preset_onfi_micron(), 0x35, 0x34, 5},
        {&simnand::preset_onfi_micron(), 0x34, 0x35, 5},
        {&simnand::known_id_preset("K9GBG08U0A"), 0, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.preset->name << " read " << int(k.read_dma) << " write " << int(k.write_dma));
        simnand::NandChip& chip = chip_with_profile(*k.preset);
        // Overrides go in after detection, which fills in the profile's own timings. They are
        // given in header form and stored as dma() converts them.
        if (k.read_dma) native(0).read_dma_timing = dma(k.read_dma);
        if (k.write_dma) native(0).write_dma_timing = dma(k.write_dma);
        EXPECT_EQ(CALL(hal_nand_adjust_Micron_nand_timing)(), 0);
        // A chip that offers no ONFI mode is not an error to the caller: the function returns 0,
        // and -12001 appears only in the log.
        if (k.mode < 0) {
            EXPECT_EQ(chip.trace().str(), "");
            EXPECT_TRUE(logged("hal_nand_adjust_Micron_nand_timing. max_timing_mode[0]ret[-12001]\n"));
            continue;
        }
        u8 mode = 0xEE;
        // Asks the chip itself rather than the profile, so the mode must really have arrived
        // there.
        EXPECT_EQ(CALL(hal_nand_get_timing_mode)(0, 0, &mode), 0);
        EXPECT_EQ(mode, k.mode);
        EXPECT_TRUE(logged("k[0]cs[0]id[0x"));
    }
}

TEST_F(Timing, AModeAboveTheOnfiMaximumIsNotTaken) {
    chip_with_profile(simnand::preset_onfi_classic());  // modes 0 to 4
    // The chip keeps mode 0, so the value read back differs from 5 and the call fails.
    EXPECT_EQ(CALL(hal_nand_set_timing_mode)(0, 0, 5), HAL_NAND_ERR_FAIL);
    EXPECT_TRUE(logged("fail to set timing to [5]. get[0]\n"));
}

// ------------------------------------------------------------ automatic search

TEST_F(Timing, SearchFindsTheFastestTimingsWithMargins) {
    // The margin adds one to the upper digit: 0x02 becomes 0x12 and 0x03 becomes 0x13. A write
    // found at 0x01 becomes 0x11, but a read at 0x01 stays, and so does 0x55 on either side. In
    // the 90 ns row the write cycle would be fast enough, yet writes are judged by reading them
    // back, so that search fails too.
    const struct Case {
        std::uint32_t pll;
        simnand::Ns read_cycle, write_cycle;
        u8 read_found, read, write_found, write;  // before and after the margins
    } cases[] = {
        {kPll297, 30, 25, 0x02, 0x12, 0x02, 0x12}, {kPll297, 20, 20, 0x01, 0x01, 0x01, 0x11},
        {kPll297, 35, 28, 0x03, 0x13, 0x02, 0x12}, {kPll149, 30, 25, 0x03, 0x13, 0x02, 0x12},
        {kPll297, 90, 25, 0x55, 0x55, 0x55, 0x55},  // nothing reads back: the slowest is kept
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PLL word " << k.pll << ", read " << k.read_cycle << " ns, write "
                                        << k.write_cycle << " ns");
        // Set before the chip is attached, so that the profile's timings are converted at the
        // clock the search will use.
        set_clock(k.pll);
        chip_with_profile(small_chip(k.read_cycle, k.write_cycle));
        native(0).auto_timing_found = 0;  // chip detection keeps what the case before found
        EXPECT_EQ(CALL(hal_nand_auto_set_ac_timing)(), 0);
        // The longest of the three lines has 50 characters and fits. A cut-off line would weaken
        // the check to a mere prefix.
        char line[64];
        std::snprintf(line, sizeof line, "end auto find AC timing for read[0x%02x]\n", k.read_found);
        EXPECT_TRUE(logged(line)) << line;
        std::snprintf(line, sizeof line, "end auto find AC timing for write[0x%02x]\n", k.write_found);
        EXPECT_TRUE(logged(line)) << line;
        std::snprintf(line, sizeof line, "hal_nand_auto_set_ac_timing:read[0x%02x]write[0x%02x]\n", k.read,
                      k.write);
        EXPECT_TRUE(logged(line)) << line;
        const hal_nand_chip_profile_t& p = native(0);
        EXPECT_EQ(p.auto_timing_found, 1);
        // The profile keeps the result twice: the auto_timing fields in header form, and the DMA
        // fields in the converted form.
        EXPECT_EQ(p.auto_timing_read, k.read);
        EXPECT_EQ(p.auto_timing_write, k.write);
        EXPECT_EQ(p.read_dma_timing, dma(k.read));
        EXPECT_EQ(p.write_dma_timing, dma(k.write));
    }
}

// A chip that reads nothing back at any timing: the search tries every
// entry of both tables, fastest first, and erases its test block after the
// read search and after the write search.
TEST_F(Timing, SearchTriesEveryTableEntryInOrder) {
    set_clock(kPll149);  // register form = header form
    simnand::NandChip& chip = chip_with_profile(small_chip(90, 90));
    // Status reads take the profile's read timing into the safe one: one in no table.
    constexpr u8 kStatusDma = 0x66;
    native(0).read_dma_timing = kStatusDma;
    // The timings programmed, in order, without repeats.
    std::vector<u32> programmed;
    // Samples the timing register at each kernel call, so a timing counts only if some kernel call
    // happens while it is set. Only neighbouring repeats are dropped here; the rest are sorted out
    // below.
    std::function<void()> watch = [&] {
        if (programmed.empty() || programmed.back() != ac_register()) programmed.push_back(ac_register());
        s.at_kernel_call(1, watch);
    };
    s.at_kernel_call(1, watch);
    EXPECT_EQ(CALL(hal_nand_auto_set_ac_timing)(), 0);
    s.at_kernel_call(1, nullptr);
    // Read timings carry the read wait 02h, write timings the write wait 2Ah;
    // the write search comes after the first read timing.
    std::vector<u8> reads, writes;
    bool read_seen = false;
    for (u32 ac : programmed) {
        // Bits 16 to 23 tell a read timing from a write timing, and bits 8 to 15 hold the table
        // entry.
        const u8 wait = (ac >> 16) & 0xFF, dma = (ac >> 8) & 0xFF;
        std::vector<u8>& list = wait == 0x02 ? reads : writes;
        if (wait == 0x02) read_seen = true;
        // Keeps the first appearance of each entry, since reads and writes alternate and bring
        // timings back. Left out are the status timing and the write timings before the first
        // read, which belong to preparing the block and not to the write search.
        if (dma != kStatusDma && (wait == 0x02 || read_seen) &&
            std::find(list.begin(), list.end(), dma) == list.end())
            list.push_back(dma);
    }
    EXPECT_EQ(reads, (std::vector<u8>{0x01, 0x02, 0x03, 0x12, 0x13, 0x23, 0x14, 0x24, 0x34, 0x25, 0x35, 0x44,
                                      0x45, 0x55}));
    EXPECT_EQ(writes, (std::vector<u8>{0x01, 0x02, 0x11, 0x03, 0x12, 0x13, 0x22, 0x23, 0x14, 0x24, 0x33, 0x34,
                                       0x25, 0x35, 0x44, 0x45, 0x55}));
    // Prepared once for the reads and once per write timing, erased after each search.
    const std::string t = chip.trace().str();
    std::size_t erases = 0;
    for (std::size_t at = t.find("60 A("); at != std::string::npos; at = t.find("60 A(", at + 1)) ++erases;
    // One erase to prepare for the reads, one after the read search, 17 for the write table's
    // entries and one after the write search: 20 in all.
    EXPECT_EQ(erases, 1u + 1 + 17 + 1);
    EXPECT_TRUE(logged("hal_nand_auto_set_ac_timing:read[0x55]write[0x55]\n"));
}

TEST_F(Timing, AFoundTimingIsProgrammedWithoutBusTraffic) {
    simnand::NandChip& chip = chip_with_profile(small_chip(30, 25));
    hal_nand_chip_profile_t& p = native(0);
    // Stands in for an earlier search. The stored timings already include their margins and are
    // used as they are, with nothing added.
    p.auto_timing_found = 1;
    p.auto_timing_read = 0x12;
    p.auto_timing_write = 0x11;
    EXPECT_EQ(CALL(hal_nand_auto_set_ac_timing)(), 0);
    EXPECT_EQ(chip.trace().str(), "");
    EXPECT_EQ(p.read_dma_timing, dma(0x12));
    EXPECT_EQ(p.write_dma_timing, dma(0x11));
    // The register ends up with the write timing: 0x11 sits in bits 8 to 15 of the header word.
    EXPECT_EQ(ac_register(), CALL(hal_nand_convert_ac_timing_to_register_value)(0x1F2A1144));
    EXPECT_FALSE(logged("start auto find AC timing"));
}

TEST_F(Timing, TheTestBlockSkipsBadFailingAndUnprogrammableBlocks) {
    simnand::NandChip& chip = attach(0, small_chip(30, 25));
    // Each of blocks 1 to 3 fails in its own way, so block 4 is the first that can be used; the
    // return value is that block's number.
    chip.mark_factory_bad(1);
    chip.knobs.erase_fail_blocks = {2};
    chip.knobs.program_fail_blocks = {3};
    ASSERT_EQ(fill_by_id(), 1);
    EXPECT_EQ(CALL(hal_nand_test_rw_init)(&native(0)), 4);
    // Byte 2048 is the first spare byte behind the 2048 data bytes. An erase would have turned it
    // to FF, so a 00 proves that block 1 was left alone.
    EXPECT_EQ(chip.page(chip.row_of(1, 0))[2048], 0x00);  // the maker's mark is still there
    EXPECT_EQ(chip.page(chip.row_of(3, 0))[0], 0xFF);     // erased again after its failed program
    // Reads back without a mismatch, so block 4 really holds the pattern and was not just picked.
    EXPECT_EQ(CALL(hal_nand_test_page_read)(&native(0), 4), 0);
}

TEST_F(Timing, NothingPreparableKeepsTheSafeTimingAndRestoresTheController) {
    simnand::NandChip& chip = attach(0, small_chip(30, 25));
    chip.knobs.erase_fail_blocks = {1, 2, 3, 4, 5};
    ASSERT_EQ(fill_by_id(), 1);
    hal_nand_chip_profile_t& p = native(0);
    // Blocks from 6 on are not set to fail, so the profile's count has to stop the search at block
    // 5.
    p.total_block = 6;  // the chip's last block is 5
    const u16 read_before = p.read_dma_timing;
    // Protection and randomizer are both turned on first, because the preparation has to restore
    // them even when it fails.
    CALL(DrvNand_WP_Enable)();
    CALL(hal_nand_randomizer_enable)(1);

    CALL(hal_nand_set_ac_timing)(0x12345678, 3);
    EXPECT_EQ(CALL(hal_nand_test_rw_init)(&p), HAL_NAND_ERR_FAIL);
    EXPECT_EQ(ac_register(), 0x12345678u);
    // The wait register holds byte 0x34 of the timing word twice, so it too is back as the caller
    // had set it.
    EXPECT_EQ(s.soc().nfc.reg(simnand::Nfc::SUCMD_WAIT_CTRL), 0x3434u);
    EXPECT_EQ(CALL(DrvNand_WP_Get)(), 1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);

    EXPECT_EQ(CALL(hal_nand_auto_set_ac_timing)(), HAL_NAND_ERR_FAIL);
    EXPECT_EQ(p.auto_timing_found, 0);
    EXPECT_EQ(p.read_dma_timing, read_before);
    // The two calls differ on failure: the preparation alone brings back the caller's timing,
    // while the whole search leaves the safe timing in the register and the profile untouched.
    EXPECT_EQ(ac_register(), safe_register());
    EXPECT_EQ(CALL(DrvNand_WP_Get)(), 1u);
    EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 1u);
}

TEST_F(Timing, TheTestBlockCheckNamesTheFirstPageThatDiffers) {
    chip_with_profile(small_chip(30, 25));
    hal_nand_chip_profile_t& p = native(0);
    const u32 words = p.page_size * 512 / 2;
    const struct Case {
        // With 4 sectors a page has 4 * 512 / 2 = 1024 words, so the rows change word 1023 and
        // word 512. A difference in the last word gives verdict 1, one further in gives verdict 2.
        u32 word;  // of page 5, written otherwise
        const char* verdict;
    } cases[] = {
        {words - 1, "] not match 1\n"},  // the last word is checked first
        {words / 2, "] not match 2\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.verdict);
        // The same pages are written in each pass, and NAND pages have to be erased before they
        // are programmed again.
        ASSERT_EQ(CALL(hal_nand_erase_block)(0, 0, 1), 0);
        auto* data = static_cast<u16*>(c->page_buf[0].vir_addr);
        for (u32 page = 0; page < HAL_NAND_TEST_BLOCK_PAGES; ++page) {
            // Each word holds its own index. The buffer is filled again for every page, so the
            // change made for page 5 does not carry over to page 6.
            for (u32 i = 0; i < words; ++i) data[i] = static_cast<u16>(i);
            if (page == 5) data[k.word] ^= 0x8000;
            // Set afresh before each write, so no page takes over spare bytes that the one before
            // may have left in the buffer.
            memset(c->sram_buf[1].vir_addr, 0xFF, c->sram_buf[1].size);
            // Pages are numbered across the whole chip, so block 1 begins at page_per_block.
            ASSERT_EQ(CALL(hal_nand_ecc_write_raw_physical_page)(0, 0, p.page_per_block + page,
                                                                 &c->page_buf[0], &c->sram_buf[1]),
                      0);
        }
        s.clear_log();
        EXPECT_EQ(CALL(hal_nand_test_page_read)(&p, 1), HAL_NAND_ERR_FAIL);
        EXPECT_TRUE(logged("test_blk[1]page[5]timing[0x")) << s.log();
        EXPECT_TRUE(logged(k.verdict)) << s.log();
        // Pages 0 to 4 match and must pass without a message; the check reports page 5 and not one
        // before it.
        EXPECT_FALSE(logged("page[4]"));
    }
}

TEST_F(Timing, AWriteFailureThatIsNotTheBlocksEndsThePreparation) {
    simnand::NandChip& chip = chip_with_profile(small_chip(30, 25));
    CALL(hal_bch_uninit)();  // every ECC write fails alike
    const unsigned long before = chip.programs_and_erases();
    EXPECT_EQ(CALL(hal_nand_test_rw_init)(&native(0)), HAL_NAND_ERR_FAIL);
    // Had the failure been blamed on the block, the search would have gone on to block 2 and the
    // count would be higher. The failed write itself never reaches the chip, so it adds nothing.
    EXPECT_EQ(chip.programs_and_erases() - before, 2u);  // block 1 erased, and again after its failed write
    // Started again because TearDown shuts BCH down once more.
    ASSERT_EQ(CALL(hal_bch_init)(), 0);
}
