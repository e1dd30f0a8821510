// The interfaces between the program and the step plug-ins, built apart:
// each operation keeps its slot on both sides.
#include <gtest/gtest.h>

#include "slot_position.h"
#include "stepcontract/command_channel.h"
#include "stepcontract/page_interface.h"
#include "stepcontract/step_interface.h"
#include "stepcontract/step_progress.h"
#include "stepcontract/step_thread.h"
#include "stepcontract/step_ui.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// A call through an interface pointer reaches a method by its place in the virtual table, not by
// its name. The command step, for one, calls SetToolInfo, SetStepOption, CheckStep and ExecuteStep
// on an object that comes out of another library. A method inserted or moved here shifts those
// after it, and a plug-in built earlier would then run the wrong one without any error at load
// time.
TEST(InterfaceSlots, Step) {
    // Each entry pairs a label with the slot the compiler gave the method and the slot it has to
    // have. The list goes from 13 to 16: slots 14 and 15 are taken, but no entry here names them.
    ExpectSlots({
        {"step Release", Slot(&I_ZVUSBStep::Release), 0},
        {"step SetToolInfo", Slot(&I_ZVUSBStep::SetToolInfo), 1},
        {"step CreateNewStepUI", Slot(&I_ZVUSBStep::CreateNewStepUI), 2},
        {"step CreateStepUI", Slot(&I_ZVUSBStep::CreateStepUI), 3},
        {"step GetStepSetting", Slot(&I_ZVUSBStep::GetStepSetting), 4},
        {"step ExecuteStep", Slot(&I_ZVUSBStep::ExecuteStep), 5},
        {"step GetStepErrorCode", Slot(&I_ZVUSBStep::GetStepErrorCode), 6},
        {"step GetActionNames", Slot(&I_ZVUSBStep::GetActionNames), 7},
        {"step CheckStep", Slot(&I_ZVUSBStep::CheckStep), 8},
        {"step SetStepOption", Slot(&I_ZVUSBStep::SetStepOption), 9},
        {"step SetStepName", Slot(&I_ZVUSBStep::SetStepName), 10},
        {"step GetStepState", Slot(&I_ZVUSBStep::GetStepState), 11},
        {"step SetStepLocation", Slot(&I_ZVUSBStep::SetStepLocation), 12},
        {"step SetCurrentThreadStatus", Slot(&I_ZVUSBStep::SetCurrentThreadStatus), 13},
        {"step LoadStepUIProvider", Slot(&I_ZVUSBStep::LoadStepUIProvider), 16},
        {"step ComputeBlocks", Slot(&I_ZVUSBStep::ComputeBlocks), 17},
        {"step GetMemoryTypeCode", Slot(&I_ZVUSBStep::GetMemoryTypeCode), 18},
        {"step LoadStep", Slot(&I_ZVUSBStep::LoadStep), 19},
        {"step GetSectorSize", Slot(&I_ZVUSBStep::GetSectorSize), 20},
        {"step SetUIProvider", Slot(&I_ZVUSBStep::SetUIProvider), 21},
        {"step LoadUIProvider", Slot(&I_ZVUSBStep::LoadUIProvider), 22},
    });
    // The 21 entries plus the two unnamed slots make 23, so this also catches a method added after
    // LoadUIProvider, which would move none of the listed ones.
    EXPECT_EQ(SlotCount<I_ZVUSBStep>(), 23);
}

// Eight positions are pinned, 0 to 7, but not the table's length: a method appended after
// NotifyThreadInWaitingConnect leaves this test passing, while one inserted earlier does not.
TEST(InterfaceSlots, StepThread) {
    ExpectSlots({
        {"thread GetThreadHandle", Slot(&I_ZVUSBStepThread::GetThreadHandle), 0},
        {"thread GetThreadId", Slot(&I_ZVUSBStepThread::GetThreadId), 1},
        {"thread GetThreadNumber", Slot(&I_ZVUSBStepThread::GetThreadNumber), 2},
        {"thread GetThreadDeviceInfo", Slot(&I_ZVUSBStepThread::GetThreadDeviceInfo), 3},
        {"thread GetHubPort", Slot(&I_ZVUSBStepThread::GetHubPort), 4},
        {"thread SetThreadAlive", Slot(&I_ZVUSBStepThread::SetThreadAlive), 5},
        {"thread IsRebootNotified", Slot(&I_ZVUSBStepThread::IsRebootNotified), 6},
        {"thread NotifyThreadInWaitingConnect", Slot(&I_ZVUSBStepThread::NotifyThreadInWaitingConnect), 7},
    });
}

