/*
 * Checks the INI reader from the bottom up: number parsing, then how lines turn into sections,
 * keys and text, then the typed getters that combine the two. The expected results are lenient
 * throughout: malformed input gives zero, empty text or the caller's default, not an error. Table
 * rows use EXPECT with a label, so one failure names its row and the rest still run.
 */
#include "ini_file.h"

#include <gtest/gtest.h>

#include <string>

namespace hedmaker {
namespace {

// Base 0 lets the prefix decide, 0x for hexadecimal and otherwise decimal; 10 and 16 fix the base.
struct IntegerCase {
    const char* text;
    int base;
    std::uint32_t expected;
};

// Parsing stops at the first character that is no digit of the base, so 0x10 in base 10 gives 0,
// while base 16 accepts the prefix. Results are kept modulo 2^32: 4294967297 becomes 1, and -0x10
// becomes 2^32 - 16.
TEST(ParseInteger, ReadsDecimalAndHexadecimalAndWrapsAt32Bits) {
    const IntegerCase cases[] = {
        {"0", 0, 0},
        {"123", 0, 123},
        {"0x1F", 0, 0x1F},
        {"0X1f", 0, 0x1F},
        {"010", 0, 10},  // a leading zero is not octal
        {"  42", 0, 42},
        {"+7", 0, 7},
        {"-1", 0, 0xFFFFFFFFu},
        {"-0x10", 0, 0xFFFFFFF0u},
        {"4294967295", 0, 0xFFFFFFFFu},
        {"4294967296", 0, 0},
        {"4294967297", 0, 1},
        {"0x123456789", 0, 0x23456789u},
        {"12abc", 0, 12},
        {"abc", 0, 0},
        {"0x", 0, 0},
        {"", 0, 0},
        {"1FF", 16, 0x1FF},
        {"0x1ff", 16, 0x1FF},
        {"zz", 16, 0},
        {"12", 10, 12},
        {"0x10", 10, 0},
        {"-3", 10, 0xFFFFFFFDu},
    };
    for (const IntegerCase& c : cases)
        EXPECT_EQ(parse_integer(c.text, c.base), c.expected) << '"' << c.text << "\" base " << c.base;
}

// An empty expected text stands for a key that is not found.
struct TextCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;
};

// A lookup settles on the first section whose name matches, which is why b in the second copy of
// [s] is not found even though the first copy lacks it.
TEST(IniFile, FollowsTheProfileStringRules) {
    const TextCase cases[] = {
        {"names without case", "[Sec]\nKey=v\n", "sEC", "kEY", "v"},
        {"first = splits", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"no inline comments", "[s]\nk=1 ; note\n", "s", "k", "1 ; note"},
        {"blanks around name and value", "[ s ]\n\t k \t=  v w  \n", "s", "k", "v w"},
        {"double quotes stripped", "[s]\nk=\"a b\"\n", "s", "k", "a b"},
        {"single quotes stripped", "[s]\nk='x'\n", "s", "k", "x"},
        {"an unmatched quote stays", "[s]\nk=\"a\n", "s", "k", "\"a"},
        {"first duplicate key wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
        {"first duplicate section wins", "[s]\na=1\n[s]\na=2\n", "s", "a", "1"},
        {"keys of a later copy are not found", "[s]\na=1\n[s]\nb=2\n", "s", "b", ""},
        {"comment line", "[s]\n;k=1\n", "s", "k", ""},
        {"key before any section", "k=1\n[s]\n", "s", "k", ""},
        {"line without =", "[s]\nk\n", "s", "k", ""},
        {"missing section", "[s]\nk=1\n", "t", "k", ""},
        {"other section's key", "[s]\nk=1\n[t]\nj=2\n", "t", "k", ""},
        {"CRLF lines", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"no final line end", "[s]\nk=v", "s", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"text cut at 255", "[s]\nk=" + std::string(300, 'x') + "\n", "s", "k", std::string(255, 'x')},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(IniFile::parse(c.content).text(c.section, c.key), c.expected) << c.what;
}

// The default of 9 replaces absent text, not bad text: abc is present, so it parses to 0. Quotes
// are stripped before parsing, so "7" counts as a number.
TEST(IniFile, IntegerTakesTheDefaultOnlyWhenTheValueIsMissingOrEmpty) {
    IniFile ini = IniFile::parse("[s]\nempty=\nword=abc\nhex=0x10\nneg=-2\nquoted=\"7\"\n");
    EXPECT_EQ(ini.integer("s", "missing", 9), 9u);
    EXPECT_EQ(ini.integer("s", "empty", 9), 9u);
    EXPECT_EQ(ini.integer("s", "word", 9), 0u);
    EXPECT_EQ(ini.integer("s", "hex", 9), 16u);
    EXPECT_EQ(ini.integer("s", "neg", 9), 0xFFFFFFFEu);
    EXPECT_EQ(ini.integer("s", "quoted", 9), 7u);
    EXPECT_EQ(ini.integer("nosection", "hex", 9), 9u);
}

// There is no default to pass here, so a missing key, an empty value and a word all give 0.0 and
// cannot be told apart. Trailing text is ignored, as in 400MHz.
TEST(IniFile, FloatingReadsTheLeadingNumberAndZeroForNothing) {
    IniFile ini = IniFile::parse("[s]\nf=324.5\nunit=400MHz\nempty=\nword=fast\n");
    EXPECT_DOUBLE_EQ(ini.floating("s", "f"), 324.5);
    EXPECT_DOUBLE_EQ(ini.floating("s", "unit"), 400.0);
    EXPECT_DOUBLE_EQ(ini.floating("s", "empty"), 0.0);
    EXPECT_DOUBLE_EQ(ini.floating("s", "word"), 0.0);
    EXPECT_DOUBLE_EQ(ini.floating("s", "missing"), 0.0);
}

}  // namespace
}  // namespace hedmaker
