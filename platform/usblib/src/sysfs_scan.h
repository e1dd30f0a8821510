// Reads the USB topology and the mass-storage disks behind it from sysfs.
// Its root is a setting, so tests scan a fake tree.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace usblib {

struct UsbNode {
    std::string sysName;     // "usb1" for a root hub, else the port path "1-2.3"
    std::string parentName;  // the hub it hangs on; empty for a root hub
    std::uint8_t port = 0;   // its port on that hub
    std::vector<int> order;  // bus, then the ports on the way: sorts by topology
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
    std::string product;
    bool hub = false;
    std::uint8_t portCount = 0;          // hubs: "maxchild"
    std::string genericNode;             // "sg2": the SCSI generic node of its first disk, if bound
    std::vector<std::string> blockDevs;  // "8:16", then its partitions' numbers
};

// Every USB device and hub below <sysfsRoot>/bus/usb/devices, in topology order.
std::vector<UsbNode> ScanUsb(const std::string& sysfsRoot);

// The "major:minor" numbers of every mounted file system in a mountinfo file;
// none when it cannot be read.
std::optional<std::set<std::string>> MountedDevices(const std::string& mountInfoPath);

}  // namespace usblib
