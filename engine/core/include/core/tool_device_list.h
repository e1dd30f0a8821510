// The devices the engine may program, each with its identity, channel,
// status and alive mark. Every status change made here is mirrored into the
// port status list (the listener), so the UI sees a status per port.
#pragma once

#include <stepcontract/command_channel.h>
#include <stepcontract/step_thread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "cl/cl_array.h"
#include "cl/cri_section.h"
#include "core/engine_log.h"
#include "core/port_status_list.h"
#include "core/tool_device.h"
#include "device/device_list.h"

// Results int; an index outside 0 to count minus 1 gives 0; names compare
// without case (multi-byte aware). The list holds one reference to each
// device's channel and lets it go when it drops the device; callers never
// release a channel that GetDeviceCommandInterface lends them.
class I_ZVUSBToolDeviceList {
public:
    // A pointer to the identity inside device index. For the UI thread, which
    // is the only one that removes devices; other threads use copies.
    virtual int GetToolDeviceInfo(int index, S_ZVUSBDeviceInfo** info) = 0;
    virtual int GetDeviceCommandInterface(int index, I_ZVUSBCommandInterface** channel) = 0;
    // Looks at the first device only: its status when it has the hub and
    // port (the name decides nothing); 1 for a list with devices, else 0.
    virtual int GetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                                     eDeviceStatus* status) = 0;
    virtual int GetDeviceStatus(int index, eDeviceStatus* status) = 0;
    // The port entry gets the status whether or not a device is there; then
    // the first device on the port, whose result is returned; else 0.
    virtual int SetDeviceStatusByPort(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) = 0;
    // As SetDeviceStatusByPort, the device also matching the name.
    virtual int SetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                                     eDeviceStatus status) = 0;
    // The port entry of the device's hub and port, then the device.
    virtual int SetDeviceStatus(int index, eDeviceStatus status) = 0;
    virtual int GetCount() = 0;
    virtual int RemoveDeviceByName(const char* name) = 0;
    virtual int SetToolDeviceInfo(int index, const S_ZVUSBDeviceInfo* info) = 0;
    // New devices start Ready for a nonzero flag, else None.
    virtual int SetDefaultStatus(int flag) = 0;
    // Appends a device with the default status, alive, taking over one
    // reference to the channel; the port list is not touched.
    virtual int AddToolDevice(const S_ZVUSBDeviceInfo* info, I_ZVUSBCommandInterface* channel) = 0;
    virtual int FindDeviceByKey(const char* name, std::uint16_t hub, std::uint16_t port) = 0;
    virtual int FindDeviceByPort(std::uint16_t hub, std::uint16_t port) = 0;
    // FindDeviceByKey with the identity; a device found is marked alive.
    virtual int FindAndMarkDevice(const S_ZVUSBDeviceInfo* info) = 0;
    virtual int ClearDeviceAlive() = 0;
    virtual int MarkDeviceAlive(int index) = 0;
    // Drops every device that is not marked alive and not Downloading.
    virtual int ReFlashDeviceList() = 0;
    // Drops every device, and with it the list's channel references.
    virtual int RemoveAllDevices() = 0;
    // 0 for null.
    virtual int SetPortStatusListener(I_ZVUSBToolPortStatusList* listener) = 0;

protected:
    ~I_ZVUSBToolDeviceList() = default;
};

// One device as the download start found it.
struct S_ZVUSBToolDeviceCopy {
    S_ZVUSBDeviceInfo info;
    eDeviceStatus status;    // as read, before the start
    ToolChannelRef channel;  // held for a device that was Ready and is now Downloading; else empty
};

inline constexpr const char* kToolDeviceListLogName = "UsbToolDeviceList.log";

class C_ZVUSBToolDeviceList final : public I_ZVUSBToolDeviceList {
public:
    // Opens "log/UsbToolDeviceList.log" in the program's folder anew.
    C_ZVUSBToolDeviceList();
    ~C_ZVUSBToolDeviceList();
    C_ZVUSBToolDeviceList(const C_ZVUSBToolDeviceList&) = delete;
    C_ZVUSBToolDeviceList& operator=(const C_ZVUSBToolDeviceList&) = delete;

