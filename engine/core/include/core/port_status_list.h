// The list of hub ports the engine has heard of, each with the status the
// operator sees for it. The tool settings file reads its enabled ports into
// one, the tool device list mirrors every device status change into it.
#pragma once

#include <stepcontract/step_thread.h>

#include <cstdint>
#include <functional>
#include <mutex>

#include "cl/cl_array.h"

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

// One port entry.
class C_ZVUSBToolPortStatus {
public:
    std::int16_t Hub = 0;
    std::int16_t Port = 0;
    eDeviceStatus Status = eDeviceStatus_None;
};

// The entries in the order they were added. One lock is held for every
// operation, so threads may set statuses while the UI thread walks the list.
class C_ZVUSBToolPortStatusList final : public I_ZVUSBToolPortStatusList {
public:
    C_ZVUSBToolPortStatusList() = default;
    ~C_ZVUSBToolPortStatusList() override = default;
    C_ZVUSBToolPortStatusList(const C_ZVUSBToolPortStatusList&) = delete;
    C_ZVUSBToolPortStatusList& operator=(const C_ZVUSBToolPortStatusList&) = delete;

    int GetPortStatus(int index, std::int16_t* hub, std::int16_t* port, eDeviceStatus* status) override;
    int SetPortStatus(std::int16_t hub, std::int16_t port, eDeviceStatus status) override;
    int GetCount() override;
    int GetStatusAt(int index, eDeviceStatus* status) override;
    int RemoveAt(int index) override;
    int FindPort(std::int16_t hub, std::int16_t port) override;

    // Deletes every entry whose hub and port `drop` picks, in one hold of the
    // lock, so that no entry added or moved meanwhile is taken for another.
    // The number deleted.
    int RemoveMatching(const std::function<bool(std::int16_t hub, std::int16_t port)>& drop);

private:
    bool IsIndexLocked(int index) const { return index >= 0 && index < m_entries.GetCount(); }
    int FindPortLocked(std::int16_t hub, std::int16_t port) const;

    std::mutex m_mutex;
    C_CLArray<C_ZVUSBToolPortStatus*, C_ZVUSBToolPortStatus*, 1> m_entries;
};
