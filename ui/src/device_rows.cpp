/*
 * Keeps the rows in two orders: m_rows holds them in order of creation, and m_items points to the
 * shown ones by hub and port. Checking and marking change flags on a row, and RefreshRows later
 * turns those flags into inserted, removed or emptied items. Progress reports find their row by
 * name or by port and end in TakeProgress, which refuses empty rows. Public methods call each
 * other with the row lock held, so the lock must be one that a thread can take again.
 */
#include "device_rows.h"

#include <algorithm>
#include <cstring>

#include "cl/cri_section.h"
#include "os/code_page.h"
#include "os/debug_output.h"

namespace {

// Never reads past a name field that lacks its NUL.
void CopyName(char (&field)[kDeviceNameSize], const char* name) {
    // One byte is kept for the NUL, so a name that fills its whole field loses its last character.
    const std::size_t length = strnlen(name, kDeviceNameSize - 1);
    std::memcpy(field, name, length);
    field[length] = '\0';
}

bool IsEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

S_DeviceRowView ViewOf(const S_ZVUSBDeviceListInfo& row) {
    S_DeviceRowView view;
    view.DeviceName = row.DeviceName;
    view.Hub = row.Hub;
    view.Port = row.Port;
    view.Progress = row.Progress;
    view.StatusText = row.StatusText;
    view.ResultCode = row.ResultCode;
    view.RowState = row.RowState;
    view.Present = row.Present;
    return view;
}

}  // namespace

int C_DeviceListRows::AddDevice(int, const S_ZVUSBDeviceInfo& info) {
    C_ZVCriSectionHold hold(m_lock);
    // A port that already has a row keeps it, with its check and its item in the list; only the
    // name, presence and state are brought up to date.
    if (FindRow(info.HubNumber, info.PortNumber, nullptr) != nullptr) {
        MarkRowPresent(info.DeviceName, info.HubNumber, info.PortNumber);
        return 0;
    }
    // The row starts unchecked and not shown, so RefreshRows passes over it until SetRowChecked
    // checks it.
    auto row = new S_ZVUSBDeviceListInfo;
    CopyName(row->DeviceName, info.DeviceName);
    row->Hub = info.HubNumber;
    row->Port = info.PortNumber;
    row->RowState = kRowReady;
    row->Present = 1;
    return m_rows.Add(row);
}

int C_DeviceListRows::AddDeviceListItem(std::uint16_t hub, std::uint16_t port) {
    os::DebugOutput("Begin second AddDeviceListItem\r\n");
    int index;
    {
        C_ZVCriSectionHold hold(m_lock);
        auto row = new S_ZVUSBDeviceListInfo;
        row->Hub = hub;
        row->Port = port;
        // Checked but not yet shown: the next RefreshRows gives the row its item.
        row->Checked = 1;
        index = m_rows.Add(row);
    }
    os::DebugOutput("End second AddDeviceListItem\r\n");
    return index;
}

int C_DeviceListRows::SetRowChecked(std::uint16_t hub, std::uint16_t port, int checked) {
    C_ZVCriSectionHold hold(m_lock);
    // Unchecking only clears the flag. A shown row stays in the list until RefreshRows removes it,
    // and a port without a row needs no entry to be unchecked.
    if (S_ZVUSBDeviceListInfo* row = FindRow(hub, port, nullptr))
        row->Checked = checked != 0;
    else if (checked != 0)
        AddDeviceListItem(hub, port);
    return 1;
}

int C_DeviceListRows::IsRowChecked(std::uint16_t hub, std::uint16_t port) {
    C_ZVCriSectionHold hold(m_lock);
    const S_ZVUSBDeviceListInfo* row = FindRow(hub, port, nullptr);
    return row ? int(row->Checked) : 1;
}

int C_DeviceListRows::ClearRowChecks() {
    C_ZVCriSectionHold hold(m_lock);
    for (int i = 0; i < m_rows.GetCount(); ++i) m_rows.GetAt(i)->Checked = 0;
    return 1;
}

int C_DeviceListRows::MarkAllAbsent() {
    C_ZVCriSectionHold hold(m_lock);
    for (int i = 0; i < m_rows.GetCount(); ++i) m_rows.GetAt(i)->Present = 0;
    return 1;
}

int C_DeviceListRows::MarkRowPresent(const char* name, std::uint16_t hub, std::uint16_t port) {
    C_ZVCriSectionHold hold(m_lock);
    int index = -1;
    S_ZVUSBDeviceListInfo* row = FindRow(hub, port, &index);
    if (row == nullptr) return -1;
    // A row in progress keeps its state, so finding the device again during a run does not throw
    // away its progress display.
    if (row->RowState != kRowInProgress) row->RowState = kRowReady;
    row->Present = 1;
    // A caller that knows only the port passes an empty name, and the stored one stays.
    if (!IsEmpty(name)) CopyName(row->DeviceName, name);
    return index;
}

int C_DeviceListRows::FindRowByName(const char* name) {
    C_ZVCriSectionHold hold(m_lock);
    const std::string_view wanted = name ? name : "";
    for (int i = 0; i < m_rows.GetCount(); ++i) {
        S_ZVUSBDeviceListInfo* row = m_rows.GetAt(i);
        if (os::EqualNoCase(os::AnsiCodePage(), row->DeviceName, wanted)) {
            // The lookup has this side effect because a report about a device shows that it is
            // there, even if the last enumeration missed it.
            row->Present = 1;
            return i;
        }
    }
    return -1;
}

