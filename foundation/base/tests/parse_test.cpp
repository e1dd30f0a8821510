/*
 * Tests number parsing, walking through separated lists, and 64-bit numbers held as two 32-bit
 * halves. Most tests run a table of texts and expected values, where null and blank texts count as
 * 0 rather than as errors. The item functions store one value and return the position where the
 * next call goes on, so a caller loops until that position is null. The formatting functions turn
 * the halves back into text, either as a string or in a buffer of the thread.
 */
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error_info.h"

namespace {
TEST(ParseBoolInt, WordsAndNumbersWithThirtyTwoBitSaturation) {
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // Digits are read up to the first other character, so "12abc" is 12. Values above 32 bits stop
    // at 0xFFFFFFFF in both notations, and a negative number gives 0.
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"TRUE", 1},
        {"yes", 1},
        {"FaLsE", 0},
        {"true ", 0},  // the word is compared against the whole text
        {"0x1A", 26},
        {"0X1a", 26},
        {"12abc", 12},
        {"-1", 0},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF},
        {"99999999999999999999", 0xFFFFFFFF},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0x100000000", 0xFFFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBoolInt(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(ParseInt64, HexadecimalWrapsAndDecimalSaturates) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // Unlike in ParseBoolInt, hexadecimal does not saturate: 0x1FFFFFFFFFFFFFFFF keeps its low 64
    // bits, all ones, and reads as -1. Decimal stops at the nearest limit.
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {" \t-42x", -42},
        {"+17", 17},
        {"0x7fffffffffffffff", INT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"0x1FFFFFFFFFFFFFFFF", -1},  // bits above 64 are lost
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
        {"4294967296", 4294967296LL},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInt64(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(ListItems, WalkAListToItsEnd) {
    std::vector<std::uint32_t> values;
    const char* p = "TRUE;FALSE;3";
    // Three items take four calls: the third returns the position of the terminator, which is not
    // null, and only the fourth returns null. A caller that stores each value gets an extra 0 at
    // the end.
    while (p != nullptr) {
        std::uint32_t v = 99;
        p = ParseBoolIntItem(p, ";", &v);
        values.push_back(v);
    }
    // The last call sees the empty rest and gives 0 with a null position.
    EXPECT_EQ(values, (std::vector<std::uint32_t>{1, 0, 3, 0}));
}

TEST(ListItems, EmptyItemsAndBlanks) {
    std::int64_t v = 99;
    const char* text = " ;12";
    const char* p = ParseInt64Item(text, ";,", &v);
    EXPECT_EQ(v, 0);
    // The position is just past the separator, even though the item in front of it was blank.
    EXPECT_EQ(p, text + 2);
    p = ParseInt64Item(p, ";,", &v);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(*p, '\0');

    const char* blanks = "   ";
    p = ParseInt64Item(blanks, ";", &v);  // an empty item at the end never steps past the terminator
    EXPECT_EQ(p, blanks + 3);
    // Only a text already at its end, or a null one, gives the null position that ends a loop.
    EXPECT_EQ(ParseInt64Item("", ";", &v), nullptr);
    EXPECT_EQ(ParseInt64Item(nullptr, ";", &v), nullptr);
}

TEST(ListItems, Int64ItemReadsAtMost63Characters) {
    std::string text = std::string(62, '0') + "12;5";
    std::int64_t v = 0;
    // 62 zeros and the 1 fill the 63 characters, so the 2 is dropped and the value is 1, not 12.
    // The position still moves past the whole item and its separator.
    const char* p = ParseInt64Item(text.c_str(), ";", &v);
    EXPECT_EQ(v, 1);  // the 64th character is cut off
    EXPECT_EQ(std::string(p), "5");
}

TEST(ListItems, DoubleItems) {
    double v = 0;
    const char* p = ParseDoubleItem("2.5, -1e3", ",", &v);
    EXPECT_DOUBLE_EQ(v, 2.5);
    p = ParseDoubleItem(p, ",", &v);
    EXPECT_DOUBLE_EQ(v, -1000.0);
    EXPECT_EQ(*p, '\0');
}

TEST(Number64, FromText) {
    struct Case {
        const char* text;
        std::uint32_t low, high;
    };
    // 4294967296 is 2^32, so low is 0 and high is 1. A negative number keeps only the low half of
    // its two's complement, and high becomes 0: -4294967297 is 0xFFFFFFFEFFFFFFFF, which leaves
    // 0xFFFFFFFF and 0.
    const Case cases[] = {
        {nullptr, 0, 0},      {"  ", 0, 0},          {" 0x100000002", 2, 1},
        {"4294967296", 0, 1}, {"-1", 0xFFFFFFFF, 0}, {"-4294967297", 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        Number64 n = Number64FromText(c.text);
        EXPECT_EQ(n.low, c.low) << (c.text ? c.text : "(null)");
        EXPECT_EQ(n.high, c.high) << (c.text ? c.text : "(null)");
    }
}

TEST(Number64, ToTextWidthsAndRadixes) {
    struct Case {
        std::uint64_t value;
        int width, radix;
        const char* expected;
    };
    // The width is exact, not a minimum: 255 in two places loses its first digit and gives "55".
    // Radix 16 pads with zeros and adds "0x" outside the width, while decimal pads with blanks.
    const Case cases[] = {
        {255, 4, 16, "0x00ff"}, {255, 1, 16, "0xf"},
        {255, 5, 10, "  255"},  {255, 0, 10, "255"},
        {255, 2, 10, "55"},     {255, 0, 2, "11111111"},
        {35, 0, 36, "z"},       {255, 0, 37, "0xff"},  // a radix outside 2..36 becomes 16
        {255, 121, 10, "255"},                         // a width outside 0..120 becomes 0
        {0, 0, 10, "0"},        {UINT64_MAX, 0, 16, "0xffffffffffffffff"},
    };
    for (const Case& c : cases) {
        Number64 n{static_cast<std::uint32_t>(c.value), static_cast<std::uint32_t>(c.value >> 32)};
        EXPECT_STREQ(Number64ToText(n, c.width, c.radix), c.expected)
            << c.value << " " << c.width << " " << c.radix;
        EXPECT_STREQ(Number64ToScratchText(n, c.width, c.radix), c.expected);
    }
}

TEST(Number64, ScratchTextIsTheThreadsOwn) {
    const char* first = Number64ToScratchText({7, 0}, 0, 10);
    // The text lives in the scratch string of the thread's error context, so it lasts only until
    // that string is written again.
    EXPECT_EQ(first, ZVX_GetErrorContext()->scratch.GetString());
    EXPECT_STREQ(first, "7");
}
}  // namespace
