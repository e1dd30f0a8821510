// The device manager, its lists and tree, the command channel and the
// mass-storage agent are called through their virtual tables: each
// operation keeps its slot.
#include <gtest/gtest.h>

#include "device/command_channel.h"
#include "device/device_list.h"
#include "device/device_manager.h"
#include "device/mass_storage_agent.h"
#include "device/port_tree.h"
#include "slot_position.h"

namespace {

using testslots::ExpectSlots;
using testslots::Slot;
using testslots::SlotCount;

// Slot gives a function's position in the virtual table, and ExpectSlots compares it with the
// number in the row. A caller built against the old order calls by position: a virtual function
// inserted before GetDeviceCount would move it from 2 to 3, and a call to slot 2 would reach the
// new function. New functions therefore go at the end. The total is not checked here.
TEST(InterfaceSlots, DeviceManager) {
    ExpectSlots({
        {"manager Release", Slot(&I_ZVUSBDeviceManager::Release), 0},
        {"manager Enumerate", Slot(&I_ZVUSBDeviceManager::Enumerate), 1},
        {"manager GetDeviceCount", Slot(&I_ZVUSBDeviceManager::GetDeviceCount), 2},
        {"manager GetAvialableDevice", Slot(&I_ZVUSBDeviceManager::GetAvialableDevice), 3},
        {"manager CreateCommandInterface", Slot(&I_ZVUSBDeviceManager::CreateCommandInterface), 4},
        {"manager GetUSBPortTree", Slot(&I_ZVUSBDeviceManager::GetUSBPortTree), 5},
        {"manager IsAnyDevDriverNotReady", Slot(&I_ZVUSBDeviceManager::IsAnyDevDriverNotReady), 6},
    });
}

// Slots 3 and 4 have no row, but they still take up positions, so AddDevice is at 5 and not at 3.
TEST(InterfaceSlots, DeviceList) {
    ExpectSlots({
        {"device list Release", Slot(&I_ZVUSBDeviceList::Release), 0},
        {"device list GetDeviceInfo", Slot(&I_ZVUSBDeviceList::GetDeviceInfo), 1},
        {"device list GetCount", Slot(&I_ZVUSBDeviceList::GetCount), 2},
        {"device list AddDevice", Slot(&I_ZVUSBDeviceList::AddDevice), 5},
        {"device list RemoveAt", Slot(&I_ZVUSBDeviceList::RemoveAt), 6},
        {"device list RemoveByName", Slot(&I_ZVUSBDeviceList::RemoveByName), 7},
        {"device list RemoveAll", Slot(&I_ZVUSBDeviceList::RemoveAll), 8},
    });
    // The rows cannot notice a function appended after RemoveAll; the total does. Seven rows and
    // the two unlisted slots make 9.
    EXPECT_EQ(SlotCount<I_ZVUSBDeviceList>(), 9);
}

// The three rows fix slots 0 to 2, and the total of 5 covers two more positions behind them.
TEST(InterfaceSlots, PortTree) {
    ExpectSlots({
        {"tree Release", Slot(&I_ZVUSBPortTree::Release), 0},
        {"tree GetHub", Slot(&I_ZVUSBPortTree::GetHub), 1},
        {"tree GetCount", Slot(&I_ZVUSBPortTree::GetCount), 2},
    });
    EXPECT_EQ(SlotCount<I_ZVUSBPortTree>(), 5);
}

// The functions that change a node, SetNodeInfo and AddChild, come after the unlisted slots 7 and
// 8. Anything inserted earlier would shift both.
TEST(InterfaceSlots, PortNode) {
    ExpectSlots({
        {"node Release", Slot(&I_ZVUSBPortNode::Release), 0},
        {"node GetNodeInfo", Slot(&I_ZVUSBPortNode::GetNodeInfo), 1},
        {"node GetChildCount", Slot(&I_ZVUSBPortNode::GetChildCount), 2},
        {"node GetChildInfo", Slot(&I_ZVUSBPortNode::GetChildInfo), 3},
        {"node GetChild", Slot(&I_ZVUSBPortNode::GetChild), 4},
        {"node CopyFrom", Slot(&I_ZVUSBPortNode::CopyFrom), 5},
        {"node VisitChildren", Slot(&I_ZVUSBPortNode::VisitChildren), 6},
        {"node SetNodeInfo", Slot(&I_ZVUSBPortNode::SetNodeInfo), 9},
        {"node AddChild", Slot(&I_ZVUSBPortNode::AddChild), 10},
    });
    // The last row is slot 10, and counting starts at 0, so the total is 11.
    EXPECT_EQ(SlotCount<I_ZVUSBPortNode>(), 11);
}

// Error and sense codes each have three neighbouring functions: by name, by index and for the
// current device. Swapping two of them would leave the total at 16, so only the rows catch it.
TEST(InterfaceSlots, MassStorageAgent) {
    ExpectSlots({
        {"agent SendCurrentDeviceCommand", Slot(&I_MassStorageDeviceAgent::SendCurrentDeviceCommand), 0},
        {"agent GetLastErrorCodeByName", Slot(&I_MassStorageDeviceAgent::GetLastErrorCodeByName), 1},
        {"agent GetLastErrorCodeAt", Slot(&I_MassStorageDeviceAgent::GetLastErrorCodeAt), 2},
        {"agent GetCurrentLastErrorCode", Slot(&I_MassStorageDeviceAgent::GetCurrentLastErrorCode), 3},
        {"agent GetSenseCodeByName", Slot(&I_MassStorageDeviceAgent::GetSenseCodeByName), 4},
        {"agent GetSenseCodeAt", Slot(&I_MassStorageDeviceAgent::GetSenseCodeAt), 5},
        {"agent GetCurrentSenseCode", Slot(&I_MassStorageDeviceAgent::GetCurrentSenseCode), 6},
        {"agent InvokeByName", Slot(&I_MassStorageDeviceAgent::InvokeByName), 7},
        {"agent InvokeAt", Slot(&I_MassStorageDeviceAgent::InvokeAt), 8},
        {"agent RefreshAll", Slot(&I_MassStorageDeviceAgent::RefreshAll), 11},
        {"agent CreateLibraryAgent", Slot(&I_MassStorageDeviceAgent::CreateLibraryAgent), 12},
        {"agent BuildEnumParam", Slot(&I_MassStorageDeviceAgent::BuildEnumParam), 13},
        {"agent SendDeviceCommand", Slot(&I_MassStorageDeviceAgent::SendDeviceCommand), 14},
        {"agent SendIndexedCommand", Slot(&I_MassStorageDeviceAgent::SendIndexedCommand), 15},
    });
    // Fourteen rows plus the unlisted slots 9 and 10. An intended addition at the end means a new
    // row and a higher total.
    EXPECT_EQ(SlotCount<I_MassStorageDeviceAgent>(), 16);
}

// The channel's binding follows the plug-ins' interface.
TEST(InterfaceSlots, CommandChannel) {
    // The slots are taken from the class itself instead of an interface, because BindDevice is
    // checked too. It sits at 11, behind the unlisted slots 9 and 10. With no total checked, a
    // function added after it would not fail this test.
    ExpectSlots({
        {"channel Release", Slot(&C_ZVUSBCommandInterFace::Release), 0},
        {"channel SendCommand", Slot(&C_ZVUSBCommandInterFace::SendCommand), 1},
        {"channel GetLastCommand", Slot(&C_ZVUSBCommandInterFace::GetLastCommand), 2},
        {"channel GetLastErrorCode", Slot(&C_ZVUSBCommandInterFace::GetLastErrorCode), 3},
        {"channel GetSenseCode", Slot(&C_ZVUSBCommandInterFace::GetSenseCode), 4},
        {"channel GetDeviceName", Slot(&C_ZVUSBCommandInterFace::GetDeviceName), 5},
        {"channel GetHubPort", Slot(&C_ZVUSBCommandInterFace::GetHubPort), 6},
        {"channel LockDevice", Slot(&C_ZVUSBCommandInterFace::LockDevice), 7},
        {"channel UnlockDevice", Slot(&C_ZVUSBCommandInterFace::UnlockDevice), 8},
        {"channel BindDevice", Slot(&C_ZVUSBCommandInterFace::BindDevice), 11},
    });
}

}  // namespace
