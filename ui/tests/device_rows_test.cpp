// The device list's rows: which rows show, their states, progress reports
// and order, and reports racing refreshes.
#include "device_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device_info.h"

namespace {

// Builds a report from the step count, the step index, and the range and position within the
// running step.
S_DeviceProgressInfo Progress(std::uint32_t count, std::uint32_t index, std::uint32_t range,
                              std::uint32_t position) {
    return {count, index, range, position};
}

// One enumeration as the main dialog runs it: every row absent, the found
// devices added, then the refresh.
void Enumerate(C_DeviceListRows& rows, const std::vector<S_ZVUSBDeviceInfo>& devices) {
    // The order matters: a device that is not added again stays absent, and the refresh then acts
    // on who is present.
    rows.MarkAllAbsent();
    for (std::size_t i = 0; i < devices.size(); ++i) rows.AddDevice(int(i), devices[i]);
    rows.RefreshRows();
}

std::vector<std::pair<int, int>> ShownPorts(C_DeviceListRows& rows) {
    std::vector<std::pair<int, int>> ports;
    for (const S_DeviceRowView& view : rows.TakeItemViews()) ports.emplace_back(view.Hub, view.Port);
    return ports;
}

// TakeItemViews starts at the item asked for. When it gives no view, at(0) throws and the test
// fails instead of reading past the end.
S_DeviceRowView Item(C_DeviceListRows& rows, int item) {
    return rows.TakeItemViews(item).at(0);
}

TEST(DeviceRows, ADeviceOnAnUncheckedPortShowsOnlyOnceThePortIsChecked) {
    C_DeviceListRows rows;
    // The device gets a row although its port was never checked, but the row is hidden: it counts
    // neither as an item nor as ready. That is why IsRowChecked gives 0 for this port and 1 for
    // port 2, which has no row.
    Enumerate(rows, {Device("SN1", 1, 1)});
    EXPECT_EQ(rows.GetItemCount(), 0);
    EXPECT_EQ(rows.GetReadyCount(), 0);
    EXPECT_EQ(rows.IsRowChecked(1, 1), 0);
    EXPECT_EQ(rows.IsRowChecked(1, 2), 1) << "a port without a row counts as checked";

    // The hidden row kept the device, so checking the port shows it as ready without a new
    // enumeration.
    rows.SetRowChecked(1, 1, 1);
    rows.RefreshRows();
    ASSERT_EQ(rows.GetItemCount(), 1);
    EXPECT_EQ(rows.GetReadyCount(), 1);
    const S_DeviceRowView view = Item(rows, 0);
    EXPECT_EQ(view.DeviceName, "SN1");
    EXPECT_EQ(view.RowState, kRowReady);
}

TEST(DeviceRows, UncheckingRemovesTheRowAndCheckingAgainMakesANewEmptyOne) {
    C_DeviceListRows rows;
    rows.SetRowChecked(1, 2, 1);
    Enumerate(rows, {Device("SN2", 1, 2)});
    ASSERT_EQ(rows.GetReadyCount(), 1);

    // The refresh drops the row together with what it knew of the device.
    rows.SetRowChecked(1, 2, 0);
    rows.RefreshRows();
    EXPECT_EQ(rows.GetItemCount(), 0);
    EXPECT_EQ(rows.GetReadyCount(), 0);

    // No enumeration runs after this, so the new row cannot know of SN2 and stays empty and
    // absent.
    rows.SetRowChecked(1, 2, 1);
    rows.RefreshRows();
    ASSERT_EQ(rows.GetItemCount(), 1);
    const S_DeviceRowView view = Item(rows, 0);
    EXPECT_EQ(view.RowState, kRowEmpty);
    EXPECT_EQ(view.DeviceName, "");
    EXPECT_EQ(view.Present, 0u);
}

TEST(DeviceRows, AVanishedReadyDeviceLeavesAnEmptyRowWhileARowInProgressKeepsItsRun) {
    C_DeviceListRows rows;
    rows.SetRowChecked(1, 1, 1);
    rows.SetRowChecked(1, 2, 1);
    Enumerate(rows, {Device("SN1", 1, 1), Device("SN2", 1, 2)});
    const S_DeviceProgressInfo progress = Progress(4, 2, 100, 50);
    // The report is what turns the second row from ready to in progress.
    ASSERT_EQ(rows.UpdateDeviceProgress("SN2", &progress, "Writing", kResultGreen), 1);

    // Neither device is found this time, so both rows empty, the one in progress as well: a run
    // lasts over an enumeration only if its device is found again.
    Enumerate(rows, {});
    EXPECT_EQ(rows.GetReadyCount(), 0);
    const S_DeviceRowView gone = Item(rows, 0);
    EXPECT_EQ(gone.RowState, kRowEmpty);
    EXPECT_EQ(gone.DeviceName, "");
    const S_DeviceRowView running = Item(rows, 1);
    EXPECT_EQ(running.RowState, kRowEmpty) << "absent at the refresh: the row empties";

    // A device that is still there keeps its bars, text and colour.
    Enumerate(rows, {Device("SN1", 1, 1)});
    ASSERT_EQ(rows.UpdateDeviceProgress("SN1", &progress, "Verifying", kResultRed), 1);
    Enumerate(rows, {Device("SN1", 1, 1)});
    const S_DeviceRowView kept = Item(rows, 0);
    EXPECT_EQ(kept.RowState, kRowInProgress);
    EXPECT_EQ(kept.StatusText, "Verifying");
    EXPECT_EQ(kept.ResultCode, kResultRed);
    EXPECT_EQ(kept.Progress.StepIndex, 2u);
    // The row in progress is included in the ready count.
    EXPECT_EQ(rows.GetReadyCount(), 1);
}

TEST(DeviceRows, RowsAppearInHubAndPortOrderWhateverTheEnumerationOrder) {
    C_DeviceListRows rows;
    const std::vector<S_ZVUSBDeviceInfo> found = {Device("d", 2, 1), Device("a", 1, 4), Device("c", 1, 10),
                                                  Device("b", 1, 2), Device("e", 3, 0)};
    // The ports are checked in the order found, which is not the sorted one, so the order shown
    // below can only come from the keys. They compare as numbers, hub first: port 10 follows port
    // 4, and hub 3 with port 0 comes last.
    for (const S_ZVUSBDeviceInfo& device : found) rows.SetRowChecked(device.HubNumber, device.PortNumber, 1);
    Enumerate(rows, found);
    EXPECT_EQ(ShownPorts(rows), (std::vector<std::pair<int, int>>{{1, 2}, {1, 4}, {1, 10}, {2, 1}, {3, 0}}));

    // A row shown later still takes its place by key.
    rows.SetRowChecked(1, 3, 1);
    rows.RefreshRows();
    EXPECT_EQ(ShownPorts(rows),
              (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {1, 4}, {1, 10}, {2, 1}, {3, 0}}));
}

