/*
 * Tests the conversions between code pages and UTF-16, the lead byte and length queries, and case
 * folding, for single-byte, double-byte and UTF-8 pages. Bytes outside ASCII are written as
 * escapes, so the expected values are exact. The ANSI page is a setting that outlasts a test:
 * those that change it put 1252 back at their end, and the last test expects to find 1252 at its
 * start.
 */
#include "os/code_page.h"

#include <gtest/gtest.h>

#include "os/last_error.h"

namespace {

std::u16string ToWide(uint32_t code_page, std::string_view text, bool strict = true) {
    std::u16string wide;
    // A wrong result is only recorded here, so the caller goes on with whatever the conversion
    // left in wide.
    EXPECT_TRUE(os::MultiByteToUtf16(code_page, text, &wide, strict)) << text;
    return wide;
}

TEST(CodePage1252, EveryByteRoundTrips) {
    std::string all;
    // Zero is left out, so byte b sits at index b - 1: the euro, 0x80, is at index 127.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = ToWide(1252, all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0x80 - 1], u'\x20AC');
    EXPECT_EQ(wide[0x81 - 1], u'\x0081');
    EXPECT_EQ(wide[0x9F - 1], u'\x0178');
    EXPECT_EQ(wide[0xE9 - 1], u'\x00E9');
    // Starts as true, so the check below proves that the call writes false when nothing was
    // replaced.
    bool used_default = true;
    EXPECT_EQ(os::Utf16ToMultiByte(1252, wide, &used_default), all);
    EXPECT_FALSE(used_default);
}

TEST(CodePage1252, CharactersWithoutAFormBecomeTheDefaultCharacter) {
    bool used_default = false;
    // A, U+0100, a surrogate pair (one character), a lone low surrogate, euro.
    EXPECT_EQ(os::Utf16ToMultiByte(1252, u"A\x0100\xD83D\xDE00\xDC00\x20AC", &used_default), "A???\x80");
    EXPECT_TRUE(used_default);
}

TEST(CodePage936, DoubleByteTextRoundTrips) {
    const std::string gbk = "a\xD6\xD0\xCE\xC4z\x80";  // a, two Han characters, z, euro
    // Seven bytes give five UTF-16 units: D6 D0 and CE C4 are pairs, while 80 stands alone as the
    // euro.
    const std::u16string wide = ToWide(936, gbk);
    EXPECT_EQ(wide, u"a\x4E2D\x6587z\x20AC");
    bool used_default = true;
    EXPECT_EQ(os::Utf16ToMultiByte(936, wide, &used_default), gbk);
    EXPECT_FALSE(used_default);
    // The full-width colon the NAND layer prints.
    EXPECT_EQ(os::Utf16ToMultiByte(936, u"\xFF1A"), "\xA3\xBA");
}

TEST(CodePage936, BadBytesFailStrictlyAndBecomeReplacementsOtherwise) {
    // Filled beforehand, so that the check for an empty text shows that a strict failure clears
    // the output.
    std::u16string wide = u"left over";
    EXPECT_FALSE(os::MultiByteToUtf16(936, "ab\xD6", &wide, true)) << "a lead byte with no trail byte";
    EXPECT_EQ(os::GetLastError(), os::kErrorNoUnicodeTranslation);
    EXPECT_TRUE(wide.empty());
    EXPECT_EQ(ToWide(936, "ab\xD6", false), u"ab\xFFFD");
    // FF is no lead byte in 936, so it is replaced alone and the c after it survives. The literal
    // is split because c is a hex digit and would otherwise join the escape.
    EXPECT_EQ(ToWide(936,
                     "\xFF"
                     "c",
                     false),
              u"\xFFFD"
              "c");

    bool used_default = false;
    // A Thai letter and a lone high surrogate become one question mark each; x and y stay.
    EXPECT_EQ(os::Utf16ToMultiByte(936, u"x\x0E01y\xD800", &used_default), "x?y?");
    EXPECT_TRUE(used_default);
}

TEST(CodePage, LeadBytesByPage) {
    // The 936 rows test both ends of its lead range, 81 and FE, and the bytes just outside. Page
    // 932 has two ranges with a gap that starts at A0. In UTF-8 no byte counts as a lead byte
    // here, not even E4, which begins a three-byte sequence.
    const struct {
        uint32_t code_page;
        uint8_t byte;
        bool lead;
    } cases[] = {
        {936, 0x81, true}, {936, 0xFE, true}, {936, 0x80, false},  {936, 0xFF, false},   {936, 'A', false},
        {932, 0x81, true}, {932, 0x9F, true}, {932, 0xA0, false},  {932, 0xE0, true},    {932, 0xFD, false},
        {949, 0xB0, true}, {950, 0xA4, true}, {1252, 0x81, false}, {65001, 0xE4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::IsLeadByte(c.code_page, c.byte), c.lead) << c.code_page << " " << int(c.byte);
    }
}

TEST(CodePage, CharLengthTellsHowManyBytesACharacterTakes) {
    // In UTF-8 zero marks a byte that cannot begin a character: the continuation byte 80, and C0
    // and F5, which valid text does not contain. In 936 the invalid FF still counts as one byte.
    const struct {
        uint32_t code_page;
        uint8_t byte;
        int length;
    } cases[] = {
        {1252, 'a', 1},   {1252, 0x81, 1},  {936, 'a', 1},    {936, 0xD6, 2},
        {936, 0xFF, 1},   {65001, 'a', 1},  {65001, 0xC3, 2}, {65001, 0xE4, 3},
        {65001, 0xF0, 4}, {65001, 0x80, 0}, {65001, 0xC0, 0}, {65001, 0xF5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::CharLength(c.code_page, c.byte), c.length) << c.code_page << " " << int(c.byte);
    }
}

TEST(CodePage, WholeCharactersLengthNeverCutsACharacter) {
    // Limit and length count bytes. In "a D6 D0" the letter ends at 1 and the pair at 3, so limit
    // 2 gives 1 and limit 3 gives 3. When the first character alone is over the limit the result
    // is 0, and a stray 80 in UTF-8 counts as one byte.
    const struct {
        uint32_t code_page;
        const char* text;
        std::size_t limit, length;
    } cases[] = {
        {1252, "abc", 2, 2},
        {1252, "abc", 5, 3},
        {1252, "", 4, 0},
        {936, "a\xD6\xD0", 2, 1},
        {936, "a\xD6\xD0", 3, 3},
        {65001, "\xE4\xB8\xAD", 2, 0},
        {65001, "\xE4\xB8\xAD", 3, 3},
        {65001,
         "a\x80"
         "b",
         2, 2},
        // A lead byte at the text's end: what there is, never past it.
        {936, "a\xD6", 3, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::WholeCharactersLength(c.code_page, c.text, c.limit), c.length)
            << c.code_page << " " << c.text << " " << c.limit;
    }
}

TEST(CodePage, TheAnsiPageStandsInForPageZero) {
    // The same two bytes, D6 D0, are read under both settings: one Han character under 936, two
    // Latin letters under 1252.
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    std::u16string one;
    EXPECT_FALSE(os::MultiByteToUtf16(os::kCodePageAnsi, "\xD6", &one, true)) << "a lead byte alone";
    EXPECT_TRUE(os::IsLeadByte(os::kCodePageAnsi, 0xD6));
    EXPECT_EQ(ToWide(os::kCodePageAnsi, "\xD6\xD0"), u"\x4E2D");
    EXPECT_EQ(os::Utf16ToMultiByte(os::kCodePageAnsi, u"\x4E2D"), "\xD6\xD0");
    EXPECT_EQ(os::LowerCase(os::kCodePageAnsi,
                            "\x81"
                            "A"),
              "\x81"
              "A");

    ASSERT_TRUE(os::SetAnsiCodePage(1252));
    EXPECT_EQ(ToWide(os::kCodePageAnsi, "\xD6\xD0"), u"\x00D6\x00D0");
    EXPECT_EQ(os::Utf16ToMultiByte(os::kCodePageAnsi, u"\x4E2D"), "?");
    // kCodePageAnsi refers to the setting, so it cannot also be the setting's value.
    EXPECT_FALSE(os::SetAnsiCodePage(os::kCodePageAnsi));
}

TEST(CodePage, LowerCaseKeepsDoubleBytePairsWhole) {
    // In 1252 accented letters fold too, C0 to E0 and 9F to FF, but the sign D7 stays. In the
    // double-byte and UTF-8 rows only single ASCII letters fold: C3 89 keeps its case while the T
    // after it becomes t.
    const struct {
        uint32_t code_page;
        const char* text;
        const char* lower;
    } cases[] = {
        {1252, "ABC xyz 09", "abc xyz 09"},
        {1252, "\xC0\xC9\xDE\xD7\x8A\x8C\x8E\x9F", "\xE0\xE9\xFE\xD7\x9A\x9C\x9E\xFF"},
        {936,
         "\x81"
         "AB",
         "\x81"
         "Ab"},  // the pair 81 41 stays, B folds
        {936, "\xD6\xD0Name\xCE\xC4", "\xD6\xD0name\xCE\xC4"},
        {936, "X\xC9", "x\xC9"},  // a cut pair at the end stays
        {932,
         "\x83"
         "A\x83"
         "a",
         "\x83"
         "A\x83"
         "a"},
        {65001, "\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::LowerCase(c.code_page, c.text), c.lower) << c.text;
    EXPECT_TRUE(os::EqualNoCase(936,
                                "\xD6\xD0"
                                "ABC",
                                "\xD6\xD0"
                                "abc"));
    EXPECT_FALSE(os::EqualNoCase(936,
                                 "\x81"
                                 "A",
                                 "\x81"
                                 "a"))
        << "a trail byte is no letter";
    EXPECT_FALSE(os::EqualNoCase(1252, "abc", "abcd"));
}

TEST(CodePageUtf8, RoundTripsAndRejectsMalformedSequencesWhenStrict) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, e acute, euro, a face
    // Sequences of one, two, three and four bytes give five units, as the face needs a surrogate
    // pair.
    const std::u16string wide = ToWide(65001, text);
    EXPECT_EQ(wide, u"A\x00E9\x20AC\xD83D\xDE00");
    EXPECT_EQ(os::Utf16ToMultiByte(65001, wide), text);
    // A lone surrogate becomes EF BF BD, which is U+FFFD in UTF-8, and not the question mark of
    // the other pages.
    EXPECT_EQ(os::Utf16ToMultiByte(65001, u"a\xDC00"), "a\xEF\xBF\xBD");

    // In order: an overlong zero, an encoded surrogate, a value above U+10FFFF, a cut sequence, a
    // lone continuation byte, and a lead byte followed by a letter.
    const char* malformed[] = {"\xC0\x80",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\xE2\x82",
                               "\x80",
                               "a\xC3"
                               "b"};
    for (const char* bad : malformed) {
        std::u16string out;
        EXPECT_FALSE(os::MultiByteToUtf16(65001, bad, &out, true)) << bad;
        EXPECT_TRUE(os::MultiByteToUtf16(65001, bad, &out, false));
        EXPECT_NE(out.find(u'\xFFFD'), std::u16string::npos);
    }
}

TEST(CodePage, TheAnsiPageIsASettingThatRefusesUnknownPages) {
    EXPECT_EQ(os::AnsiCodePage(), 1252u);
    EXPECT_TRUE(os::SetAnsiCodePage(936));
    EXPECT_EQ(os::AnsiCodePage(), 936u);
    EXPECT_FALSE(os::SetAnsiCodePage(12345));
    // A refused page leaves the earlier setting in place.
    EXPECT_EQ(os::AnsiCodePage(), 936u);
    EXPECT_TRUE(os::SetAnsiCodePage(1252));
    EXPECT_FALSE(os::IsValidCodePage(0));
    std::u16string out = u"x";
    // An unknown page fails even when not strict, and the output is cleared as well.
    EXPECT_FALSE(os::MultiByteToUtf16(12345, "a", &out, false));
    EXPECT_TRUE(out.empty());
}

}  // namespace
