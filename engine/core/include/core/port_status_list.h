// The list of hub ports the engine has heard of, each with the status the
// operator sees for it. The tool settings file reads its enabled ports into
// one, the tool device list mirrors every device status change into it.
#pragma once

#include <stepcontract/step_thread.h>

#include <cstdint>

class I_ZVUSBToolPortStatusList {
public:
    // Each result is 1, or 0 for an index outside 0 to count minus 1.
    virtual int GetPortStatus(int index, std::int16_t* hub, std::int16_t* port, eDeviceStatus* status) = 0;
    // Updates the entry of that hub and port, or appends one.
    virtual int SetPortStatus(std::int16_t hub, std::int16_t port, eDeviceStatus status) = 0;
    virtual int GetCount() = 0;
    // Deletes every entry. Declared here so that it keeps its slot.
    virtual ~I_ZVUSBToolPortStatusList() = default;
    virtual int GetStatusAt(int index, eDeviceStatus* status) = 0;
    virtual int RemoveAt(int index) = 0;
    // Index of the entry with that hub and port (as 16-bit values), or -1.
    virtual int FindPort(std::int16_t hub, std::int16_t port) = 0;
};
