// The tool core's device bookkeeping: enumeration into the tool device list,
// reconciling port and device statuses, when a download may start, and the
// count of devices that have finished in-system programming in a batch.
#include <stepcontract/step_thread.h>

#include <algorithm>

#include "cl/cl_time.h"
#include "core/tool_core.h"
#include "device/device_codes.h"
#include "os/code_page.h"
#include "os/debug_output.h"
#include "os/thread.h"

namespace {

const char* Now(const C_CLTime& time = C_CLTime::CurrentLocalTime()) {
    return time.GetTimeStringMs();
}

// A hub node matches port `wanted.port` of hub `wanted.hub` when one of its
// first PortCount children is a port at that 1-based position; a child that
// is a hub is searched under its own number.
bool HubHasPort(I_ZVUSBPortNode* hub, std::uint16_t wantedHub, std::uint16_t wantedPort) {
    S_USBPortNodeInfo info;
    if (hub->GetNodeInfo(&info) == 0) return false;
    const int ports = std::min<int>(info.PortCount, hub->GetChildCount());
    for (int position = 1; position <= ports; ++position) {
        I_ZVUSBPortNode* child = nullptr;
        S_USBPortNodeInfo childInfo;
        if (hub->GetChild(position - 1, &child) == 0 || child->GetNodeInfo(&childInfo) == 0) continue;
        if (childInfo.IsHub != 0) {
            if (HubHasPort(child, wantedHub, wantedPort)) return true;
        } else if (info.HubNumber == wantedHub && position == wantedPort) {
            return true;
        }
    }
    return false;
}

bool TreeHasPort(I_ZVUSBPortTree& tree, std::uint16_t hub, std::uint16_t port) {
    try {
        for (int i = 0; i < tree.GetCount(); ++i) {
            I_ZVUSBPortNode* node = nullptr;
            if (tree.GetHub(i, &node) != 0 && HubHasPort(node, hub, port)) return true;
        }
    } catch (...) {
        // Counts as not found.
    }
    return false;
}

}  // namespace

// ---- enumeration --------------------------------------------------------------

int C_ZVUSBToolCore::EnumerateDevices() {
    m_reader.GetEnumParam(m_vid, m_pid, &m_tableType, &m_authorizeType, &m_diskType);
    const int result = EnumerateWithParam(m_vid, m_pid, m_tableType, m_authorizeType, m_diskType);
    CreateUSBToolDeviceList();
    return result;
}

int C_ZVUSBToolCore::CreateUSBToolDeviceList() {
    UpdateAvailableDeviceList();
    const int count = m_availableDevices != nullptr ? m_availableDevices->GetCount() : 0;
    {
        C_FabToolCoreDevCountThreadLock lock;
        m_romModeCount = count;
    }
    // The marks are read by a step thread's reboot report (below): it never
    // sees them half made.
    std::lock_guard marks(m_markMutex);
    m_toolDeviceList.ClearDeviceAlive();
    const std::uint32_t thread = os::CurrentThreadId();
    for (int i = 0; i < count; ++i) {
        S_ZVUSBDeviceInfo info;
        m_availableDevices->GetDeviceInfo(i, &info);
        Log(CLFormatText("CreateUSBToolDeviceList(%x): device(%s,[%d,%d], %s)\r\n", thread, info.DeviceName,
                         info.HubNumber, info.PortNumber, Now()));
        if (m_toolDeviceList.FindAndMarkDevice(&info) >= 0) continue;
        AddNewToolDevice(info, thread);
    }
    m_toolDeviceList.ReFlashDeviceList();
    return 1;
}

void C_ZVUSBToolCore::AddNewToolDevice(const S_ZVUSBDeviceInfo& info, std::uint32_t thread) {
    I_ZVUSBCommandInterface* channel = nullptr;
    m_deviceManager->CreateCommandInterface(info.DeviceName, info.HubNumber, info.PortNumber, &channel);
    m_toolDeviceList.AddToolDevice(&info, channel);
    Log(CLFormatText("CreateUSBToolDeviceList(%x): Add device (%s,[%d,%d], %s)\r\n", thread, info.DeviceName,
                     info.HubNumber, info.PortNumber, Now()));
    const auto hub = std::int16_t(info.HubNumber);
    const auto port = std::int16_t(info.PortNumber);
    const int entry = m_portStatusList.FindPort(hub, port);
    eDeviceStatus status = eDeviceStatus_None;
    if (entry < 0 || m_portStatusList.GetStatusAt(entry, &status) == 0) return;
    if (status == eDeviceStatus_ISPBoot)
        Log(CLFormatText(
            "CreateUSBToolDeviceList(%x): Set eDeviceStatus_ISPBoot to eDeviceStatus_Ready(%d,%s,[%d,%d], %s)\r\n",
            thread, entry, info.DeviceName, info.HubNumber, info.PortNumber, Now()));
    else
        Log(CLFormatText(
            "CreateUSBToolDeviceList(%x): Set device status(%d) to eDeviceStatus_Ready(%d,%s,[%d,%d], %s)\r\n ",
            thread, status, entry, info.DeviceName, info.HubNumber, info.PortNumber, Now()));
    m_portStatusList.SetPortStatus(hub, port, eDeviceStatus_Ready);
}

