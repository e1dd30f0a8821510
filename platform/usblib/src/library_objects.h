// The objects the library hands out, over a back end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "backend.h"
#include "usblib/zv_usb_lib.h"

namespace usblib {

// One listed device, answering from its own copy of the entry. The text pointers it returns point
// into that copy, so they last as long as this object and must not be freed by the caller.
class C_ZVUsbDeviceInfo final : public I_ZVUsbDeviceInfo {
public:
    explicit C_ZVUsbDeviceInfo(DeviceEntry entry) : entry_(std::move(entry)) {}
    const DeviceEntry& Entry() const { return entry_; }

    const char* GetName() override { return entry_.name.c_str(); }
    const char* GetSerialNumber() override { return entry_.serial.c_str(); }
    std::uint16_t GetVendorId() override { return entry_.vendorId; }
    std::uint16_t GetProductId() override { return entry_.productId; }
    const char* GetPortPath() override { return entry_.portPath.c_str(); }
    int Reserved5() override { return kZVUsbErrNotSupported; }
    int Reserved6() override { return kZVUsbErrNotSupported; }
    int Reserved7() override { return kZVUsbErrNotSupported; }
    int Reserved8() override { return kZVUsbErrNotSupported; }
    int Reserved9() override { return kZVUsbErrNotSupported; }
    std::uint16_t GetHubNumber() override { return entry_.hub; }
    std::uint16_t GetPortNumber() override { return entry_.port; }

private:
    // Const, so no later change can move the text behind a pointer already handed out.
    const DeviceEntry entry_;
};

// Sends command blocks over one device's link and remembers how the last one went. It has no
// Release of its own, being a member of C_ZVUsbDevice, so a pointer to it dies with the device.
class C_ZVUsbCommandInterface final : public I_ZVUsbCommandInterface {
public:
    explicit C_ZVUsbCommandInterface(std::unique_ptr<DeviceLink> link) : link_(std::move(link)) {}
    void Close() {
        // Set before the link closes, so a send that starts from here on is turned away without
        // reaching the link. A send already past the check is left to the link's own handling.
        closed_ = true;
        link_->Close();
    }

    int Reserved0() override { return kZVUsbErrNotSupported; }
    int Reserved1() override { return kZVUsbErrNotSupported; }
    int Reserved2() override { return kZVUsbErrNotSupported; }
    int Reserved3() override { return kZVUsbErrNotSupported; }
    int Reserved4() override { return kZVUsbErrNotSupported; }
    int Reserved5() override { return kZVUsbErrNotSupported; }
    int Reserved6() override { return kZVUsbErrNotSupported; }
    int SendCommandIn(const std::uint8_t* block, std::uint32_t blockLength, void* buffer,
                      std::uint32_t length, std::uint32_t timeoutSeconds, int flag) override;
    int SendCommandOut(const std::uint8_t* block, std::uint32_t blockLength, const void* buffer,
                       std::uint32_t length, std::uint32_t timeoutSeconds, int flag) override;
    int Reserved9() override { return kZVUsbErrNotSupported; }
    // Holds the code Send last returned, kZVUsbOk included, so a success replaces an earlier
    // error.
    std::uint32_t GetLastErrorCode() override { return lastError_; }
    std::uint32_t GetSenseCode() override { return sense_; }

private:
    // Both directions end up here, so the argument checks and the stored error and sense are the
    // same for each.
    int Send(const std::uint8_t* block, std::uint32_t blockLength, bool dataOut, void* buffer,
             std::uint32_t length, std::uint32_t timeoutSeconds);

    std::unique_ptr<DeviceLink> link_;
    // Atomic because Close may be called on one thread while another is sending.
    std::atomic<bool> closed_{false};
    std::atomic<std::uint32_t> lastError_{0};
    std::atomic<std::uint32_t> sense_{0};
};

// An opened device, owned by the caller from OpenDevice until Release. It has its own copy of the
// entry and its own link, with no pointer back to the agent's list, so a new enumeration does not
// invalidate it.
class C_ZVUsbDevice final : public I_ZVUsbDevice {
public:
    C_ZVUsbDevice(DeviceEntry entry, std::unique_ptr<DeviceLink> link)
        : info_(std::move(entry)), command_(std::move(link)) {}

    int Reserved0() override { return kZVUsbErrNotSupported; }
    // Also destroys the link and the info, so pointers from GetCommandInterface and GetDeviceInfo
    // must not be used afterwards.
    void Release() override { delete this; }
    int GetCommandInterface(int mode, I_ZVUsbCommandInterface** out) override;
    int Reserved3() override { return kZVUsbErrNotSupported; }
    int Close() override;
    I_ZVUsbDeviceInfo* GetDeviceInfo() override { return &info_; }

private:
    // Private, so the object can only live on the heap and end through Release.
    ~C_ZVUsbDevice() = default;

