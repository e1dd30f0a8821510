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

namespace usblib {

class LinuxBackend final : public Backend {
public:
    LinuxBackend(LinuxSettings settings, std::shared_ptr<ScsiTransport> transport);

    int Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) override;
    int Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) override;
    int Topology(TopologySnapshot& snapshot) override;
    int SetNotify(ZVUsbDeviceNotifyFn callback, void* context) override;

    // Where a device's blocks go now; shared with its open links, so a device
    // that comes back under another node keeps working through them.
    struct NodeRecord {
        std::mutex mutex;
        std::string path;  // empty while the device is away
    };

private:
    LinuxSettings settings_;
    std::shared_ptr<ScsiTransport> transport_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<NodeRecord>> records_;  // by device name
};

}  // namespace usblib
