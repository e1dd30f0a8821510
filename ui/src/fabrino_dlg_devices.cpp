// The main window's device side: enumeration, the device list and port map
// kept in step with the core, device notices and the driver-ready timer.
#include <QLineEdit>

#include "base/guid.h"
#include "cl/cl_time.h"
#include "fabrino_dlg.h"
#include "os/debug_output.h"
#include "ui_prompts.h"

namespace {

// The caller owns the time object because the returned text is fetched from it; with a local
// object here, the pointer could outlive its source. Keep the object alive, and make one call per
// log line.
const char* Now(C_CLTime& time) {
    time = C_CLTime::CurrentLocalTime();
    return time.GetTimeStringMs();
}

C_CLString GuidText(const GUID& guid) {
    char text[128] = {};
    ZVX_GUIDToString(&guid, text, int(sizeof text));
    return text;
}

// OnDevChange lets only these three codes through and the timer passes an arrival, so the empty
// text is just a fallback for the log.
const char* EventName(int eventCode) {
    switch (eventCode) {
        case kDbtDeviceArrival:
            return "DEVICEARRIVAL";
        case kDbtDeviceRemoveComplete:
            return "DEVICEREMOVECOMPLETE";
        case kDbtDevNodesChanged:
            return "DEVNODES_CHANGED";
    }
    return "";
}

}  // namespace

// Asks the core to look for devices again, then rebuilds the rows from its list. A nonzero flag
// also refreshes the port map; callers that will enumerate again pass 0 to put that off.
int CFabrinoDlg::EnumDevice(int flag) {
    C_CLTime time;
    Trace(CLFormatText("EnumDevice Start Time: %s\r\n", Now(time)));
    m_core->EnumerateDevices();
    Trace(CLFormatText("EnumDevice End Time: %s\r\n", Now(time)));

    I_ZVUSBDeviceList* devices = nullptr;
    m_core->GetAvailableDeviceList(&devices);
    const int count = devices ? devices->GetCount() : 0;
    // Every row is marked absent first and the devices found are then added back, so an unplugged
    // device stays absent. With a null or empty list, all rows stay absent.
    m_deviceList->MarkAllAbsent();
    if (count > 0) {
        Trace(CLFormatText("Found device: %x\r\n", count));
        for (int i = 0; i < count; ++i) {
            S_ZVUSBDeviceInfo info{};
            devices->GetDeviceInfo(i, &info);
            // The precision limits the read to the size of the name field, so a name that fills it
            // without a closing zero is not overrun.
            Trace(CLFormatText("device%d: %.*s, %d,%d(%s)\r\n", i, int(sizeof info.DeviceName),
                               info.DeviceName, info.HubNumber, info.PortNumber, Now(time)));
            m_deviceList->AddDevice(i, info);
        }
    }
    UpdateDevListWnd(flag);
    Trace(CLFormatText("Update DeviceList Window End Time: %s\r\n", Now(time)));
    return 1;
}

// _UpdateDevListWnd
int CFabrinoDlg::UpdateDevListWnd(int flag) {
    C_CLTime time;
    os::DebugOutput(CLFormatText("Begin _UpdateDevListWnd Time: %s\r\n", Now(time)));
    m_deviceList->RefreshRows();
    m_countEdit->setText(QString::number(m_deviceList->GetReadyCount()));
    if (flag) {
        I_ZVUSBDeviceList* devices = nullptr;
        m_core->GetAvailableDeviceList(&devices);
        RefreshPortMapTree(devices);
    }
    os::DebugOutput(CLFormatText("End ReFlashDeivceList Time: %s\r\n", Now(time)));
    FitWindowToRows(this, m_deviceList, m_initialHeight);
    repaint();
    os::DebugOutput(CLFormatText("End _UpdateDevListWnd Time: %s\r\n", Now(time)));
    return 1;
}

// A null list leaves the dialog's device list as it is and replaces only the port tree. Any
// exception on the way becomes a result of 0.
int CFabrinoDlg::RefreshPortMapTree(I_ZVUSBDeviceList* list) {
    try {
        if (list != nullptr) m_portMapDlg.SetAvailableDeviceList(list);
        I_ZVUSBPortTree* tree = nullptr;
        m_core->GetUSBPortTree(&tree);
        m_portMapDlg.SetPortTree(tree);
    } catch (...) {
        return 0;
    }
    return 1;
}

