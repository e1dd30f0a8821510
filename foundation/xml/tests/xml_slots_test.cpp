// The XML document and its nodes are reached through their virtual tables
// by every module that reads settings or scripts: each operation keeps its
// slot.
#include <gtest/gtest.h>

#include "slot_position.h"
#include "xml/xml_interfaces.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// Pins the position of each document operation in the virtual table. A virtual call is compiled
// into the caller as a fixed index into that table, so if two declarations traded places, a module
// built before the change would call the wrong method with no compile or link error to show it.
// Each entry takes a member's address by name, so renaming or dropping a listed method stops this
// test from compiling, while moving one changes the slot compared here.
TEST(InterfaceSlots, XmlDocument) {
    // Each entry holds a label, the slot found from the member pointer and the slot expected. The
    // expected numbers are literals, so a method inserted before Close would shift Close from 7 to
    // 8 and fail against its entry. Slots 0 to 2 follow the COM order of QueryInterface, AddRef
    // and Release.
    ExpectSlots({
        {"document QueryInterface", Slot(&IZVXmlFile::QueryInterface), 0},
        {"document AddRef", Slot(&IZVXmlFile::AddRef), 1},
        {"document Release", Slot(&IZVXmlFile::Release), 2},
        {"document Load", Slot(&IZVXmlFile::Load), 3},
        {"document Save", Slot(&IZVXmlFile::Save), 4},
        {"document SaveDefault", Slot(&IZVXmlFile::SaveDefault), 5},
        {"document SaveAs", Slot(&IZVXmlFile::SaveAs), 6},
        {"document Close", Slot(&IZVXmlFile::Close), 7},
        {"document GetRootNode", Slot(&IZVXmlFile::GetRootNode), 8},
        {"document GetNode", Slot(&IZVXmlFile::GetNode), 9},
        {"document WriteToStream", Slot(&IZVXmlFile::WriteToStream), 10},
    });
    // The list above checks only the methods it names, so one appended after WriteToStream would
    // leave those comparisons unchanged. The total covers that case: slots 0 to 10 make 11, and a
    // twelfth virtual method fails here.
    EXPECT_EQ(SlotCount<IZVXmlFile>(), 11);
}