int C_ZVUSBToolCore::IsAnyDevDriverNotReady() {
    const int flag = m_deviceManager->IsAnyDevDriverNotReady();
    Log(CLFormatText("IsAnyDevDriverNotReady(%x): ready status is %d(%s)\r\n", os::CurrentThreadId(), flag,
                     Now()));
    return flag;
}

// ---- ports ------------------------------------------------------------------------

int C_ZVUSBToolCore::PortExists(std::uint16_t hub, std::uint16_t port) {
    C_ZVUSBPortTree tree;
    if (m_deviceManager->BuildUSBPortTree(&tree) == 0) return 0;
    return TreeHasPort(tree, hub, port) ? 1 : 0;
}

void C_ZVUSBToolCore::PrunePortStatusList(C_ZVUSBPortTree& tree) {
    m_portStatusList.RemoveMatching([&tree](std::int16_t hub, std::int16_t port) {
        return !TreeHasPort(tree, std::uint16_t(hub), std::uint16_t(port));
    });
}

int C_ZVUSBToolCore::GetPortStatusList(I_ZVUSBToolPortStatusList** list) {
    // One tree for the whole walk, the core's own: step threads come here too.
    // A topology that could not be read says nothing about which ports are
    // gone: every entry stays.
    C_ZVUSBPortTree tree;
    if (m_deviceManager->BuildUSBPortTree(&tree) != 0) PrunePortStatusList(tree);
    if (list != nullptr) *list = &m_portStatusList;
    return 1;
}

int C_ZVUSBToolCore::EnablePort(std::uint16_t hub, std::uint16_t port, int enable) {
    const eDeviceStatus status = enable != 0 ? eDeviceStatus_Ready : eDeviceStatus_None;
    m_toolDeviceList.SetDeviceStatusByPort(hub, port, status);
    m_portStatusList.SetPortStatus(std::int16_t(hub), std::int16_t(port), status);
    return 1;
}

int C_ZVUSBToolCore::SetDeviceReadyByName(std::uint16_t hub, std::uint16_t port, const char* deviceName) {
    if (deviceName == nullptr) return 1;
    const int count = m_toolDeviceList.GetCount();
    for (int i = 0; i < count; ++i) {
        S_ZVUSBDeviceInfo* info = nullptr;
        if (m_toolDeviceList.GetToolDeviceInfo(i, &info) == 0 ||
            !os::EqualNoCase(os::kCodePageAnsi, info->DeviceName, deviceName))
            continue;
        m_toolDeviceList.SetDeviceStatus(i, eDeviceStatus_Ready);
        m_portStatusList.SetPortStatus(std::int16_t(hub), std::int16_t(port), eDeviceStatus_Ready);
        break;
    }
    return 1;
}

int C_ZVUSBToolCore::FindToolDevice(const char* deviceName, std::uint16_t hub, std::uint16_t port,
                                    int* status) {
    const int index = m_toolDeviceList.FindDeviceByKey(deviceName, hub, port);
    eDeviceStatus found = eDeviceStatus_None;
    if (index < 0 || m_toolDeviceList.GetDeviceStatus(index, &found) == 0) return 0;
    if (status != nullptr) *status = found;
    return 1;
}

// ---- starting ---------------------------------------------------------------------

int C_ZVUSBToolCore::StartDownload(int bStart) {
    // Refused below or not, the operator's start lets the device that
    // completes the count begin the download.
    if (bStart != 0) m_container->OperatorStartAsked();
    const int ready = m_reader.GetReadyDeviceCount();
    VisitPortStatusList(bStart);
    m_toolDeviceList.SetPortStatusListener(&m_portStatusList);
    int allFinished = 0, romModeCount = 0;
    bool starts = false;
    {
        // The check and the reset are one step: a completion that the last
        // device of a run reports after the check is kept, not erased by a
        // reset meant for the flag that was read.
        C_FabToolCoreDevCountThreadLock lock;
        allFinished = m_allDevFinish;
        romModeCount = m_romModeCount;
        // A batch is complete: the next one waits until exactly the
        // expected number of devices has been found.
        starts = allFinished == 0 || romModeCount == ready;
        if (starts) SetAllDevFinish(0);  // the lock is re-entrant
    }
    // The count lock and the log lock are both leaves: the lines come after.
    Log(CLFormatText("&&&& bAllDevFinish: (%d): RomModeCount: (%d),RedayDeviceCount: (%d)", allFinished,
                     romModeCount, ready));
    if (!starts) return 1;
    Log(CLFormatText("**** bAllDevFinish: (%d): RomModeCount: (%d),RedayDeviceCount: (%d)", allFinished,
                     romModeCount, ready));
    return m_container->StartDownload(&m_toolDeviceList, &m_progressRelay, bStart);
}