// Checks the ports of attached devices that are not yet in the download list. The result is the
// number of devices the core lists, not the number added: with 3 devices of which 2 were already
// checked, it is still 3.
int CFabrinoDlg::AutoAddList() {
    I_ZVUSBDeviceList* devices = nullptr;
    m_core->GetAvailableDeviceList(&devices);
    const int count = devices ? devices->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        S_ZVUSBDeviceInfo info{};
        if (!devices->GetDeviceInfo(i, &info)) continue;
        // The checks are keyed by hub and port, so a device with either one unknown has nothing to
        // be checked under.
        if (info.HubNumber == kUnknownHubPort || info.PortNumber == kUnknownHubPort) continue;
        if (m_deviceList->IsRowChecked(info.HubNumber, info.PortNumber)) continue;
        // With the prompt option off, the device is added without a question. Answering anything
        // but Yes skips this device only, and the loop goes on to the next.
        if (m_core == nullptr || m_core->IsPromptForAddDevToList() != 0) {
            const C_CLString question =
                CLFormatText("Do you want to add device \"%.*s\" on Hub%d Port%d to download list?",
                             int(sizeof info.DeviceName), info.DeviceName, info.HubNumber, info.PortNumber);
            if (m_prompts.MessageBox(question.c_str(), kBoxCaption, PromptIcon::Information,
                                     PromptButtons::YesNo) != PromptAnswer::Yes)
                continue;
        }
        // The check is held in three places, the port map dialog, the device row and the core, and
        // all three must change together.
        m_portMapDlg.CheckPort(info.HubNumber, info.PortNumber, 1);
        m_deviceList->SetRowChecked(info.HubNumber, info.PortNumber, 1);
        m_core->EnablePort(info.HubNumber, info.PortNumber, 1);
    }
    return count;
}

// Drops the checks and sets them again from the core's port statuses, then enumerates so that the
// window shows the outcome. With a nonzero flag, newly found devices may join in between. The
// result is the port count plus, with the flag, the device count: 4 ports and 2 devices give 6.
int CFabrinoDlg::ReflashCheckTreeNodes(int flag) {
    C_CLTime time;
    Trace(CLFormatText("Refresh CheckTreeNodes Start Time: %s\r\n", Now(time)));
    ResetPortChecks();
    m_portMapDlg.UncheckAllPorts();

    I_ZVUSBToolPortStatusList* ports = nullptr;
    m_core->GetPortStatusList(&ports);
    int result = ports ? ports->GetCount() : 0;
    for (int i = 0; i < result; ++i) {
        std::int16_t hub = 0;
        std::int16_t port = 0;
        eDeviceStatus status = eDeviceStatus_None;
        ports->GetPortStatus(i, &hub, &port, &status);
        // The core reports signed numbers while the checks take unsigned ones; the cast keeps the
        // bits, so -1 becomes 65535.
        const auto h = std::uint16_t(hub);
        const auto p = std::uint16_t(port);
        if (status != eDeviceStatus_None) {
            m_portMapDlg.CheckPort(h, p, 1);
            m_deviceList->SetRowChecked(h, p, 1);
            m_core->EnablePort(h, p, 1);
        } else {
            m_portMapDlg.CheckPort(h, p, 0);
        }
    }
    Trace(CLFormatText("Refresh CheckTreeNodes End Time: %s\r\n", Now(time)));

    if (flag) {
        Trace(CLFormatText("AutoAddList Start Enum: %s\r\n", Now(time)));
        // AutoAddList reads the core's current list, so the enumeration must come first. The flag
        // is 0 because the closing EnumDevice(1) refreshes the port map anyway.
        EnumDevice(0);
        result += AutoAddList();
        Trace(CLFormatText("AutoAddList End Enum: %s\r\n", Now(time)));
    }
    Trace(CLFormatText("After AutoAddList and Start Enum: %s\r\n", Now(time)));
    EnumDevice(1);
    Trace(CLFormatText("After AutoAddList and End Enum: %s\r\n", Now(time)));
    return result;
}

