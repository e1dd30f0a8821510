// Whole downloads on simulated devices driven through the tool core only, the
// library's device notices passed on as the main window passes them: four
// devices with their failing ones, a batch that waits for its fourth device,
// devices that reboot and are handed to new threads, the operator's stop and
// the core's release in the middle of a run.
#include <cl/cl_string.h>
#include <core/tool_core.h>
#include <gtest/gtest.h>
#include <stepcontract/step_data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core_harness.h"
#include "download_harness.h"
#include "hdb_builder.h"
#include "rw_test_support.h"

namespace {

namespace fs = std::filesystem;
using download::CoreDeviceResult;
using download::CoreDownload;
using download::kAppArea;
using download::kBootLoader;
using download::kLoaderAddress;
using download::kNand;
using download::kRebootDelayMs;
using download::RebootScript;
using download::TestStep;

constexpr std::uint32_t kRebootCommand = 0xF816;

S_USBSTEPCONTAIN Aliased(S_USBSTEPCONTAIN step, const char* alias) {
    std::snprintf(step.AliasName, sizeof step.AliasName, "%s", alias);
    return step;
}

// A program folder with the simulated devices, the read and write plug-ins
// and the test steps, the settings and a script.
class CoreDownloadTest : public ::testing::Test {
protected:
    void MakeFolder(int devices, int readyCount, const std::string& simExtra = {}, bool busModel = true,
                    const std::string& firstSerial = {}) {
        std::string sim = download::SimulatedDevices(devices, busModel);
        sim.insert(sim.find("[sim]\n") + 6, simExtra);
        if (!firstSerial.empty()) sim.replace(sim.find("ZV0001"), 6, firstSerial);
        folder = std::make_unique<download::RunFolder>(FABRINO_DIST_DIR, sim);
        fs::create_directories(Root() / "TestSteps");
        fs::copy_file(CORE_TEST_STEPS, Root() / "TestSteps" / "CoreTestSteps.so");
        Write("conf/USBTool.conf", download::ToolSettingsText("core.conf", readyCount, std::max(devices, 4)));
        Write("conf/Body/Sarnel_ChipInfo.conf",
              download::ChipInfoText("Sarnel",
                                     {"StepDll\\Scrivo", "StepDll\\Lectrin", "TestSteps\\CoreTestSteps"}));
        fs::create_directories(Root() / "out");
    }
    void Script(const std::vector<S_USBSTEPCONTAIN>& steps) {
        ASSERT_TRUE(download::WriteScriptFile(Root() / "conf/Script/core.conf", "Sarnel", steps));
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((Root() / relative).parent_path());
        std::ofstream(Root() / relative, std::ios::binary) << text;
    }
    const fs::path& Root() const { return folder->Root(); }

