/*
 * Turns the USB library's arrival and removal callbacks into device-interface records and passes
 * them to a single handler. Start stores the handler before it registers the callback, and each
 * callback reads it under a mutex kept in a shared state. Stop unregisters first and clears the
 * handler afterwards.
 */
#include "device_notices.h"

#include <cstring>
#include <mutex>

#include "device/usb_library_loader.h"
#include "usblib/zv_usb_lib.h"

const GUID kDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kUsbHubInterfaceClass = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

S_DeviceInterfaceNotice DiskNotice(const char* name) {
    S_DeviceInterfaceNotice notice;
    notice.ClassGuid = kDiskInterfaceClass;
    // The last byte of Name stays zero from the record's initial value, so a longer name is cut
    // and still ends in NUL. A null name counts as empty. A name of 10 characters gives Size 42.
    const std::size_t length = strnlen(name ? name : "", kDeviceNameSize - 1);
    if (length > 0) std::memcpy(notice.Name, name, length);
    notice.Size = std::uint32_t(length + 32);
    return notice;
}

struct C_DeviceNoticeBinding::State {
    std::mutex mutex;  // held while a notice is handed over
    Handler handler;
};

C_DeviceNoticeBinding::State& C_DeviceNoticeBinding::Shared() {
    // Lives to the end of the process, so a notice that comes late finds it.
    static State* state = new State;
    return *state;
}

C_DeviceNoticeBinding& C_DeviceNoticeBinding::Instance() {
    static C_DeviceNoticeBinding binding;
    return binding;
}

int C_DeviceNoticeBinding::Start(Handler handler) {
    {
        // The lock ends before the registration, so a notice that comes while the library
        // registers the callback can take it and finds the handler.
        std::lock_guard<std::mutex> hold(Shared().mutex);
        Shared().handler = std::move(handler);
    }
    const auto notify = GetUSBLibraryFunction<ZVAPI_SetZVUsbDeviceNotify_t>("ZVAPI_SetZVUsbDeviceNotify");
    m_registered = notify != nullptr && notify(&C_DeviceNoticeBinding::OnLibraryNotice, &Shared()) == 0;
    return m_registered ? 1 : 0;
}

std::string C_DeviceNoticeBinding::Problem() {
    const auto control = GetUSBLibraryFunction<ZVSIM_Control_t>("ZVSIM_Control");
    char reply[512] = {};
    if (control == nullptr || control("", reply, sizeof reply) != kZVUsbErrSettings) return {};
    return reply;
}

void C_DeviceNoticeBinding::Stop() {
    if (m_registered) {
        const auto notify = GetUSBLibraryFunction<ZVAPI_SetZVUsbDeviceNotify_t>("ZVAPI_SetZVUsbDeviceNotify");
        if (notify != nullptr) notify(nullptr, nullptr);
        m_registered = false;
    }
    // The mutex is not recursive, so a handler must not call Start or Stop itself.
    std::lock_guard<std::mutex> hold(Shared().mutex);
    Shared().handler = nullptr;
}

void C_DeviceNoticeBinding::OnLibraryNotice(void* context, int arrived, const char* name, std::uint16_t,
                                            std::uint16_t) {
    State& state = *static_cast<State*>(context);
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.handler)
        state.handler(arrived ? kDbtDeviceArrival : kDbtDeviceRemoveComplete, DiskNotice(name));
}