int C_ZVUSBToolCore::VisitPortStatusList(int bStart) {
    const std::uint32_t thread = os::CurrentThreadId();
    bool reset = false;
    {
        C_FabToolCoreDevCountThreadLock lock;
        reset = m_allDevFinish != 0 && m_romModeCount == 0;
    }
    for (int i = 0; i < m_portStatusList.GetCount(); ++i) ReconcilePort(i, bStart, reset, thread);

    // Lines for the log reader only: a batch about to start on devices that
    // are not all Ready.
    const int ready = m_reader.GetReadyDeviceCount();
    bool batchStart = false;
    {
        C_FabToolCoreDevCountThreadLock lock;
        batchStart = m_allDevFinish != 0 && m_romModeCount == ready;
    }
    if (!batchStart) return 1;
    Log(CLFormatText("VisitPortStatusList(%x):IsAllDevFinish and readyCount is %d (%s)\r\n", thread, ready,
                     Now()));
    if (m_toolDeviceList.GetCount() != ready)
        Log(CLFormatText(
            "VisitPortStatusList(%x):m_USBToolDeivceList.GetUSBDeviceCount() != READY_DEVICECOUNT(%s)\r\n",
            thread, Now()));
    for (int d = 0; d < ready; ++d) {
        eDeviceStatus status = eDeviceStatus_None;
        if (m_toolDeviceList.GetDeviceStatus(d, &status) == 0 || status == eDeviceStatus_Ready) continue;
        Log(CLFormatText(
            "VisitPortStatusList(%x):This log maybe error!Syn&Auto download failed| and devIndex%d has dev status %d (%s)\r\n",
            thread, d, status, Now()));
    }
    return 1;
}

void C_ZVUSBToolCore::ReconcilePort(int index, int bStart, bool reset, std::uint32_t thread) {
    // A step thread reporting its device's reboot changes device and port
    // together; read between the two, they would give the device back a
    // status it no longer has, and it would never be started again.
    const auto hold = m_toolDeviceList.HoldStatuses();
    std::int16_t hub = 0, port = 0;
    eDeviceStatus portStatus = eDeviceStatus_None;
    if (m_portStatusList.GetPortStatus(index, &hub, &port, &portStatus) == 0) return;
    Log(CLFormatText("VisitPortStatusList(%x): PortIndex%d , port status %d ([%d,%d], %s)\r\n", thread, index,
                     portStatus, hub, port, Now()));
    if (reset) {
        const int result = m_portStatusList.SetPortStatus(hub, port, eDeviceStatus_Ready);
        Log(CLFormatText(
            "VisitPortStatusList(%x): Reset port status(%d) via SetPortStatus and port(%d,%d) has port status %d ([%d,%d], %s)\r\n",
            thread, result, index, m_portStatusList.FindPort(hub, port), portStatus, hub, port, Now()));
    }
    const int device = m_toolDeviceList.FindDeviceByPort(std::uint16_t(hub), std::uint16_t(port));
    eDeviceStatus deviceStatus = eDeviceStatus_None;
    if (device < 0 || m_toolDeviceList.GetDeviceStatus(device, &deviceStatus) == 0) return;
    if (reset) {
        os::DebugPrintf(
            "VisitPortStatusList(%x): Force to reset device status and devIndex%d(portIndex%d) has dev status %d ([%d,%d], %s)\r\n",
            thread, device, index, deviceStatus, hub, port, Now());
        m_toolDeviceList.SetDeviceStatus(device, eDeviceStatus_Ready);
    }
    Log(CLFormatText(
        "VisitPortStatusList(%x): The portIndex%d has device and device status %d ([%d,%d], %s)\r\n", thread,
        index, deviceStatus, hub, port, Now()));

    // Decided with both statuses as they were read, before any reset.
    switch (deviceStatus) {
        case eDeviceStatus_Downloading:
            return;  // its step thread runs
        case eDeviceStatus_Finish:
        case eDeviceStatus_Fail:
            // A finished or failed device takes its port's status only when
            // the operator starts.
            if (bStart != 0) m_toolDeviceList.SetDeviceStatus(device, portStatus);
            if (reset)
                Log(CLFormatText(
                    "VisitPortStatusList(%x): Reset device status and devIndex%d(portIndex%d) has port status %d ([%d,%d], %s)\r\n",
                    thread, device, index, portStatus, hub, port, Now()));
            return;
        default:
            // A device back from its reboot is new (None) on a port that
            // waits for it (ISPBoot): it is started.
            if (deviceStatus == eDeviceStatus_None && portStatus == eDeviceStatus_ISPBoot) {
                Log(CLFormatText(
                    "***Force Set eDeviceStatus to eDeviceStatus_Ready(%x): The portIndex%d has device and device status %d ([%d,%d], %s)\r\n",
                    thread, index, deviceStatus, hub, port, Now()));
                m_toolDeviceList.SetDeviceStatus(device, eDeviceStatus_Ready);
            } else {
                m_toolDeviceList.SetDeviceStatus(device, portStatus);
            }
            if (reset)
                Log(CLFormatText(
                    "VisitPortStatusList(%x): Reset device status and devIndex%d(portindex%d) has port status %d ([%d,%d], %s)\r\n",
                    thread, device, index, portStatus, hub, port, Now()));
            return;
    }
}

