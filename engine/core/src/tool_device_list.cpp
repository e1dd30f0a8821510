/*
 * Keeps the tool devices in a list guarded by one mutex and passes status changes on to a port
 * status listener. Operations on the list take the lock themselves, while the helpers ending in
 * Locked expect it to be held. Dropping vanished devices needs this order: ClearDeviceAlive wipes
 * the marks, FindAndMarkDevice or MarkDeviceAlive sets them for devices still found, and
 * ReFlashDeviceList removes the unmarked ones. StartReadyDevices moves Ready devices to
 * Downloading and returns copies that can be used without the lock. Channels of removed devices
 * are gathered in a local vector and let go once the lock is free.
 */
#include "core/tool_device_list.h"

#include "cl/cl_string.h"
#include "cl/cl_time.h"
#include "cl/cri_section.h"
#include "device/message_box.h"
#include "os/code_page.h"
#include "os/debug_output.h"
#include "os/thread.h"

namespace {

// Use the text within the same full expression: the default argument's temporary ends there, so a
// pointer kept in a variable could dangle.
const char* Now(const C_CLTime& time = C_CLTime::CurrentLocalTime()) {
    return time.GetTimeStringMs();
}

bool SameName(const char* a, const char* b) {
    return os::EqualNoCase(os::kCodePageAnsi, a, b);
}

}  // namespace

C_ZVUSBToolDeviceList::C_ZVUSBToolDeviceList() {
    if (!m_log.Open(kToolDeviceListLogName))
        ShowMessageBox("Failed to open log file", "UsbToolDevList error", MessageBoxIcon::Error);
}

C_ZVUSBToolDeviceList::~C_ZVUSBToolDeviceList() = default;

void C_ZVUSBToolDeviceList::WriteDeviceListLog(const char* text) {
    m_log.Write(text);
}

void C_ZVUSBToolDeviceList::Trace(const char* text) {
    os::DebugOutput(text);
    WriteDeviceListLog(text);
}

// ---- look-ups and status changes, each under the list lock ------------------

int C_ZVUSBToolDeviceList::FindDeviceByKeyLocked(const char* name, std::uint16_t hub,
                                                 std::uint16_t port) const {
    if (name == nullptr) return -1;
    const int count = m_devices.GetCount();
    for (int i = 0; i < count; ++i) {
        const S_ZVUSBDeviceInfo& info = DeviceLocked(i)->Info();
        // The numbers are compared before the name, and the name ignores case, so "Tool" and
        // "TOOL" on hub 1, port 2 are the same device. With duplicates the lowest index wins.
        if (info.HubNumber == hub && info.PortNumber == port && SameName(info.DeviceName, name)) return i;
    }
    return -1;
}

int C_ZVUSBToolDeviceList::FindDeviceByPortLocked(std::uint16_t hub, std::uint16_t port) const {
    const int count = m_devices.GetCount();
    for (int i = 0; i < count; ++i) {
        const S_ZVUSBDeviceInfo& info = DeviceLocked(i)->Info();
        if (info.HubNumber == hub && info.PortNumber == port) return i;
    }
    return -1;
}

void C_ZVUSBToolDeviceList::MirrorLocked(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) {
    // The casts make numbers above 32767 negative, so port 65535 reaches the listener as -1. The
    // listener runs while the list lock is held, so it must not wait for another thread that needs
    // this list.
    if (m_listener != nullptr) m_listener->SetPortStatus(std::int16_t(hub), std::int16_t(port), status);
}

int C_ZVUSBToolDeviceList::SetDeviceStatusLocked(int index, eDeviceStatus status) {
    // The finders' -1 is turned away here, so callers can pass a search result straight in.
    if (!IsIndexLocked(index)) return 0;
    C_ZVUSBToolDevice* device = DeviceLocked(index);
    MirrorLocked(device->Info().HubNumber, device->Info().PortNumber, status);
    return device->SetStatus(status);
}

