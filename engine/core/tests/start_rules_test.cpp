// The start rules over fakes: enumeration into the tool device list, the
// batch gate and its counters, the reconciliation's decision table, pruned
// ports, the reports of step threads, and the core's log lines.
#include <cl/cl_time.h>
#include <os/debug_output.h>
#include <os/local_time.h>

#include <string_view>

#include "core_test_support.h"

namespace {

using coretest::Await;
using coretest::CoreFixture;

class StartRulesTest : public CoreFixture {
protected:
    int Runs() { return int(steps->Runs().size()); }
    // Until every started device has its final status.
    void AwaitFinal(std::initializer_list<int> ports) {
        for (int port : ports)
            Await([&] {
                const eDeviceStatus status = DeviceStatus(port);
                return status != eDeviceStatus_Downloading && status != eDeviceStatus_None;
            });
    }
    // A batch of two devices found and started by the operator, each run to
    // its final status.
    void RunABatchOfTwo() {
        MakeCore(2);
        Plug({1, 2});
        core->EnumerateDevices();
        core->StartDownload(1);
        core->AwaitStartThreads();
        AwaitFinal({1, 2});
    }
};

TEST_F(StartRulesTest, EnumerationAddsNewDevicesWithChannelsAndDropsThoseGone) {
    MakeCore();
    Plug({1, 2});
    EXPECT_EQ(core->EnumerateDevices(), 1);
    EXPECT_EQ(journal->Events().front(), "enumerate 3F2A 0C01");
    EXPECT_EQ(core->ToolDeviceList().GetCount(), 2);
    EXPECT_EQ(core->GetRomModeCount(), 2);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_None);  // the UI's default status
    EXPECT_EQ(PortStatus(1), eDeviceStatus_Ready);
    I_ZVUSBCommandInterface* channel = nullptr;
    core->ToolDeviceList().GetDeviceCommandInterface(0, &channel);
    EXPECT_NE(channel, nullptr);

    Plug({2});
    core->EnumerateDevices();
    EXPECT_EQ(core->ToolDeviceList().GetCount(), 1);
    EXPECT_EQ(core->GetRomModeCount(), 1);
    EXPECT_EQ(journal->Events().back(), "release channel D1");
}

TEST_F(StartRulesTest, ABatchStartsOnlyWithEveryExpectedDeviceAndCompletesAtTheReadyCount) {
    MakeCore(4);
    Plug({1, 2, 3});
    core->EnumerateDevices();
    EXPECT_EQ(core->StartDownload(1), 1);
    core->AwaitStartThreads();
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(core->IsAllDevFinish(), 1);
    EXPECT_NE(CoreLog().find("&&&& bAllDevFinish: (1): RomModeCount: (3),RedayDeviceCount: (4)"),
              std::string::npos);

    Plug({1, 2, 3, 4});
    core->EnumerateDevices();
    EXPECT_EQ(core->StartDownload(1), 1);
    core->AwaitStartThreads();
    EXPECT_EQ(core->IsAllDevFinish(), 0);
    AwaitFinal({1, 2, 3, 4});
    EXPECT_EQ(Runs(), 4);
    EXPECT_NE(CoreLog().find("**** bAllDevFinish: (1): RomModeCount: (4),RedayDeviceCount: (4)"),
              std::string::npos);

    // The step script has no "SetDevIspModFinish": the reports come from here.
    for (int report = 1; report <= 3; ++report) core->SetISPModeFinish();
    EXPECT_EQ(core->IsAllDevFinish(), 0);
    core->SetISPModeFinish();
    EXPECT_EQ(core->IsAllDevFinish(), 1);
    EXPECT_EQ(core->GetRomModeCount(), 0);
    EXPECT_NE(CoreLog().find("Set All Devices Finish! ISP Mode Finish Count 0 ("), std::string::npos);
    core->SetISPModeFinish();  // the fifth begins the next count; it completes nothing
    EXPECT_EQ(core->IsAllDevFinish(), 1);

    // No enumeration since the batch: the operator's start resets every port and device to
    // Ready, decides with what it had read (Finish stays Finish) and starts nothing.
    EXPECT_EQ(core->StartDownload(1), 1);
    core->AwaitStartThreads();
    EXPECT_EQ(Runs(), 4);
    const std::string log = CoreLog();
    for (int port = 1; port <= 4; ++port) {
        EXPECT_EQ(DeviceStatus(port), eDeviceStatus_Finish) << port;
        EXPECT_NE(
            log.find("Reset port status(1) via SetPortStatus and port(" + std::to_string(port - 1) + "," +
                     std::to_string(port - 1) + ") has port status 3 ([1," + std::to_string(port) + "], "),
            std::string::npos)
            << port;
    }
}