TEST(DeviceRows, RowsOfOneKeyKeepTheOrderInWhichTheyWereShown) {
    C_DeviceListRows rows;
    // Each call adds a row, even for a key already there, which gives two rows for (1, 1). The row
    // of port 0 is added last and still sorts first.
    rows.AddDeviceListItem(1, 1);
    rows.AddDeviceListItem(1, 1);
    rows.AddDeviceListItem(1, 0);
    rows.RefreshRows();
    // Takes effect without a refresh, and on one row only: the second row of the same key keeps
    // its empty name.
    rows.MarkRowPresent("first", 1, 1);  // the first row of (1, 1)
    const std::vector<S_DeviceRowView> views = rows.TakeItemViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].Port, 0);
    EXPECT_EQ(views[1].DeviceName, "first");
    EXPECT_EQ(views[2].DeviceName, "");
}

// A report on a row in each state, and what the row and the result become.
struct ReportCase {
    const char* name;
    std::uint32_t stateBefore;
    // True sends the report through UpdatePortProgress with the status, false through
    // UpdateDeviceProgress by name.
    bool byPort;
    eDeviceStatus status;  // port reports only
    int result;
    std::uint32_t stateAfter;
    // Whether the row shows the new report's text, bars and colour afterwards, or keeps what it
    // had.
    bool takesProgress;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceRowReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DeviceRowReports, ChangeTheRowAsItsStateAllows) {
    const ReportCase& c = GetParam();
    C_DeviceListRows rows;
    rows.SetRowChecked(1, 1, 1);
    // A checked port without a device is the empty state, so that case skips the enumeration and
    // needs the refresh below to show its row.
    if (c.stateBefore != kRowEmpty) Enumerate(rows, {Device("SN1", 1, 1)});
    rows.RefreshRows();
    const S_DeviceProgressInfo first = Progress(3, 1, 10, 5);
    if (c.stateBefore == kRowInProgress) {
        ASSERT_EQ(rows.UpdateDeviceProgress("SN1", &first, "old", 0), 1);
    }
    // Makes sure the setup reached the state the case asks for before the report is sent.
    ASSERT_EQ(Item(rows, 0).RowState, c.stateBefore);

    const S_DeviceProgressInfo report = Progress(4, 3, 200, 100);
    // The device was added as "SN1" and is reported as "sn1": the lookup by name ignores case.
    const int result = c.byPort ? rows.UpdatePortProgress(c.status, 1, 1, &report, "new", kResultGreen)
                                : rows.UpdateDeviceProgress("sn1", &report, "new", kResultGreen);
    EXPECT_EQ(result, c.result);
    const S_DeviceRowView view = Item(rows, 0);
    EXPECT_EQ(view.RowState, c.stateAfter);
    // A report that is refused writes nothing into the row. Even where it empties a running row,
    // the old text and the old step count of 3 remain; a row that never ran has an empty text and
    // a count of 0.
    EXPECT_EQ(view.StatusText, c.takesProgress ? "new" : (c.stateBefore == kRowInProgress ? "old" : ""));
    EXPECT_EQ(view.Progress.StepCount, c.takesProgress ? 4u : (c.stateBefore == kRowInProgress ? 3u : 0u));
    EXPECT_EQ(view.ResultCode, c.takesProgress ? kResultGreen : 0u);
    // A report by port marks the device present even when it returns 0 and empties the row. The
    // one case left out is the device report on an empty row, where nothing was ever present.
    if (c.byPort || c.result == 1) {
        EXPECT_EQ(view.Present, 1u);
    }
}

