// The per-device command channel through which a step sends its 16-byte
// vendor command blocks. Code results: 0 success, else a device or agent code.
#pragma once

#include <cstdint>

class I_CLString;

constexpr int kCommandBlockSize = 16;
constexpr int kDirectionIn = 0;   // read up to length bytes from the device
constexpr int kDirectionOut = 1;  // send length bytes to the device

// Channel codes besides the library's own.
constexpr int kChannelNoCommandInterface = 9;
constexpr int kChannelUnknownDevice = 17;

class I_ZVUSBCommandInterface {
public:
    virtual int Release() = 0;
    // timeout in seconds; flag is handed to the USB device library unchanged.
    virtual int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                            std::uint32_t length, int timeout, int flag) = 0;
    virtual int GetLastCommand(std::uint16_t* command) = 0;
    virtual int GetLastErrorCode(std::uint32_t* code) = 0;
    virtual int GetSenseCode(std::uint32_t* code) = 0;
    virtual int GetDeviceName(I_CLString* name) = 0;
    virtual int GetHubPort(std::uint16_t* hub, std::uint16_t* port) = 0;
    virtual int LockDevice() = 0;
    virtual int UnlockDevice() = 0;

protected:
    virtual ~I_ZVUSBCommandInterface() = default;
};