    C_ZVUsbDeviceInfo info_;
    C_ZVUsbCommandInterface command_;
};

// Holds the result of the last Enumerate and opens devices from it by index. An index means
// something only for that list: after another Enumerate, index 0 may be a different device.
class C_ZVUsbDeviceAgent final : public I_ZVUsbDeviceAgent {
public:
    explicit C_ZVUsbDeviceAgent(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

    void Release() override { delete this; }
    int Reserved1() override { return kZVUsbErrNotSupported; }
    int Enumerate(const S_ZVUsbEnumParam* param) override;
    int GetDeviceCount() override;
    I_ZVUsbDeviceInfo* GetDeviceInfo(int index) override;
    int Reserved5() override { return kZVUsbErrNotSupported; }
    int OpenDevice(int index, int mode, I_ZVUsbDevice** out) override;
    int Invoke(int index) override { return kZVUsbErrNotSupported; }

private:
    ~C_ZVUsbDeviceAgent() = default;

    // Shared with the other agents and services, so releasing one of them leaves the back end
    // running for the rest.
    std::shared_ptr<Backend> backend_;
    std::mutex mutex_;  // guards the list; never held while a back end works
    // Held by pointer, so swapping or growing the vector does not move an info that a caller is
    // looking at.
    std::vector<std::unique_ptr<C_ZVUsbDeviceInfo>> devices_;
};

class C_ZVUsbHub;

// One port of a hub as it was at the last Refresh; later plugging does not show here.
class C_ZVUsbPort final : public I_ZVUsbPort {
public:
    C_ZVUsbPort(TopologyPort port, I_ZVUsbHub* hub) : port_(std::move(port)), hub_(hub) {}

    int IsHub() override { return port_.isHub ? 1 : 0; }
    int IsConnected() override { return port_.connected ? 1 : 0; }
    const char* GetDeviceName() override { return port_.deviceName.c_str(); }
    std::uint16_t GetVendorId() override { return port_.vendorId; }
    std::uint16_t GetProductId() override { return port_.productId; }
    I_ZVUsbHub* GetHub() override { return hub_; }

private:
    const TopologyPort port_;
    // Not owned: the service's hubs_ keeps it alive. Null when no hub is behind the port.
    I_ZVUsbHub* hub_;
};

// A hub and its ports. It is created without ports, and Refresh adds them once all the hubs exist.
class C_ZVUsbHub final : public I_ZVUsbHub {
public:
    explicit C_ZVUsbHub(TopologyHub hub) : hub_(std::move(hub)) {}
    // The order of calls sets the index for GetPort, which counts from 0: the first port added is
    // GetPort(0).
    void AddPort(TopologyPort port, I_ZVUsbHub* behind) {
        ports_.push_back(std::make_unique<C_ZVUsbPort>(port, behind));
    }

    const char* GetName() override { return hub_.name.c_str(); }
    const char* GetDescription() override { return hub_.description.c_str(); }
    std::uint16_t GetHubNumber() override { return hub_.number; }
    std::uint8_t GetPortCount() override { return std::uint8_t(ports_.size()); }
    std::uint16_t GetVendorId() override { return hub_.vendorId; }
    std::uint16_t GetProductId() override { return hub_.productId; }
    I_ZVUsbPort* GetPort(int index) override;

private:
    const TopologyHub hub_;
    std::vector<std::unique_ptr<C_ZVUsbPort>> ports_;
};

// A snapshot of the hub tree that changes only in Refresh. Before the first Refresh, and after a
// failed one, it has no hubs.
class C_ZVUsbDeviceService final : public I_ZVUsbDeviceService {
public:
    explicit C_ZVUsbDeviceService(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

    void Release() override { delete this; }
    int Refresh() override;
    int GetHubCount() override { return int(roots_.size()); }
    I_ZVUsbHub* GetHub(int index) override;

private:
    ~C_ZVUsbDeviceService() = default;

    std::shared_ptr<Backend> backend_;
    // Owns every hub, root or not, in snapshot order, so a port's hub number in the snapshot is an
    // index here.
    std::vector<std::unique_ptr<C_ZVUsbHub>> hubs_;
    // Points into hubs_, so Refresh must clear and rebuild the two together.
    std::vector<C_ZVUsbHub*> roots_;
};

}  // namespace usblib