    static std::vector<std::uint8_t> Hdb(const std::vector<std::uint8_t>& image) {
        return hdbtest::Riff({{"hdr ", hdbtest::PlainHeader(image, kHdbPackPlain)},
                              {"ver ", hdbtest::VersionText("1.0.0")},
                              {"bin ", image}});
    }
    static std::string Join(const std::vector<std::string>& texts) {
        std::string joined;
        for (const std::string& text : texts) joined += text + "\n";
        return joined;
    }
    std::string DeviceLog(const CoreDeviceResult& device) {
        std::ifstream in(
            Root() / "log" /
            ("Hub" + std::to_string(device.hub) + "_Port" + std::to_string(device.port) + ".log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The exit code the waiting thread took from the device's step thread;
    // -1 before it took one.
    int LoggedExitCode(const CoreDeviceResult& device) {
        const std::string log = DeviceLog(device);
        const std::string mark = "GetExitCodeThread code: ";
        const std::size_t at = log.rfind(mark);
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + mark.size());
    }

    std::unique_ptr<download::RunFolder> folder;
};

TEST_F(CoreDownloadTest, FourDevicesWithTheirFailingOnes) {
    MakeFolder(4, 4);
    const std::vector<std::uint8_t> plain = rwtest::SealedImage(300 * 1024 + 123, 1);
    const std::vector<std::uint8_t> packed = rwtest::SealedImage(100 * 1024 + 7, 2);
    const std::vector<std::uint8_t> loader = rwtest::SealedImage(5000, 3);
    folder->Write("images/plain.bin", plain);
    folder->Write("images/packed.hdb", Hdb(packed));
    folder->Write("images/loader.bin", loader);
    Script({download::WriteStep("images\\plain.bin", kNand, 0x100, 128, true, false),
            download::WriteStep("images\\packed.hdb", kAppArea, 0, 64, false, true),
            download::WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 3, true, true),
            Aliased(download::ReadStep("out\\area.bin", std::uint32_t(plain.size()), kNand, 0x100, 32, true),
                    "SetDevIspModFinish")});

    CoreDownload run(Root(), 0);
    std::vector<CoreDeviceResult> devices = run.Results();
    ASSERT_EQ(devices.size(), 4u);
    // Device 2 refuses its 5th command; device 3 goes away at its 20th.
    ASSERT_TRUE(run.Control("fault " + devices[1].name + " sense 5 0xF0086"));
    ASSERT_TRUE(run.Control("fault " + devices[2].name + " unplug 20"));
    std::vector<std::string> errors;
    ASSERT_TRUE(run.Start(&errors)) << Join(errors);
    // Every device, the failing ones too, reports the end of its in-system
    // programming: the batch is complete. A device notice handled after that
    // (the unplugged device's, say) sets every port Ready again, so the final
    // statuses are read where the waiting thread wrote their exit codes.
    run.RunUntil("the batch to complete with every exit code logged", [&] {
        return run.Core().IsAllDevFinish() != 0 &&
               std::all_of(devices.begin(), devices.end(),
                           [&](const CoreDeviceResult& device) { return LoggedExitCode(device) >= 0; });
    });

    devices = run.Results();
    for (int i : {0, 3}) {
        SCOPED_TRACE(devices[i].name);
        EXPECT_EQ(LoggedExitCode(devices[i]), 0) << devices[i].track;
        EXPECT_EQ(devices[i].statusText, "Download Completed!");
        const std::string output =
            "out/area.binH" + std::to_string(devices[i].hub) + "P" + std::to_string(devices[i].port);
        EXPECT_EQ(rwtest::ReadFile(Root() / output), plain);
    }
    EXPECT_GT(LoggedExitCode(devices[1]), 0);
    EXPECT_NE(devices[1].track.find("SenseErr: Code:0x0f0086, Write Error\r\n"), std::string::npos)
        << devices[1].track;
    EXPECT_GT(LoggedExitCode(devices[2]), 0);
    EXPECT_NE(DeviceLog(devices[2]).find("Has error! Set device plug status as unlock!"), std::string::npos);
    EXPECT_EQ(run.Removals(devices[2].name), 1);

    run.Stop();
    EXPECT_EQ(run.Core().IsDownloading(), 0);
    EXPECT_TRUE(run.Boxes().empty()) << Join(run.Boxes());
}

TEST_F(CoreDownloadTest, ABatchWaitsForItsFourthDevice) {
    MakeFolder(4, 4);
    folder->Write("images/loader.bin", rwtest::SealedImage(5000, 3));
    Script({download::WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 3, true, true)});
    CoreDownload run(Root(), 0);
    const std::string fourth = run.Results()[3].name;
    ASSERT_TRUE(run.Control("unplug " + fourth));
    run.RunUntil("the fourth device's removal", [&] { return run.Removals(fourth) == 1; });
    run.HandlePendingNotices();

    // Three found, four expected: the operator's start starts nothing.
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.Core().IsDownloading(), 0);
    for (const CoreDeviceResult& device : run.Results()) {
        EXPECT_TRUE(device.track.empty()) << device.name;
        EXPECT_EQ(device.status, eDeviceStatus_Ready) << device.name;
    }

