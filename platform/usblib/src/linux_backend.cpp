#include "linux_backend.h"

#include <algorithm>
#include <limits>

#include "device_name.h"
#include "sysfs_scan.h"

namespace usblib {
namespace {

// A device's link holds its generic node open from the open to the close,
// and opens another one only when an enumeration has found the same device
// (port path and serial) under it. Each node is checked once it is held, so
// a node that passed to another disk before it was opened is never used.
class LinuxLink final : public DeviceLink {
public:
    LinuxLink(std::shared_ptr<LinuxBackend::NodeRecord> record, const DeviceEntry& device,
              std::string sysfsRoot, std::shared_ptr<ScsiTransport> transport)
        : record_(std::move(record)),
          portPath_(device.portPath),
          serial_(device.serial),
          sysfsRoot_(std::move(sysfsRoot)),
          transport_(std::move(transport)) {}

    // kZVUsbOk once the device's current node is open and proved its own.
    int OpenNode() {
        std::shared_ptr<ScsiNode> node;
        return CurrentNode(node);
    }

    SendResult Send(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                    std::uint32_t timeoutSeconds) override {
        std::shared_ptr<ScsiNode> node;
        const int code = CurrentNode(node);
        if (code != kZVUsbOk) return {code, 0};
        const std::uint32_t timeoutMs = std::uint32_t(std::min<std::uint64_t>(
            std::uint64_t(timeoutSeconds) * 1000, std::numeric_limits<std::uint32_t>::max()));
        return node->Execute(block, dataOut, data, length, timeoutMs);
    }

    void Close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        node_.reset();  // a send under way keeps its own reference until it ends
    }

private:
    int CurrentNode(std::shared_ptr<ScsiNode>& out) {
        std::string path;
        {
            std::lock_guard lock(record_->mutex);
            path = record_->path;
        }
        {
            std::lock_guard lock(mutex_);
            if (closed_) return kZVUsbErrNoDevice;
            if (node_ && nodePath_ == path) {
                out = node_;
                return kZVUsbOk;
            }
            node_.reset();  // the device is away or somewhere else now
            nodePath_.clear();
        }
        if (path.empty()) return kZVUsbErrNoDevice;
        int code = kZVUsbOk;
        std::shared_ptr<ScsiNode> node = OpenOwnNode(path, code);  // no lock held across the open
        std::lock_guard lock(mutex_);
        if (closed_) return kZVUsbErrNoDevice;
        if (!node) return code;
        node_ = node;
        nodePath_ = path;
        out = std::move(node);
        return kZVUsbOk;
    }

    std::shared_ptr<ScsiNode> OpenOwnNode(const std::string& path, int& code) {
        std::shared_ptr<ScsiNode> node = transport_->Open(path, code);
        if (!node) return nullptr;
        const std::optional<UsbOwner> owner = UsbOwnerOfCharDevice(sysfsRoot_, node->DeviceNumber());
        if (!owner || owner->portPath != portPath_ || owner->serial != serial_) {
            code = kZVUsbErrNoDevice;
            return nullptr;
        }
        return node;
    }

    const std::shared_ptr<LinuxBackend::NodeRecord> record_;
    const std::string portPath_;
    const std::string serial_;
    const std::string sysfsRoot_;
    const std::shared_ptr<ScsiTransport> transport_;
    std::mutex mutex_;  // guards what follows; never held across an open or a transfer
    std::shared_ptr<ScsiNode> node_;
    std::string nodePath_;
    bool closed_ = false;
};

// Hub numbers count the hubs in topology order from 1, so they stay the same
// while the line's hubs stay plugged where they are.
std::map<std::string, std::uint16_t> HubNumbers(const std::vector<UsbNode>& nodes) {
    std::map<std::string, std::uint16_t> numbers;
    for (const UsbNode& node : nodes)
        if (node.hub) numbers.emplace(node.sysName, std::uint16_t(numbers.size() + 1));
    return numbers;
}

DeviceEntry EntryOf(const UsbNode& node, const std::map<std::string, std::uint16_t>& hubNumbers) {
    const auto hub = hubNumbers.find(node.parentName);
    return {MakeDeviceName(node.serial, node.sysName),
            node.serial,
            node.sysName,
            std::uint16_t(hub == hubNumbers.end() ? 0 : hub->second),
            node.port,
            node.vendorId,
            node.productId,
            !node.genericNode.empty()};
}

}  // namespace

