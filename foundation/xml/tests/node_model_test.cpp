/*
 * Drives the node and document interface from outside and checks three things: the returned code,
 * the text left in the node, and what later calls read back. The scalar, array, GUID, binary and
 * time tests share a fixture with one value node under one element, and each step rewrites that
 * node's text, so the order of statements within a test matters. The tree tests build their own
 * nodes and check lookup, insertion, removal, cloning and lifetime. References are held in Ref,
 * except in the deep chain test, which passes them along by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/guid.h"
#include "os/last_error.h"
#include "xml/xml_interfaces.h"

namespace {

// Holds one reference and releases it at the end of the scope.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without adding one, so the raw pointer must not be
    // released again.
    explicit Ref(T* raw) : p(raw) {}
    // A copy would release the same reference twice.
    Ref(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    // Lets a Ref be passed as an out parameter. The held pointer is overwritten without a release,
    // so a Ref should be empty when it is filled this way.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// A null node gives a readable word, so a failed lookup shows up as a text mismatch and not as a
// crash.
std::string NameOf(IZVXmlNode* n) {
    return n ? n->GetNamePtr() : "(null)";
}

// The node's markup through SaveToString, or the failure's code in brackets.
std::string SavedText(IZVXmlNode* node) {
    // The size is asked for first with a null buffer, then the text is written into a string of
    // that size. The second call sets length to the characters written, and the final resize drops
    // the spare room.
    unsigned length = 0;
    if (HRESULT hr = node->SaveToString(nullptr, &length); hr != S_OK) return "[" + std::to_string(hr) + "]";
    std::string text(length, '\0');
    if (HRESULT hr = node->SaveToString(text.data(), &length); hr != S_OK)
        return "[" + std::to_string(hr) + "]";
    text.resize(length);
    return text;
}

// A value node with the given text, under a fresh element.
class ValueTest : public ::testing::Test {
protected:
    // The empty text makes the second node a value; a null text would make it an element. The
    // element on top also serves for the wrong-kind checks.
    void SetUp() override {
        ASSERT_EQ(ZVX_CreateXmlNode("top", &top), S_OK);
        ASSERT_EQ(top->InsertChild(-1, "v", "", &value), S_OK);
    }
    // Returns a borrowed pointer, with no reference added. Every call replaces the text of the
    // same node, so what an earlier call stored is gone.
    IZVXmlNode* V(const char* text) {
        value->SetNodeText(text);
        return value.get();
    }
    Ref<IZVXmlNode> top;
    Ref<IZVXmlNode> value;
};

// Leading blanks and trailing letters are tolerated in decimal text, but the hex prefix counts
// only at the very start: " 0x10" stops at the x and gives 0. Numbers past 32 bits end at
// 0xFFFFFFFF, which reads as -1 in a signed result. Empty text gives the caller's default, here
// 77.
TEST_F(ValueTest, NarrowScalarsReadAs32BitNumbers) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"0x10", 16}, {" 0x10", 0},  {"4294967296", -1}, {"-1", -1}, {"12abc", 12},
        {"  42", 42}, {"0XfF", 255}, {"", 77},           {"+5", 5},  {"99999999999", -1},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(V(c.text)->GetLong(&v, 77), S_OK);
        EXPECT_EQ(v, c.expected) << c.text;
    }
    std::int16_t s = 0;
    V("0x12345")->GetShort(&s, 0);
    EXPECT_EQ(s, 0x2345);  // cut to the width
    std::uint8_t u = 0;
    // As a 32-bit number -1 is 0xFFFFFFFF, and its low eight bits are 0xFF.
    V("-1")->GetUChar(&u, 0);
    EXPECT_EQ(u, 0xFF);
}

TEST_F(ValueTest, SixtyFourBitScalars) {
    std::int64_t i = 0;
    std::uint64_t n = 0;
    V("-1")->GetInt64(&i, 0);
    EXPECT_EQ(i, -1);
    // The same text gives two results: GetInt64 keeps the sign, while GetNumber64 yields the
    // 32-bit pattern of -1 with the upper half zero.
    V("-1")->GetNumber64(&n, 0);
    EXPECT_EQ(n, 0xFFFFFFFFull);
    V("0x123456789ABCDEF0")->GetInt64(&i, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(i), 0x123456789ABCDEF0ull);
    // This setter writes lower-case hex with a prefix, and GetNumber64 reads that form back. Zero
    // keeps its prefix and one digit.
    ASSERT_EQ(value->SetNumber64(255), S_OK);
    EXPECT_STREQ(value->GetTextPtr(), "0xff");
    value->GetNumber64(&n, 0);
    EXPECT_EQ(n, 255u);
    value->SetNumber64(0);
    EXPECT_STREQ(value->GetTextPtr(), "0x0");
    // Both values lie outside the 32-bit range, and the second is the largest unsigned 64-bit
    // number, so narrowing or a signed conversion would change the text.
    value->SetInt64(-9000000000LL);
    EXPECT_STREQ(value->GetTextPtr(), "-9000000000");
    value->SetUInt64(18446744073709551615ull);
    EXPECT_STREQ(value->GetTextPtr(), "18446744073709551615");
}

// The count is the room in the array on entry and the number of items found on return. Slots after
// the last item get the default: "1;2;" with room for five gives 2 items and three nines. A
// separator at the end closes an item and does not open another.
TEST_F(ValueTest, ArrayGetters) {
    std::int32_t v[5] = {};
    int n = 5;
    ASSERT_EQ(V("1;2;")->GetLongArray(v, &n, 9), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 5), (std::vector<std::int32_t>{1, 2, 9, 9, 9}));

    n = 5;
    // Two separators close two empty items. An empty item inside a list reads as 0, unlike an
    // empty scalar, which takes the default.
    V(";;")->GetLongArray(v, &n, 9);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 5), (std::vector<std::int32_t>{0, 0, 9, 9, 9}));

    n = 5;
    V("1,2:3*4~5/6")->GetLongArray(v, &n, 9);  // every separator counts; room limits
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 5), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

    std::int16_t s[2] = {};
    n = 1;
    V("TRUE")->GetShortArray(s, &n, 5);
    EXPECT_EQ(s[0], 0);  // one item is read as a plain scalar
    EXPECT_EQ(n, 1);
    n = 2;
    // Within a list the words for true and false are understood, so TRUE gives 1 here.
    V("7;TRUE")->GetShortArray(s, &n, 5);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(s[1], 1);
    n = 2;
    V(" yes ;false")->GetShortArray(s, &n, 5);
    // The slot held 1 from the read before and the default is 5, so 0 can only come from the word
    // false.
    EXPECT_EQ(s[1], 0);

    // No room is not an error: the call succeeds and reports no items.
    n = 0;
    EXPECT_EQ(V("1;2")->GetLongArray(v, &n, 9), S_OK);
    EXPECT_EQ(n, 0);

    std::int64_t w[3] = {};
    n = 3;
    // Each item follows its own number format, so decimal, hex and an item with leading blanks can
    // stand in one list.
    V("-1;0x10;  7")->GetInt64Array(w, &n, 0);
    EXPECT_EQ(std::vector<std::int64_t>(w, w + 3), (std::vector<std::int64_t>{-1, 16, 7}));
    double d[2] = {};
    n = 2;
    V("1.5;-2.25;")->GetDoubleArray(d, &n, 0);
    EXPECT_DOUBLE_EQ(d[1], -2.25);
}

// The last argument of the integer setters chooses hex when it is 1. The exact text matters,
// because the setters differ in letter case and in whether a list of several items ends with a
// separator.
TEST_F(ValueTest, Setters) {
    const char c[] = {1, 2};
    const std::int64_t w[] = {1, 2};
    // Two items end with a separator here, while the 64-bit setter below leaves it out. A single
    // item has none in this form either, and an empty array clears the text.
    value->SetCharArray(c, 2, 0);
    EXPECT_STREQ(value->GetTextPtr(), "1;2;");
    value->SetInt64Array(w, 2);
    EXPECT_STREQ(value->GetTextPtr(), "1;2");
    value->SetCharArray(c, 1, 0);
    EXPECT_STREQ(value->GetTextPtr(), "1");
    value->SetCharArray(c, 0, 0);
    EXPECT_STREQ(value->GetTextPtr(), "");
    // In hex a negative char is widened to 32 bits first, which gives eight digits and not two.
    value->SetChar(-1, 1);
    EXPECT_STREQ(value->GetTextPtr(), "0xFFFFFFFF");
    value->SetChar(-1, 0);
    EXPECT_STREQ(value->GetTextPtr(), "-1");
    value->SetUChar(255, 1);
    EXPECT_STREQ(value->GetTextPtr(), "0xFF");
    value->SetUShort(65535, 0);
    EXPECT_STREQ(value->GetTextPtr(), "65535");
    const std::uint32_t hexes[] = {10, 255};
    value->SetULongArray(hexes, 2, 1);
    EXPECT_STREQ(value->GetTextPtr(), "0xA;0xFF;");
    // A float is written with five decimals and a double with eight, padded with zeros.
    value->SetFloat(1.5f);
    EXPECT_STREQ(value->GetTextPtr(), "1.50000");
    value->SetDouble(-0.125);
    EXPECT_STREQ(value->GetTextPtr(), "-0.12500000");
    const std::uint64_t n64[] = {255, 1};
    // Lower-case digits and no closing separator, in contrast to the unsigned long list above.
    value->SetNumber64Array(n64, 2);
    EXPECT_STREQ(value->GetTextPtr(), "0xff;0x1");
}

TEST_F(ValueTest, GuidsAndBinary) {
    GUID g{};
    ASSERT_TRUE(ZVX_CreateGUID(&g));
    ASSERT_EQ(value->SetGUID(&g), S_OK);
    GUID back{};
    EXPECT_EQ(value->GetGUID(&back), S_OK);
    EXPECT_TRUE(back == g);
    // Empty text succeeds and gives the zero GUID; malformed text fails but clears the result as
    // well.
    EXPECT_EQ(V("")->GetGUID(&back), S_OK);
    EXPECT_TRUE(back == GUID{});
    // Filled with a real GUID again, so that the clearing done by the failed read can be seen.
    back = g;
    EXPECT_EQ(V("not a guid")->GetGUID(&back), ZVX_E_SYNTAX);
    EXPECT_TRUE(back == GUID{});

    GUID two[2] = {g, g};
    ASSERT_EQ(value->SetGUIDArray(two, 2), S_OK);
    GUID read[3] = {};
    // Room for three with two stored: the count comes back as 2.
    int n = 3;
    EXPECT_EQ(value->GetGUIDArray(read, &n), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(read[1] == g);
    n = 3;
    // The first 38 characters are one complete GUID in braces, followed by a token of 72
    // characters. The valid first item does not save the list, and the count comes back as 0.
    const std::string tooLong =
        std::string(value->GetTextPtr()).substr(0, 38) + ";{" + std::string(70, 'A') + "}";
    // Cleared first, so the value read afterwards must come from this call. The return code is the
    // general syntax error, while the last error names the exact cause.
    os::SetLastError(0);
    EXPECT_EQ(V(tooLong.c_str())->GetGUIDArray(read, &n), ZVX_E_SYNTAX);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(ZVX_E_GUID_TOKEN_TOO_LONG));

    const unsigned char bytes[] = {0x01, 0xAB, 0x00};
    value->SetBinary(bytes, 3);
    EXPECT_STREQ(value->GetTextPtr(), "01AB00");
    unsigned size = 0;
    // Five digits need three bytes: 01, AB, and the lone last digit, which becomes 0x05. A null
    // buffer only asks for the size.
    V("01AB5")->GetBinary(nullptr, &size);
    EXPECT_EQ(size, 3u);
    unsigned char out[4] = {};
    size = 4;
    value->GetBinary(out, &size);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[1], 0xAB);
    EXPECT_EQ(out[2], 0x05);
    // With room for one byte the size stays at 1 and does not report the full three.
    size = 1;
    value->GetBinary(out, &size);
    EXPECT_EQ(size, 1u);
}

// The expected texts are in UTC, so the time zone is fixed first. That setting belongs to the
// whole process and stays in force after this test.
TEST_F(ValueTest, Times) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    // The mask is a sum of field bits. 7 gives the date, 48 gives hours and minutes, and 64 more
    // adds the seconds: 112 is 48 + 64, and 119 is 7 + 112. The year bit without the rest of the
    // date gives an empty text.
    const struct {
        unsigned mask;
        const char* text;
    } cases[] = {{7, "2023-11-14"},
                 {48, "22:13"},
                 {55, "2023-11-14 22:13"},
                 {112, "22:13:20"},
                 {119, "2023-11-14 22:13:20"},
                 {1, ""}};
    for (const auto& c : cases) {
        ASSERT_EQ(value->SetTime64(t, c.mask), S_OK);
        EXPECT_STREQ(value->GetTextPtr(), c.text) << c.mask;
    }
    // The loop ended on a mask that leaves the text empty, so a full date and time is stored again
    // before reading back.
    value->SetTime64(t, 119);
    std::int64_t back = 0;
    EXPECT_EQ(value->GetTime64(&back, -1), S_OK);
    EXPECT_EQ(back, t);
    EXPECT_EQ(V("")->GetTime64(&back, -1), S_OK);
    EXPECT_EQ(back, -1);
    V("2026-12-16 00:00:00")->GetTime64(&back, -1);
    EXPECT_EQ(back % 60, 0);                        // second 0 stays 0
    EXPECT_EQ(top->SetTime64(0, 7), E_INVALIDARG);  // zero time, before the kind check
    EXPECT_EQ(top->SetTime64(t, 7), ZVX_E_WRONG_NODE_KIND);
}

TEST_F(ValueTest, KindsAndArguments) {
    std::int32_t v = 0;
    EXPECT_EQ(top->GetLong(&v, 0), ZVX_E_WRONG_NODE_KIND);
    EXPECT_EQ(top->SetLong(1, 0), ZVX_E_WRONG_NODE_KIND);
    // The kind is checked before the arguments: both pointers are null, yet the wrong kind is what
    // gets reported.
    EXPECT_EQ(top->GetNodeText(nullptr, nullptr), ZVX_E_WRONG_NODE_KIND);
    os::SetLastError(0);
    EXPECT_EQ(value->GetLong(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
    EXPECT_EQ(value->SetLongArray(nullptr, 2, 0), E_INVALIDARG);
    Ref<IZVXmlNode> child;
    // A value node cannot have children.
    EXPECT_EQ(value->InsertChild(-1, "x", nullptr, &child), ZVX_E_WRONG_NODE_KIND);
}

TEST(NodeTree, ChildrenFindInsertRemove) {
    Ref<IZVXmlNode> top;
    ASSERT_EQ(ZVX_CreateXmlNode("top", &top), S_OK);
    for (const char* name : {"a", "b", "a", "c"})
        ASSERT_EQ(top->InsertChild(-1, name, nullptr, nullptr), S_OK);
    {
        Ref<IZVXmlNode> found;
        // The index is where the search starts on entry and where the child was found on return.
        // The children are a, b, a, c, and a search from 2 finds the a at 2, so the start itself
        // is included.
        int index = 2;
        EXPECT_EQ(top->FindChild(&index, "a", &found), S_OK);
        EXPECT_EQ(index, 2);
        Ref<IZVXmlNode> none;
        // Only c is left from here on, so the search fails and sets the index to -1.
        index = 3;
        EXPECT_EQ(top->FindChild(&index, "a", &none), ZVX_E_NO_SUCH_CHILD);
        EXPECT_EQ(index, -1);
    }
    // Both stay held to the end of the test, so elementChild can still be asked for its parent
    // after it has been removed.
    Ref<IZVXmlNode> valueChild, elementChild;
    ASSERT_EQ(top->InsertChild(0, "first", "", &valueChild), S_OK);
    int kind = -1;
    valueChild->GetNodeKind(&kind);
    EXPECT_EQ(kind, ZVXML_VALUE);
    ASSERT_EQ(top->InsertChild(-1, "last", nullptr, &elementChild), S_OK);
    elementChild->GetNodeKind(&kind);
    EXPECT_EQ(kind, ZVXML_ELEMENT);
    // Neither an index beyond the end nor an empty name is accepted; -1 is the way to append.
    EXPECT_EQ(top->InsertChild(99, "x", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(top->InsertChild(-1, "", nullptr, nullptr), E_INVALIDARG);

    int removed = 0;
    Ref<IZVXmlNode> removedChild;
    // The order is now first, a, b, a, c, last. The reference taken here keeps the first a alive
    // after its removal.
    ASSERT_EQ(top->GetChild(1, &removedChild), S_OK);  // the first "a"
    ASSERT_EQ(NameOf(removedChild.get()), "a");
    EXPECT_EQ(top->RemoveChildrenByName("a", &removed), S_OK);
    EXPECT_EQ(removed, 2);
    int count = 0;
    top->GetChildCount(&count);
    EXPECT_EQ(count, 4);
    std::string order;
    for (int i = 0; i < count; ++i) {
        Ref<IZVXmlNode> child;
        top->GetChild(i, &child);
        order += NameOf(child.get()) + " ";
    }
    EXPECT_EQ(order, "first b c last ");
    // A removed child that is still held no longer has a parent.
    Ref<IZVXmlNode> noParent;
    EXPECT_EQ(removedChild->GetParent(&noParent), ZVX_E_NO_SUCH_NODE);
    // Finding nothing to remove still counts as success, and the counter may be null.
    EXPECT_EQ(top->RemoveChildrenByName("a", nullptr), S_OK);

    // A node adopted twice: removing it takes out the later entry.
    Ref<IZVXmlNode> twice;
    ASSERT_EQ(ZVX_CreateXmlNode("twice", &twice), S_OK);
    ASSERT_EQ(top->InsertNode(0, twice.get()), S_OK);
    ASSERT_EQ(top->InsertNode(-1, twice.get()), S_OK);
    EXPECT_EQ(top->RemoveChild(twice.get()), S_OK);
    Ref<IZVXmlNode> at0;
    top->GetChild(0, &at0);
    EXPECT_EQ(NameOf(at0.get()), "twice");
    // Four children plus two entries for the same node made six, and one entry was removed.
    top->GetChildCount(&count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(top->RemoveChild(top.get()), ZVX_E_NOT_A_CHILD);
    // With five children the last valid index is 4.
    EXPECT_EQ(top->RemoveChildAt(5), E_INVALIDARG);

    // Adopting an ancestor (or itself) would make a cycle.
    EXPECT_EQ(elementChild->InsertNode(-1, top.get()), E_INVALIDARG);
    EXPECT_EQ(top->InsertNode(-1, top.get()), E_INVALIDARG);

    EXPECT_EQ(top->RemoveAllChildren(), S_OK);
    top->GetChildCount(&count);
    EXPECT_EQ(count, 0);
    Ref<IZVXmlNode> parent;
    EXPECT_EQ(elementChild->GetParent(&parent),
              ZVX_E_NO_SUCH_NODE);  // the removed child kept no dangling link
}

// Missing segments are created and existing ones reused: the second call adds Other beside Step
// under the same Steps. Both slashes separate segments, and a separator at the end makes the last
// segment an element where it would otherwise be a value.
TEST(NodeTree, PathsAndCreatePath) {
    Ref<IZVXmlNode> top;
    ASSERT_EQ(ZVX_CreateXmlNode("Script", &top), S_OK);
    ASSERT_EQ(top->CreatePath("Steps\\Step\\Index"), S_OK);
    ASSERT_EQ(top->CreatePath("Steps/Other/"), S_OK);
    ASSERT_EQ(top->CreatePath(".\\ScriptFile"), S_OK);

    // A number in brackets picks a child by its position from 0, in decimal or hex, and two dots
    // go up one level: "Steps\\Step\\..\\[1]" returns to Steps and takes its second child, Other.
    // Names are case-sensitive. A leading separator, an empty segment or a step above the starting
    // node fails, while a separator at the end does no harm.
    const struct {
        const char* path;
        const char* name;  // null: fails
    } cases[] = {
        {".\\ScriptFile", "ScriptFile"},
        {"Steps\\[1]", "Other"},
        {"Steps\\[0x0]\\Index", "Index"},
        {"Steps/Step/Index", "Index"},
        {"Steps\\Step\\..\\[1]", "Other"},
        {"Steps\\[2]", nullptr},
        {"..\\x", nullptr},
        {"\\Steps", nullptr},
        {"Steps\\\\Step", nullptr},
        {"steps", nullptr},
        {"Steps\\Step\\Index\\", "Index"},
    };
    for (const auto& c : cases) {
        Ref<IZVXmlNode> node;
        const HRESULT hr = top->GetChildByPath(c.path, &node);
        if (c.name) {
            EXPECT_EQ(hr, S_OK) << c.path;
            EXPECT_EQ(NameOf(node.get()), c.name) << c.path;
        } else {
            EXPECT_EQ(hr, ZVX_E_BAD_PATH) << c.path;
        }
        // HasPath succeeds even for a path that leads nowhere and gives its answer in the flag.
        // The -1 shows that the flag was written.
        int exists = -1;
        EXPECT_EQ(top->HasPath(c.path, &exists), S_OK);
        EXPECT_EQ(exists, c.name ? 1 : 0) << c.path;
    }
    Ref<IZVXmlNode> index;
    ASSERT_EQ(top->GetChildByPath("Steps\\Step\\Index", &index), S_OK);
    int kind = -1;
    index->GetNodeKind(&kind);
    EXPECT_EQ(kind, ZVXML_VALUE);  // the last segment became a value
    char path[64];
    unsigned length = sizeof path;
    // The full path begins with the name of the top node, unlike the paths given to
    // GetChildByPath.
    ASSERT_EQ(index->GetFullPath(path, &length), S_OK);
    EXPECT_STREQ(path, "Script\\Steps\\Step\\Index");
    EXPECT_EQ(top->CreatePath("Steps\\.."), ZVX_E_BAD_PATH);
    EXPECT_EQ(top->CreatePath("..\\x"), ZVX_E_BAD_PATH);
    // An empty path is reported as a bad argument, not as a bad path.
    EXPECT_EQ(top->GetChildByPath("", nullptr), E_INVALIDARG);
}

TEST(NodeTree, CopyOutRuleForNames) {
    Ref<IZVXmlNode> node;
    ASSERT_EQ(ZVX_CreateXmlNode("abcdef", &node), S_OK);
    // The length has two meanings. A null buffer gets the room needed with the closing zero, 7 for
    // six characters; a successful copy gets the characters alone, 6. A buffer of four takes three
    // characters and the zero, and the call reports that it was too small.
    unsigned length = 0;
    EXPECT_EQ(node->GetName(nullptr, &length), S_OK);
    EXPECT_EQ(length, 7u);
    char small[4];
    length = sizeof small;
    EXPECT_EQ(node->GetName(small, &length), ZVX_E_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "abc");
    char big[16];
    length = sizeof big;
    EXPECT_EQ(node->GetName(big, &length), S_OK);
    EXPECT_EQ(length, 6u);
}

TEST(NodeTree, StringsAndClones) {
    Ref<IZVXmlNode> node;
    ASSERT_EQ(ZVX_CreateXmlNode("x", &node), S_OK);
    // Loading replaces the node itself, name included: x becomes Top. The text is already in the
    // writer's own layout, so saving must give back the same bytes.
    ASSERT_EQ(node->LoadFromString("<Top>\r\n\tA=\"1\"\r\n\t<B>\r\n\t</B>\r\n</Top>\r\n"), S_OK);
    EXPECT_EQ(NameOf(node.get()), "Top");
    unsigned length = 0;
    ASSERT_EQ(node->SaveToString(nullptr, &length), S_OK);
    std::string text(length, '\0');
    ASSERT_EQ(node->SaveToString(text.data(), &length), S_OK);
    text.resize(length);
    EXPECT_EQ(text, "<Top>\r\n\tA=\"1\"\r\n\t<B>\r\n\t</B>\r\n</Top>\r\n");

    // A value node gives its own line, at depth 0; one the reader could not
    // take back is still refused.
    Ref<IZVXmlNode> a;
    ASSERT_EQ(node->GetChildByPath("A", &a), S_OK);
    EXPECT_EQ(SavedText(a.get()), "A=\"1\"\r\n");
    // Quotes, the tab and the question mark each come out as a backslash sequence.
    a->SetNodeText("say \"hi\"\t?");
    EXPECT_EQ(SavedText(a.get()), "A=\"say \\\"hi\\\"\\t\\?\"\r\n");
    a->SetNodeText("\x01");
    EXPECT_EQ(SavedText(a.get()), "[" + std::to_string(E_INVALIDARG) + "]");

    Ref<IZVXmlNode> b;
    ASSERT_EQ(node->GetChildByPath("B", &b), S_OK);
    Ref<IZVXmlNode> copy;
    ASSERT_EQ(b->Clone(&copy), S_OK);
    Ref<IZVXmlNode> copyParent;
    ASSERT_EQ(copy->GetParent(&copyParent), S_OK);
    EXPECT_EQ(copyParent.get(), node.get());  // same parent link, but not listed there
    int count = 0;
    node->GetChildCount(&count);
    // A and B only; a listed clone would have made it three.
    EXPECT_EQ(count, 2);

    EXPECT_EQ(node->LoadFromString("<Top>"), ZVX_E_SYNTAX);
    EXPECT_EQ(NameOf(node.get()), "Top");  // a failed parse leaves the node as it was
    node->GetChildCount(&count);
    EXPECT_EQ(count, 2);
}

// A chain far deeper than any stack: copied, refused at save and released
// without recursion (the test runs under AddressSanitizer in CI).
TEST(NodeTree, MillionDeepChainWithoutRecursion) {
    constexpr int kDepth = 1000000;
    IZVXmlNode* top = nullptr;
    ASSERT_EQ(ZVX_CreateXmlNode("n", &top), S_OK);
    IZVXmlNode* at = top;
    // The walk owns a reference of its own, so each step can release the node it leaves while top
    // stays held for the checks below.
    at->AddRef();
    for (int i = 1; i < kDepth; ++i) {
        IZVXmlNode* child = nullptr;
        ASSERT_EQ(at->InsertChild(-1, "n", nullptr, &child), S_OK);
        // Released only after the child has been created. The parent's list keeps the node alive
        // from then on.
        at->Release();
        at = child;
    }
    // A value below the last element makes the chain kDepth + 1 nodes long, which is the depth
    // counted in the copy.
    ASSERT_EQ(at->InsertChild(-1, "v", "deepest", nullptr), S_OK);
    at->Release();

    IZVXmlNode* copy = nullptr;
    ASSERT_EQ(top->Clone(&copy), S_OK);
    unsigned length = 0;
    // Asking only for the size is refused too.
    EXPECT_EQ(top->SaveToString(nullptr, &length), E_INVALIDARG);

    // The copy holds the whole chain.
    int depth = 1;
    at = copy;
    at->AddRef();
    for (;;) {
        IZVXmlNode* child = nullptr;
        // The value at the bottom has no children, so the failed call ends the walk with its
        // reference still held.
        if (at->GetChild(0, &child) != S_OK) break;
        at->Release();
        at = child;
        ++depth;
    }
    EXPECT_STREQ(at->GetTextPtr(), "deepest");
    at->Release();
    EXPECT_EQ(depth, kDepth + 1);

    // A result of 0 means this was the last reference. The copy is released after the original, so
    // it must not depend on it.
    EXPECT_EQ(top->Release(), 0u);
    EXPECT_EQ(copy->Release(), 0u);
}

TEST(NodeTree, NodesOutliveTheirDocument) {
    IZVXmlFile* doc = nullptr;
    ASSERT_EQ(ZVX_CreateXmlFile("Top", &doc), S_OK);
    Ref<IZVXmlNode> root;
    ASSERT_EQ(doc->GetRootNode(&root), S_OK);
    root->CreatePath("A\\B");
    Ref<IZVXmlNode> a;
    ASSERT_EQ(root->GetChildByPath("A", &a), S_OK);
    doc->Release();
    // Takes A out of the tree while it is still held; its own child B must remain reachable
    // through it.
    root.get()->RemoveAllChildren();
    Ref<IZVXmlNode> b;
    EXPECT_EQ(a->GetChildByPath("B", &b), S_OK);  // held nodes stay valid
}

TEST(Document, GetNodeFirstSegment) {
    IZVXmlFile* raw = nullptr;
    ASSERT_EQ(ZVX_CreateXmlFile("Config", &raw), S_OK);
    Ref<IZVXmlFile> doc(raw);
    Ref<IZVXmlNode> root;
    doc->GetRootNode(&root);
    root->CreatePath("Tool\\ScriptFile");
    const struct {
        const char* path;
        HRESULT result;
    } cases[] = {
        {"Config\\Tool\\ScriptFile", S_OK}, {"$\\Tool\\ScriptFile", S_OK},    {".\\Tool", S_OK},
        {":/Tool/ScriptFile", S_OK},        {"Other\\Tool", ZVX_E_BAD_PATH},  {"Config", ZVX_E_BAD_PATH},
        {"\\Tool", ZVX_E_BAD_PATH},         {"config\\Tool", ZVX_E_BAD_PATH},
    };
    for (const auto& c : cases) {
        Ref<IZVXmlNode> node;
        EXPECT_EQ(doc->GetNode(c.path, &node), c.result) << c.path;
    }
    Ref<IZVXmlNode> none;
    EXPECT_EQ(doc->GetNode("", &none), E_INVALIDARG);
    // Closing drops the top element from the document, even though root still holds the node.
    doc->Close();
    EXPECT_EQ(doc->GetNode("$\\Tool", &none), ZVX_E_NO_TOP_ELEMENT);
    EXPECT_EQ(doc->GetRootNode(&none), ZVX_E_NO_TOP_ELEMENT);
    EXPECT_EQ(doc->Save(), E_INVALIDARG);
}

}  // namespace
