// The command, host and Quellan write steps in downloads driven through the
// tool core only: devices take their boot header and boot loader, restart
// after the boot loader, are followed by the real "WaitConnection" until a new
// thread has taken each over, and that thread goes on with the area commands
// and a write; and a Quellan write on four devices.
#include <gtest/gtest.h>
#include <stepcontract/step_data.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core_harness.h"
#include "download_harness.h"
#include "rw_test_support.h"

namespace {

namespace fs = std::filesystem;
using download::CoreDeviceResult;
using download::CoreDownload;
using download::kAppArea;
using download::kBootHeader;
using download::kBootLoader;
using download::kLoaderAddress;
using download::kRebootDelayMs;
using download::Renamed;
using download::WriteStep;

constexpr const char* kIspFinishAlias = "SetDevIspModFinish";

S_USBSTEPCONTAIN Aliased(S_USBSTEPCONTAIN step, const char* alias) {
    std::snprintf(step.AliasName, sizeof step.AliasName, "%s", alias);
    return step;
}

// A program folder with the simulated devices, whose chip information lists
// the shipped step plug-ins and the test steps, and a script.
class CoreCommandStepsTest : public ::testing::Test {
protected:
    void MakeFolder(int devices, const std::string& simExtra = {}, int notReadyMs = 0) {
        std::string sim = download::SimulatedDevices(devices, false);
        sim.insert(sim.find("[sim]\n") + 6, simExtra);
        const std::string noWindow = "not_ready_ms = 0";
        sim.replace(sim.find(noWindow), noWindow.size(), "not_ready_ms = " + std::to_string(notReadyMs));
        folder = std::make_unique<download::RunFolder>(FABRINO_DIST_DIR, sim);
        fs::create_directories(Root() / "TestSteps");
        fs::copy_file(CORE_TEST_STEPS, Root() / "TestSteps" / "CoreTestSteps.so");
        Write("conf/USBTool.conf", download::ToolSettingsText("steps.conf", devices, std::max(devices, 4)));
        Write("conf/Body/Sarnel_ChipInfo.conf",
              download::ChipInfoText(
                  "Sarnel", {"StepDll\\Scrivo", "StepDll\\Lectrin", "StepDll\\Koldra", "StepDll\\Ulmvar",
                             "StepDll\\Brevant", "TestSteps\\CoreTestSteps"}));
        fs::create_directories(Root() / "out");
    }
    void Script(const std::vector<S_USBSTEPCONTAIN>& steps) {
        ASSERT_TRUE(download::WriteScriptFile(Root() / "conf/Script/steps.conf", "Sarnel", steps));
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((Root() / relative).parent_path());
        std::ofstream(Root() / relative, std::ios::binary) << text;
    }
    const fs::path& Root() const { return folder->Root(); }
    std::string DeviceLog(const CoreDeviceResult& device) {
        std::ifstream in(
            Root() / "log" /
            ("Hub" + std::to_string(device.hub) + "_Port" + std::to_string(device.port) + ".log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::unique_ptr<download::RunFolder> folder;
};

// ---- devices that restart after their boot loader ---------------------------

class CoreRebootTest : public CoreCommandStepsTest {
protected:
    // The first pass writes the boot header (verified) and the boot loader,
    // after which the device restarts, and waits for it; the device's new
    // thread finds the boot loader in place, skips the boot rows and goes on
    // with the area commands and the application image.
    void MakeRebootFolder(int devices, int notReadyMs = 0) {
        MakeFolder(devices, "reboot_after = F813\nreboot_delay_ms = " + std::to_string(kRebootDelayMs) + "\n",
                   notReadyMs);
        header = rwtest::SealedImage(1024, 4);
        loader = rwtest::SealedImage(5000, 5);
        app = rwtest::SealedImage(40 * 1024, 6);
        folder->Write("images/header.bin", header);
        folder->Write("images/loader.bin", loader);
        folder->Write("images/app.bin", app);

        S_USBSTEPCONTAIN skip = download::TestStep("SkipWhenWritten", "images\\loader.bin", 5);
        skip.ChipType = kBootLoader;
        SetStepDataWord(skip, kStepDataStartAddress, kLoaderAddress);
        // The device leaves at the boot loader's phase 3: a read-back cannot
        // follow; the new thread's skip step compares the boot loader instead.
        Script({skip,
                Renamed(WriteStep("images\\header.bin", kBootHeader, 0, 2, true, true), "BootHeader Write"),
                Renamed(WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 4, false, false),
                        "BootLoader Write"),
                download::HostStep("WaitConnection", 120, 0),
                Renamed(WriteStep("", 0, 0, 1, false, false), "App Area Format"),
                Renamed(WriteStep("", 0, 0, 1, false, false), "Data Area Inital"),
                Aliased(WriteStep("images\\app.bin", kAppArea, 0x40, 16, true, true), kIspFinishAlias)});
    }

    // The UI loop until `done`. A device that left for its reboot while its
    // thread still ran stays listed until an enumeration sees it waited for;
    // the window's refresh does that here.
    static void RunThroughReboots(CoreDownload& run, const std::function<bool()>& done, bool refresh = true) {
        run.RunThroughReboots("every device settled", done, kRebootDelayMs, refresh);
    }

    void ExpectHandedOverAndFinished(CoreDownload& run) {
        for (const CoreDeviceResult& device : run.Results()) {
            SCOPED_TRACE(device.name);
            EXPECT_EQ(device.status, eDeviceStatus_Finish) << device.track;
            EXPECT_EQ(run.Arrivals(device.name), 1);
            // The track is the new thread's: from the skip step straight to the area commands.
            EXPECT_NE(device.track.find("Step 5 [App Area Format]"), std::string::npos) << device.track;
            EXPECT_NE(device.track.find("Step 7 [SetDevIspModFinish]"), std::string::npos);
            EXPECT_EQ(device.track.find("Step 2 ["), std::string::npos);
            EXPECT_NE(device.track.find("Download Completed!"), std::string::npos);
            // The first pass waited on the device's log and handed the device over.
            const std::string log = DeviceLog(device);
            EXPECT_NE(log.find("Reboot with ISP mode, Please wait..."), std::string::npos);
            EXPECT_NE(log.find("Recieve Reboot Notification Time(c"), std::string::npos);
            EXPECT_NE(log.find("Check wait status- End Time(c"), std::string::npos);
            EXPECT_EQ(log.find("We are sorry to force quitting"), std::string::npos);
        }
        // One report per device, from its new thread: the batch is complete.
        EXPECT_EQ(run.Core().IsAllDevFinish(), 1);
    }

    std::vector<std::uint8_t> header, loader, app;
};

TEST_F(CoreRebootTest, TheHostStepFollowsEachDeviceThroughItsRebootToItsNewThread) {
    MakeRebootFolder(4);
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    RunThroughReboots(run, [&] { return run.AllSettled(); });
    ExpectHandedOverAndFinished(run);
    run.Stop();
}

// Also under ThreadSanitizer: eight step threads wait while their devices
// leave and come back at once.
TEST_F(CoreRebootTest, EightDevicesRebootAtOnce) {
    MakeRebootFolder(8);
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    RunThroughReboots(run, [&] { return run.AllSettled(); });
    ExpectHandedOverAndFinished(run);
    run.Stop();
}

// Devices back from their reboot first refuse to be opened for the shipped
// window: each is started once the window's timer finds it open. Eight at
// once come back at times far enough apart that the first are started while
// the last are still in their window.
TEST_F(CoreRebootTest, DevicesBackWithTheirDriverNotReadyAreStartedOnceTheyOpen) {
    for (const int devices : {4, 8}) {
        SCOPED_TRACE(devices);
        MakeRebootFolder(devices, 1500);
        CoreDownload run(Root(), 0);
        run.SetDriverTimerMs(20);
        ASSERT_TRUE(run.Start());
        RunThroughReboots(run, [&] { return run.AllSettled(); });
        ExpectHandedOverAndFinished(run);
        run.Stop();
    }
}

// The device leaves inside its boot loader's command: the removal's
// enumeration and the host step's report come in either order, and with no
// other enumeration after them the device is still handed over every time.
TEST_F(CoreRebootTest, TheRemovalAndTheReportInEitherOrderHandTheDeviceOver) {
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        MakeRebootFolder(1);
        CoreDownload run(Root(), 0);
        ASSERT_TRUE(run.Start());
        RunThroughReboots(
            run, [&] { return run.AllSettled(); }, false);
        ExpectHandedOverAndFinished(run);
        run.Stop();
        if (HasFailure()) break;
    }
}

// A device that never comes back: its run ends failed with the host step's
// give-up text, not finished.
TEST_F(CoreCommandStepsTest, AWaitThatGivesUpFailsTheDevice) {
    MakeFolder(1);
    Script({download::HostStep("WaitConnection", 0, 100)});
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    run.RunUntil("the device failed", [&] { return run.Results(false)[0].status == eDeviceStatus_Fail; });
    const CoreDeviceResult device = run.Results()[0];
    EXPECT_NE(device.statusText.find("4:We are sorry to force quitting the download job!"), std::string::npos)
        << device.statusText;
    EXPECT_NE(DeviceLog(device).find("GetExitCodeThread code: 4100"), std::string::npos);
    run.Stop();
    EXPECT_EQ(run.Results(false)[0].status, eDeviceStatus_Fail);
}

// A device plugged in again once the others have finished: nothing moves
// the clock while its driver is not ready, so only the window's timer,
// running the arrival path again, starts it once its window has passed.
TEST_F(CoreCommandStepsTest, ADeviceBackInItsNotReadyWindowIsStartedByTheTimer) {
    MakeFolder(2, "", 1500);
    folder->Write("images/app.bin", rwtest::SealedImage(4096, 3));
    Script({WriteStep("images\\app.bin", kAppArea, 0x40, 4, false, false)});
    const std::string again = "ZV0002_1-2";
    std::atomic<int> completed{0};
    CoreDownload run(Root(), 0);
    run.SetTextObserver([&](const std::string& device, const std::string& text) {
        if (device == again && text.find("Download Completed!") != std::string::npos) ++completed;
    });
    run.SetDriverTimerMs(20);
    ASSERT_TRUE(run.Start());
    run.RunUntil("every device settled, one completed", [&] { return run.AllSettled() && completed == 1; });

    ASSERT_TRUE(run.Control("unplug " + again));
    run.HandlePendingNotices();
    ASSERT_TRUE(run.Control("plug " + again));
    run.HandlePendingNotices();
    // The library lists it, but it cannot be opened yet: no tool device.
    int status = 0;
    EXPECT_EQ(run.Core().FindToolDevice(again.c_str(), 1, 2, &status), 0);
    EXPECT_EQ(run.Core().IsAnyDevDriverNotReady(), 1);

    run.RunUntil("the second completion", [&] { return completed == 2; });
    run.RunUntil("every device settled", [&] { return run.AllSettled(); });
    for (const CoreDeviceResult& device : run.Results(false)) EXPECT_EQ(device.status, eDeviceStatus_Finish);
    EXPECT_EQ(run.Arrivals(again), 1);
    run.Stop();
}

// ---- the Quellan write ------------------------------------------------------

TEST_F(CoreCommandStepsTest, AQuellanWriteRunsOnFourDevices) {
    MakeFolder(4);
    const std::vector<std::uint8_t> image = rwtest::SealedImage(300 * 1024 + 100, 7);
    folder->Write("images/quellan.bin", image);
    S_USBSTEPCONTAIN write =
        Renamed(WriteStep("images\\quellan.bin", kAppArea, 0x20, 64, true, true), "QuellanWrite");
    write.Length = 0x1234;
    Script({write, Aliased(download::ReadStep("out\\quellan.bin", std::uint32_t(image.size()), kAppArea, 0x20,
                                              32, true),
                           kIspFinishAlias)});
    CoreDownload run(Root(), 0);
    ASSERT_EQ(run.Results().size(), 4u);
    ASSERT_TRUE(run.Start());
    run.RunUntil("every device settled", [&] { return run.AllSettled(); });
    for (const CoreDeviceResult& device : run.Results()) {
        SCOPED_TRACE(device.name);
        EXPECT_EQ(device.status, eDeviceStatus_Finish) << device.track;
        EXPECT_EQ(rwtest::ReadFile(Root() / ("out/quellan.binH1P" + std::to_string(device.port))), image);
    }
    EXPECT_EQ(run.Core().IsAllDevFinish(), 1);
    run.Stop();
}

}  // namespace
