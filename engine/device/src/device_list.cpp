/*
 * Keeps device records in a vector in the order they were added and hands out copies, so a
 * caller's record stays valid when the list changes. An index holds only until the next removal,
 * which moves the later records down by one. No lock is taken here, so callers must not change the
 * list while another thread uses it.
 */
#include "device/device_list.h"

#include <cstring>

#include "cl/cl_time.h"
#include "device/device_text.h"
#include "os/code_page.h"
#include "os/debug_output.h"
#include "os/thread.h"

int C_ZVUSBDeviceList::Release() {
    delete this;
    return 1;
}

int C_ZVUSBDeviceList::GetDeviceInfo(int index, S_ZVUSBDeviceInfo* info) {
    if (info == nullptr) return 0;
    // The preset goes in before the range check, so a caller that ignores the 0 still reads a
    // terminated name, and 65535 for hub and port.
    std::strcpy(info->DeviceName, kUnknownDeviceName);
    info->HubNumber = kUnknownHubPort;
    info->PortNumber = kUnknownHubPort;
    const int count = GetCount();
    if (index < 0 || index >= count) {
        if (os::DebugOutputOn())
            os::DebugPrintf(
                "C_ZVUSBDeviceList::GetDeviceInfo(%x) faied with index %d, total is [%d,%d](%s)\r\n ",
                os::CurrentThreadId(), index, count, count, C_CLTime::CurrentLocalTime().GetTimeStringMs());
        return 0;
    }
    *info = m_devices[std::size_t(index)];
    if (os::DebugOutputOn())
        os::DebugPrintf(
            "C_ZVUSBDeviceList::GetDeviceInfo(%x) OK with index %d, hub/port is [%d,%d], SN %s (%s)\r\n ",
            os::CurrentThreadId(), index, info->HubNumber, info->PortNumber, info->DeviceName,
            C_CLTime::CurrentLocalTime().GetTimeStringMs());
    return 1;
}

int C_ZVUSBDeviceList::GetCount() {
    return int(m_devices.size());
}

int C_ZVUSBDeviceList::AddDevice(const char* name, std::uint16_t hub, std::uint16_t port) {
    S_ZVUSBDeviceInfo& info = m_devices.emplace_back();
    CopyDeviceText(info.DeviceName, name);
    info.HubNumber = hub;
    info.PortNumber = port;
    return 1;
}

int C_ZVUSBDeviceList::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return 0;
    m_devices.erase(m_devices.begin() + index);
    return 1;
}

int C_ZVUSBDeviceList::RemoveByName(const char* name) {
    if (name == nullptr) return 0;
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (!os::EqualNoCase(os::kCodePageAnsi, it->DeviceName, name)) continue;
        // Erasing invalidates the iterator, so the loop has to end here; a second record with the
        // same name stays in the list.
        m_devices.erase(it);
        return 1;
    }
    return 0;
}

int C_ZVUSBDeviceList::RemoveAll() {
    m_devices.clear();
    return 1;
}
