// The rows of the device list: one per hub port that takes part in
// downloads, with the device found there and the progress of its run. The UI
// thread creates, refreshes and removes rows; step threads report progress.
// Every operation takes the row lock, so a step thread never writes a row the
// UI thread is removing, and painting works from a copy taken under it.
// Nothing here touches a widget: a change asks for a repaint through one
// coalesced request, which the list control turns into a queued signal.
#pragma once

#include <stepcontract/step_thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cl/cl_array.h"
#include "cl/cl_string.h"
#include "cl/cri_section.h"
#include "device/device_list.h"
#include "steps/device_progress.h"

enum eRowState : std::uint32_t {
    kRowEmpty = 0,       // a port without a device
    kRowReady = 1,       // "Ready! --> SN: %s"
    kRowInProgress = 2,  // bars and status text
};

// Colours of the status text.
inline constexpr std::uint32_t kResultRed = 1;
inline constexpr std::uint32_t kResultGreen = 2;

struct S_ZVUSBDeviceListInfo {
    char DeviceName[kDeviceNameSize] = {};  // empty for a port without a device
    std::uint16_t Hub = 0;
    std::uint16_t Port = 0;
    S_DeviceProgressInfo Progress = {};
    C_CLString StatusText;  // the last text reported with progress
    std::uint32_t ResultCode = 0;
    std::uint32_t RowState = kRowEmpty;
    std::uint32_t Present = 0;  // found by the last enumeration, or reported since
    std::uint32_t Checked = 0;  // the port takes part in downloads
    std::uint32_t Shown = 0;    // the row has an item in the list
};

// What painting needs of one item, copied under the row lock.
struct S_DeviceRowView {
    std::string DeviceName;
    std::uint16_t Hub = 0;
    std::uint16_t Port = 0;
    S_DeviceProgressInfo Progress = {};
    std::string StatusText;
    std::uint32_t ResultCode = 0;
    std::uint32_t RowState = kRowEmpty;
    std::uint32_t Present = 0;
};

// The list's order: ascending by hub << 16 | port.
inline std::uint32_t RowSortKey(std::uint16_t hub, std::uint16_t port) {
    return std::uint32_t(hub) << 16 | port;
}

// The share of the script's steps done, 0 to 100: the window's progress
// text and the batch run's lines both show this figure.
int StepPercent(const S_DeviceProgressInfo& progress);

class C_DeviceListRows {
public:
    C_DeviceListRows() = default;
    virtual ~C_DeviceListRows() = default;
    C_DeviceListRows(const C_DeviceListRows&) = delete;
    C_DeviceListRows& operator=(const C_DeviceListRows&) = delete;

    // ---- UI thread
    // The row of (hub, port) marked present when there is one (0); else a new
    // ready row, not checked and not shown, and its index. index is not used.
    int AddDevice(int index, const S_ZVUSBDeviceInfo& info);
    // A new empty, checked row; its index.
    int AddDeviceListItem(std::uint16_t hub, std::uint16_t port);
    // Adds an empty row for a port checked that has none; 1.
    int SetRowChecked(std::uint16_t hub, std::uint16_t port, int checked);
    // 1 when no row has that hub and port.
    int IsRowChecked(std::uint16_t hub, std::uint16_t port);
    int ClearRowChecks();
    int MarkAllAbsent();
    // The first row of (hub, port) made present (ready unless in progress),
    // taking the name when one is given; its index, or -1.
    int MarkRowPresent(const char* name, std::uint16_t hub, std::uint16_t port);
    // The first row whose name equals the text without case, made present;
    // its index, or -1.
    int FindRowByName(const char* name);
    // Shows checked rows, removes unchecked shown ones, and counts the ready
    // rows; 1.
    int RefreshRows();
    int GetReadyCount();
    // 1 and the name of the item's row when its device is present; else 0.
    int GetRowDeviceName(int item, I_CLString* name);
    int GetItemCount() const;

    // ---- step threads
    int UpdateDeviceProgress(const char* name, const S_DeviceProgressInfo* progress, const char* text,
                             int result);
    int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                           const S_DeviceProgressInfo* progress, const char* text, int result);

    // ---- painting
    // Copies of the items from first on (all for 0), in list order.
    std::vector<S_DeviceRowView> TakeItemViews(int first = 0);

    // The request is called (on whichever thread changed a row) once per
    // repaint: again only after TakeRepaintRequest has cleared it.
    void SetRepaintRequest(std::function<void()> request) { m_repaintRequest = std::move(request); }
    // Clears the pending request before a repaint; true when one was pending.
    bool TakeRepaintRequest() { return m_repaintPending.exchange(false); }

private:
    // The row lock held by the caller.
    S_ZVUSBDeviceListInfo* FindRow(std::uint16_t hub, std::uint16_t port, int* index);
    void InsertItem(S_ZVUSBDeviceListInfo* row);
    void RemoveItem(const S_ZVUSBDeviceListInfo* row);
    // Steps 2 and 3 of a progress report on a found row.
    int TakeProgress(S_ZVUSBDeviceListInfo* row, const S_DeviceProgressInfo* progress, const char* text,
                     int result);
    void RequestRepaint();

    mutable C_ZVCriSection m_lock;
    C_CLArray<S_ZVUSBDeviceListInfo*, S_ZVUSBDeviceListInfo*, 1> m_rows;  // in order of creation
    std::vector<S_ZVUSBDeviceListInfo*> m_items;                          // the shown rows, in list order
    int m_readyCount = 0;
    std::atomic<bool> m_repaintPending{false};
    std::function<void()> m_repaintRequest;
};
