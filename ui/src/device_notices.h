// Device notices: the USB device library reports arrivals and removals of
// disks on a thread of its own; they reach the main window's thread as the
// window's device-change events, with a device-interface record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/types.h"
#include "device/device_list.h"

inline constexpr int kDbtDeviceArrival = 0x8000;
inline constexpr int kDbtDeviceRemoveComplete = 0x8004;
inline constexpr int kDbtDevNodesChanged = 0x0007;
inline constexpr std::uint32_t kDbtDevtypDeviceInterface = 5;

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B} and {F18A0E88-C30C-11D0-8815-00A0C906BED8}
extern const GUID kDiskInterfaceClass;
extern const GUID kUsbHubInterfaceClass;

// What a device-change event carries.
struct S_DeviceInterfaceNotice {
    std::uint32_t Size = 0;  // the name's length + 32
    std::uint32_t DeviceType = kDbtDevtypDeviceInterface;
    std::uint32_t Reserved = 0;
    GUID ClassGuid = {};
    char Name[kDeviceNameSize] = {};
};

// A disk notice for the device name (cut to the record).
S_DeviceInterfaceNotice DiskNotice(const char* name);

// Where the main window's device notices come from. The handler is called on
// the source's thread and passes the notice on to the window's thread. Stop
// waits for a notice being handed over; after it the handler is never called.
class I_DeviceNoticeSource {
public:
    using Handler = std::function<void(int eventCode, const S_DeviceInterfaceNotice& notice)>;

    virtual ~I_DeviceNoticeSource() = default;
    // 1 when the source took the registration.
    virtual int Start(Handler handler) = 0;
    virtual void Stop() = 0;
    // Why the source cannot give notices, for the operator; empty when it can.
    virtual std::string Problem() { return {}; }
};

// The USB device library's notices. One binding per process.
class C_DeviceNoticeBinding final : public I_DeviceNoticeSource {
public:
    static C_DeviceNoticeBinding& Instance();
    int Start(Handler handler) override;
    void Stop() override;
    // The library's own words when its settings file is unusable.
    std::string Problem() override;

private:
    C_DeviceNoticeBinding() = default;
    static void OnLibraryNotice(void* context, int arrived, const char* name, std::uint16_t hub,
                                std::uint16_t port);
    struct State;
    State& Shared();
    bool m_registered = false;
};