// Does the same for the node interface, where a slip is easier to make: its long runs of similar
// accessors differ only in the type they carry, and two of them swapped would still compile. The
// label's "node" prefix matters because some names occur in both interfaces at different slots;
// WriteToStream is 21 here and 10 in the document.
TEST(InterfaceSlots, XmlNode) {
    // From GetChar on, the accessors form four runs in one type order: scalar getters at 31 to 44,
    // array getters at 45 to 57, scalar setters at 58 to 71 and array setters at 72 to 84. Scalar
    // runs hold 14 entries and array runs 13, as Time64 has no array form. A setter therefore sits
    // 27 slots after its getter: GetLong is 33 and SetLong 60. A type added inside a run would
    // move what follows it, so an addition that keeps existing callers working goes after slot 84.
    ExpectSlots({
        {"node QueryInterface", Slot(&IZVXmlNode::QueryInterface), 0},
        {"node AddRef", Slot(&IZVXmlNode::AddRef), 1},
        {"node Release", Slot(&IZVXmlNode::Release), 2},
        {"node GetNodeKind", Slot(&IZVXmlNode::GetNodeKind), 3},
        {"node GetName", Slot(&IZVXmlNode::GetName), 4},
        {"node SetName", Slot(&IZVXmlNode::SetName), 5},
        {"node GetFullPath", Slot(&IZVXmlNode::GetFullPath), 6},
        {"node GetParent", Slot(&IZVXmlNode::GetParent), 7},
        {"node SetParent", Slot(&IZVXmlNode::SetParent), 8},
        {"node GetChildCount", Slot(&IZVXmlNode::GetChildCount), 9},
        {"node GetChild", Slot(&IZVXmlNode::GetChild), 10},
        {"node FindChild", Slot(&IZVXmlNode::FindChild), 11},
        {"node InsertChild", Slot(&IZVXmlNode::InsertChild), 12},
        {"node InsertNode", Slot(&IZVXmlNode::InsertNode), 13},
        {"node RemoveChildAt", Slot(&IZVXmlNode::RemoveChildAt), 14},
        {"node RemoveChild", Slot(&IZVXmlNode::RemoveChild), 15},
        {"node RemoveChildrenByName", Slot(&IZVXmlNode::RemoveChildrenByName), 16},
        {"node RemoveAllChildren", Slot(&IZVXmlNode::RemoveAllChildren), 17},
        {"node GetChildByPath", Slot(&IZVXmlNode::GetChildByPath), 18},
        {"node HasPath", Slot(&IZVXmlNode::HasPath), 19},
        {"node CreatePath", Slot(&IZVXmlNode::CreatePath), 20},
        {"node WriteToStream", Slot(&IZVXmlNode::WriteToStream), 21},
        {"node LoadFromString", Slot(&IZVXmlNode::LoadFromString), 22},
        {"node SaveToString", Slot(&IZVXmlNode::SaveToString), 23},
        {"node Clone", Slot(&IZVXmlNode::Clone), 24},
        {"node GetNamePtr", Slot(&IZVXmlNode::GetNamePtr), 25},
        {"node GetTextPtr", Slot(&IZVXmlNode::GetTextPtr), 26},
        {"node GetNodeText", Slot(&IZVXmlNode::GetNodeText), 27},
        {"node SetNodeText", Slot(&IZVXmlNode::SetNodeText), 28},
        {"node GetBinary", Slot(&IZVXmlNode::GetBinary), 29},
        {"node SetBinary", Slot(&IZVXmlNode::SetBinary), 30},
        {"node GetChar", Slot(&IZVXmlNode::GetChar), 31},
        {"node GetShort", Slot(&IZVXmlNode::GetShort), 32},
        {"node GetLong", Slot(&IZVXmlNode::GetLong), 33},
        {"node GetInt64", Slot(&IZVXmlNode::GetInt64), 34},
        {"node GetUChar", Slot(&IZVXmlNode::GetUChar), 35},
        {"node GetUShort", Slot(&IZVXmlNode::GetUShort), 36},
        {"node GetULong", Slot(&IZVXmlNode::GetULong), 37},
        {"node GetUInt64", Slot(&IZVXmlNode::GetUInt64), 38},
        {"node GetUInt", Slot(&IZVXmlNode::GetUInt), 39},
        {"node GetNumber64", Slot(&IZVXmlNode::GetNumber64), 40},
        {"node GetFloat", Slot(&IZVXmlNode::GetFloat), 41},
        {"node GetDouble", Slot(&IZVXmlNode::GetDouble), 42},
        {"node GetTime64", Slot(&IZVXmlNode::GetTime64), 43},
        {"node GetGUID", Slot(&IZVXmlNode::GetGUID), 44},
        {"node GetCharArray", Slot(&IZVXmlNode::GetCharArray), 45},
        {"node GetShortArray", Slot(&IZVXmlNode::GetShortArray), 46},
        {"node GetLongArray", Slot(&IZVXmlNode::GetLongArray), 47},
        {"node GetInt64Array", Slot(&IZVXmlNode::GetInt64Array), 48},
        {"node GetUCharArray", Slot(&IZVXmlNode::GetUCharArray), 49},
        {"node GetUShortArray", Slot(&IZVXmlNode::GetUShortArray), 50},
        {"node GetULongArray", Slot(&IZVXmlNode::GetULongArray), 51},
        {"node GetUInt64Array", Slot(&IZVXmlNode::GetUInt64Array), 52},
        {"node GetUIntArray", Slot(&IZVXmlNode::GetUIntArray), 53},
        {"node GetNumber64Array", Slot(&IZVXmlNode::GetNumber64Array), 54},
        {"node GetFloatArray", Slot(&IZVXmlNode::GetFloatArray), 55},
        {"node GetDoubleArray", Slot(&IZVXmlNode::GetDoubleArray), 56},
        {"node GetGUIDArray", Slot(&IZVXmlNode::GetGUIDArray), 57},
        {"node SetChar", Slot(&IZVXmlNode::SetChar), 58},
        {"node SetShort", Slot(&IZVXmlNode::SetShort), 59},
        {"node SetLong", Slot(&IZVXmlNode::SetLong), 60},
        {"node SetInt64", Slot(&IZVXmlNode::SetInt64), 61},
        {"node SetUChar", Slot(&IZVXmlNode::SetUChar), 62},
        {"node SetUShort", Slot(&IZVXmlNode::SetUShort), 63},
        {"node SetULong", Slot(&IZVXmlNode::SetULong), 64},
        {"node SetUInt64", Slot(&IZVXmlNode::SetUInt64), 65},
        {"node SetUInt", Slot(&IZVXmlNode::SetUInt), 66},
        {"node SetNumber64", Slot(&IZVXmlNode::SetNumber64), 67},
        {"node SetFloat", Slot(&IZVXmlNode::SetFloat), 68},
        {"node SetDouble", Slot(&IZVXmlNode::SetDouble), 69},
        {"node SetTime64", Slot(&IZVXmlNode::SetTime64), 70},
        {"node SetGUID", Slot(&IZVXmlNode::SetGUID), 71},
        {"node SetCharArray", Slot(&IZVXmlNode::SetCharArray), 72},
        {"node SetShortArray", Slot(&IZVXmlNode::SetShortArray), 73},
        {"node SetLongArray", Slot(&IZVXmlNode::SetLongArray), 74},
        {"node SetInt64Array", Slot(&IZVXmlNode::SetInt64Array), 75},
        {"node SetUCharArray", Slot(&IZVXmlNode::SetUCharArray), 76},
        {"node SetUShortArray", Slot(&IZVXmlNode::SetUShortArray), 77},
        {"node SetULongArray", Slot(&IZVXmlNode::SetULongArray), 78},
        {"node SetUInt64Array", Slot(&IZVXmlNode::SetUInt64Array), 79},
        {"node SetUIntArray", Slot(&IZVXmlNode::SetUIntArray), 80},
        {"node SetNumber64Array", Slot(&IZVXmlNode::SetNumber64Array), 81},
        {"node SetFloatArray", Slot(&IZVXmlNode::SetFloatArray), 82},
        {"node SetDoubleArray", Slot(&IZVXmlNode::SetDoubleArray), 83},
        {"node SetGUIDArray", Slot(&IZVXmlNode::SetGUIDArray), 84},
    });
    // One more than the last index, 84. A method added at the end needs both a new entry and a
    // higher total, here 86.
    EXPECT_EQ(SlotCount<IZVXmlNode>(), 85);
}

}  // namespace
