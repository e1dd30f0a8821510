// The script parser and the reader the tool core holds are called through
// their virtual tables: each operation keeps its slot.
#include <gtest/gtest.h>

#include "config/script_file_parser.h"
#include "config/tool_script_file_parser.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// 25 operations, the destructor last.
TEST(InterfaceSlots, ScriptFileParser) {
    // A virtual call is compiled to a position in the table, and the positions follow the order of
    // declaration. An operation inserted in the middle of the interface would shift all that come
    // after it, and callers built against the former order would then reach the wrong function.
    // Swapping SaveAll and SaveToolSetting, which have the same signature, would show no compile
    // error, yet rows 3 and 4 would fail here. When an operation is added, give it a row with its
    // own number and leave the existing numbers alone.
    ExpectSlots({
        {"parser Release", Slot(&I_ZVUSBScriptFileParser::Release), 0},
        {"parser OpenScriptFile", Slot(&I_ZVUSBScriptFileParser::OpenScriptFile), 1},
        {"parser ReadToolSetting", Slot(&I_ZVUSBScriptFileParser::ReadToolSetting), 2},
        {"parser SaveAll", Slot(&I_ZVUSBScriptFileParser::SaveAll), 3},
        {"parser SaveToolSetting", Slot(&I_ZVUSBScriptFileParser::SaveToolSetting), 4},
        {"parser SaveScriptFile", Slot(&I_ZVUSBScriptFileParser::SaveScriptFile), 5},
        {"parser SetScriptFilePath", Slot(&I_ZVUSBScriptFileParser::SetScriptFilePath), 6},
        {"parser GetScriptFilePath", Slot(&I_ZVUSBScriptFileParser::GetScriptFilePath), 7},
        {"parser GetPromptForAddDevToList", Slot(&I_ZVUSBScriptFileParser::GetPromptForAddDevToList), 8},
        {"parser GetEnumParam", Slot(&I_ZVUSBScriptFileParser::GetEnumParam), 9},
        {"parser GetToolID", Slot(&I_ZVUSBScriptFileParser::GetToolID), 10},
        {"parser GetStepCount", Slot(&I_ZVUSBScriptFileParser::GetStepCount), 11},
        {"parser GetCPUType", Slot(&I_ZVUSBScriptFileParser::GetCPUType), 12},
        {"parser SetCPUType", Slot(&I_ZVUSBScriptFileParser::SetCPUType), 13},
        {"parser GetSupportStepList", Slot(&I_ZVUSBScriptFileParser::GetSupportStepList), 14},
        {"parser GetStep", Slot(&I_ZVUSBScriptFileParser::GetStep), 15},
        {"parser UpdateStep", Slot(&I_ZVUSBScriptFileParser::UpdateStep), 16},
        {"parser AddStep", Slot(&I_ZVUSBScriptFileParser::AddStep), 17},
        {"parser ClearSteps", Slot(&I_ZVUSBScriptFileParser::ClearSteps), 18},
        {"parser DeleteStep", Slot(&I_ZVUSBScriptFileParser::DeleteStep), 19},
        {"parser MoveStep", Slot(&I_ZVUSBScriptFileParser::MoveStep), 20},
        {"parser SetPortStatusList", Slot(&I_ZVUSBScriptFileParser::SetPortStatusList), 21},
        {"parser GetTimeStampOption", Slot(&I_ZVUSBScriptFileParser::GetTimeStampOption), 22},
        {"parser GetReadyDeviceCount", Slot(&I_ZVUSBScriptFileParser::GetReadyDeviceCount), 23},
    });
    // The rows above fill slots 0 to 23, which is 24 operations. The virtual destructor adds two
    // entries under the C++ ABI used on Linux, one that only destroys and one that also frees the
    // memory, so 24 + 2 = 26. The total also catches an operation that was declared without
    // getting a row.
    EXPECT_EQ(SlotCount<I_ZVUSBScriptFileParser>(), 26);
}

// The reader has an order of its own, its destructor first.
TEST(InterfaceSlots, ToolScriptFileParser) {
    // Numbering starts at 2 because the two destructor entries take slots 0 and 1. There is no
    // Release row, since the holder destroys the reader through that destructor, so the parser's
    // other 23 operations fill slots 2 to 24. The two tables are not interchangeable: GetToolID is
    // 10 in the parser but 14 here, and GetReadyDeviceCount is 23 there but 4 here. AddStep to
    // MoveStep have 17 to 20 in both, so a match on those rows alone does not show that the orders
    // agree.
    ExpectSlots({
        {"reader OpenScriptFile", Slot(&C_ZVUSBToolScriptFileParser::OpenScriptFile), 2},
        {"reader ReadToolSetting", Slot(&C_ZVUSBToolScriptFileParser::ReadToolSetting), 3},
        {"reader GetReadyDeviceCount", Slot(&C_ZVUSBToolScriptFileParser::GetReadyDeviceCount), 4},
        {"reader SaveAll", Slot(&C_ZVUSBToolScriptFileParser::SaveAll), 5},
        {"reader SaveToolSetting", Slot(&C_ZVUSBToolScriptFileParser::SaveToolSetting), 6},
        {"reader SaveScriptFile", Slot(&C_ZVUSBToolScriptFileParser::SaveScriptFile), 7},
        {"reader SetScriptFilePath", Slot(&C_ZVUSBToolScriptFileParser::SetScriptFilePath), 8},
        {"reader GetScriptFilePath", Slot(&C_ZVUSBToolScriptFileParser::GetScriptFilePath), 9},
        {"reader GetEnumParam", Slot(&C_ZVUSBToolScriptFileParser::GetEnumParam), 10},
        {"reader GetCPUType", Slot(&C_ZVUSBToolScriptFileParser::GetCPUType), 11},
        {"reader SetCPUType", Slot(&C_ZVUSBToolScriptFileParser::SetCPUType), 12},
        {"reader GetSupportStepList", Slot(&C_ZVUSBToolScriptFileParser::GetSupportStepList), 13},
        {"reader GetToolID", Slot(&C_ZVUSBToolScriptFileParser::GetToolID), 14},
        {"reader GetStepCount", Slot(&C_ZVUSBToolScriptFileParser::GetStepCount), 15},
        {"reader GetPromptForAddDevToList", Slot(&C_ZVUSBToolScriptFileParser::GetPromptForAddDevToList), 16},
        {"reader AddStep", Slot(&C_ZVUSBToolScriptFileParser::AddStep), 17},
        {"reader ClearSteps", Slot(&C_ZVUSBToolScriptFileParser::ClearSteps), 18},
        {"reader DeleteStep", Slot(&C_ZVUSBToolScriptFileParser::DeleteStep), 19},
        {"reader MoveStep", Slot(&C_ZVUSBToolScriptFileParser::MoveStep), 20},
        {"reader GetStep", Slot(&C_ZVUSBToolScriptFileParser::GetStep), 21},
        {"reader UpdateStep", Slot(&C_ZVUSBToolScriptFileParser::UpdateStep), 22},
        {"reader SetPortStatusList", Slot(&C_ZVUSBToolScriptFileParser::SetPortStatusList), 23},
        {"reader GetTimeStampOption", Slot(&C_ZVUSBToolScriptFileParser::GetTimeStampOption), 24},
    });
}

}  // namespace
