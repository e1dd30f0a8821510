/*
 * Gives access to the library's hub list through a service created on the first Refresh and kept
 * from then on. Until that succeeds, GetHubCount gives 0 and GetHub null, without trying to load
 * the library.
 */
#include "device/topology_agent.h"

#include "device/usb_library_loader.h"

int C_USBDeviceTopologyAgent::CreateService() {
    if (m_service) return 1;
    const auto create =
        GetUSBLibraryFunction<ZVAPI_CreateZVUsbDeviceService_t>("ZVAPI_CreateZVUsbDeviceService");
    I_ZVUsbDeviceService* service = nullptr;
    if (create == nullptr || create(kZVUsbServiceKind, &service) != kZVUsbOk || service == nullptr) return 0;
    m_service.reset(service);
    return 1;
}

int C_USBDeviceTopologyAgent::Refresh() {
    return CreateService() && m_service->Refresh() == kZVUsbOk ? 1 : 0;
}

int C_USBDeviceTopologyAgent::GetHubCount() {
    return m_service ? m_service->GetHubCount() : 0;
}

I_ZVUsbHub* C_USBDeviceTopologyAgent::GetHub(int index) {
    return m_service ? m_service->GetHub(index) : nullptr;
}