// Of the port statuses tried, only Finish and ISPBoot start a run, and Finish does so even on an
// empty row. Fail, Ready and Downloading return 0 and empty the row. A report by device name needs
// a row that is ready or in progress.
INSTANTIATE_TEST_SUITE_P(Table, DeviceRowReports,
                         ::testing::Values(ReportCase{"DeviceReportOnAnEmptyRowIsIgnored", kRowEmpty, false,
                                                      eDeviceStatus_None, 0, kRowEmpty, false},
                                           ReportCase{"DeviceReportOnAReadyRowStartsIt", kRowReady, false,
                                                      eDeviceStatus_None, 1, kRowInProgress, true},
                                           ReportCase{"DeviceReportOnARunningRowUpdatesIt", kRowInProgress,
                                                      false, eDeviceStatus_None, 1, kRowInProgress, true},
                                           ReportCase{"FinishOnAnEmptyRowStartsIt", kRowEmpty, true,
                                                      eDeviceStatus_Finish, 1, kRowInProgress, true},
                                           ReportCase{"IspBootOnAReadyRowStartsIt", kRowReady, true,
                                                      eDeviceStatus_ISPBoot, 1, kRowInProgress, true},
                                           ReportCase{"FailEmptiesARunningRow", kRowInProgress, true,
                                                      eDeviceStatus_Fail, 0, kRowEmpty, false},
                                           ReportCase{"ReadyEmptiesAReadyRow", kRowReady, true,
                                                      eDeviceStatus_Ready, 0, kRowEmpty, false},
                                           ReportCase{"DownloadingEmptiesARunningRow", kRowInProgress, true,
                                                      eDeviceStatus_Downloading, 0, kRowEmpty, false}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                             // GoogleTest builds the test's name from this, so the names in the
                             // table must be unique and free of blanks and punctuation.
                             return std::string(info.param.name);
                         });

TEST(DeviceRows, ReportsForUnknownDevicesAndPortsAreIgnored) {
    C_DeviceListRows rows;
    rows.SetRowChecked(1, 1, 1);
    Enumerate(rows, {Device("SN1", 1, 1)});
    const S_DeviceProgressInfo report = Progress(1, 0, 1, 1);
    EXPECT_EQ(rows.UpdateDeviceProgress("SN9", &report, "x", 0), 0);
    // Port 1 exists on hub 1 only, so a match on the port number alone would wrongly reach the row
    // shown.
    EXPECT_EQ(rows.UpdatePortProgress(eDeviceStatus_Finish, 2, 1, &report, "x", 0), 0);
    EXPECT_EQ(Item(rows, 0).RowState, kRowReady);
}

TEST(DeviceRows, TheDeviceNameIsGivenOnlyForAPresentDevice) {
    C_DeviceListRows rows;
    rows.SetRowChecked(1, 1, 1);
    rows.SetRowChecked(1, 2, 1);
    Enumerate(rows, {Device("SN1", 1, 1)});
    C_CLString name;
    EXPECT_EQ(rows.GetRowDeviceName(0, &name), 1);
    EXPECT_EQ(name, "SN1");
    // Item 1 is shown but has no device; items 2 and -1 lie just outside the list. All three give
    // 0.
    EXPECT_EQ(rows.GetRowDeviceName(1, &name), 0);
    EXPECT_EQ(rows.GetRowDeviceName(2, &name), 0);
    EXPECT_EQ(rows.GetRowDeviceName(-1, &name), 0);
}

