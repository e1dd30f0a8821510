/*
 * Reads the USB tree, its disks and the mount table from sysfs and proc text files. ScanUsb turns
 * each device directory into a node, with its place decoded from the directory name and, for
 * anything but a hub, its disk looked up below it. Block devices are recorded by number in the
 * form MountedDevices returns, so the two can be compared. UsbOwnerOfCharDevice goes the other
 * way, from a character device number up to the USB device that carries it.
 */
#include "sysfs_scan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "enum_filter.h"
#include "udev_monitor.h"

namespace fs = std::filesystem;

namespace usblib {
namespace {

// A missing or unreadable attribute gives an empty string, the same as an empty one. Only the
// first line is read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    return value;
}

// Refuses empty text, trailing characters and negative numbers.
bool ParseInt(const std::string& text, int& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && out >= 0;
}

// "usb1" or "1-2.3" into bus and ports; false for interfaces ("1-2:1.0").
bool ParseSysName(const std::string& name, std::vector<int>& order) {
    // "usb1" gives {1} and "1-2.3" gives {1, 2, 3}: the bus first, then the port at each level.
    order.clear();
    int number = 0;
    if (name.rfind("usb", 0) == 0) {
        if (!ParseInt(name.substr(3), number)) return false;
        order.push_back(number);
        return true;
    }
    const auto dash = name.find('-');
    if (dash == std::string::npos || name.find(':') != std::string::npos) return false;
    if (!ParseInt(name.substr(0, dash), number)) return false;
    order.push_back(number);
    std::istringstream ports(name.substr(dash + 1));
    std::string port;
    while (std::getline(ports, port, '.')) {
        // The limit of 255 lets ScanUsb store the port in a uint8_t without loss.
        if (!ParseInt(port, number) || number == 0 || number > 255) return false;
        order.push_back(number);
    }
    // A name like "1-" has a bus but no port and is refused here.
    return order.size() > 1;
}

// Needs an order with at least one port. "1-2" sits directly on the root hub, so its parent is
// "usb1"; "1-2.3" loses its last part and gives "1-2".
std::string ParentName(const std::string& name, const std::vector<int>& order) {
    if (order.size() == 2) return "usb" + std::to_string(order[0]);
    return name.substr(0, name.rfind('.'));
}

// A directory that is missing or cannot be read gives an empty list, so callers need no check of
// their own. Sorting makes the result independent of directory order, but it goes by text:
// "host10" comes before "host2". An empty prefix matches everything.
std::vector<fs::path> SortedChildren(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// The first logical unit behind the device's interfaces that has a disk:
// <dev>/<dev>:<cfg>.<if>/host*/target*/<h:c:t:l>/{scsi_generic/sgN, block/sdX}.
void FindDisk(const fs::path& device, const std::string& sysName, UsbNode& node) {
    for (const fs::path& interface : SortedChildren(device, sysName + ":"))
        for (const fs::path& host : SortedChildren(interface, "host"))
            for (const fs::path& target : SortedChildren(host, "target"))
                for (const fs::path& unit : SortedChildren(target, "")) {
                    const std::string unitName = unit.filename().string();
                    // Unit directories are named like "6:0:0:0", with three colons; other entries
                    // beside them are passed over.
                    if (std::count(unitName.begin(), unitName.end(), ':') != 3) continue;
                    const auto blocks = SortedChildren(unit / "block", "");
                    // A unit without a disk does not end the search; the next one is tried.
                    if (blocks.empty()) continue;
                    const auto generic = SortedChildren(unit / "scsi_generic", "");
                    if (!generic.empty()) node.genericNode = generic.front().filename().string();
                    // The whole disk comes first, then its partitions, for instance "8:0" and
                    // "8:1". A mounted partition can thus be found as well as a mounted disk.
                    node.blockDevs.push_back(ReadAttribute(blocks.front() / "dev"));
                    for (const fs::path& part : SortedChildren(blocks.front(), ""))
                        if (fs::exists(part / "partition"))
                            node.blockDevs.push_back(ReadAttribute(part / "dev"));
                    // Leaves all four loops: units after the first one with a disk are not looked
                    // at.
                    return;
                }
}

}  // namespace

std::vector<UsbNode> ScanUsb(const std::string& sysfsRoot) {
    std::vector<UsbNode> nodes;
    for (const fs::path& entry : SortedChildren(fs::path(sysfsRoot) / "bus" / "usb" / "devices", "")) {
        UsbNode node;
        node.sysName = entry.filename().string();
        // Interface directories stand in the same place and are dropped here.
        if (!ParseSysName(node.sysName, node.order)) continue;
        if (node.order.size() > 1) {
            node.parentName = ParentName(node.sysName, node.order);
            node.port = std::uint8_t(node.order.back());
        }
        // An id that is missing or cannot be read becomes 0, and the node is still listed.
        node.vendorId = ParseUsbId(ReadAttribute(entry / "idVendor")).value_or(0);
        node.productId = ParseUsbId(ReadAttribute(entry / "idProduct")).value_or(0);
        node.serial = ReadAttribute(entry / "serial");
        node.product = ReadAttribute(entry / "product");
        // Class 09 is the USB hub class.
        node.hub = ReadAttribute(entry / "bDeviceClass") == "09";
        int ports = 0;
        // Capped so that the cast to uint8_t cannot wrap; an unreadable count leaves portCount at
        // its default.
        if (node.hub && ParseInt(ReadAttribute(entry / "maxchild"), ports))
            node.portCount = std::uint8_t(std::min(ports, 255));
        if (!node.hub) FindDisk(entry, node.sysName, node);
        nodes.push_back(std::move(node));
    }
    // Compares numbers and not names, so 1-2 comes before 1-10. A shorter prefix sorts first, so a
    // hub always precedes what is plugged into it.
    std::sort(nodes.begin(), nodes.end(),
              [](const UsbNode& a, const UsbNode& b) { return a.order < b.order; });
    return nodes;
}

// No value means the table could not be opened, which is different from an empty set. Callers must
// not take the first for "nothing is mounted".
std::optional<std::set<std::string>> MountedDevices(const std::string& mountInfoPath) {
    std::set<std::string> mounted;
    std::ifstream file(mountInfoPath);
    if (!file) return std::nullopt;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        // The third field of a mountinfo line is the device number: "25 1 8:1 / / rw" adds "8:1".
        // A device mounted twice appears once.
        if (fields >> id >> parent >> device) mounted.insert(device);
    }
    return mounted;
}

std::optional<UsbOwner> UsbOwnerOfCharDevice(const std::string& sysfsRoot, const std::string& number) {
    // The number becomes a single path component below dev/char, so a slash is refused.
    if (number.empty() || number.find('/') != std::string::npos) return std::nullopt;
    std::error_code error;
    // The entry is a symbolic link; resolving it gives the real device directory, whose parents
    // include the USB device. A number that is not there ends in an error and no owner.
    const fs::path device = fs::canonical(fs::path(sysfsRoot) / "dev" / "char" / number, error);
    if (error) return std::nullopt;
    const auto usbDevice = UsbDeviceOfDevpath(device.string());
    if (!usbDevice) return std::nullopt;
    // The serial of that very device, not of whatever is on its port now.
    fs::path usb = device;
    while (usb.has_relative_path() && usb.filename() != *usbDevice) usb = usb.parent_path();
    if (usb.filename() != *usbDevice) return std::nullopt;
    return UsbOwner{*usbDevice, ReadAttribute(usb / "serial")};
}

}  // namespace usblib
