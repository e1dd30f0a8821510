/*
 * Lets one channel reserve the device agent while sends from others wait. Each ChannelSend method
 * first passes WaitForExclusiveUse and then forwards to the base agent's send. EnterExclusiveUse
 * records the owning channel and its thread under the mutex, and LeaveExclusiveUse clears both and
 * wakes the waiters.
 */
#include "device/tool_device_agent.h"

// The owning thread may also send through other channels; otherwise it would wait for itself. Call
// with m_exclusiveMutex held, which guards m_ownerThread.
bool C_ZVUSBToolDeviceAgent::MayGoAheadLocked(const C_ZVUSBCommandInterFace* channel) const {
    const C_ZVUSBCommandInterFace* owner = m_owner.load();
    return owner == nullptr || owner == channel || m_ownerThread == std::this_thread::get_id();
}

void C_ZVUSBToolDeviceAgent::WaitForExclusiveUse(const C_ZVUSBCommandInterFace* channel) {
    const C_ZVUSBCommandInterFace* owner = m_owner.load();
    if (owner == nullptr || owner == channel) return;  // the usual case takes no lock
    std::unique_lock lock(m_exclusiveMutex);
    m_released.wait(lock, [&] { return MayGoAheadLocked(channel); });
}

int C_ZVUSBToolDeviceAgent::EnterExclusiveUse(const C_ZVUSBCommandInterFace* channel) {
    std::unique_lock lock(m_exclusiveMutex);
    m_released.wait(lock, [&] { return MayGoAheadLocked(channel); });
    // Entries are not counted: after entering twice, one LeaveExclusiveUse ends the reservation.
    m_owner = channel;
    m_ownerThread = std::this_thread::get_id();
    return 1;
}

int C_ZVUSBToolDeviceAgent::LeaveExclusiveUse(const C_ZVUSBCommandInterFace* channel) {
    {
        std::lock_guard lock(m_exclusiveMutex);
        // Only the owning channel can leave. The null test matters because a null channel would
        // equal a free m_owner.
        if (channel == nullptr || m_owner.load() != channel) return 0;
        m_owner = nullptr;
        m_ownerThread = {};
    }
    // Notified after unlocking, so woken threads need not block on the mutex again at once.
    m_released.notify_all();
    return 1;
}

int C_ZVUSBToolDeviceAgent::ChannelSendCurrent(const C_ZVUSBCommandInterFace* channel,
                                               const std::uint8_t* block, int direction, void* buffer,
                                               std::uint32_t length, int timeout, int flag) {
    WaitForExclusiveUse(channel);
    return SendCurrentDeviceCommand(block, direction, buffer, length, timeout, flag);
}

int C_ZVUSBToolDeviceAgent::ChannelSendNamed(const C_ZVUSBCommandInterFace* channel, const char* name,
                                             const std::uint8_t* block, int direction, void* buffer,
                                             std::uint32_t length, int timeout, int flag) {
    WaitForExclusiveUse(channel);
    return SendDeviceCommand(name, block, direction, buffer, length, timeout, flag);
}

int C_ZVUSBToolDeviceAgent::ChannelSendIndexed(const C_ZVUSBCommandInterFace* channel, int index,
                                               const std::uint8_t* block, int direction, void* buffer,
                                               std::uint32_t length, int timeout, int flag) {
    WaitForExclusiveUse(channel);
    return SendIndexedCommand(index, block, direction, buffer, length, timeout, flag);
}