    // The fourth arrives: the device event's start begins the batch.
    ASSERT_TRUE(run.Control("plug " + fourth));
    run.RunUntil("every device settled", [&] { return run.AllSettled(); });
    for (const CoreDeviceResult& device : run.Results())
        EXPECT_EQ(device.status, eDeviceStatus_Finish) << device.name << "\n" << device.track;
    EXPECT_EQ(run.Core().IsDownloading(), 1);
    run.Stop();
}

// A name far longer than a step thread's own name field: the device still
// gets its final status, so it is not left Downloading and can be started
// again.
TEST_F(CoreDownloadTest, ADeviceWithALongNameGetsItsFinalStatus) {
    MakeFolder(1, 1, {}, true, std::string(64, 'S'));
    folder->Write("images/loader.bin", rwtest::SealedImage(5000, 3));
    Script({download::WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 3, true, true)});
    CoreDownload run(Root(), 0);
    ASSERT_EQ(run.Results().size(), 1u);
    ASSERT_GT(run.Results()[0].name.size(), 64u);
    ASSERT_TRUE(run.Start());
    run.RunUntil("the device settled", [&] { return run.AllSettled(); });
    const CoreDeviceResult device = run.Results()[0];
    int status = -1;
    ASSERT_EQ(run.Core().FindToolDevice(device.name.c_str(), device.hub, device.port, &status), 1);
    EXPECT_EQ(status, eDeviceStatus_Finish) << device.track;
    EXPECT_EQ(device.status, eDeviceStatus_Finish);
    run.Stop();
}

// A settings file that does not read (one quote missing) is left as it is,
// whatever the operator does; the operator is told once.
TEST_F(CoreDownloadTest, AnUnreadableSettingsFileIsNeverWritten) {
    MakeFolder(1, 1);
    folder->Write("images/loader.bin", rwtest::SealedImage(5000, 3));
    Script({download::WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 3, true, true)});
    std::string broken = download::ToolSettingsText("core.conf", 1, 4);
    broken.erase(broken.find("ReadyDeviceCount=\"") + 17, 1);
    Write("conf/USBTool.conf", broken);
    {
        CoreDownload run(Root(), 0);
        run.Start();
        run.Core().OpenScriptFile("core.conf");
        C_CLString path;
        run.Core().GetScriptFilePath(&path);
        run.Stop();
        run.Release();
        const std::vector<std::string> boxes = run.Boxes();
        EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                                [](const std::string& box) {
                                    return box.find(kSettingsNotWrittenText) != std::string::npos;
                                }),
                  1)
            << Join(boxes);
    }
    std::ifstream in(Root() / "conf/USBTool.conf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), broken);
}

// Every device's row shows a text that begins so.
bool AllShow(const std::vector<CoreDeviceResult>& devices, const std::string& begin) {
    return std::all_of(devices.begin(), devices.end(),
                       [&](const CoreDeviceResult& d) { return d.statusText.starts_with(begin); });
}

TEST_F(CoreDownloadTest, RebootedDevicesAreHandedToNewThreadsAndWatchedToTheEnd) {
    const std::string rebootAfter =
        "reboot_after = F816\nreboot_delay_ms = " + std::to_string(kRebootDelayMs) + "\n";
    MakeFolder(2, 2, rebootAfter);
    const std::vector<std::uint8_t> image = rwtest::SealedImage(200 * 1024, 4);
    folder->Write("images/system.bin", image);
    Script(RebootScript("images\\system.bin", std::uint32_t(image.size()), kRebootCommand));
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    run.RunThroughReboots(
        "every device settled", [&] { return run.AllSettled(); }, kRebootDelayMs);

    for (const CoreDeviceResult& device : run.Results()) {
        SCOPED_TRACE(device.name);
        EXPECT_EQ(device.status, eDeviceStatus_Finish);
        EXPECT_EQ(run.Arrivals(device.name), 1);
        EXPECT_EQ(rwtest::ReadFile(Root() / ("out/system.binH1P" + std::to_string(device.port))), image);
        // The track is the new thread's: it went from the first step straight to the read-back.
        EXPECT_NE(device.track.find("Step 4 [SetDevIspModFinish]"), std::string::npos) << device.track;
        EXPECT_EQ(device.track.find("Step 2 ["), std::string::npos) << device.track;
        EXPECT_NE(device.track.find("Download Completed!"), std::string::npos);
        // Both runs wrote to the device's log: the hand-over is there.
        const std::string log = DeviceLog(device);
        EXPECT_NE(log.find("Inform Reboot OK Time("), std::string::npos);
        EXPECT_NE(log.find("Terminated previous thread Time("), std::string::npos);
    }
    // One report per device, from its new thread: the batch is complete.
    EXPECT_EQ(run.Core().IsAllDevFinish(), 1);
    run.Stop();
}

