// The step container, the step manager and the callbacks of the step
// threads are called through their virtual tables: each operation keeps its
// slot.
#include <gtest/gtest.h>

#include "slot_position.h"
#include "steps/device_progress.h"
#include "steps/step_contain_callback.h"
#include "steps/step_container.h"
#include "steps/step_manager.h"
#include "steps/step_thread_manager.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// The numbers are positions in the virtual table, counted from zero in declaration order.
// Inserting or moving a virtual function shifts those after it and makes this test fail.
TEST(InterfaceSlots, StepContainCallback) {
    ExpectSlots({
        {"contain callback GetStepCount", Slot(&I_ZVUSBStepContainCallBack::GetStepCount), 0},
        {"contain callback GetStep", Slot(&I_ZVUSBStepContainCallBack::GetStep), 1},
        {"contain callback NotifyThreadInWaitingConnect",
         Slot(&I_ZVUSBStepContainCallBack::NotifyThreadInWaitingConnect), 2},
        {"contain callback SetISPModeFinish", Slot(&I_ZVUSBStepContainCallBack::SetISPModeFinish), 3},
    });
    // The list covers slots 0 to 3, so a total of 4 also catches a function appended at the end,
    // which the individual positions would not reveal.
    EXPECT_EQ(SlotCount<I_ZVUSBStepContainCallBack>(), 4);
}

// Both functions report progress, one by device name and one by hub and port, so a swap would be
// easy to miss without fixed positions.
TEST(InterfaceSlots, DeviceListProgressCallback) {
    ExpectSlots({
        {"progress callback UpdateDeviceProgress",
         Slot(&I_ZVUSBDeviceListProgressCallBack::UpdateDeviceProgress), 0},
        {"progress callback UpdatePortProgress", Slot(&I_ZVUSBDeviceListProgressCallBack::UpdatePortProgress),
         1},
    });
    EXPECT_EQ(SlotCount<I_ZVUSBDeviceListProgressCallBack>(), 2);
}

// SetTimeStampOption closes the list at slot 14; an operation added among the earlier ones would
// push it further down.
TEST(InterfaceSlots, StepContainer) {
    ExpectSlots({
        {"container Release", Slot(&I_ZVUSBStepContainer::Release), 0},
        {"container SetStepContainCallBack", Slot(&I_ZVUSBStepContainer::SetStepContainCallBack), 1},
        {"container GetActionList", Slot(&I_ZVUSBStepContainer::GetActionList), 2},
        {"container CreateNewStepUI", Slot(&I_ZVUSBStepContainer::CreateNewStepUI), 3},
        {"container CreateStepUI", Slot(&I_ZVUSBStepContainer::CreateStepUI), 4},
        {"container GetStepSetting", Slot(&I_ZVUSBStepContainer::GetStepSetting), 5},
        {"container StartDownload", Slot(&I_ZVUSBStepContainer::StartDownload), 6},
        {"container StopDownload", Slot(&I_ZVUSBStepContainer::StopDownload), 7},
        {"container IsDownloading", Slot(&I_ZVUSBStepContainer::IsDownloading), 8},
        {"container GetTrackInfo", Slot(&I_ZVUSBStepContainer::GetTrackInfo), 9},
        {"container WriteTrackInfo", Slot(&I_ZVUSBStepContainer::WriteTrackInfo), 10},
        {"container SetToolInfo", Slot(&I_ZVUSBStepContainer::SetToolInfo), 11},
        {"container CheckStep", Slot(&I_ZVUSBStepContainer::CheckStep), 12},
        {"container LoadStepLibraries", Slot(&I_ZVUSBStepContainer::LoadStepLibraries), 13},
        {"container SetTimeStampOption", Slot(&I_ZVUSBStepContainer::SetTimeStampOption), 14},
    });
    // The list names 15 operations, slots 0 to 14, while the table has 17 entries. The total pins
    // the two remaining entries too.
    EXPECT_EQ(SlotCount<I_ZVUSBStepContainer>(), 17);
}

// Several names also occur in the container but at other positions, such as GetActionList at 1 + 1
// = 2 in both and CheckStep at 8 here against 12 there, so the two lists can't be shared.
TEST(InterfaceSlots, StepManager) {
    ExpectSlots({
        {"manager Release", Slot(&I_ZVUSBStepManager::Release), 0},
        {"manager LoadStepLibraries", Slot(&I_ZVUSBStepManager::LoadStepLibraries), 1},
        {"manager GetActionList", Slot(&I_ZVUSBStepManager::GetActionList), 2},
        {"manager ExecuteStep", Slot(&I_ZVUSBStepManager::ExecuteStep), 3},
        {"manager CreateNewStepUI", Slot(&I_ZVUSBStepManager::CreateNewStepUI), 4},
        {"manager CreateStepUI", Slot(&I_ZVUSBStepManager::CreateStepUI), 5},
        {"manager GetStepSetting", Slot(&I_ZVUSBStepManager::GetStepSetting), 6},
        {"manager SetToolInfo", Slot(&I_ZVUSBStepManager::SetToolInfo), 7},
        {"manager CheckStep", Slot(&I_ZVUSBStepManager::CheckStep), 8},
    });
    // Nine operations are listed and 11 entries are expected, again two more than the list.
    EXPECT_EQ(SlotCount<I_ZVUSBStepManager>(), 11);
}

// IsStopped must stay first, ahead of the entries that only the total accounts for.
TEST(InterfaceSlots, StepThreadManager) {
    ExpectSlots({
        {"thread manager IsStopped", Slot(&I_ZVUSBStepThreadManager::IsStopped), 0},
    });
    // One listed operation plus two further entries gives 3.
    EXPECT_EQ(SlotCount<I_ZVUSBStepThreadManager>(), 3);
}

}  // namespace