// Returns 1 for handled events and for codes it ignores, and 0 for an arrival or removal that
// carries no device interface record. The busy flag read here only adds a log line; it does not
// hold the event back.
int CFabrinoDlg::OnDevChange(int eventCode, const S_DeviceInterfaceNotice* record) {
    C_CLTime time;
    int busy;
    {
        C_FabToolDeviceEventThreadLock lock;
        busy = m_deviceEventBusy;
    }
    if (busy) Trace(CLFormatText("ReEntry Event!%s\r\n", Now(time)));
    Trace(CLFormatText("OnDevChange Start Time: %s\r\n", Now(time)));

    if (eventCode != kDbtDeviceArrival && eventCode != kDbtDeviceRemoveComplete &&
        eventCode != kDbtDevNodesChanged) {
        Trace(CLFormatText("OnDevChange return directly Time: %s\r\n", Now(time)));
        return 1;
    }
    int result = 0;
    if (record != nullptr && record->DeviceType == kDbtDevtypDeviceInterface) {
        {
            // The lock covers just the flag, not the handling, which can enumerate devices and
            // wait for the user's answer.
            C_FabToolDeviceEventThreadLock lock;
            m_deviceEventBusy = 1;
        }
        OnDevChange_Interface(eventCode, record);
        {
            C_FabToolDeviceEventThreadLock lock;
            m_deviceEventBusy = 0;
        }
        result = 1;
    } else if (eventCode == kDbtDevNodesChanged) {
        Trace(CLFormatText("OnDevChange Time: %s(%s)\r\n", Now(time),
                           "Not DBT_DeviceInterface - DBT_DEVNODES_CHANGED"));
        RefreshPortMapTree(nullptr);
        result = 1;
    }
    Trace(CLFormatText("OnDevChange End Time: %s\r\n", Now(time)));
    return result;
}

// During a run the list is enumerated and the core is told to start again with 0, where the Start
// button passes 1. When idle, the checks are rebuilt from the core instead.
int CFabrinoDlg::OnDevChange_Interface(int eventCode, const S_DeviceInterfaceNotice* record) {
    C_CLTime time;
    Trace(CLFormatText("%s Time(OnDevChange_Interface): %s", EventName(eventCode), Now(time)));
    const C_CLString guid = GuidText(record->ClassGuid);
    const int nameSize = int(sizeof record->Name);
    Trace(CLFormatText("Devic info: GUID %s, DevName %.*s\r\n", guid.c_str(), nameSize, record->Name));

    if (m_downloading) {
        Trace(CLFormatText("Begin Enum(IsDownLoading): GUID %s, DevName %.*s\r\n", guid.c_str(), nameSize,
                           record->Name));
        EnumDevice(1);
        // With the prompt option set, no device joins the list during a run.
        if (m_core != nullptr && m_core->IsPromptForAddDevToList() == 0 && eventCode == kDbtDeviceArrival) {
            AutoAddList();
            // EnumDevice has already drawn the rows, so they are drawn again to show ports
            // AutoAddList has just checked. The port tree was refreshed there too, hence the 0.
            UpdateDevListWnd(0);
        }
        Trace(CLFormatText("End Enum(IsDownLoading): GUID %s, DevName %.*s\r\n", guid.c_str(), nameSize,
                           record->Name));
        m_core->StartDownload(0);
    } else {
        Trace(CLFormatText("Start ReflashCheckTreeNodes Time: %s\r\n", Now(time)));
        ReflashCheckTreeNodes(1);
        Trace(CLFormatText("End ReflashCheckTreeNodes Time: %s\r\n", Now(time)));
    }
    return 1;
}

// While the core reports a device whose driver is not ready, each tick replays a device arrival,
// so the list catches up without a real notice.
void CFabrinoDlg::OnTimer(int timerId) {
    C_CLTime time;
    int busy;
    {
        C_FabToolTimerEventThreadLock lock;
        busy = m_timerBusy;
    }
    if (busy) Trace(CLFormatText("ReEntry Timer!(%s)\r\n", Now(time)));
    if (timerId != kTimerDriverReady) return;
    {
        C_FabToolTimerEventThreadLock lock;
        busy = m_timerBusy;
    }
    if (!busy && m_core->IsAnyDevDriverNotReady() != 0) {
        {
            C_FabToolTimerEventThreadLock lock;
            // Handling can wait on a question in AutoAddList; a tick that comes in meanwhile sees
            // this flag and does not start a second round.
            m_timerBusy = 1;
        }
        m_driverReadyNotice = DiskNotice(kDriverReadyNoticeName);
        m_driverReadyNotice.Reserved = 0xFFFF;
        Trace(CLFormatText("_IsAnyDevDriverNotReady: GUID %s, DevName %s(%s)\r\n",
                           GuidText(m_driverReadyNotice.ClassGuid).c_str(), m_driverReadyNotice.Name,
                           Now(time)));
        // The handler only logs the record's GUID and name and finds the devices by enumeration,
        // so a made-up record is enough.
        OnDevChange_Interface(kDbtDeviceArrival, &m_driverReadyNotice);
        {
            C_FabToolTimerEventThreadLock lock;
            m_timerBusy = 0;
        }
        return;
    }
    Trace(CLFormatText("All ready!!(!_IsAnyDevDriverNotReady)(%s)\r\n", Now(time)));
}
