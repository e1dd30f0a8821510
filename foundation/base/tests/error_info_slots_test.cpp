// Every module asks for the error information of its thread through the
// one object's virtual table: each operation keeps its slot.
#include <gtest/gtest.h>

#include "base/error_info.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

TEST(InterfaceSlots, ErrorInformation) {
    ExpectSlots({
        {"error info QueryInterface", Slot(&IZVErrorInfo::QueryInterface), 0},
        {"error info AddRef", Slot(&IZVErrorInfo::AddRef), 1},
        {"error info Release", Slot(&IZVErrorInfo::Release), 2},
        {"error info GetDescription", Slot(&IZVErrorInfo::GetDescription), 3},
        {"error info GetSource", Slot(&IZVErrorInfo::GetSource), 4},
        {"error info GetDetail", Slot(&IZVErrorInfo::GetDetail), 5},
        {"error info GetCode", Slot(&IZVErrorInfo::GetCode), 6},
        {"error info GetClassID", Slot(&IZVErrorInfo::GetClassID), 7},
    });
    EXPECT_EQ(SlotCount<IZVErrorInfo>(), 10);
}

}  // namespace