// Step plug-ins report through this interface, and the object behind it is passed on unchanged
// from a step to its pre-step and post-step, so one set of slots has to suit several libraries.
TEST(InterfaceSlots, StepProgress) {
    ExpectSlots({
        {"progress UpdateProgress", Slot(&I_ZVUSBUSBStepProgress::UpdateProgress), 0},
        {"progress ShowDeviceStatus", Slot(&I_ZVUSBUSBStepProgress::ShowDeviceStatus), 1},
        {"progress ShowMessage", Slot(&I_ZVUSBUSBStepProgress::ShowMessage), 2},
    });
    EXPECT_EQ(SlotCount<I_ZVUSBUSBStepProgress>(), 3);
}

// Nine operations are named, in slots 0 to 8. The channel, too, is handed from one plug-in to the
// next during a run.
TEST(InterfaceSlots, CommandInterface) {
    ExpectSlots({
        {"channel Release", Slot(&I_ZVUSBCommandInterface::Release), 0},
        {"channel SendCommand", Slot(&I_ZVUSBCommandInterface::SendCommand), 1},
        {"channel GetLastCommand", Slot(&I_ZVUSBCommandInterface::GetLastCommand), 2},
        {"channel GetLastErrorCode", Slot(&I_ZVUSBCommandInterface::GetLastErrorCode), 3},
        {"channel GetSenseCode", Slot(&I_ZVUSBCommandInterface::GetSenseCode), 4},
        {"channel GetDeviceName", Slot(&I_ZVUSBCommandInterface::GetDeviceName), 5},
        {"channel GetHubPort", Slot(&I_ZVUSBCommandInterface::GetHubPort), 6},
        {"channel LockDevice", Slot(&I_ZVUSBCommandInterface::LockDevice), 7},
        {"channel UnlockDevice", Slot(&I_ZVUSBCommandInterface::UnlockDevice), 8},
    });
    // The count is 11, two more than the entries above, so slots 9 and 10 exist and have to be
    // kept although no entry names them.
    EXPECT_EQ(SlotCount<I_ZVUSBCommandInterface>(), 11);
}

// Slot order is not call order: SetBootStep has the last slot, yet the command step calls it
// before either window call.
TEST(InterfaceSlots, StepUIProvider) {
    ExpectSlots({
        {"step UI Release", Slot(&I_ZVStepUI::Release), 0},
        {"step UI CreateUI", Slot(&I_ZVStepUI::CreateUI), 1},
        {"step UI GetSettings", Slot(&I_ZVStepUI::GetSettings), 2},
        {"step UI SetSettings", Slot(&I_ZVStepUI::SetSettings), 3},
        {"step UI SetDefaults", Slot(&I_ZVStepUI::SetDefaults), 4},
        {"step UI SetStepAction", Slot(&I_ZVStepUI::SetStepAction), 5},
        {"step UI GetMemoryTypeCode", Slot(&I_ZVStepUI::GetMemoryTypeCode), 6},
        {"step UI SetBootStep", Slot(&I_ZVStepUI::SetBootStep), 7},
    });
    EXPECT_EQ(SlotCount<I_ZVStepUI>(), 8);
}

// The first four names match those of the step UI provider, slot for slot, but slot 4 is SetTitle
// here and SetDefaults there, so the two interfaces cannot stand in for each other.
TEST(InterfaceSlots, SettingsPage) {
    ExpectSlots({
        {"page Release", Slot(&I_ZVUSBFabToolPlugInUI::Release), 0},
        {"page CreateUI", Slot(&I_ZVUSBFabToolPlugInUI::CreateUI), 1},
        {"page GetSettings", Slot(&I_ZVUSBFabToolPlugInUI::GetSettings), 2},
        {"page SetSettings", Slot(&I_ZVUSBFabToolPlugInUI::SetSettings), 3},
        {"page SetTitle", Slot(&I_ZVUSBFabToolPlugInUI::SetTitle), 4},
    });
    EXPECT_EQ(SlotCount<I_ZVUSBFabToolPlugInUI>(), 5);
}

}  // namespace
