// Plug-ins built apart from the program call these interfaces by slot: a
// reordered declaration would call the wrong operation. The slots are read
// from member pointers as the Itanium C++ ABI encodes them (a virtual
// destructor takes two slots).
#include <gtest/gtest.h>

#include <cstddef>

#include "cl/cl_array.h"
#include "cl/cl_string.h"
#include "cl/cl_string_array.h"
#include "cl/cl_time.h"
#include "slot_position.h"

namespace {

using testslots::Slot;

TEST(CLSlots, StringAndTextArray) {
    EXPECT_EQ(Slot(&I_CLString::GetString), 0);
    EXPECT_EQ(Slot(&I_CLString::SetString), 1);
    EXPECT_EQ(Slot(&I_CLString::Empty), 2);

    EXPECT_EQ(Slot(&I_CLStringArray::GetCount), 0);
    EXPECT_EQ(Slot(&I_CLStringArray::Add), 1);
    EXPECT_EQ(Slot(&I_CLStringArray::GetAt), 2);
    EXPECT_EQ(Slot(&I_CLStringArray::RemoveAll), 3);
    EXPECT_EQ(Slot(&I_CLStringArray::Find), 4);
    EXPECT_EQ(Slot(&I_CLStringArray::FindNoCase), 7);  // behind the destructor's two
}

TEST(CLSlots, Time) {
    EXPECT_EQ(Slot(&I_CLTime::GetYear), 0);
    EXPECT_EQ(Slot(&I_CLTime::GetMonth), 1);
    EXPECT_EQ(Slot(&I_CLTime::GetDayOfWeek), 2);
    EXPECT_EQ(Slot(&I_CLTime::GetDay), 3);
    EXPECT_EQ(Slot(&I_CLTime::GetHour), 4);
    EXPECT_EQ(Slot(&I_CLTime::GetMinute), 5);
    EXPECT_EQ(Slot(&I_CLTime::GetSecond), 6);
    EXPECT_EQ(Slot(&I_CLTime::GetMilliseconds), 7);
    EXPECT_EQ(Slot(&I_CLTime::GetTimeString), 8);
    EXPECT_EQ(Slot(&I_CLTime::GetTimeStringMs), 9);
}

struct Element {
    int value;
};

TEST(CLSlots, Arrays) {
    using Pointers = I_CLArray<Element*>;
    EXPECT_EQ(Slot(&Pointers::GetCount), 0);
    EXPECT_EQ(Slot(&Pointers::GetAt), 1);
    EXPECT_EQ(Slot(&Pointers::RemoveAt), 2);
    EXPECT_EQ(Slot(&Pointers::RemoveAll), 3);

    using Records = I_CLElementArray<Element>;
    EXPECT_EQ(Slot(&Records::GetCount), 0);
    EXPECT_EQ(Slot(&Records::GetAt), 1);
    EXPECT_EQ(Slot(&Records::RemoveAt), 2);
    EXPECT_EQ(Slot(&Records::RemoveAll), 3);
    EXPECT_EQ(Slot(&Records::Add), 4);
}

}  // namespace