    int GetToolDeviceInfo(int index, S_ZVUSBDeviceInfo** info) override;
    int GetDeviceCommandInterface(int index, I_ZVUSBCommandInterface** channel) override;
    int GetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                             eDeviceStatus* status) override;
    int GetDeviceStatus(int index, eDeviceStatus* status) override;
    int SetDeviceStatusByPort(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) override;
    int SetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                             eDeviceStatus status) override;
    int SetDeviceStatus(int index, eDeviceStatus status) override;
    int GetCount() override;
    int RemoveDeviceByName(const char* name) override;
    int SetToolDeviceInfo(int index, const S_ZVUSBDeviceInfo* info) override;
    int SetDefaultStatus(int flag) override;
    int AddToolDevice(const S_ZVUSBDeviceInfo* info, I_ZVUSBCommandInterface* channel) override;
    int FindDeviceByKey(const char* name, std::uint16_t hub, std::uint16_t port) override;
    int FindDeviceByPort(std::uint16_t hub, std::uint16_t port) override;
    int FindAndMarkDevice(const S_ZVUSBDeviceInfo* info) override;
    int ClearDeviceAlive() override;
    int MarkDeviceAlive(int index) override;
    int ReFlashDeviceList() override;
    int RemoveAllDevices() override;
    int SetPortStatusListener(I_ZVUSBToolPortStatusList* listener) override;

    // One line "-- [time] -- text" in the device-list log.
    void WriteDeviceListLog(const char* text);

    // For the download start: in one step, every Ready device becomes
    // Downloading (mirrored into the port list); every device is handed back
    // as a copy, a started one with a held reference to its channel.
    std::vector<S_ZVUSBToolDeviceCopy> StartReadyDevices();
    // ReFlashDeviceList for the device on that hub and port only: dropped
    // when the last enumeration no longer found it and no step thread of it
    // runs. 1 when it was dropped.
    int ReFlashDeviceAt(std::uint16_t hub, std::uint16_t port);

    // Holds the list's lock for a caller that reads statuses and then
    // changes them, so that no step thread's change comes in between; every
    // operation of the list may be called while it is held.
    std::unique_lock<std::recursive_mutex> HoldStatuses() { return std::unique_lock(m_mutex); }

private:
    using DeviceArray = C_CLArray<C_ZVUSBToolDevice*, C_ZVUSBToolDevice*, 1>;

    bool IsIndexLocked(int index) const { return index >= 0 && index < m_devices.GetCount(); }
    C_ZVUSBToolDevice* DeviceLocked(int index) const { return m_devices.GetAt(index); }
    int FindDeviceByKeyLocked(const char* name, std::uint16_t hub, std::uint16_t port) const;
    int FindDeviceByPortLocked(std::uint16_t hub, std::uint16_t port) const;
    void MirrorLocked(std::uint16_t hub, std::uint16_t port, eDeviceStatus status);
    int SetDeviceStatusLocked(int index, eDeviceStatus status);
    // Deletes device index, moving its channel reference into `dropped` so
    // that it is let go once the lock is released.
    void RemoveLocked(int index, std::vector<ToolChannelRef>& dropped);
    enum class ReFlashStep { Next, Removed, Failed };
    ReFlashStep ReFlashDeviceLocked(int index, std::uint32_t thread, std::vector<ToolChannelRef>& dropped);
    // The text to the debugger output and the log.
    void Trace(const char* text);

    std::recursive_mutex m_mutex;  // taken before the listener's own lock
    I_ZVUSBToolPortStatusList* m_listener = nullptr;
    DeviceArray m_devices;
    eDeviceStatus m_defaultStatus = eDeviceStatus_Ready;
    C_EngineLogFile<C_FabUsbToolCoreThreadLock> m_log;
};
