// The tool core and its lists are called through their virtual tables by
// the operator program and the step threads: each operation keeps its slot.
#include <gtest/gtest.h>

#include "core/port_status_list.h"
#include "core/tool_core_interface.h"
#include "core/tool_device.h"
#include "core/tool_device_list.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// 44 operations; the destructor in the middle keeps its place.
TEST(InterfaceSlots, ToolCore) {
    // Each row gives a label, the position worked out from the member pointer and the position
    // expected. Positions follow the order of declaration, so a virtual function put in front of
    // GetPortStatusList would move it from 5 to 6 and push the later ones along. A program built
    // against the old header would still call slot 5 and reach a different function.
    ExpectSlots({
        {"core Release", Slot(&I_ZVUSBToolCore::Release), 0},
        {"core SetDeviceListProgressCallBack", Slot(&I_ZVUSBToolCore::SetDeviceListProgressCallBack), 1},
        {"core EnumerateDevices", Slot(&I_ZVUSBToolCore::EnumerateDevices), 2},
        {"core GetAvailableDeviceList", Slot(&I_ZVUSBToolCore::GetAvailableDeviceList), 3},
        {"core GetUSBPortTree", Slot(&I_ZVUSBToolCore::GetUSBPortTree), 4},
        {"core GetPortStatusList", Slot(&I_ZVUSBToolCore::GetPortStatusList), 5},
        {"core IsAnyDevDriverNotReady", Slot(&I_ZVUSBToolCore::IsAnyDevDriverNotReady), 6},
        {"core GetScriptFilePath", Slot(&I_ZVUSBToolCore::GetScriptFilePath), 7},
        {"core IsPromptForAddDevToList", Slot(&I_ZVUSBToolCore::IsPromptForAddDevToList), 8},
        {"core OpenScriptFile", Slot(&I_ZVUSBToolCore::OpenScriptFile), 9},
        {"core GetStepActionList", Slot(&I_ZVUSBToolCore::GetStepActionList), 10},
        {"core CreateNewStepUI", Slot(&I_ZVUSBToolCore::CreateNewStepUI), 11},
        {"core CreateStepUI", Slot(&I_ZVUSBToolCore::CreateStepUI), 12},
        {"core GetStepNameList", Slot(&I_ZVUSBToolCore::GetStepNameList), 13},
        {"core GetStepInfoList", Slot(&I_ZVUSBToolCore::GetStepInfoList), 14},
        {"core SaveScriptFile", Slot(&I_ZVUSBToolCore::SaveScriptFile), 15},
        {"core AddStep", Slot(&I_ZVUSBToolCore::AddStep), 16},
        {"core DeleteStep", Slot(&I_ZVUSBToolCore::DeleteStep), 17},
        {"core MoveStep", Slot(&I_ZVUSBToolCore::MoveStep), 18},
        {"core UpdateStep", Slot(&I_ZVUSBToolCore::UpdateStep), 19},
        {"core GetCPUType", Slot(&I_ZVUSBToolCore::GetCPUType), 20},
        {"core SetCPUType", Slot(&I_ZVUSBToolCore::SetCPUType), 21},
        {"core ClearSteps", Slot(&I_ZVUSBToolCore::ClearSteps), 22},
        {"core GetCPUTypeList", Slot(&I_ZVUSBToolCore::GetCPUTypeList), 23},
        {"core SetToolVersion", Slot(&I_ZVUSBToolCore::SetToolVersion), 24},
        {"core CheckScript", Slot(&I_ZVUSBToolCore::CheckScript), 25},
        {"core CheckStep", Slot(&I_ZVUSBToolCore::CheckStep), 26},
        {"core GetStepCount", Slot(&I_ZVUSBToolCore::GetStepCount), 27},
        {"core ReloadToolSetting", Slot(&I_ZVUSBToolCore::ReloadToolSetting), 28},
        {"core StartDownload", Slot(&I_ZVUSBToolCore::StartDownload), 29},
        {"core StopDownload", Slot(&I_ZVUSBToolCore::StopDownload), 30},
        {"core IsDownloading", Slot(&I_ZVUSBToolCore::IsDownloading), 31},
        {"core GetTrackInfo", Slot(&I_ZVUSBToolCore::GetTrackInfo), 32},
        {"core WriteTrackInfo", Slot(&I_ZVUSBToolCore::WriteTrackInfo), 33},
        {"core SetDeviceReadyByName", Slot(&I_ZVUSBToolCore::SetDeviceReadyByName), 34},
        {"core EnablePort", Slot(&I_ZVUSBToolCore::EnablePort), 35},
        {"core SetDefaultDeviceStatus", Slot(&I_ZVUSBToolCore::SetDefaultDeviceStatus), 36},
        {"core FindToolDevice", Slot(&I_ZVUSBToolCore::FindToolDevice), 37},
        {"core EnumerateWithParam", Slot(&I_ZVUSBToolCore::EnumerateWithParam), 40},
        {"core UpdateAvailableDeviceList", Slot(&I_ZVUSBToolCore::UpdateAvailableDeviceList), 41},
        {"core CreateUSBToolDeviceList", Slot(&I_ZVUSBToolCore::CreateUSBToolDeviceList), 42},
        {"core SetAllDevFinish", Slot(&I_ZVUSBToolCore::SetAllDevFinish), 43},
        {"core IsAllDevFinish", Slot(&I_ZVUSBToolCore::IsAllDevFinish), 44},
    });
    // The total is the highest position plus one, 44 + 1 = 45, and notices what the rows cannot:
    // an operation added after IsAllDevFinish. Slots 38 and 39 have no row, but their number is
    // still held, since with one fewer EnumerateWithParam would sit at 39 instead of 40.
    EXPECT_EQ(SlotCount<I_ZVUSBToolCore>(), 45);
}