TEST_F(StartRulesTest, DeviceEventsStartReadyDevicesAtOnceDuringARun) {
    RunABatchOfTwo();
    // A third device plugged in during the run joins it; the finished ones stay Finish.
    Plug({1, 2, 3});
    core->EnumerateDevices();
    core->EnablePort(1, 3, 1);
    core->StartDownload(0);
    core->AwaitStartThreads();
    AwaitFinal({3});
    EXPECT_EQ(Runs(), 3);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_Finish);
    EXPECT_EQ(DeviceStatus(3), eDeviceStatus_Finish);
}

TEST_F(StartRulesTest, TheDeviceThatCompletesARefusedStartBeginsTheRunAndTheOperatorsStopHolds) {
    MakeCore(2);
    Plug({1});
    core->EnumerateDevices();
    EXPECT_EQ(core->StartDownload(1), 1);  // refused: one device of two
    core->AwaitStartThreads();
    EXPECT_EQ(Runs(), 0);
    Plug({1, 2});
    core->EnumerateDevices();
    core->StartDownload(0);  // the device event that completes the count
    core->AwaitStartThreads();
    AwaitFinal({1, 2});
    EXPECT_EQ(Runs(), 2);
    EXPECT_EQ(core->IsDownloading(), 1);  // watched until the operator stops

    core->StopDownload();
    Await([&] { return core->IsDownloading() == 0; });
    // A device made Ready after the stop is not started by a device event.
    core->SetDeviceReadyByName(1, 1, "D1");
    core->StartDownload(0);
    core->AwaitStartThreads();
    EXPECT_EQ(Runs(), 2);
    EXPECT_EQ(core->IsDownloading(), 0);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_Ready);
}

// The last report of a batch comes while a device event's start is past its
// check of the counters (here: when the start's "&&&&" line reaches the
// debugger output): the batch stays complete, and the start went on with
// what it had read.
TEST_F(StartRulesTest, ACompletionReportedWhileAStartIsPastItsCheckIsKept) {
    RunABatchOfTwo();
    core->SetISPModeFinish();  // the first device's report
    ASSERT_EQ(core->IsAllDevFinish(), 0);

    const std::uint32_t ui = os::CurrentThreadId();
    bool reported = false;
    const os::DebugSink previous = os::ExchangeDebugSink([&](std::string_view text) {
        if (reported || !text.starts_with("&&&&") || os::CurrentThreadId() != ui) return;
        reported = true;
        // The second device's report, now. A sink may not write to the
        // debugger output, so it is off while the report runs.
        os::detail::debug_output_on.store(false);
        core->SetISPModeFinish();
        os::detail::debug_output_on.store(true);
    });
    core->StartDownload(0);
    os::ExchangeDebugSink(previous);
    core->AwaitStartThreads();

    ASSERT_TRUE(reported);
    EXPECT_EQ(core->IsAllDevFinish(), 1);
    EXPECT_EQ(core->GetRomModeCount(), 0);
    EXPECT_NE(CoreLog().find("**** bAllDevFinish: (0): RomModeCount: (2),RedayDeviceCount: (2)"),
              std::string::npos);
    // Complete: the operator's next start waits for the next batch.
    EXPECT_EQ(core->StartDownload(1), 1);
    core->AwaitStartThreads();
    EXPECT_EQ(Runs(), 2);
}

// D and P are the device's and its port's statuses before the visit.
struct Reconciliation {
    eDeviceStatus device, port;
    int bStart;
    bool reset;
    eDeviceStatus deviceAfter, portAfter;
};

