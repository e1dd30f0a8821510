// What the library objects need of a back end: the devices an enumeration
// finds, a link to send blocks to one of them, and the hub topology.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enum_filter.h"
#include "usblib/zv_usb_lib.h"

namespace usblib {

struct DeviceEntry {
    std::string name;
    std::string serial;
    std::string portPath;
    std::uint16_t hub = 0;
    std::uint16_t port = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool ready = true;
};

struct SendResult {
    int code;  // kZVUsbOk or a library error code
    std::uint32_t sense;
};

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // Safe to call from several threads; takes no lock across the transfer.
    virtual SendResult Send(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                            std::uint32_t timeoutSeconds) = 0;
    // The device is closed: what the link holds of it goes; later sends fail.
    virtual void Close() {}
};

struct TopologyPort {
    bool isHub = false;
    bool connected = false;
    std::string deviceName;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int hub = -1;  // index into the snapshot's hubs for a hub port
};

struct TopologyHub {
    std::string name;
    std::string description;
    std::uint16_t number = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool root = false;
    std::vector<TopologyPort> ports;
};

struct TopologySnapshot {
    std::vector<TopologyHub> hubs;
};

class Backend {
public:
    virtual ~Backend() = default;
    // kZVUsbOk, kZVUsbDriverNotReady (devices that are not ready are listed
    // too) or an error with no devices.
    virtual int Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) = 0;
    virtual int Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) = 0;
    virtual int Topology(TopologySnapshot& snapshot) = 0;
    virtual int SetNotify(ZVUsbDeviceNotifyFn callback, void* context) = 0;
    virtual int Control(const std::string& command, std::string& reply) {
        reply = "only the sim back end takes control commands";
        return kZVUsbErrNotSupported;
    }
};

}  // namespace usblib