// These operations share their names with operations of I_ZVUSBToolCore but not their positions:
// OpenScriptFile is 6 here and 9 there, CreateNewStepUI 0 here and 11 there. Reordering one
// interface to match the other would break its callers.
TEST(InterfaceSlots, StepSettingsCallback) {
    ExpectSlots({
        {"step UI CreateNewStepUI", Slot(&I_ZVUSBToolStepUICallBack::CreateNewStepUI), 0},
        {"step UI CreateStepUI", Slot(&I_ZVUSBToolStepUICallBack::CreateStepUI), 1},
        {"step UI GetStepActionList", Slot(&I_ZVUSBToolStepUICallBack::GetStepActionList), 2},
        {"step UI GetStepNameList", Slot(&I_ZVUSBToolStepUICallBack::GetStepNameList), 3},
        {"step UI GetStepInfoList", Slot(&I_ZVUSBToolStepUICallBack::GetStepInfoList), 4},
        {"step UI SaveScriptFile", Slot(&I_ZVUSBToolStepUICallBack::SaveScriptFile), 5},
        {"step UI OpenScriptFile", Slot(&I_ZVUSBToolStepUICallBack::OpenScriptFile), 6},
        {"step UI AddStep", Slot(&I_ZVUSBToolStepUICallBack::AddStep), 7},
        {"step UI DeleteStep", Slot(&I_ZVUSBToolStepUICallBack::DeleteStep), 8},
        {"step UI MoveStep", Slot(&I_ZVUSBToolStepUICallBack::MoveStep), 9},
        {"step UI UpdateStep", Slot(&I_ZVUSBToolStepUICallBack::UpdateStep), 10},
        {"step UI GetCPUType", Slot(&I_ZVUSBToolStepUICallBack::GetCPUType), 11},
        {"step UI SetCPUType", Slot(&I_ZVUSBToolStepUICallBack::SetCPUType), 12},
        {"step UI ClearSteps", Slot(&I_ZVUSBToolStepUICallBack::ClearSteps), 13},
        {"step UI GetCPUTypeList", Slot(&I_ZVUSBToolStepUICallBack::GetCPUTypeList), 14},
        {"step UI CheckScript", Slot(&I_ZVUSBToolStepUICallBack::CheckScript), 15},
        {"step UI ReloadToolSetting", Slot(&I_ZVUSBToolStepUICallBack::ReloadToolSetting), 16},
    });
    // The rows run from 0 to 16 without a gap, so each of the 17 slots is named.
    EXPECT_EQ(SlotCount<I_ZVUSBToolStepUICallBack>(), 17);
}

TEST(InterfaceSlots, PortMappingCallback) {
    // Swapping SetPortChecked and ResetPortChecks would leave the total at 3 and only the rows
    // would notice, so the total does not replace them.
    ExpectSlots({
        {"port map SetPortChecked", Slot(&I_ZVUSBToolDeviceListCallBack::SetPortChecked), 0},
        {"port map ResetPortChecks", Slot(&I_ZVUSBToolDeviceListCallBack::ResetPortChecks), 1},
        {"port map OnPortMapApplied", Slot(&I_ZVUSBToolDeviceListCallBack::OnPortMapApplied), 2},
    });
    EXPECT_EQ(SlotCount<I_ZVUSBToolDeviceListCallBack>(), 3);
}

TEST(InterfaceSlots, PortStatusList) {
    // SetPortStatus at 1 is the operation C_ZVUSBToolDeviceList calls on its listener. Slots 3 and
    // 4 have no row but are held by number: dropping one would bring GetStatusAt down to 4, and
    // adding one would push it to 6.
    ExpectSlots({
        {"port status GetPortStatus", Slot(&I_ZVUSBToolPortStatusList::GetPortStatus), 0},
        {"port status SetPortStatus", Slot(&I_ZVUSBToolPortStatusList::SetPortStatus), 1},
        {"port status GetCount", Slot(&I_ZVUSBToolPortStatusList::GetCount), 2},
        {"port status GetStatusAt", Slot(&I_ZVUSBToolPortStatusList::GetStatusAt), 5},
        {"port status RemoveAt", Slot(&I_ZVUSBToolPortStatusList::RemoveAt), 6},
        {"port status FindPort", Slot(&I_ZVUSBToolPortStatusList::FindPort), 7},
    });
    // Six rows and the two slots without one make 8, which is also FindPort's position 7 plus one.
    EXPECT_EQ(SlotCount<I_ZVUSBToolPortStatusList>(), 8);
}

