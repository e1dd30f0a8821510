// The sim back end: the devices of usbdev::SimBus, running in this process.
#pragma once

#include <memory>

#include "backend.h"
#include "usbdev/sim_bus.h"

namespace usblib {

class SimBackend final : public Backend {
public:
    explicit SimBackend(std::shared_ptr<usbdev::SimBus> bus) : bus_(std::move(bus)) {}

    int Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) override;
    int Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) override;
    int Topology(TopologySnapshot& snapshot) override;
    int SetNotify(ZVUsbDeviceNotifyFn callback, void* context) override;
    int Control(const std::string& command, std::string& reply) override;

    usbdev::SimBus& Bus() { return *bus_; }
    std::string DeviceName(std::size_t device) const;

private:
    // The topology index of the device with this name, or the device count.
    std::size_t FindDevice(const std::string& name) const;

    std::shared_ptr<usbdev::SimBus> bus_;
};

}  // namespace usblib
