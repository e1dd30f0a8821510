// One device that the engine may program: its identity, its command channel,
// its status and the mark that the last enumeration found it.
#pragma once

#include <stepcontract/command_channel.h>
#include <stepcontract/step_thread.h>

#include <memory>

#include "device/device_list.h"

// A held reference to a command channel. The channel is shared between the
// tool device and the step thread that runs on it: the last holder to let
// go releases it, so a channel is never freed under a sender.
using ToolChannelRef = std::shared_ptr<I_ZVUSBCommandInterface>;

// Takes over one reference to the channel (null gives an empty reference).
ToolChannelRef AdoptChannel(I_ZVUSBCommandInterface* channel);

class C_ZVUSBToolDevice {
public:
    C_ZVUSBToolDevice();
    C_ZVUSBToolDevice(const C_ZVUSBToolDevice&) = delete;
    C_ZVUSBToolDevice& operator=(const C_ZVUSBToolDevice&) = delete;

    // The identity inside the device.
    virtual int GetDeviceInfo(S_ZVUSBDeviceInfo** info);
    // Lent: the device keeps its reference.
    virtual int GetCommandInterface(I_ZVUSBCommandInterface** channel);
    virtual int GetStatus(eDeviceStatus* status);
    virtual int IsDeviceAlive();
    virtual int SetDeviceAlive(int alive);
    // Copies name, hub and port; the name cut to its field, control
    // characters replaced.
    virtual int SetDeviceInfo(const S_ZVUSBDeviceInfo* info);
    // Takes over one reference to the channel; the one held before is let go.
    virtual int SetCommandInterface(I_ZVUSBCommandInterface* channel);
    virtual int SetStatus(eDeviceStatus status);
    virtual ~C_ZVUSBToolDevice() = default;

    const S_ZVUSBDeviceInfo& Info() const { return m_info; }
    eDeviceStatus Status() const { return m_status; }
    const ToolChannelRef& Channel() const { return m_channel; }
    void SetChannel(ToolChannelRef channel) { m_channel = std::move(channel); }
    // Hands the device's reference over, leaving the device without one.
    ToolChannelRef TakeChannel() { return std::move(m_channel); }

private:
    int m_alive = 1;
    eDeviceStatus m_status = eDeviceStatus_None;
    S_ZVUSBDeviceInfo m_info;
    ToolChannelRef m_channel;
};
