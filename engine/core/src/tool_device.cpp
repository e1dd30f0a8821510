/*
 * Keeps one tool device's record, status, alive mark and command channel, taking over the
 * channel's release and answering 0 when a pointer to read or fill is null.
 */
#include "core/tool_device.h"

#include "device/device_text.h"

ToolChannelRef AdoptChannel(I_ZVUSBCommandInterface* channel) {
    if (channel == nullptr) return {};
    // The last reference calls Release instead of delete, so the caller must not release an
    // adopted channel as well.
    return ToolChannelRef(channel, [](I_ZVUSBCommandInterface* held) { held->Release(); });
}

C_ZVUSBToolDevice::C_ZVUSBToolDevice() : m_info{} {}

int C_ZVUSBToolDevice::GetDeviceInfo(S_ZVUSBDeviceInfo** info) {
    if (info == nullptr) return 0;
    *info = &m_info;
    return 1;
}

int C_ZVUSBToolDevice::GetCommandInterface(I_ZVUSBCommandInterface** channel) {
    if (channel == nullptr) return 0;
    *channel = m_channel.get();
    return 1;
}

int C_ZVUSBToolDevice::GetStatus(eDeviceStatus* status) {
    if (status == nullptr) return 0;
    *status = m_status;
    return 1;
}

int C_ZVUSBToolDevice::IsDeviceAlive() {
    return m_alive;
}

int C_ZVUSBToolDevice::SetDeviceAlive(int alive) {
    m_alive = alive;
    return 1;
}

int C_ZVUSBToolDevice::SetDeviceInfo(const S_ZVUSBDeviceInfo* info) {
    if (info == nullptr) return 0;
    CopyDeviceText(m_info.DeviceName, info->DeviceName);
    m_info.HubNumber = info->HubNumber;
    m_info.PortNumber = info->PortNumber;
    return 1;
}

int C_ZVUSBToolDevice::SetCommandInterface(I_ZVUSBCommandInterface* channel) {
    // The former channel loses this device's reference here; null leaves the device without a
    // channel and still returns 1.
    m_channel = AdoptChannel(channel);
    return 1;
}

int C_ZVUSBToolDevice::SetStatus(eDeviceStatus status) {
    m_status = status;
    return 1;
}