// Sorts each row by its Checked and Shown flags: both set updates it, Checked alone shows it,
// Shown alone removes it, and neither leaves it as it is. With one present row shown and checked,
// one present row newly checked and one shown row unchecked, the count becomes 2 and the third row
// goes.
int C_DeviceListRows::RefreshRows() {
    C_ZVCriSectionHold hold(m_lock);
    m_readyCount = 0;
    for (int i = 0; i < m_rows.GetCount();) {
        S_ZVUSBDeviceListInfo* row = m_rows.GetAt(i);
        if (row->Checked && row->Shown) {
            if (row->Present) {
                // A row in progress keeps its state and result here, and still counts as ready. It
                // becomes empty once a refresh finds its device absent.
                if (row->RowState != kRowInProgress) {
                    row->RowState = kRowReady;
                    row->ResultCode = 0;
                }
                ++m_readyCount;
            } else {
                row->RowState = kRowEmpty;
                row->ResultCode = 0;
                row->DeviceName[0] = '\0';
            }
            RequestRepaint();
        } else if (row->Checked) {
            row->Shown = 1;
            InsertItem(row);
            if (row->Present) ++m_readyCount;
            RequestRepaint();
        } else if (row->Shown) {
            // The item goes first, so that m_items never points to a row that has left m_rows.
            RemoveItem(row);
            m_rows.RemoveAt(i);
            RequestRepaint();
            continue;  // the next row took its index
        }
        ++i;
    }
    return 1;
}

int C_DeviceListRows::GetReadyCount() {
    C_ZVCriSectionHold hold(m_lock);
    return m_readyCount;
}

int C_DeviceListRows::GetRowDeviceName(int item, I_CLString* name) {
    C_ZVCriSectionHold hold(m_lock);
    // The item is an index into m_items, the shown order, and not into m_rows.
    if (item < 0 || std::size_t(item) >= m_items.size() || name == nullptr) return 0;
    const S_ZVUSBDeviceListInfo* row = m_items[std::size_t(item)];
    if (!row->Present) return 0;
    name->SetString(row->DeviceName);
    return 1;
}

int C_DeviceListRows::GetItemCount() const {
    C_ZVCriSectionHold hold(m_lock);
    return int(m_items.size());
}

int C_DeviceListRows::UpdateDeviceProgress(const char* name, const S_DeviceProgressInfo* progress,
                                           const char* text, int result) {
    C_ZVCriSectionHold hold(m_lock);
    const int index = FindRowByName(name);
    if (index < 0) return 0;
    return TakeProgress(m_rows.GetAt(index), progress, text, result);
}

int C_DeviceListRows::UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                                         const S_DeviceProgressInfo* progress, const char* text, int result) {
    C_ZVCriSectionHold hold(m_lock);
    const int index = MarkRowPresent("", hub, port);
    if (index < 0) return 0;
    S_ZVUSBDeviceListInfo* row = m_rows.GetAt(index);
    // With other statuses the row becomes empty, and TakeProgress then refuses the report, so its
    // text and result are not stored and the call returns 0.
    const bool running = status == eDeviceStatus_Finish || status == eDeviceStatus_ISPBoot;
    row->RowState = running ? kRowInProgress : kRowEmpty;
    return TakeProgress(row, progress, text, result);
}

std::vector<S_DeviceRowView> C_DeviceListRows::TakeItemViews(int first) {
    C_ZVCriSectionHold hold(m_lock);
    std::vector<S_DeviceRowView> views;
    // A negative first starts at 0, and one past the end gives an empty vector.
    for (std::size_t i = std::size_t(std::max(first, 0)); i < m_items.size(); ++i)
        views.push_back(ViewOf(*m_items[i]));
    return views;
}

S_ZVUSBDeviceListInfo* C_DeviceListRows::FindRow(std::uint16_t hub, std::uint16_t port, int* index) {
    for (int i = 0; i < m_rows.GetCount(); ++i) {
        S_ZVUSBDeviceListInfo* row = m_rows.GetAt(i);
        if (row->Hub == hub && row->Port == port) {
            if (index) *index = i;
            return row;
        }
    }
    return nullptr;
}

void C_DeviceListRows::InsertItem(S_ZVUSBDeviceListInfo* row) {
    m_items.push_back(row);
    // Stable: rows of one hub and port keep the order in which they were shown.
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto* a, const auto* b) {
        // Hub 1 port 2 has the key 65538 and comes before hub 2 port 1 with 131073.
        return RowSortKey(a->Hub, a->Port) < RowSortKey(b->Hub, b->Port);
    });
}

void C_DeviceListRows::RemoveItem(const S_ZVUSBDeviceListInfo* row) {
    m_items.erase(std::remove(m_items.begin(), m_items.end(), row), m_items.end());
}

int C_DeviceListRows::TakeProgress(S_ZVUSBDeviceListInfo* row, const S_DeviceProgressInfo* progress,
                                   const char* text, int result) {
    if (row->RowState == kRowEmpty) return 0;
    row->RowState = kRowInProgress;
    // Without progress data the bars keep their last values, while the text and the result are
    // still replaced.
    if (progress) row->Progress = *progress;
    row->StatusText = text;
    row->ResultCode = std::uint32_t(result);
    RequestRepaint();
    return 1;
}

void C_DeviceListRows::RequestRepaint() {
    // Only the first change after TakeRepaintRequest finds the flag clear and makes the call.
    // Callers hold the row lock here, so the request must return without waiting for a thread that
    // needs that lock.
    if (!m_repaintPending.exchange(true) && m_repaintRequest) m_repaintRequest();
}

int StepPercent(const S_DeviceProgressInfo& progress) {
    if (progress.StepCount == 0) return 0;
    // The product is formed in 64 bits so that a large step index cannot overflow. Step 3 of 8
    // gives 37, as the division cuts, and an index beyond the count gives 100.
    return int(std::min<std::uint64_t>(std::uint64_t{progress.StepIndex} * 100 / progress.StepCount, 100));
}