// The rows check the interface, not the class C_ZVUSBToolDeviceList. They fill slots 0 to 19, so
// that class's StartReadyDevices and ReFlashDeviceAt have no place in this table.
TEST(InterfaceSlots, ToolDeviceList) {
    // The order of the definitions has no bearing here: RemoveAllDevices is defined before
    // ReFlashDeviceList in the source file, yet its slot is 18 and the other's 17. Only positions
    // are compared, so a changed parameter or result type has to be matched in the callers
    // separately.
    ExpectSlots({
        {"tool devices GetToolDeviceInfo", Slot(&I_ZVUSBToolDeviceList::GetToolDeviceInfo), 0},
        {"tool devices GetDeviceCommandInterface", Slot(&I_ZVUSBToolDeviceList::GetDeviceCommandInterface),
         1},
        {"tool devices GetDeviceStatusByKey", Slot(&I_ZVUSBToolDeviceList::GetDeviceStatusByKey), 2},
        {"tool devices GetDeviceStatus", Slot(&I_ZVUSBToolDeviceList::GetDeviceStatus), 3},
        {"tool devices SetDeviceStatusByPort", Slot(&I_ZVUSBToolDeviceList::SetDeviceStatusByPort), 4},
        {"tool devices SetDeviceStatusByKey", Slot(&I_ZVUSBToolDeviceList::SetDeviceStatusByKey), 5},
        {"tool devices SetDeviceStatus", Slot(&I_ZVUSBToolDeviceList::SetDeviceStatus), 6},
        {"tool devices GetCount", Slot(&I_ZVUSBToolDeviceList::GetCount), 7},
        {"tool devices RemoveDeviceByName", Slot(&I_ZVUSBToolDeviceList::RemoveDeviceByName), 8},
        {"tool devices SetToolDeviceInfo", Slot(&I_ZVUSBToolDeviceList::SetToolDeviceInfo), 9},
        {"tool devices SetDefaultStatus", Slot(&I_ZVUSBToolDeviceList::SetDefaultStatus), 10},
        {"tool devices AddToolDevice", Slot(&I_ZVUSBToolDeviceList::AddToolDevice), 11},
        {"tool devices FindDeviceByKey", Slot(&I_ZVUSBToolDeviceList::FindDeviceByKey), 12},
        {"tool devices FindDeviceByPort", Slot(&I_ZVUSBToolDeviceList::FindDeviceByPort), 13},
        {"tool devices FindAndMarkDevice", Slot(&I_ZVUSBToolDeviceList::FindAndMarkDevice), 14},
        {"tool devices ClearDeviceAlive", Slot(&I_ZVUSBToolDeviceList::ClearDeviceAlive), 15},
        {"tool devices MarkDeviceAlive", Slot(&I_ZVUSBToolDeviceList::MarkDeviceAlive), 16},
        {"tool devices ReFlashDeviceList", Slot(&I_ZVUSBToolDeviceList::ReFlashDeviceList), 17},
        {"tool devices RemoveAllDevices", Slot(&I_ZVUSBToolDeviceList::RemoveAllDevices), 18},
        {"tool devices SetPortStatusListener", Slot(&I_ZVUSBToolDeviceList::SetPortStatusListener), 19},
    });
    // An operation added after SetPortStatusListener takes slot 20; it needs its own row, and the
    // total becomes 21.
    EXPECT_EQ(SlotCount<I_ZVUSBToolDeviceList>(), 20);
}

// This test takes the class itself rather than an interface, so a virtual function inserted ahead
// of these would shift the rows too.
TEST(InterfaceSlots, ToolDevice) {
    // No total is checked here: the rows fix these eight positions, and a virtual function
    // declared after SetStatus leaves them as they are. Moving SetStatus up beside GetStatus would
    // give it slot 3 and push IsDeviceAlive to 4.
    ExpectSlots({
        {"tool device GetDeviceInfo", Slot(&C_ZVUSBToolDevice::GetDeviceInfo), 0},
        {"tool device GetCommandInterface", Slot(&C_ZVUSBToolDevice::GetCommandInterface), 1},
        {"tool device GetStatus", Slot(&C_ZVUSBToolDevice::GetStatus), 2},
        {"tool device IsDeviceAlive", Slot(&C_ZVUSBToolDevice::IsDeviceAlive), 3},
        {"tool device SetDeviceAlive", Slot(&C_ZVUSBToolDevice::SetDeviceAlive), 4},
        {"tool device SetDeviceInfo", Slot(&C_ZVUSBToolDevice::SetDeviceInfo), 5},
        {"tool device SetCommandInterface", Slot(&C_ZVUSBToolDevice::SetCommandInterface), 6},
        {"tool device SetStatus", Slot(&C_ZVUSBToolDevice::SetStatus), 7},
    });
}

}  // namespace
