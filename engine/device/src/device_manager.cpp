/*
 * Ties the agent's open devices, the device list and the port tree together for the tool core.
 * Enumerate refreshes the agent and records whether a driver was not ready; GetAvialableDevice
 * then opens the devices and rebuilds the list, using that flag to decide about those that fail to
 * open. Channels made here keep a plain pointer to the agent inside this object, so they must be
 * deleted before the manager.
 */
#include "device/device_manager.h"

#include <new>

#include "cl/cl_time.h"
#include "cl/cri_section.h"
#include "device/command_channel.h"
#include "os/debug_output.h"
#include "os/thread.h"

int CreateDeviceManager(C_ZVUSBDeviceManager** manager) {
    if (manager != nullptr) *manager = new (std::nothrow) C_ZVUSBDeviceManager;
    return 1;
}

C_ZVUSBDeviceManager::~C_ZVUSBDeviceManager() {
    CloseAllDevices();
    m_deviceList.RemoveAll();
    m_mapper.ClearPortTree();
}

int C_ZVUSBDeviceManager::CloseAllDevices() {
    const int count = m_agent.GetDeviceCount();
    for (int i = 0; i < count; ++i) m_agent.CloseDevice(i);
    return 1;
}

int C_ZVUSBDeviceManager::Release() {
    delete this;
    return 1;
}

int C_ZVUSBDeviceManager::Enumerate(const char* vid, const char* pid, std::uint32_t tableType,
                                    std::uint32_t authorizeType, std::uint32_t diskType) {
    m_agent.SetEnumVidPid(vid, pid);
    // The lock spans both the refresh and the flag, so another thread asking
    // IsAnyDevDriverNotReady waits and gets the flag of the finished enumeration.
    C_FabDeviceManagerThreadLock lock;
    const int result = m_agent.RefreshDevices(tableType, authorizeType, diskType);
    // Only 768 sets the flag. A result of 16 clears it like a success does, and the caller gets 1
    // either way.
    m_driverNotReady = result == kAgentDriverNotReady ? 1 : 0;
    return 1;
}

int C_ZVUSBDeviceManager::GetDeviceCount() {
    return m_agent.GetDeviceCount();
}

int C_ZVUSBDeviceManager::GetAvialableDevice(I_ZVUSBDeviceList** list) {
    m_deviceList.RemoveAll();
    const int count = m_agent.GetDeviceCount();
    if (os::DebugOutputOn())
        os::DebugPrintf("C_ZVUSBDeviceManager::GetAvialableDevice(%x) - total is [%d,%d] (%s)\r\n ",
                        os::CurrentThreadId(), count, count, C_CLTime::CurrentLocalTime().GetTimeStringMs());
    // Read once before the loop, so the lock is not held while devices open and one rule applies
    // to the whole pass.
    const bool driverNotReady = IsAnyDevDriverNotReady() != 0;
    for (int i = 0; i < count; ++i) {
        I_ZVUsbDeviceInfo* info = m_agent.GetDeviceInfo(i);
        if (info == nullptr) continue;
        // A device whose driver is not ready yet cannot be opened: a step
        // thread would fail on it at once. It is left out until an
        // enumeration opens it (the 768 answer keeps those coming).
        if (m_agent.OpenDevice(i) == 0 && driverNotReady) continue;
        // With the flag clear, a device that failed to open is listed as well. With it set, three
        // devices of which index 1 fails give two records, and list index 1 is then agent index 2,
        // so the two kinds of index must not be mixed.
        m_deviceList.AddDevice(info->GetName(), info->GetHubNumber(), info->GetPortNumber());
        if (os::DebugOutputOn()) {
            S_ZVUSBDeviceInfo added;
            m_deviceList.GetDeviceInfo(m_deviceList.GetCount() - 1, &added);
            os::DebugPrintf(
                "C_ZVUSBDeviceManager::GetAvialableDevice(%x) OpenDevice with index %d, [%d,%d,%s](%s)\r\n ",
                os::CurrentThreadId(), i, added.HubNumber, added.PortNumber, added.DeviceName,
                C_CLTime::CurrentLocalTime().GetTimeStringMs());
        }
    }
    if (list != nullptr) *list = &m_deviceList;
    return 1;
}

int C_ZVUSBDeviceManager::CreateCommandInterface(const char* name, std::uint16_t hub, std::uint16_t port,
                                                 I_ZVUSBCommandInterface** channel) {
    if (channel == nullptr) return 0;
    auto* made = new (std::nothrow) C_ZVUSBCommandInterFace;
    *channel = made;
    if (made == nullptr) return 0;
    // A null name becomes an empty text here because BindDevice assigns the name without checking
    // it.
    made->BindDevice(name != nullptr ? name : "", hub, port, &m_agent);
    return 1;
}

int C_ZVUSBDeviceManager::GetUSBPortTree(I_ZVUSBPortTree** tree) {
    return m_mapper.GetUSBPortTree(tree);
}

int C_ZVUSBDeviceManager::BuildUSBPortTree(C_ZVUSBPortTree* tree) {
    return m_mapper.BuildPortTree(tree);
}

int C_ZVUSBDeviceManager::IsAnyDevDriverNotReady() {
    C_FabDeviceManagerThreadLock lock;
    return int(m_driverNotReady);
}