void C_ZVUSBToolDeviceList::RemoveLocked(int index, std::vector<ToolChannelRef>& dropped) {
    // Taking the channel out first leaves the device nothing to release while the lock is held; an
    // empty channel is not collected.
    if (ToolChannelRef channel = DeviceLocked(index)->TakeChannel()) dropped.push_back(std::move(channel));
    m_devices.RemoveAt(index);
}

int C_ZVUSBToolDeviceList::GetToolDeviceInfo(int index, S_ZVUSBDeviceInfo** info) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    return DeviceLocked(index)->GetDeviceInfo(info);
}

int C_ZVUSBToolDeviceList::GetDeviceCommandInterface(int index, I_ZVUSBCommandInterface** channel) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    return DeviceLocked(index)->GetCommandInterface(channel);
}

int C_ZVUSBToolDeviceList::GetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                                                eDeviceStatus* status) {
    std::lock_guard lock(m_mutex);
    if (m_devices.GetCount() == 0) return 0;
    const C_ZVUSBToolDevice* first = DeviceLocked(0);
    if (first->Info().HubNumber == hub && first->Info().PortNumber == port && status != nullptr)
        *status = first->Status();
    return 1;
}

int C_ZVUSBToolDeviceList::GetDeviceStatus(int index, eDeviceStatus* status) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    return DeviceLocked(index)->GetStatus(status);
}

int C_ZVUSBToolDeviceList::SetDeviceStatusByPort(std::uint16_t hub, std::uint16_t port,
                                                 eDeviceStatus status) {
    std::lock_guard lock(m_mutex);
    // Told before the search, so the listener hears the status even for a port with no listed
    // device, where the result is 0. A listed device brings a second call with the same values.
    MirrorLocked(hub, port, status);
    return SetDeviceStatusLocked(FindDeviceByPortLocked(hub, port), status);
}

int C_ZVUSBToolDeviceList::SetDeviceStatusByKey(const char* name, std::uint16_t hub, std::uint16_t port,
                                                eDeviceStatus status) {
    std::lock_guard lock(m_mutex);
    MirrorLocked(hub, port, status);
    return SetDeviceStatusLocked(FindDeviceByKeyLocked(name, hub, port), status);
}

int C_ZVUSBToolDeviceList::SetDeviceStatus(int index, eDeviceStatus status) {
    std::lock_guard lock(m_mutex);
    return SetDeviceStatusLocked(index, status);
}

int C_ZVUSBToolDeviceList::GetCount() {
    std::lock_guard lock(m_mutex);
    return m_devices.GetCount();
}

int C_ZVUSBToolDeviceList::RemoveDeviceByName(const char* name) {
    if (name == nullptr) return 0;
    // Declared before the guard because locals are destroyed in reverse order: the guard unlocks
    // first, then the vector releases the channel.
    std::vector<ToolChannelRef> dropped;
    std::lock_guard lock(m_mutex);
    const int count = m_devices.GetCount();
    for (int i = 0; i < count; ++i) {
        if (!SameName(DeviceLocked(i)->Info().DeviceName, name)) continue;
        RemoveLocked(i, dropped);
        return 1;  // `dropped` lets the channel go after the lock
    }
    return 0;
}

int C_ZVUSBToolDeviceList::SetToolDeviceInfo(int index, const S_ZVUSBDeviceInfo* info) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    return DeviceLocked(index)->SetDeviceInfo(info);
}

int C_ZVUSBToolDeviceList::SetDefaultStatus(int flag) {
    std::lock_guard lock(m_mutex);
    // Any nonzero flag means Ready and 0 means None. Only devices added afterwards take it; those
    // already listed keep their status.
    m_defaultStatus = flag != 0 ? eDeviceStatus_Ready : eDeviceStatus_None;
    return 1;
}

int C_ZVUSBToolDeviceList::AddToolDevice(const S_ZVUSBDeviceInfo* info, I_ZVUSBCommandInterface* channel) {
    // Refused before the channel is adopted, so on 0 the caller still has to release it.
    if (info == nullptr) return 0;
    auto* device = new C_ZVUSBToolDevice;
    device->SetCommandInterface(channel);
    device->SetDeviceInfo(info);
    std::lock_guard lock(m_mutex);
    // The default is shared with SetDefaultStatus, so it is read under the lock. The status goes
    // straight to the device without telling the listener, and no search for a duplicate is made.
    device->SetStatus(m_defaultStatus);
    m_devices.Add(device);
    return 1;
}