TEST_F(StartRulesTest, TheReconciliationDecidesWithTheStatusesItRead) {
    constexpr auto None = eDeviceStatus_None, Ready = eDeviceStatus_Ready,
                   Downloading = eDeviceStatus_Downloading, Finish = eDeviceStatus_Finish,
                   Fail = eDeviceStatus_Fail, ISPBoot = eDeviceStatus_ISPBoot;
    const Reconciliation cases[] = {
        {Downloading, Fail, 1, false, Downloading, Fail},  // a running device is never touched
        {Downloading, Fail, 0, true, Ready, Ready},        // ... but a reset still sets it Ready
        {Finish, Fail, 0, false, Finish, Fail},            // finished ones keep theirs on device events
        {Finish, Ready, 1, false, Ready, Ready},           // and take the port's on the operator's start
        {Fail, None, 1, false, None, None},
        {Finish, Fail, 0, true, Ready, Ready},
        {Finish, Fail, 1, true, Fail, Fail},
        {None, ISPBoot, 0, false, Ready, Ready},  // back from its reboot
        {None, ISPBoot, 1, true, Ready, Ready},
        {None, Ready, 0, false, Ready, Ready},
        {Ready, None, 0, false, None, None},  // a disabled port
        {ISPBoot, ISPBoot, 0, false, ISPBoot, ISPBoot},
        {Ready, Finish, 0, true, Finish, Finish},
    };
    MakeCore(1);
    Plug({1});
    core->EnumerateDevices();
    C_ZVUSBToolDeviceList& devices = core->ToolDeviceList();
    C_ZVUSBToolPortStatusList& ports = core->PortStatusList();
    for (const Reconciliation& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.device << "/" << c.port << " start " << c.bStart << " reset " << c.reset);
        if (c.reset) {
            core->SetAllDevFinish(0);
            core->SetISPModeFinish();  // completes the batch of one: all finished, nothing found since
        } else {
            core->SetAllDevFinish(0);
        }
        devices.SetDeviceStatus(0, c.device);
        ports.SetPortStatus(1, 1, c.port);
        // A port without a device is left alone, unless reset.
        ports.SetPortStatus(1, 2, Fail);
        EXPECT_EQ(core->VisitPortStatusList(c.bStart), 1);
        EXPECT_EQ(DeviceStatus(1), c.deviceAfter);
        EXPECT_EQ(PortStatus(1), c.portAfter);
        EXPECT_EQ(PortStatus(2), c.reset ? Ready : Fail);
    }
}

// A step thread reports its device's reboot (device and port, then the port
// again) while the UI reconciles before a device's start: whatever the
// reconciliation read, the device keeps the status it was given, and device
// and port never part.
TEST_F(StartRulesTest, AReconciliationDuringARebootReportKeepsDeviceAndPortTogether) {
    MakeCore(1);
    Plug({1});
    core->EnumerateDevices();
    C_ZVUSBToolDeviceList& devices = core->ToolDeviceList();
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        // Each status stays a moment, so that a parting would be seen.
        for (int i = 0; i < 300; ++i) {
            devices.SetDeviceStatusByPort(1, 1, eDeviceStatus_Downloading);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            core->NotifyThreadInWaitingConnect(1, 1, eDeviceStatus_ISPBoot);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done.store(true);
    });
    int parted = 0;
    while (!done.load()) {
        core->VisitPortStatusList(0);
        const auto hold = devices.HoldStatuses();
        if (DeviceStatus(1) != PortStatus(1)) ++parted;
    }
    reporter.join();
    EXPECT_EQ(parted, 0);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_ISPBoot);
}

TEST_F(StartRulesTest, PortsThatVanishedFromTheHubTreeLeaveThePortList) {
    MakeCore();
    deviceManager->SetHubs({{1, 4}, {2, 2, 1, 2}});
    core->EnablePort(2, 2, 1);
    core->EnablePort(3, 1, 1);
    I_ZVUSBToolPortStatusList* list = nullptr;
    EXPECT_EQ(core->GetPortStatusList(&list), 1);
    ASSERT_EQ(list, &core->PortStatusList());
    // Hub 1's port 2 leads to hub 2: it is no port of hub 1 any more.
    std::vector<std::pair<int, int>> left;
    for (int i = 0; i < list->GetCount(); ++i) {
        std::int16_t hub = 0, port = 0;
        eDeviceStatus status;
        list->GetPortStatus(i, &hub, &port, &status);
        left.emplace_back(hub, port);
    }
    EXPECT_EQ(left, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {1, 4}, {2, 2}}));

    const std::tuple<int, int, int> exists[] = {{1, 1, 1}, {1, 4, 1}, {2, 1, 1}, {2, 2, 1},
                                                {1, 2, 0}, {1, 5, 0}, {2, 3, 0}, {3, 1, 0}};
    for (const auto& [hub, port, found] : exists)
        EXPECT_EQ(core->PortExists(std::uint16_t(hub), std::uint16_t(port)), found) << hub << "/" << port;
}

TEST_F(StartRulesTest, AHubTreeThatCannotBeReadDropsNoPort) {
    MakeCore();
    core->EnablePort(1, 2, 1);
    core->EnablePort(3, 1, 1);
    const int count = core->PortStatusList().GetCount();
    deviceManager->topologyFails = true;
    I_ZVUSBToolPortStatusList* list = nullptr;
    EXPECT_EQ(core->GetPortStatusList(&list), 1);
    EXPECT_EQ(list->GetCount(), count);
    EXPECT_EQ(core->PortExists(1, 2), 0);
}

