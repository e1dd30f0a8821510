/*
 * Carries out the calls that do more than return a stored field: they check arguments, ask the
 * back end or link, and keep the outcome in the object. For devices, Enumerate fills a list,
 * OpenDevice takes an index into it, and the opened device gives the command interface for sends.
 * For topology, Refresh must succeed before GetHub can return a hub. Info, hub and port pointers
 * belong to the object that returned them, and the next Enumerate or Refresh frees those from
 * before.
 */
#include "library_objects.h"

namespace usblib {

int C_ZVUsbCommandInterface::SendCommandIn(const std::uint8_t* block, std::uint32_t blockLength, void* buffer,
                                           std::uint32_t length, std::uint32_t timeoutSeconds, int flag) {
    return Send(block, blockLength, false, buffer, length, timeoutSeconds);
}

int C_ZVUsbCommandInterface::SendCommandOut(const std::uint8_t* block, std::uint32_t blockLength,
                                            const void* buffer, std::uint32_t length,
                                            std::uint32_t timeoutSeconds, int flag) {
    // The back ends take one data pointer for both directions; out data is only read.
    return Send(block, blockLength, true, const_cast<void*>(buffer), length, timeoutSeconds);
}

int C_ZVUsbCommandInterface::Send(const std::uint8_t* block, std::uint32_t blockLength, bool dataOut,
                                  void* buffer, std::uint32_t length, std::uint32_t timeoutSeconds) {
    SendResult result{kZVUsbErrInvalidArgument, 0};
    // Closed is tested first, so it wins over bad arguments. A null buffer passes only with length
    // 0. A refused call also overwrites the last error and sets the sense back to 0.
    if (closed_)
        result.code = kZVUsbErrNoDevice;
    else if (block && blockLength == 16 && (buffer || length == 0))
        result = link_->Send(block, dataOut, buffer, length, timeoutSeconds);
    lastError_ = std::uint32_t(result.code);
    sense_ = result.sense;
    return result.code;
}

int C_ZVUsbDevice::GetCommandInterface(int mode, I_ZVUsbCommandInterface** out) {
    if (!out) return kZVUsbErrInvalidArgument;
    *out = &command_;
    return kZVUsbOk;
}

int C_ZVUsbDevice::Close() {
    // The device object survives this: its info stays readable, while later sends return
    // kZVUsbErrNoDevice.
    command_.Close();
    return kZVUsbOk;
}

int C_ZVUsbDeviceAgent::Enumerate(const S_ZVUsbEnumParam* param) {
    std::vector<DeviceEntry> found;
    int result = kZVUsbErrInvalidArgument;
    if (param && param->version == 1 && param->block)
        result = backend_->Enumerate(DecodeEnumBlock(param->block, param->authorizeType), found);
    // kZVUsbDriverNotReady still comes with a usable list. Other failures empty it, so indexes
    // from an earlier enumeration stop working.
    if (result != kZVUsbOk && result != kZVUsbDriverNotReady) found.clear();
    std::vector<std::unique_ptr<C_ZVUsbDeviceInfo>> devices;
    for (DeviceEntry& entry : found) devices.push_back(std::make_unique<C_ZVUsbDeviceInfo>(std::move(entry)));
    // The lock is declared after devices and so released first; the old infos swapped into devices
    // are then destroyed outside it.
    std::lock_guard lock(mutex_);
    devices_.swap(devices);
    return result;
}

int C_ZVUsbDeviceAgent::GetDeviceCount() {
    std::lock_guard lock(mutex_);
    return int(devices_.size());
}

I_ZVUsbDeviceInfo* C_ZVUsbDeviceAgent::GetDeviceInfo(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || std::size_t(index) >= devices_.size()) return nullptr;
    return devices_[index].get();
}

int C_ZVUsbDeviceAgent::OpenDevice(int index, int mode, I_ZVUsbDevice** out) {
    if (!out) return kZVUsbErrInvalidArgument;
    *out = nullptr;
    DeviceEntry entry;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || std::size_t(index) >= devices_.size()) return kZVUsbErrInvalidArgument;
        // Copied under the lock, because an Enumerate on another thread may free the info while
        // the back end is opening the device.
        entry = devices_[index]->Entry();
    }
    std::unique_ptr<DeviceLink> link;
    const int result = backend_->Open(entry, link);
    if (result != kZVUsbOk) return result;
    *out = new C_ZVUsbDevice(std::move(entry), std::move(link));
    return kZVUsbOk;
}

I_ZVUsbPort* C_ZVUsbHub::GetPort(int index) {
    if (index < 0 || std::size_t(index) >= ports_.size()) return nullptr;
    return ports_[index].get();
}

int C_ZVUsbDeviceService::Refresh() {
    TopologySnapshot snapshot;
    const int result = backend_->Topology(snapshot);
    hubs_.clear();
    roots_.clear();
    if (result != kZVUsbOk) return result;
    // All hubs are made before any port, since a port may lead to a hub later in the list: a port
    // of hub 0 with hub 1 behind it needs hubs_[1] to exist.
    for (const TopologyHub& hub : snapshot.hubs) hubs_.push_back(std::make_unique<C_ZVUsbHub>(hub));
    for (std::size_t i = 0; i < snapshot.hubs.size(); ++i) {
        for (const TopologyPort& port : snapshot.hubs[i].ports)
            hubs_[i]->AddPort(port, port.isHub && port.hub >= 0 ? hubs_[port.hub].get() : nullptr);
        if (snapshot.hubs[i].root) roots_.push_back(hubs_[i].get());
    }
    return kZVUsbOk;
}

I_ZVUsbHub* C_ZVUsbDeviceService::GetHub(int index) {
    // The index counts root hubs only; the others are reached through a port's GetHub.
    if (index < 0 || std::size_t(index) >= roots_.size()) return nullptr;
    return roots_[index];
}

}  // namespace usblib