LinuxBackend::LinuxBackend(LinuxSettings settings, std::shared_ptr<ScsiTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

int LinuxBackend::Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) {
    devices.clear();
    // Without ids every USB disk would receive vendor write commands.
    const auto ids = FilterIds(filter);
    if (!ids) return kZVUsbErrNoFilter;
    const auto mounted = MountedDevices(settings_.mountInfo);
    if (!mounted) return kZVUsbErrIo;  // cannot tell which disks are in use
    const std::vector<UsbNode> nodes = ScanUsb(settings_.sysfsRoot);
    const auto hubNumbers = HubNumbers(nodes);

    int result = kZVUsbOk;
    std::map<std::string, std::string> paths;
    for (const UsbNode& node : nodes) {
        if (node.hub || node.vendorId != ids->vendorId || node.productId != ids->productId) continue;
        // A disk with a mounted file system is someone's disk, not a blank device.
        if (std::any_of(node.blockDevs.begin(), node.blockDevs.end(),
                        [&](const std::string& dev) { return mounted->count(dev) != 0; }))
            continue;
        DeviceEntry entry = EntryOf(node, hubNumbers);
        if (!entry.ready) result = kZVUsbDriverNotReady;
        paths[entry.name] = entry.ready ? settings_.devRoot + "/" + node.genericNode : std::string();
        devices.push_back(std::move(entry));
    }

    std::lock_guard lock(mutex_);
    lastIds_ = ids;
    lastEntries_.clear();
    for (const DeviceEntry& entry : devices) lastEntries_[entry.portPath] = entry;
    for (auto& [name, record] : records_) {
        const auto found = paths.find(name);
        std::lock_guard recordLock(record->mutex);
        record->path = found == paths.end() ? std::string() : found->second;
    }
    for (const auto& [name, path] : paths) {
        auto& record = records_[name];
        if (!record) {
            record = std::make_shared<NodeRecord>();
            record->path = path;
        }
    }
    return result;
}

int LinuxBackend::Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) {
    if (!device.ready) return kZVUsbErrNotReady;
    std::shared_ptr<NodeRecord> record;
    {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(device.name);
        if (found == records_.end()) return kZVUsbErrNoDevice;
        record = found->second;
    }
    auto opened = std::make_unique<LinuxLink>(std::move(record), device, settings_.sysfsRoot, transport_);
    if (const int code = opened->OpenNode(); code != kZVUsbOk) return code;
    link = std::move(opened);
    return kZVUsbOk;
}

int LinuxBackend::Topology(TopologySnapshot& snapshot) {
    snapshot.hubs.clear();
    const std::vector<UsbNode> nodes = ScanUsb(settings_.sysfsRoot);
    const auto hubNumbers = HubNumbers(nodes);
    std::map<std::string, int> hubIndex;
    for (const UsbNode& node : nodes) {
        if (!node.hub) continue;
        hubIndex[node.sysName] = int(snapshot.hubs.size());
        TopologyHub hub;
        hub.name = node.sysName;
        hub.description = node.product;
        hub.number = hubNumbers.at(node.sysName);
        hub.vendorId = node.vendorId;
        hub.productId = node.productId;
        hub.root = node.parentName.empty();
        hub.ports.resize(node.portCount);
        snapshot.hubs.push_back(std::move(hub));
    }
    for (const UsbNode& node : nodes) {
        const auto parent = hubIndex.find(node.parentName);
        if (parent == hubIndex.end()) continue;
        auto& ports = snapshot.hubs[parent->second].ports;
        if (node.port == 0 || node.port > ports.size()) continue;
        TopologyPort& port = ports[node.port - 1];
        port.connected = true;
        port.vendorId = node.vendorId;
        port.productId = node.productId;
        port.isHub = node.hub;
        if (node.hub)
            port.hub = hubIndex.at(node.sysName);
        else
            port.deviceName = MakeDeviceName(node.serial, node.sysName);
    }
    return kZVUsbOk;
}

int LinuxBackend::SetNotify(ZVUsbDeviceNotifyFn callback, void* context) {
    if (!callback) monitor_.Stop();
    {
        std::lock_guard lock(mutex_);
        callback_ = callback;
        context_ = context;
    }
    if (!callback) return kZVUsbOk;
    return monitor_.Start(
               [this](bool arrived, const std::string& usbDevice) { OnUevent(arrived, usbDevice); })
               ? kZVUsbOk
               : kZVUsbErrIo;
}

void LinuxBackend::OnUevent(bool arrived, const std::string& usbDevice) {
    ZVUsbDeviceNotifyFn callback;
    void* context;
    std::optional<UsbIdPair> ids;
    std::optional<DeviceEntry> known;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
        context = context_;
        ids = lastIds_;
        const auto found = lastEntries_.find(usbDevice);
        if (found != lastEntries_.end()) known = found->second;
    }
    if (!callback) return;
    if (!arrived) {
        // Only devices this library has listed are reported as gone.
        if (known) callback(context, 0, known->name.c_str(), known->hub, known->port);
        return;
    }
    if (!ids) return;  // nothing enumerated yet: no ids to match
    const std::vector<UsbNode> nodes = ScanUsb(settings_.sysfsRoot);
    for (const UsbNode& node : nodes)
        if (node.sysName == usbDevice && node.vendorId == ids->vendorId && node.productId == ids->productId) {
            const DeviceEntry entry = EntryOf(node, HubNumbers(nodes));
            callback(context, 1, entry.name.c_str(), entry.hub, entry.port);
        }
}

}  // namespace usblib