TEST_F(StartRulesTest, AStepThreadsWaitingNoticeReachesDeviceAndPort) {
    MakeCore();
    Plug({1});
    core->EnumerateDevices();
    EXPECT_EQ(core->NotifyThreadInWaitingConnect(1, 2, eDeviceStatus_ISPBoot), 0);
    EXPECT_EQ(PortStatus(2), eDeviceStatus_ISPBoot);  // written even without a device
    EXPECT_EQ(core->NotifyThreadInWaitingConnect(1, 1, eDeviceStatus_ISPBoot), 1);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_ISPBoot);
    EXPECT_EQ(PortStatus(1), eDeviceStatus_ISPBoot);
}

TEST_F(StartRulesTest, PortsNamesAndLookUps) {
    MakeCore();
    Plug({1, 2});
    core->EnumerateDevices();
    EXPECT_EQ(core->EnablePort(1, 1, 1), 1);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_Ready);
    EXPECT_EQ(core->EnablePort(1, 1, 0), 1);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_None);
    EXPECT_EQ(PortStatus(1), eDeviceStatus_None);

    core->EnablePort(1, 3, 0);
    core->EnablePort(1, 4, 0);
    EXPECT_EQ(core->SetDeviceReadyByName(1, 3, "d2"), 1);
    EXPECT_EQ(DeviceStatus(2), eDeviceStatus_Ready);
    EXPECT_EQ(PortStatus(3), eDeviceStatus_Ready);  // the port given, not the device's
    EXPECT_EQ(core->SetDeviceReadyByName(1, 4, "nobody"), 1);
    EXPECT_EQ(PortStatus(4), eDeviceStatus_None);

    int status = -1;
    EXPECT_EQ(core->FindToolDevice("D2", 1, 2, &status), 1);
    EXPECT_EQ(status, eDeviceStatus_Ready);
    EXPECT_EQ(core->FindToolDevice("d2", 1, 2, &status), 1);
    EXPECT_EQ(core->FindToolDevice("D2", 1, 1, &status), 0);
}

TEST_F(StartRulesTest, TheCoreLogWithAFixedClock) {
    os::FixedLocalTime clock({2026, 7, 3, 15, 10, 20, 30, 40});
    const std::string time = C_CLTime::CurrentLocalTime().GetTimeStringMs();
    MakeCore(1);
    deviceManager->driverNotReady = 1;
    EXPECT_EQ(core->IsAnyDevDriverNotReady(), 1);
    Plug({1});
    core->EnumerateDevices();
    core->NotifyThreadInWaitingConnect(1, 1, eDeviceStatus_ISPBoot);
    const std::uint32_t thread = os::CurrentThreadId();
    const std::string log = CoreLog();
    for (const C_CLString& text :
         {CLFormatText("IsAnyDevDriverNotReady(%x): ready status is 1(%s)\r\n", thread, time.c_str()),
          CLFormatText("CreateUSBToolDeviceList(%x): device(D1,[1,1], %s)\r\n", thread, time.c_str()),
          CLFormatText("CreateUSBToolDeviceList(%x): Add device (D1,[1,1], %s)\r\n", thread, time.c_str()),
          CLFormatText(
              "CreateUSBToolDeviceList(%x): Set device status(1) to eDeviceStatus_Ready(0,D1,[1,1], %s)\r\n ",
              thread, time.c_str()),
          CLFormatText("NotifyThreadInWaitingConnect(%x): start set dev(1,1) status to 5 (%s)\r\n", thread,
                       time.c_str()),
          CLFormatText("NotifyThreadInWaitingConnect(%x): bRet 1. End set port(1,1) status to 5 (%s)\r\n",
                       thread, time.c_str())}) {
        const std::string line = "-- [" + time + "] -- " + text + "\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }

    // Gone with ISPBoot, back as a new device: the port waits no more.
    Plug({});
    core->EnumerateDevices();
    Plug({1});
    core->EnumerateDevices();
    const std::string back = CLFormatText(
        "CreateUSBToolDeviceList(%x): Set eDeviceStatus_ISPBoot to eDeviceStatus_Ready(0,D1,[1,1], %s)\r\n",
        thread, time.c_str());
    EXPECT_NE(CoreLog().find(back), std::string::npos);

    core->StartDownload(1);
    core->AwaitStartThreads();
    EXPECT_NE(
        CoreLog().find(CLFormatText("VisitPortStatusList(%x): PortIndex0 , port status 1 ([1,1], %s)\r\n",
                                    thread, time.c_str())),
        std::string::npos);
    EXPECT_NE(
        CoreLog().find(CLFormatText("VisitPortStatusList(%x):IsAllDevFinish and readyCount is 1 (%s)\r\n",
                                    thread, time.c_str())),
        std::string::npos);
}

}  // namespace
