// A device as the device layer lists it, for the row tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "device/device_list.h"

inline S_ZVUSBDeviceInfo Device(const char* name, std::uint16_t hub, std::uint16_t port) {
    S_ZVUSBDeviceInfo info{};
    std::strncpy(info.DeviceName, name, sizeof info.DeviceName - 1);
    info.HubNumber = hub;
    info.PortNumber = port;
    return info;
}
