// Diagnostic print: kinds, levels, thresholds, prefixes and the hex dump.
#include "vellard_fixture.h"

namespace {

using Printk = int(int, int, const char*, ...);

// Fixture for the diagnostic print. The log is emptied before the calls whose output is compared,
// so an expectation sees that output alone and not what bring-up logged.
class Diag : public VellardTest {
protected:
    // Passes the text through "%s", so a percent sign in it is not taken as a format. The call
    // must return 0 even when the line is filtered or the kind is illegal.
    std::string print(int kind, int level, const char* text) {
        s.clear_log();
        EXPECT_EQ(fn<Printk>("nand_diag_printk")(kind, level, "%s", text), 0);
        return s.log();
    }
};

TEST_F(Diag, PrintsWhenTheKindsThresholdReachesTheLevel) {
    struct Case {
        int kind, level;
        bool printed;
    };
    // The comparison is inclusive: kinds 7 and 0 print at level 3 and stay silent at level 4.
    for (const Case& c : {Case{2, 0, true}, Case{4, 3, true}, Case{5, 3, true}, Case{7, 2, true},
                          Case{7, 3, true}, Case{7, 4, false}, Case{0, 3, true}, Case{0, 4, false}}) {
        EXPECT_EQ(print(c.kind, c.level, "x\n"), c.printed ? "x\n" : "") << c.kind << "/" << c.level;
    }
}

TEST_F(Diag, RaisingOneKindsThresholdLetsItsDeeperLevelsThrough) {
    auto* thresholds = s.var<std::int32_t>("nand_log_level_threshold");
    ASSERT_NE(thresholds, nullptr);
    // The table is indexed by kind, so entry 7 opens level 4 for kind 7 while kind 5 stays closed
    // at that level.
    thresholds[7] = 4;
    EXPECT_EQ(print(7, 4, "erased page\n"), "erased page\n");
    EXPECT_EQ(print(5, 4, "note\n"), "");
}

TEST_F(Diag, IllegalKindsPrintOnlyTheComplaint) {
    // 8 is the first value past the legal kinds and -1 lies below them. The pattern must match the
    // whole log, so a message printed after the complaint would fail it.
    for (int kind : {8, 9, -1}) {
        std::string out = print(kind, 0, "message\n");
        EXPECT_THAT(out, ::testing::MatchesRegex(
                             "<4>nand_diag_printk, line\\[[0-9]+\\], illegal log kind\\[-?[0-9]\\]\n"));
        EXPECT_THAT(out, ::testing::HasSubstr("[" + std::to_string(kind) + "]\n"));
    }
}

TEST_F(Diag, FilteredMessagesAreNeverFormatted) {
    s.clear_log();
    // Formatting this argument would read through a wild pointer.
    fn<Printk>("nand_diag_printk")(7, 4, "%s", reinterpret_cast<const char*>(16));
    EXPECT_EQ(s.log(), "");
}

TEST_F(Diag, HexDumpLinesOfSixteenBytes) {
    std::uint8_t bytes[17];
    // The last value is 0xF0 + 16 = 0x100, which the cast cuts to 00. That is the single byte on
    // the second line, at offset 0x10.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    s.clear_log();
    fn<void(const void*, std::uint32_t)>("dump_buffer")(bytes, 17);
    EXPECT_EQ(s.log(),
              "\n[00000000] f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff "
              "\n[00000010] 00 \n\n");
    s.clear_log();
    // A length of zero gives no offset line, just the two closing newlines.
    fn<void(const void*, std::uint32_t)>("dump_buffer")(bytes, 0);
    EXPECT_EQ(s.log(), "\n\n");
}

TEST_F(Diag, LevelsAndPrefixesOfTheLayersOwnLines) {
    // A PLL that never locks logs a critical line through the diagnostic print.
    s.soc().sysctrl.knobs.pll_never_locks[1] = true;
    auto* thresholds = s.var<std::int32_t>("nand_log_level_threshold");
    thresholds[2] = -1;  // even critical lines can be silenced
    fn<int(std::uint32_t)>("hal_pll1_clk_config")(0);
    EXPECT_FALSE(logged("QRNAND CRIT"));
    thresholds[2] = 3;
    // The log is not cleared between the two calls. The whole-log match below therefore also shows
    // that the silenced call left nothing behind.
    fn<int(std::uint32_t)>("hal_pll1_clk_config")(0);
    EXPECT_THAT(s.log(),
                ::testing::MatchesRegex("<2>QRNAND CRIT:hal_pll1_clk_config line\\[[0-9]+\\]:fail\n"));
}

}  // namespace
