/*
 * Tests CXString, whose copies share one text until one of them changes. Comparing the GetString
 * pointers shows whether two strings share, and comparing the characters shows that a change
 * stayed with its owner. GetBuffer locks a text for direct writing until ReleaseBuffer, and while
 * locked it is not shared. The remaining tests cover editing, formatting and trimming, and two
 * threads copying the same string.
 */
#include "base/xstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/code_page.h"

namespace {
TEST(CXString, NullAndEmptyShareTheOneEmptyText) {
    CXString a;
    CXString b(nullptr);
    CXString c("");
    // The pointers are compared, not just the characters: every empty string here uses the same
    // text.
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_EQ(a.GetString(), c.GetString());
    EXPECT_STREQ(a, "");
    b = static_cast<const char*>(nullptr);
    EXPECT_EQ(b.GetLength(), 0);
    b += static_cast<const char*>(nullptr);
    // Appending null to an empty string must not give it a text of its own.
    EXPECT_EQ(b.GetString(), a.GetString());
}

TEST(CXString, CopiesShareUntilOneChanges) {
    CXString a("text");
    CXString b = a;
    EXPECT_EQ(a.GetString(), b.GetString());
    // b has to leave the shared text before it writes, or a would read "next" as well.
    b.SetAt(0, 'n');
    EXPECT_STREQ(a, "text");
    EXPECT_STREQ(b, "next");
    CXString c = a;
    c += "s";
    EXPECT_STREQ(a, "text");
    EXPECT_STREQ(c, "texts");
}

TEST(CXString, ALockedBufferIsCopiedNotShared) {
    CXString a("abc");
    char* buffer = a.GetBuffer(10);
    CXString b = a;  // a is locked: b gets its own copy
    // Writes straight into a's text, past any check for sharing, which is why the copy above could
    // not share it.
    buffer[0] = 'X';
    EXPECT_STREQ(b, "abc");
    a.ReleaseBuffer();
    EXPECT_STREQ(a, "Xbc");
    CXString c = a;  // released: shared again
    EXPECT_EQ(c.GetString(), a.GetString());
}

TEST(CXString, BufferOperationsSetTheLength) {
    CXString a;
    char* buffer = a.GetBuffer(5);
    std::strcpy(buffer, "hello");
    // -1 takes the length from the terminator that strcpy wrote.
    a.ReleaseBuffer(-1);
    EXPECT_EQ(a.GetLength(), 5);
    // Asking for 0 characters keeps the existing text, and the release with 2 then cuts "hello" to
    // "he".
    a.GetBuffer(0);
    a.ReleaseBuffer(2);
    EXPECT_STREQ(a, "he");
    // Grows "he" to four characters and keeps the first two, so only positions 2 and 3 need
    // filling.
    char* fixed = a.GetBufferSetLength(4);
    fixed[2] = 'y';
    fixed[3] = '!';
    a.ReleaseBuffer(4);
    EXPECT_STREQ(a, "hey!");
}

TEST(CXString, InsertClampsTheIndex) {
    struct Case {
        int index;
        const char* inserted;
        const char* expected;
    };
    for (const Case& c :
         {Case{-3, "<", "<abc"}, Case{0, "<", "<abc"}, Case{1, "--", "a--bc"}, Case{3, ">", "abc>"},
          Case{4, ">", "abc>"}, Case{99, ">", "abc>"}, Case{1, "", "abc"}}) {
        CXString s("abc");
        // A second holder forces each insertion to work on a copy, and the check below sees that
        // the original stays "abc".
        CXString shared = s;
        // The result is the new length. A negative index inserts at the front, one beyond the end
        // appends.
        EXPECT_EQ(s.Insert(c.index, c.inserted), static_cast<int>(std::strlen(c.expected))) << c.index;
        EXPECT_STREQ(s, c.expected) << c.index;
        EXPECT_STREQ(shared, "abc");
    }
    CXString s("ab");
    EXPECT_EQ(s.Insert(1, 'x'), 3);
    EXPECT_STREQ(s, "axb");
}

TEST(CXString, AppendingAPartOfItself) {
    CXString s("abcdef");
    // The source points into the string's own text, which may move or be replaced as it grows, so
    // the "def" at offset 3 must be read before the old text goes.
    s += s.GetString() + 3;
    EXPECT_STREQ(s, "abcdefdef");
    // Harder than appending, because the existing characters also shift to make room: the source
    // is the last "def" of "abcdefdef".
    s.Insert(0, s.GetString() + 6);
    EXPECT_STREQ(s, "defabcdefdef");
}

TEST(CXString, ReplaceKeepsDoubleByteCharactersWhole) {
    CXString plain("a/b/c");
    EXPECT_EQ(plain.Replace('/', '\\'), 2);
    EXPECT_STREQ(plain, "a\\b\\c");

    // In code page 936 the byte 81 leads a double-byte character, so the backslash after it
    // belongs to that character. Only the second backslash is replaced, hence the count of 1.
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    CXString dbcs("\x81\\x\\");  // the first '\' is the trail byte of a double-byte character
    EXPECT_EQ(dbcs.Replace('\\', '/'), 1);
    EXPECT_STREQ(dbcs, "\x81\\x/");
    // Puts code page 1252 back, so that later tests do not run under 936.
    os::SetAnsiCodePage(os::kCodePage1252);
}

TEST(CXString, FormatMeasuresFirst) {
    CXString s;
    std::string big(5000, 'z');
    s.Format("%s-%d", big.c_str(), 42);
    // 5000 characters and the three of "-42", more than a small fixed buffer would hold.
    EXPECT_EQ(s.GetLength(), 5003);
    EXPECT_EQ(std::string(s.GetString()).substr(5000), "-42");
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CXString, TrimBySetOrCharacter) {
    CXString s(" \t;a b;, ");
    // Trimming stops at the first character outside the set, so the blank inside "a b" survives.
    s.TrimLeft(" \t;,");
    EXPECT_STREQ(s, "a b;, ");
    s.TrimRight(" ;,");
    EXPECT_STREQ(s, "a b");
    CXString slashes("a//");
    slashes.TrimRight('/');
    EXPECT_STREQ(slashes, "a");
    CXString only("///");
    only.TrimRight('/');
    EXPECT_TRUE(only.IsEmpty());
}

TEST(CXString, CopiesInTwoThreadsCountTogether) {
    CXString shared("shared text");
    auto churn = [&shared] {
        // Both threads keep raising and lowering the count of one text. A lost update could free
        // it while still in use, or keep it from ever being freed.
        for (int i = 0; i < 20000; ++i) {
            CXString copy = shared;
            CXString second = copy;
            second += "!";  // its own text now; the shared one is untouched
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    a.join();
    b.join();
    CXString after = shared;
    EXPECT_EQ(after.GetString(), shared.GetString());
    EXPECT_STREQ(shared, "shared text");
}

TEST(CXString, EmptyReleasesOnlyItsOwnCopy) {
    CXString a("keep");
    CXString b = a;
    // Gives up only b's hold on the shared text, which a still uses.
    b.Empty();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_STREQ(a, "keep");
}
}  // namespace