// ---- the batch counters -------------------------------------------------------------

int C_ZVUSBToolCore::SetAllDevFinish(int flag) {
    const int ready = m_reader.GetReadyDeviceCount();
    C_FabToolCoreDevCountThreadLock lock;
    os::DebugPrintf("SetAllDevFinish(%x): Flag %d Count %d , Ready count %d (%s)\r\n", os::CurrentThreadId(),
                    m_allDevFinish, m_ispFinishCount, ready, Now());
    m_allDevFinish = flag;
    return 1;
}

int C_ZVUSBToolCore::IsAllDevFinish() {
    const int ready = m_reader.GetReadyDeviceCount();
    C_FabToolCoreDevCountThreadLock lock;
    os::DebugPrintf("IsAllDevFinish(%x): Flag %d Count %d , Ready count %d (%s)\r\n", os::CurrentThreadId(),
                    m_allDevFinish, m_ispFinishCount, ready, Now());
    return m_allDevFinish;
}

int C_ZVUSBToolCore::GetRomModeCount() {
    C_FabToolCoreDevCountThreadLock lock;
    return m_romModeCount;
}

int C_ZVUSBToolCore::SetISPModeFinish() {
    const int ready = m_reader.GetReadyDeviceCount();
    const std::uint32_t thread = os::CurrentThreadId();
    bool complete = false;
    int count = 0;
    {
        C_FabToolCoreDevCountThreadLock lock;
        ++m_ispFinishCount;
        os::DebugPrintf("SetISPModeFinish(%x): Count %d , Ready count %d (%s)\r\n", thread, m_ispFinishCount,
                        ready, Now());
        // Equal, not above: a count past the ready count completes nothing.
        complete = m_ispFinishCount == ready;
        if (complete) {
            SetAllDevFinish(1);  // the lock is re-entrant
            m_ispFinishCount = 0;
            m_romModeCount = 0;
            os::DebugPrintf("SetAllDevFinish True(%x)(%s)\r\n", thread, Now());
        }
        count = m_ispFinishCount;
    }
    // The count lock and the log lock are both leaves: never one inside the other.
    if (complete)
        WriteCoreLog(
            CLFormatText("Set All Devices Finish! ISP Mode Finish Count %d (%s)\r\n", count, Now()).c_str());
    return 1;
}

int C_ZVUSBToolCore::NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port,
                                                  eDeviceStatus status) {
    const std::uint32_t thread = os::CurrentThreadId();
    Log(CLFormatText("NotifyThreadInWaitingConnect(%x): start set dev(%d,%d) status to %d (%s)\r\n", thread,
                     hub, port, status, Now()));
    if (m_toolDeviceList.SetDeviceStatusByPort(hub, port, status) == 0) return 0;
    Log(CLFormatText("NotifyThreadInWaitingConnect(%x): start set port(%d,%d) status to %d (%s)\r\n", thread,
                     hub, port, status, Now()));
    I_ZVUSBToolPortStatusList* list = nullptr;
    GetPortStatusList(&list);
    const int result = list->SetPortStatus(std::int16_t(hub), std::int16_t(port), status);
    Log(CLFormatText("NotifyThreadInWaitingConnect(%x): bRet %d. End set port(%d,%d) status to %d (%s)\r\n",
                     thread, result, hub, port, status, Now()));
    if (status == eDeviceStatus_ISPBoot) {
        // The enumeration of the device's removal may have come first and
        // kept it for its running thread: it is dropped now, as that
        // enumeration would have, so that it is new when it comes back.
        std::lock_guard marks(m_markMutex);
        m_toolDeviceList.ReFlashDeviceAt(hub, port);
    }
    return result;
}