int C_ZVUSBToolDeviceList::FindDeviceByKey(const char* name, std::uint16_t hub, std::uint16_t port) {
    std::lock_guard lock(m_mutex);
    return FindDeviceByKeyLocked(name, hub, port);
}

int C_ZVUSBToolDeviceList::FindDeviceByPort(std::uint16_t hub, std::uint16_t port) {
    std::lock_guard lock(m_mutex);
    return FindDeviceByPortLocked(hub, port);
}

int C_ZVUSBToolDeviceList::FindAndMarkDevice(const S_ZVUSBDeviceInfo* info) {
    if (info == nullptr) return -1;
    std::lock_guard lock(m_mutex);
    const int index = FindDeviceByKeyLocked(info->DeviceName, info->HubNumber, info->PortNumber);
    if (index >= 0) DeviceLocked(index)->SetDeviceAlive(1);
    return index;
}

int C_ZVUSBToolDeviceList::ClearDeviceAlive() {
    std::lock_guard lock(m_mutex);
    const int count = m_devices.GetCount();
    for (int i = 0; i < count; ++i) DeviceLocked(i)->SetDeviceAlive(0);
    return 1;
}

int C_ZVUSBToolDeviceList::MarkDeviceAlive(int index) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    return DeviceLocked(index)->SetDeviceAlive(1);
}

int C_ZVUSBToolDeviceList::RemoveAllDevices() {
    std::vector<ToolChannelRef> dropped;
    std::lock_guard lock(m_mutex);
    const int count = m_devices.GetCount();
    // Going from the end, a removal never shifts a device still to be visited: with 3 devices the
    // indexes run 2, 1, 0. Downloading devices go too, unlike in ReFlashDeviceLocked.
    for (int i = count - 1; i >= 0; --i) RemoveLocked(i, dropped);
    return 1;
}

int C_ZVUSBToolDeviceList::SetPortStatusListener(I_ZVUSBToolPortStatusList* listener) {
    if (listener == nullptr) return 0;
    std::lock_guard lock(m_mutex);
    m_listener = listener;
    return 1;
}

std::vector<S_ZVUSBToolDeviceCopy> C_ZVUSBToolDeviceList::StartReadyDevices() {
    std::vector<S_ZVUSBToolDeviceCopy> copies;
    std::lock_guard lock(m_mutex);
    const int count = m_devices.GetCount();
    copies.reserve(std::size_t(count));  // nothing changes unless every copy fits
    for (int i = 0; i < count; ++i) {
        C_ZVUSBToolDevice* device = DeviceLocked(i);
        S_ZVUSBToolDeviceCopy& copy =
            copies.emplace_back(S_ZVUSBToolDeviceCopy{device->Info(), device->Status(), {}});
        // The copy keeps the status from before the change: a Ready device is returned as Ready
        // with its channel, though the list now says Downloading. Other devices are returned
        // without a channel.
        if (copy.status != eDeviceStatus_Ready) continue;
        // Switched under the same lock as the test, so a second caller finds Downloading and does
        // not start the device again.
        SetDeviceStatusLocked(i, eDeviceStatus_Downloading);
        copy.channel = device->Channel();
    }
    return copies;
}

// ---- dropping the devices that are gone -------------------------------------

