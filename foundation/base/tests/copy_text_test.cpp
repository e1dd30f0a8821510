/*
 * Pins down how CopyTextOut and CopyText treat buffer limits, null arguments, overlapping memory
 * and double-byte characters. A table of cases drives the boundary checks for CopyTextOut; single
 * tests cover the rest. The double-byte test changes the ANSI code page and has to restore it.
 */
#include "base/copy_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "os/code_page.h"
#include "os/last_error.h"

namespace {
constexpr unsigned kMeasure = static_cast<unsigned>(-1);

// bufferSize is passed in through the length pointer, and lengthAfter is expected back in it. A
// null bufferAfter means that nothing may be written.
struct CopyOutCase {
    const char* name;
    unsigned bufferSize;
    const char* text;
    HRESULT result;
    unsigned lengthAfter;
    const char* bufferAfter;
};

// Lets a failed case print its name.
std::ostream& operator<<(std::ostream& out, const CopyOutCase& c) {
    return out << c.name;
}

class CopyTextOutTest : public ::testing::TestWithParam<CopyOutCase> {};

TEST_P(CopyTextOutTest, CopiesOrCutsAtTheBoundary) {
    const CopyOutCase& c = GetParam();
    char buffer[16];
    // The filler shows which bytes were written. The array is larger than any bufferSize in the
    // table, so the byte after the stated size can be read.
    std::memset(buffer, '#', sizeof buffer);
    unsigned length = c.bufferSize;
    EXPECT_EQ(CopyTextOut(buffer, &length, c.text), c.result);
    EXPECT_EQ(length, c.lengthAfter);
    if (c.bufferAfter)
        EXPECT_STREQ(buffer, c.bufferAfter);
    else
        EXPECT_EQ(buffer[0], '#');         // a buffer of size 0 receives nothing
    EXPECT_EQ(buffer[c.bufferSize], '#');  // never a byte beyond the buffer
}

// Six characters need a size of 7. With less room the text is cut and still terminated, and the
// length stays at the buffer size instead of the number copied: size 4 gives "abc" and 4.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, CopyTextOutTest,
    ::testing::Values(CopyOutCase{"room_to_spare", 10, "abcdef", 0, 6, "abcdef"},
                      CopyOutCase{"exact_fit", 7, "abcdef", 0, 6, "abcdef"},
                      CopyOutCase{"one_short", 6, "abcdef", ZVX_E_BUFFER_TOO_SMALL, 6, "abcde"},
                      CopyOutCase{"four", 4, "abcdef", ZVX_E_BUFFER_TOO_SMALL, 4, "abc"},
                      CopyOutCase{"one", 1, "abcdef", ZVX_E_BUFFER_TOO_SMALL, 1, ""},
                      CopyOutCase{"zero", 0, "abcdef", ZVX_E_BUFFER_TOO_SMALL, 0, nullptr},
                      CopyOutCase{"empty_text", 1, "", 0, 0, ""},
                      CopyOutCase{"null_text", 3, nullptr, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer includes the terminator, 7 for six characters, but an empty text asks for 0.
TEST(CopyTextOut, NullBufferAsksForTheRoomNeeded) {
    unsigned length = 99;
    EXPECT_EQ(CopyTextOut(nullptr, &length, "abcdef"), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(CopyTextOut(nullptr, &length, ""), 0);
    EXPECT_EQ(length, 0u);
}

TEST(CopyTextOut, MissingArgumentsAndTheSameMemory) {
    char text[] = "abc";
    EXPECT_EQ(CopyTextOut(text, nullptr, "abc"), E_INVALIDARG);
    unsigned length = 8;
    // Null text is an error only with an explicit length; the table above has it succeed without
    // one.
    EXPECT_EQ(CopyTextOut(text, &length, nullptr, 3), E_INVALIDARG);
    // A size of 1 would be too small for a real copy, which shows that none is made.
    length = 1;
    EXPECT_EQ(CopyTextOut(text, &length, text), 0);  // copying onto itself only reports the length
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(text, "abc");
    length = 8;
    EXPECT_EQ(CopyTextOut(text, &length, "xyz", 2), 0);  // an explicit length
    EXPECT_STREQ(text, "xy");
    EXPECT_EQ(length, 2u);
}

TEST(CopyText, CopiesAtMostSizeMinusOne) {
    char buffer[8];
    EXPECT_EQ(CopyText(buffer, sizeof buffer, "abcdefghijk"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(CopyText(buffer, 3, "abcdef", 1), 1u);
    EXPECT_STREQ(buffer, "a");
    // Without a buffer the result is the room needed, terminator included; a real buffer of size 0
    // gives 0.
    EXPECT_EQ(CopyText(nullptr, 0, "abc"), 4u);
    EXPECT_EQ(CopyText(nullptr, 0, ""), 0u);
    EXPECT_EQ(CopyText(buffer, 0, "abc"), 0u);
    EXPECT_EQ(CopyText(buffer, 5, buffer, kMeasure), 5u);  // same memory: the size
}

TEST(CopyText, NullTextWithALengthIsAnInvalidArgument) {
    char buffer[4] = "xx";
    // Cleared so that the value checked below must come from this call.
    os::SetLastError(0);
    EXPECT_EQ(CopyText(buffer, sizeof buffer, nullptr, 2), 0u);
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
    EXPECT_STREQ(buffer, "xx");
}

TEST(CopyText, KeepsDoubleByteCharactersWhole) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    // The literal is split because a hexadecimal escape would otherwise take the b as another
    // digit.
    const char text[] =
        "a\xC4\xE3"
        "b";  // a, one double-byte character, b
    char buffer[8];
    // Size 3 has room for two bytes, but the second would be half of the pair, so the copy stops
    // after one. Size 4 takes all three.
    EXPECT_EQ(CopyText(buffer, 3, text), 1u);  // the pair does not fit behind 'a'
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(CopyText(buffer, 4, text), 3u);
    EXPECT_STREQ(buffer, "a\xC4\xE3");
    // Later tests in the process would otherwise run with code page 936.
    os::SetAnsiCodePage(os::kCodePage1252);
}
}  // namespace