TEST(DeviceRows, AnUnterminatedNameIsCutToItsField) {
    C_DeviceListRows rows;
    S_ZVUSBDeviceInfo info{};
    // Fills the whole field and leaves no terminating zero, so a plain string copy would read on
    // past it. The row must keep the first kDeviceNameSize - 1 characters.
    std::memset(info.DeviceName, 'A', sizeof info.DeviceName);
    info.HubNumber = 1;
    info.PortNumber = 1;
    // The port starts unchecked, so the name is first stored in a hidden row and read once the
    // port is checked again.
    rows.SetRowChecked(1, 1, 0);
    rows.AddDevice(0, info);
    rows.SetRowChecked(1, 1, 1);
    rows.RefreshRows();
    EXPECT_EQ(Item(rows, 0).DeviceName, std::string(kDeviceNameSize - 1, 'A'));
}

TEST(DeviceRows, ChangesAskForOneRepaintUntilItIsTaken) {
    C_DeviceListRows rows;
    int requests = 0;
    rows.SetRepaintRequest([&] { ++requests; });
    rows.SetRowChecked(1, 1, 1);
    Enumerate(rows, {Device("SN1", 1, 1)});
    const S_DeviceProgressInfo report = Progress(2, 0, 8, 1);
    for (int i = 0; i < 5; ++i) rows.UpdateDeviceProgress("SN1", &report, "x", 0);
    // The first change asks for a repaint; the enumeration and the five reports after it find the
    // request still pending and stay silent.
    EXPECT_EQ(requests, 1);
    // Taking the request clears it, so a second take gives false and the next change asks again,
    // which makes 2.
    EXPECT_TRUE(rows.TakeRepaintRequest());
    EXPECT_FALSE(rows.TakeRepaintRequest());
    rows.UpdateDeviceProgress("SN1", &report, "y", 0);
    EXPECT_EQ(requests, 2);
}

// Eight step threads report on their rows while the UI thread enumerates,
// refreshes, unchecks and re-checks ports (removing and re-creating rows) and
// paints from copies. Run under ThreadSanitizer.
TEST(DeviceRowsThreads, ReportsRaceRefreshesAndRemovals) {
    C_DeviceListRows rows;
    // Atomic because the callback runs on whichever thread makes the change, the reporting threads
    // included.
    std::atomic<int> requests{0};
    rows.SetRepaintRequest([&] { requests.fetch_add(1, std::memory_order_relaxed); });
    constexpr int kDevices = 8;
    std::vector<S_ZVUSBDeviceInfo> devices;
    for (int i = 0; i < kDevices; ++i) {
        const std::string name = "SN" + std::to_string(i);
        devices.push_back(Device(name.c_str(), 1, std::uint16_t(i + 1)));
        rows.SetRowChecked(1, std::uint16_t(i + 1), 1);
    }
    Enumerate(rows, devices);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "SN" + std::to_string(i);
            // Relaxed order is enough: the flag only ends the loop and guards no other data.
            for (std::uint32_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                const S_DeviceProgressInfo report = Progress(4, n % 4, 100, n % 100);
                // One report in three goes by port, the others by name, so both lookups race the
                // removals. A Finish by port can also start a row that was just re-created and is
                // still empty, which a report by name cannot.
                if (n % 3 == 0)
                    rows.UpdatePortProgress(eDeviceStatus_Finish, 1, std::uint16_t(i + 1), &report,
                                            name.c_str(), int(n % 3));
                else
                    rows.UpdateDeviceProgress(name.c_str(), &report, "step", kResultGreen);
            }
        });
    }
    std::size_t painted = 0;
    // At least 300 rounds, and on until a report has been painted: on a busy
    // machine the reporting threads may not have run yet.
    for (int round = 0; round < 300 || (painted == 0 && round < 1000000); ++round) {
        const std::uint16_t port = std::uint16_t(round % kDevices + 1);
        rows.SetRowChecked(1, port, 0);
        rows.RefreshRows();  // removes the row under the reporting thread
        rows.SetRowChecked(1, port, 1);
        Enumerate(rows, devices);
        // Clears the pending request, so that later changes go through the callback again.
        rows.TakeRepaintRequest();
        // Adds up the lengths of the status texts in the copies; above 0 means that at least one
        // report reached a painted row.
        for (const S_DeviceRowView& view : rows.TakeItemViews()) painted += view.StatusText.size();
        C_CLString name;
        // The result is not checked: the call is here to read a name while the threads write to
        // the rows.
        rows.GetRowDeviceName(round % kDevices, &name);
    }
    // Must come before the joins, since the threads loop until they see it.
    stop = true;
    for (std::thread& thread : threads) thread.join();
    // Every round checks its port again before it ends, so all eight rows are shown whatever round
    // was the last.
    EXPECT_EQ(rows.GetItemCount(), kDevices);
    EXPECT_GT(requests.load(), 0);
    EXPECT_GT(painted, 0u);
}

}  // namespace
