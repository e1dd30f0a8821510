/*
 * Tests three array kinds: one that owns pointers, one that holds record copies and one that holds
 * texts. Tracked elements write their id into a vector when they are deleted, which makes both the
 * deletion and its order checkable. Several tests also go through a reference to the interface,
 * the way a caller without the concrete type would.
 */
#include "cl/cl_array.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cl/cl_string_array.h"
#include "os/code_page.h"

namespace {

// Records its own deletion, so ownership can be checked.
struct Tracked {
    Tracked(int id, std::vector<int>* deleted) : id(id), deleted(deleted) {}
    ~Tracked() { deleted->push_back(id); }
    int id;
    std::vector<int>* deleted;
};

using TrackedArray = C_CLArray<Tracked*, Tracked*, 1>;

TEST(CLArray, OwnsAndDeletesItsElements) {
    std::vector<int> deleted;
    {
        TrackedArray array;
        // Ids equal indexes here only until the first removal.
        for (int id = 0; id < 5; ++id) EXPECT_EQ(array.Add(new Tracked(id, &deleted)), id);
        EXPECT_EQ(array.Add(nullptr), 5);  // a null element is allowed

        // Deletes id 1 and leaves 0, 2, 3, 4 and the null one: five elements.
        array.RemoveAt(1);
        EXPECT_EQ(deleted, std::vector<int>({1}));
        ASSERT_EQ(array.GetCount(), 5);
        EXPECT_EQ(array.GetAt(1)->id, 2) << "the gap is closed";

        array.RemoveAt(4);  // the null one
        EXPECT_EQ(deleted.size(), 1u);

        I_CLArray<Tracked*>& lent = array;
        // Removal through the interface must delete the element too: id 0 goes, and 2, 3 and 4
        // stay for the destructor.
        lent.RemoveAt(0);
        EXPECT_EQ(deleted, std::vector<int>({1, 0}));
        EXPECT_EQ(lent.GetCount(), 3);
    }
    EXPECT_EQ(deleted, std::vector<int>({1, 0, 2, 3, 4})) << "the destructor deletes what is left, in order";

    deleted.clear();
    TrackedArray array;
    for (int id = 0; id < 3; ++id) array.Add(new Tracked(id, &deleted));
    array.RemoveAll();
    EXPECT_EQ(deleted, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(CLArray, IndexOutsideTheArrayThrowsInEveryKind) {
    // Declared before the array and so destroyed after it: the element still held at the end
    // writes its id into this vector.
    std::vector<int> deleted;
    TrackedArray pointers;
    pointers.Add(new Tracked(0, &deleted));
    C_CLElementArray<int> elements;
    elements.Add(7);
    C_CLStringArray texts;
    texts.Add("a");

    int out = 0;
    // With one element in each array, these are the nearest indexes outside on either side.
    for (int index : {-1, 1}) {
        EXPECT_THROW(pointers.GetAt(index), std::out_of_range) << index;
        EXPECT_THROW(elements.GetAt(index, &out), std::out_of_range) << index;
        EXPECT_THROW(texts.GetAt(index), std::out_of_range) << index;
    }
    EXPECT_EQ(*elements.GetAt(0, &out), 7);
}

struct Record {
    int id;
    char name[8];
};

TEST(CLElementArray, HoldsCopiesAndInsertsRuns) {
    C_CLElementArray<Record> array;
    Record record{1, "one"};
    EXPECT_EQ(array.Add(record), 0);
    record.id = 3;
    EXPECT_EQ(array.Add(record), 1);
    // Puts two copies in front of index 1, giving 1, 2, 2, 3. The next call inserts at the count,
    // which appends.
    array.InsertAt(1, Record{2, "two"}, 2);
    array.InsertAt(array.GetCount(), Record{4, "four"}, 1);

    std::vector<int> ids;
    Record out{};
    for (int i = 0; i < array.GetCount(); ++i) ids.push_back(array.GetAt(i, &out)->id);
    EXPECT_EQ(ids, std::vector<int>({1, 2, 2, 3, 4}));
    EXPECT_STREQ(array.GetAt(0, &out)->name, "one") << "the array kept its own copy";

    I_CLElementArray<Record>& lent = array;
    lent.RemoveAt(1);
    // The run held two records with id 2, so index 1 still shows 2 after one is gone.
    EXPECT_EQ(lent.GetAt(1, &out)->id, 2);
    lent.RemoveAll();
    EXPECT_EQ(lent.GetCount(), 0);
}

TEST(CLStringArray, AddReturnsTheIndexAndCopiesTheText) {
    C_CLStringArray array;
    std::string text = "Write";
    I_CLStringArray& lent = array;
    EXPECT_EQ(lent.Add(text.c_str()), 0);
    text = "changed";
    // A null text is stored as an empty one and still takes up an index.
    EXPECT_EQ(lent.Add(nullptr), 1);
    EXPECT_STREQ(lent.GetAt(0), "Write");
    EXPECT_STREQ(lent.GetAt(1), "");
    lent.RemoveAll();
    EXPECT_EQ(lent.GetCount(), 0);
}

TEST(CLStringArray, FindWithAndWithoutCase) {
    C_CLStringArray empty;
    EXPECT_EQ(empty.Find("abc"), -1);
    EXPECT_EQ(empty.FindNoCase("abc"), -1);

    C_CLStringArray array;
    // ABC stands before abc, so an exact search for "abc" gives 2 while the search without case
    // stops at the first match, 1.
    for (const char* name : {"WriteImage", "ABC", "abc", "Read"}) array.Add(name);
    const struct {
        const char* text;
        int find;
        int find_no_case;
    } cases[] = {
        {"abc", 2, 1},   {"ABC", 1, 1}, {"writeimage", -1, 0}, {"READ", -1, 3},
        {"Rea", -1, -1}, {"", -1, -1},  {nullptr, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(array.Find(c.text), c.find) << (c.text ? c.text : "null");
        EXPECT_EQ(array.FindNoCase(c.text), c.find_no_case) << (c.text ? c.text : "null");
    }
}

TEST(CLStringArray, FindNoCaseComparesDoubleByteCharactersWhole) {
    const uint32_t before = os::AnsiCodePage();
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    C_CLStringArray array;
    array.Add("\x81\x41x");  // 0x81 0x41 is one character; its 0x41 is no 'A'
    // Lowering byte by byte would make 0x41 and 0x61 equal and find a match. Only the single-byte
    // x after the pair may differ in case.
    const int pair_with_other_trail = array.FindNoCase("\x81\x61X");
    const int same_pair = array.FindNoCase("\x81\x41X");
    // Put back before the results are checked, so that later tests do not run under 936.
    os::SetAnsiCodePage(before);
    EXPECT_EQ(pair_with_other_trail, -1);
    EXPECT_EQ(same_pair, 0);
}

}  // namespace
