// One device's command channel: bound to the device's name, hub and port and
// to the engine's one device agent; the device is found by name at every
// call, so the channel outlives re-enumerations.
#pragma once

#include <atomic>
#include <cstdint>

#include "cl/cl_string.h"
#include "device/tool_device_agent.h"
#include "stepcontract/command_channel.h"

class C_ZVUSBCommandInterFace final : public I_ZVUSBCommandInterface {
public:
    C_ZVUSBCommandInterFace() = default;

    int Release() override;
    int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                    std::uint32_t length, int timeout, int flag) override;
    int GetLastCommand(std::uint16_t* command) override;
    int GetLastErrorCode(std::uint32_t* code) override;
    int GetSenseCode(std::uint32_t* code) override;
    int GetDeviceName(I_CLString* name) override;
    int GetHubPort(std::uint16_t* hub, std::uint16_t* port) override;
    int LockDevice() override;
    int UnlockDevice() override;
    ~C_ZVUSBCommandInterFace() override;

    virtual int BindDevice(const char* name, std::uint16_t hub, std::uint16_t port,
                           C_ZVUSBToolDeviceAgent* agent);

private:
    C_ZVUSBToolDeviceAgent* m_agent = nullptr;  // not owned
    C_CLString m_deviceName;
    std::atomic<std::uint16_t> m_lastCommand{0};
    std::uint16_t m_hub = 0;
    std::uint16_t m_port = 0;
};
