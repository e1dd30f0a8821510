// The USB device library's topology service (hubs, ports, connected devices),
// made at its first use.
#pragma once

#include <memory>

#include "usblib/zv_usb_lib.h"

class C_USBDeviceTopologyAgent {
public:
    C_USBDeviceTopologyAgent() = default;
    ~C_USBDeviceTopologyAgent() = default;
    C_USBDeviceTopologyAgent(const C_USBDeviceTopologyAgent&) = delete;
    C_USBDeviceTopologyAgent& operator=(const C_USBDeviceTopologyAgent&) = delete;

    // 1 when the service exists or could be made.
    int CreateService();
    // 1 when the service could be made and refreshed.
    int Refresh();
    int GetHubCount();
    // Owned by the service; valid until the next Refresh.
    I_ZVUsbHub* GetHub(int index);

private:
    struct ServiceRelease {
        void operator()(I_ZVUsbDeviceService* service) const { service->Release(); }
    };
    std::unique_ptr<I_ZVUsbDeviceService, ServiceRelease> m_service;
};
