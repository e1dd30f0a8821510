/*
 * Tests the string class where its input is awkward: null texts, arguments that lie in the
 * string's own buffer, positions out of range, formatted texts beyond the limit and double-byte
 * characters. Most tests walk a table and name the failing input in the message.
 */
#include "cl/cl_string.h"

#include <gtest/gtest.h>

#include <string>

#include "os/code_page.h"

namespace {

TEST(CLString, NullTextsGiveTheEmptyText) {
    C_CLString made(nullptr);
    EXPECT_STREQ(made.GetString(), "");

    C_CLString set("abc");
    I_CLString& lent = set;
    lent.SetString(nullptr);
    ASSERT_NE(lent.GetString(), nullptr);
    EXPECT_STREQ(lent.GetString(), "");

    C_CLString appended("abc");
    appended.AppendText(nullptr);
    EXPECT_EQ(appended, "abc");
    // The cast gives the null a text pointer's type, so assignment from a text is what gets
    // tested.
    appended = static_cast<const char*>(nullptr);
    EXPECT_TRUE(appended.empty());
}

TEST(CLString, PartsOfItsOwnTextCanBeAssignedAndAppended) {
    C_CLString text("hello world");
    // Offset 6 is the start of "world", inside the very buffer being overwritten; AssignText has
    // to copy it first.
    text.AssignText(text.c_str() + 6);
    EXPECT_EQ(text, "world");

    // Offset 2 of "world" is "rld", which is added once.
    text.AppendText(text.c_str() + 2);
    EXPECT_EQ(text, "worldrld");

    // Long enough that appending must grow the buffer the argument lies in.
    C_CLString grown(std::string(100, 'x').c_str());
    grown.AppendText(grown.c_str());
    EXPECT_EQ(grown, std::string(200, 'x'));

    // Copying a string onto itself must leave it whole; CopyFrom returns early when both share the
    // same data.
    grown.CopyFrom(grown);
    EXPECT_EQ(grown.size(), 200u);
}

TEST(CLString, TrimLeftAndRight) {
    // A whole run is cut, but on one side only. In "//a/b//" the last other character is b at
    // index 4, so TrimRight erases from index 5 and the inner slash stays.
    const struct {
        const char* text;
        char c;
        const char* left;
        const char* right;
    } cases[] = {
        {"a//", '/', "a//", "a"}, {"///", '/', "", ""},       {"//a/b//", '/', "a/b//", "//a/b"},
        {"", '/', "", ""},        {"  x ", ' ', "x ", "  x"},
    };
    for (const auto& c : cases) {
        C_CLString left(c.text), right(c.text);
        left.TrimLeft(c.c);
        right.TrimRight(c.c);
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
}

TEST(CLString, LeftAndMidClampTheirArguments) {
    const C_CLString text("abc");
    // A start below 0 is raised to 0 without shortening the count, so -2 with 2 gives "ab". A
    // start of 5 has to be caught early, since substr throws beyond the end.
    const struct {
        int start;
        int count;
        const char* mid;
    } mids[] = {
        {5, 3, ""}, {3, 1, ""}, {1, 1, "b"}, {1, 10, "bc"}, {-2, 2, "ab"}, {1, -1, ""}, {0, 3, "abc"},
    };
    for (const auto& m : mids) EXPECT_EQ(text.Mid(m.start, m.count), m.mid) << m.start << "," << m.count;

    const struct {
        int count;
        const char* left;
    } lefts[] = {{-1, ""}, {0, ""}, {2, "ab"}, {3, "abc"}, {9, "abc"}};
    for (const auto& l : lefts) EXPECT_EQ(text.Left(l.count), l.left) << l.count;

    C_CLString part = text.Mid(1, 1);  // a new C_CLString from the result
    EXPECT_STREQ(part.GetString(), "b");
}

TEST(CLString, ReplaceAllResumesBehindEachInsertion) {
    // Inserted text is not searched again: "aaa" with a to aa ends at six letters instead of
    // growing on. Likewise "aaaa" with aa to a makes two replacements and is not shrunk a second
    // time.
    const struct {
        const char* text;
        const char* old_text;
        const char* new_text;
        int replaced;
        const char* result;
    } cases[] = {
        {"aaa", "a", "aa", 3, "aaaaaa"}, {"a-b--c", "-", nullptr, 3, "abc"}, {"abab", "ab", "b", 2, "bb"},
        {"xyz", "q", "r", 0, "xyz"},     {"abc", "", "x", 0, "abc"},         {"abc", nullptr, "x", 0, "abc"},
        {"", "a", "b", 0, ""},           {"aaaa", "aa", "a", 2, "aa"},
    };
    for (const auto& c : cases) {
        C_CLString text(c.text);
        EXPECT_EQ(text.ReplaceAll(c.old_text, c.new_text), c.replaced) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }

    C_CLString self("ab");
    EXPECT_EQ(self.ReplaceAll(self.c_str(), "x"), 1);  // a needle inside its own buffer
    EXPECT_EQ(self, "x");

    C_CLString path("a/b/c");
    EXPECT_EQ(path.ReplaceChar('/', '\\'), 2);
    EXPECT_EQ(path, "a\\b\\c");
}

TEST(CLString, FormatTextKeepsUpToTheLimit) {
    // Texts longer than 43008 characters are cut to their first 43008, with no error: 43009 loses
    // one character.
    const struct {
        size_t length;
        size_t kept;
    } cases[] = {
        {0, 0},       {2048, 2048},   {2049, 2049},   {3000, 3000},
        {6145, 6145}, {43008, 43008}, {43009, 43008}, {50000, 43008},
    };
    for (const auto& c : cases) {
        std::string argument(c.length, 'x');
        // Breaks up the run of x with letters such as j at 997 (997 % 26 is 9), so a misplaced
        // part shows even when the length is right.
        for (size_t i = 0; i < c.length; i += 997) argument[i] = static_cast<char>('a' + i % 26);
        C_CLString text;
        text.FormatText("%s", argument.c_str());
        ASSERT_EQ(text.size(), c.kept) << c.length;
        EXPECT_EQ(text, argument.substr(0, c.kept)) << c.length;
    }
}

TEST(CLString, MakeLowerKeepsDoubleByteCharactersWhole) {
    C_CLString ascii("MiXeD 1\\A.BIN");
    ascii.MakeLower();
    EXPECT_EQ(ascii, "mixed 1\\a.bin");

    const uint32_t before = os::AnsiCodePage();
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    // The literal is split because a hex escape swallows all hex digits that follow, and C is one.
    C_CLString mixed(
        "AB\x81\x41"
        "C");  // 0x81 opens a pair whose second byte reads as 'A'
    // Lowering byte by byte would turn the 0x41 into 0x61 and so make a different character.
    mixed.MakeLower();
    os::SetAnsiCodePage(before);
    EXPECT_EQ(mixed,
              "ab\x81\x41"
              "c");
}

}  // namespace
