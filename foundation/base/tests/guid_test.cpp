/*
 * Tests turning GUIDs into text and back, creating them, and reading lists of them into an array.
 * Parsing reports through three channels, the return value, the output GUID and the last error, so
 * the failure tests preset the last two to see that the call really changed them. A malformed text
 * and a blank one both fail, but only the malformed one leaves an error code.
 */
#include "base/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "os/last_error.h"

namespace {
constexpr GUID kSample = {0x9008519E, 0xD520, 0x44D4, {0x81, 0x2C, 0x8D, 0x85, 0x47, 0x64, 0xDB, 0x34}};

// The returned count excludes the terminator, so it can be used directly as the string length.
std::string Text(const GUID& guid) {
    char buffer[64];
    int written = ZVX_GUIDToString(&guid, buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(written));
}

TEST(Guid, TextsRoundTrip) {
    // The zero GUID shows that each group is padded with zeros, the one with all bits set that no
    // digit is lost.
    const GUID cases[] = {GUID{}, kSample,
                          GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}}};
    for (const GUID& g : cases) {
        std::string text = Text(g);
        // 32 digits, 4 hyphens and 2 braces.
        ASSERT_EQ(text.size(), 38u);
        GUID back;
        ASSERT_TRUE(ZVX_StringToGUID(text.c_str(), &back)) << text;
        EXPECT_EQ(back, g) << text;
    }
    EXPECT_EQ(Text(kSample), "{9008519E-D520-44D4-812C-8D854764DB34}");
}

TEST(Guid, TextFollowsTheCopyRule) {
    char buffer[10];
    // Ten bytes take nine characters and the terminator, and the result is the number of
    // characters written.
    EXPECT_EQ(ZVX_GUIDToString(&kSample, buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "{9008519E");
    // Without a buffer the result is the size needed, 39 with the terminator, and not the text
    // length of 38.
    EXPECT_EQ(ZVX_GUIDToString(&kSample, nullptr, 0), 39);
}

TEST(Guid, ParsesLowerCaseAndLeadingBlanks) {
    GUID g;
    // Blanks are skipped only in front: one after the closing brace makes the text malformed, as
    // the next test shows.
    ASSERT_TRUE(ZVX_StringToGUID(" \t{9008519e-d520-44d4-812c-8d854764db34}", &g));
    EXPECT_EQ(g, kSample);
}

TEST(Guid, MalformedTextsGiveAZeroGuidAndTheParserCode) {
    const char* malformed[] = {
        "9008519E-D520-44D4-812C-8D854764DB34",     // no braces
        "{9008519E-D520-44D4-812C-8D854764DB3}",    // one digit short
        "{9008519E-D520-44D4-812C-8D854764DB34",    // no closing brace
        "{9008519E-D520-44D4-812C-8D854764DB34} ",  // trailing text
        "{9008519E+D520-44D4-812C-8D854764DB34}",   // wrong separator
        "{9008519G-D520-44D4-812C-8D854764DB34}",   // no hexadecimal digit
        "{-9008519E-D520-44D4-812C-8D854764DB3}",   // shifted
    };
    for (const char* text : malformed) {
        // Starts as a real GUID, so a zero one afterwards proves that a failed parse overwrites
        // the output.
        GUID g = kSample;
        os::SetLastError(0);
        EXPECT_FALSE(ZVX_StringToGUID(text, &g)) << text;
        EXPECT_EQ(g, GUID{}) << text;
        EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(CO_E_CLASSSTRING)) << text;
    }
}

TEST(Guid, BlankTextIsNoGuidWithoutAnError) {
    for (const char* text : {static_cast<const char*>(nullptr), "", " \t "}) {
        GUID g = kSample;
        // Starts at 5 to show that a blank text sets the last error to 0, so callers can tell "no
        // GUID" from a malformed one.
        os::SetLastError(5);
        EXPECT_FALSE(ZVX_StringToGUID(text, &g));
        EXPECT_EQ(g, GUID{});
        EXPECT_EQ(os::GetLastError(), 0u);
    }
}

TEST(Guid, CreatedGuidsAreRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_TRUE(ZVX_CreateGUID(&g));
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] the
        // variant, binary 10.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(Text(g));
    }
    // The set drops duplicates, so a size of 64 means that no two were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(GuidList, ReadsEveryItem) {
    CGuidArray list;
    ASSERT_TRUE(ParseGUIDList(
        " ;{9008519E-D520-44D4-812C-8D854764DB34}; {00000000-0000-0000-0000-000000000000},;", &list));
    // Separators and blanks at either end add no items, while an all-zero GUID is an item like any
    // other.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), kSample);
    EXPECT_EQ(list.GetAt(1), GUID{});
    EXPECT_TRUE(ParseGUIDList(" ;, ", &list));
    // A list of separators alone succeeds, and the two items from the call before are gone.
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(GuidList, FailsOnABadItem) {
    CGuidArray list;
    // Separators may pile up at the ends but not here: two semicolons between items leave an empty
    // one, which fails. The next call shows that a comma does not divide two items either.
    EXPECT_FALSE(ParseGUIDList(
        "{9008519E-D520-44D4-812C-8D854764DB34};;{9008519E-D520-44D4-812C-8D854764DB34}", &list));
    EXPECT_FALSE(ParseGUIDList(
        "{9008519E-D520-44D4-812C-8D854764DB34},{9008519E-D520-44D4-812C-8D854764DB34}", &list));
    os::SetLastError(0);
    // One item of 1 + 61 + 1 = 63 characters, refused for its length with a code of its own, not
    // as a malformed GUID.
    EXPECT_FALSE(ParseGUIDList(("x" + std::string(61, ' ') + "y").c_str(), &list));
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(ZVX_E_GUID_TOKEN_TOO_LONG));
    EXPECT_FALSE(ParseGUIDList(nullptr, &list));
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
}

TEST(GuidArray, NewElementsAreZero) {
    CGuidArray list;
    list.Add(kSample);
    // Growing from one element to three keeps the first and fills the two new ones with zeros.
    list.SetSize(3);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(0), kSample);
    EXPECT_EQ(list.GetAt(2), GUID{});
}
}  // namespace
