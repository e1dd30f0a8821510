// The linux back end: USB mass-storage disks of the configured vendor and
// product id, found in sysfs, with command blocks sent through their SCSI
// generic nodes.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "backend.h"
#include "scsi_transport.h"
#include "settings.h"
#include "udev_monitor.h"

namespace usblib {

class LinuxBackend final : public Backend {
public:
    LinuxBackend(LinuxSettings settings, std::shared_ptr<ScsiTransport> transport);

    int Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) override;
    int Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) override;
    int Topology(TopologySnapshot& snapshot) override;
    int SetNotify(ZVUsbDeviceNotifyFn callback, void* context) override;

    // Where a device's blocks go now; shared with its open links, so a device
    // that an enumeration finds again under another node keeps working
    // through them.
    struct NodeRecord {
        std::mutex mutex;
        std::string path;  // empty while the device is away
    };

    // A SCSI generic node of a USB device came or went (from the udev monitor).
    void OnUevent(bool arrived, const std::string& usbDevice);

private:
    LinuxSettings settings_;
    std::shared_ptr<ScsiTransport> transport_;
    std::mutex mutex_;  // guards what follows; never held across a transfer or a callback
    std::map<std::string, std::shared_ptr<NodeRecord>> records_;  // by device name
    std::optional<UsbIdPair> lastIds_;                            // of the last enumeration
    std::map<std::string, DeviceEntry> lastEntries_;              // by port path
    ZVUsbDeviceNotifyFn callback_ = nullptr;
    void* context_ = nullptr;
    UdevMonitor monitor_;  // last: stops before the rest goes
};

}  // namespace usblib
