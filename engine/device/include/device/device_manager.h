// The tool core's handle on the USB side: enumeration with the chip's
// parameters, the available devices (each opened), a command channel per
// device, the driver-not-ready flag and the hub and port tree.
#pragma once

#include <cstdint>

#include "device/device_list.h"
#include "device/device_mapper.h"
#include "device/port_tree.h"
#include "device/tool_device_agent.h"
#include "stepcontract/command_channel.h"

// Results 1 success, 0 failure. The lists and the tree handed out stay owned
// by the manager: callers read them and never release them; they stay valid
// until the next call of the operation that produced them.
class I_ZVUSBDeviceManager {
public:
    virtual int Release() = 0;
    // Always 1; the driver-not-ready flag tells whether a device's driver was
    // not ready yet (the library's 768).
    virtual int Enumerate(const char* vid, const char* pid, std::uint32_t tableType,
                          std::uint32_t authorizeType, std::uint32_t diskType) = 0;
    virtual int GetDeviceCount() = 0;
    // Every enumerated device, opened, in enumeration order; after an
    // enumeration that found a driver not ready, without the devices that
    // could not be opened.
    virtual int GetAvialableDevice(I_ZVUSBDeviceList** list) = 0;
    // A new channel bound to the device and to the manager's agent; the
    // caller owns it.
    virtual int CreateCommandInterface(const char* name, std::uint16_t hub, std::uint16_t port,
                                       I_ZVUSBCommandInterface** channel) = 0;
    // Called on the UI thread only: the tree is rebuilt in place.
    virtual int GetUSBPortTree(I_ZVUSBPortTree** tree) = 0;
    virtual int IsAnyDevDriverNotReady() = 0;
    virtual ~I_ZVUSBDeviceManager() = default;
    // The port tree built into the caller's tree, for threads other than the
    // UI's: the tree that GetUSBPortTree handed out stays untouched.
    virtual int BuildUSBPortTree(C_ZVUSBPortTree* tree) = 0;
    // Closes every open device: from then on every channel's sends answer 17.
    // For the shut-down, so that steps still running end soon; 1.
    virtual int CloseAllDevices() = 0;
};

class C_ZVUSBDeviceManager final : public I_ZVUSBDeviceManager {
public:
    C_ZVUSBDeviceManager() = default;
    ~C_ZVUSBDeviceManager() override;
    C_ZVUSBDeviceManager(const C_ZVUSBDeviceManager&) = delete;
    C_ZVUSBDeviceManager& operator=(const C_ZVUSBDeviceManager&) = delete;

    int Release() override;
    int Enumerate(const char* vid, const char* pid, std::uint32_t tableType, std::uint32_t authorizeType,
                  std::uint32_t diskType) override;
    int GetDeviceCount() override;
    int GetAvialableDevice(I_ZVUSBDeviceList** list) override;
    int CreateCommandInterface(const char* name, std::uint16_t hub, std::uint16_t port,
                               I_ZVUSBCommandInterface** channel) override;
    int GetUSBPortTree(I_ZVUSBPortTree** tree) override;
    int IsAnyDevDriverNotReady() override;
    int BuildUSBPortTree(C_ZVUSBPortTree* tree) override;
    int CloseAllDevices() override;

private:
    C_ZVUSBToolDeviceAgent m_agent;
    C_ZVUSBDeviceMapper m_mapper;
    C_ZVUSBDeviceList m_deviceList;
    std::uint32_t m_driverNotReady = 0;  // guarded by the device manager lock
};

// A new device manager, or none when memory runs out; 1.
int CreateDeviceManager(C_ZVUSBDeviceManager** manager);