TEST_F(CoreDownloadTest, TheOperatorsStopCancelsEveryDeviceAfterItsStep) {
    MakeFolder(4, 4);
    Script({TestStep("Hold", "release.flag"), TestStep("Hold", "never.flag")});
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    run.RunUntil("every device at step 1 [Hold]",
                 [&] { return AllShow(run.Results(false), "Step 1 [Hold]"); });
    run.Core().StopDownload();
    std::ofstream(Root() / "release.flag") << "go";
    run.Stop();
    for (const CoreDeviceResult& device : run.Results()) {
        SCOPED_TRACE(device.name);
        EXPECT_EQ(device.status, eDeviceStatus_Ready);  // cancelled: ready again
        EXPECT_EQ(device.statusText, "Canceled by user!");
    }
}

TEST_F(CoreDownloadTest, ReleasingTheCoreMidRunEndsEveryThreadFirst) {
    MakeFolder(4, 4);
    Script({TestStep("Hold", "never.flag")});
    auto run = std::make_unique<CoreDownload>(Root(), 0);
    ASSERT_TRUE(run->Start());
    run->RunUntil("every device at step 1 [Hold]",
                  [&] { return AllShow(run->Results(false), "Step 1 [Hold]"); });
    const std::vector<CoreDeviceResult> devices = run->Results();
    run->Release();
    // The steps still running were ended by the engine; their devices then refused them.
    for (const CoreDeviceResult& device : devices)
        EXPECT_NE(DeviceLog(device).find("send after the end: 17"), std::string::npos) << device.name;
    EXPECT_TRUE(run->Boxes().empty()) << Join(run->Boxes());
    run.reset();
}

// Under ThreadSanitizer too: eight devices reboot and are handed over while
// the UI thread enumerates at every notice, then the operator stops.
TEST_F(CoreDownloadTest, EightDevicesRebootThenStop) {
    const std::string rebootAfter =
        "reboot_after = F816\nreboot_delay_ms = " + std::to_string(kRebootDelayMs) + "\n";
    MakeFolder(8, 8, rebootAfter, false);
    const std::vector<std::uint8_t> image = rwtest::SealedImage(64 * 1024, 5);
    folder->Write("images/system.bin", image);
    std::vector<S_USBSTEPCONTAIN> script =
        RebootScript("images\\system.bin", std::uint32_t(image.size()), kRebootCommand);
    script.back() = TestStep("Hold", "release.flag");
    Script(script);
    CoreDownload run(Root(), 0);
    ASSERT_TRUE(run.Start());
    run.RunThroughReboots(
        "every device back at step 4 [Hold]", [&] { return AllShow(run.Results(false), "Step 4 [Hold]"); },
        kRebootDelayMs);
    run.Core().StopDownload();
    std::ofstream(Root() / "release.flag") << "go";
    run.Stop();
    for (const CoreDeviceResult& device : run.Results()) {
        SCOPED_TRACE(device.name);
        EXPECT_EQ(device.status, eDeviceStatus_Ready);
        EXPECT_EQ(run.Arrivals(device.name), 1);
    }
}

}  // namespace