C_ZVUSBToolDeviceList::ReFlashStep C_ZVUSBToolDeviceList::ReFlashDeviceLocked(
    int index, std::uint32_t thread, std::vector<ToolChannelRef>& dropped) {
    // Next means the device stays and the caller moves on, Removed that the index now belongs to
    // the following device, Failed that the pass must stop.
    C_ZVUSBToolDevice* device = DeviceLocked(index);
    const int alive = device->IsDeviceAlive();
    eDeviceStatus status = eDeviceStatus_None;
    device->GetStatus(&status);
    S_ZVUSBDeviceInfo* info = nullptr;
    device->GetDeviceInfo(&info);

    Trace(CLFormatText("ReFlashDeviceList(%x): device%d alive %d and status %d (%s)\r\n", thread, index,
                       alive, status, Now())
              .c_str());
    WriteDeviceListLog(
        CLFormatText("Ready_Bug! (td:%x) DeviceCount: %d device%d status %d [Hub%d_Port%d] (%s)\r\n", thread,
                     m_devices.GetCount(), index, status, info != nullptr ? info->HubNumber : 0,
                     info != nullptr ? info->PortNumber : 0, Now())
            .c_str());
    WriteDeviceListLog(CLFormatText("Ready_Bug! IsDeviceAlive: %d\r\n", alive).c_str());
    // The mark is only read here, so without ClearDeviceAlive before the next search a vanished
    // device would still count as alive.
    if (alive != 0) return ReFlashStep::Next;

    Trace(CLFormatText("ReFlashDeviceList(%x): device%d status %d (%s)\r\n", thread, index, status, Now())
              .c_str());
    if (info == nullptr) return ReFlashStep::Failed;
    Trace(CLFormatText("ReFlashDeviceList: Device info %d(%d/%d,%s, status is %d)(%s)\r\n", index,
                       info->HubNumber, info->PortNumber, info->DeviceName, status, Now())
              .c_str());
    if (status == eDeviceStatus_Downloading) return ReFlashStep::Next;  // its step thread still runs

    Trace(
        CLFormatText(
            "ReFlashDeviceList(%x): Remove device %d(%d/%d,%s, status is %d) at  m_USBToolDeviveArray(%s)\r\n",
            thread, index, info->HubNumber, info->PortNumber, info->DeviceName, status, Now())
            .c_str());
    if (status == eDeviceStatus_ISPBoot && os::DebugOutputOn())
        os::DebugPrintf(
            "ReFlashDeviceList: Remove device with status of eDeviceStatus_ISPBoot (%d/%d,%s,%s)\r\n",
            info->HubNumber, info->PortNumber, info->DeviceName, Now());
    // The info pointer leads into the device, so the log lines that read it come before the
    // removal.
    RemoveLocked(index, dropped);
    return ReFlashStep::Removed;
}

int C_ZVUSBToolDeviceList::ReFlashDeviceList() {
    std::vector<ToolChannelRef> dropped;  // let go after the lock: a channel's end reaches the agent
    ReFlashStep step = ReFlashStep::Next;
    {
        std::lock_guard lock(m_mutex);
        const std::uint32_t thread = os::CurrentThreadId();
        Trace(CLFormatText("ReFlashDeviceList(%x): device count %d(%s)\r\n", thread, m_devices.GetCount(),
                           Now())
                  .c_str());
        // The count is read afresh and i stays put after a removal. With A alive, B gone and C
        // alive, B is removed at 1, C is then checked at 1, and the loop ends with i and the count
        // both 2.
        for (int i = 0; i < m_devices.GetCount() && step != ReFlashStep::Failed;) {
            step = ReFlashDeviceLocked(i, thread, dropped);
            if (step == ReFlashStep::Next) ++i;
        }
    }
    // Emptied by hand so that the channels are gone before the message box below comes up.
    dropped.clear();
    if (step != ReFlashStep::Failed) return 1;
    ShowMessageBox("ReFlashDeviceList exception", "Invalid psDeviceInfo", MessageBoxIcon::Error);
    return 0;
}

int C_ZVUSBToolDeviceList::ReFlashDeviceAt(std::uint16_t hub, std::uint16_t port) {
    std::vector<ToolChannelRef> dropped;  // let go after the lock, as in ReFlashDeviceList
    std::lock_guard lock(m_mutex);
    const int index = FindDeviceByPortLocked(hub, port);
    if (index < 0) return 0;
    // A result of 0 covers an empty port as well as a device kept because it is alive or
    // downloading.
    return ReFlashDeviceLocked(index, os::CurrentThreadId(), dropped) == ReFlashStep::Removed ? 1 : 0;
}
