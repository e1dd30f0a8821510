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

// The USB device that a character device belongs to, as sysfs shows it now.
struct UsbOwner {
    std::string portPath;  // "1-1.2"
    std::string serial;
};
// From <sysfsRoot>/dev/char/<number> ("21:3") up to its USB device; none
// when that leads to no USB device (also when the device has gone).
std::optional<UsbOwner> UsbOwnerOfCharDevice(const std::string& sysfsRoot, const std::string& number);

}  // namespace usblib
