// The command, host and Quellan write steps on simulated devices through the
// real library, agent, channels, step manager and step threads: boot rows
// written through the write step and verified, area commands, pauses, Quellan
// writes with their flush; and devices that restart after their boot loader,
// come back on their ports with their areas kept and do not restart again.
#include <device/device_codes.h>
#include <gtest/gtest.h>
#include <stepcontract/step_codes.h>
#include <usblib/zv_usb_lib.h>

#include <string>
#include <vector>

#include "download_harness.h"
#include "rw_test_support.h"

namespace {

using download::DeviceResult;
using download::kAppArea;
using download::kBootHeader;
using download::kBootLoader;
using download::kLoaderAddress;
using download::ReadDeviceArea;
using download::Renamed;
using download::WriteStep;

// Devices that restart 3 s after their boot loader's phase 3, then need
// 500 ms before their driver is ready.
std::string RebootingDevices(int count) {
    return download::SimulatedDevices(count, false) +
           "[sim]\nreboot_after = F813\nreboot_delay_ms = 3000\nnot_ready_ms = 500\n";
}

class CommandStepsTest : public ::testing::Test {
protected:
    explicit CommandStepsTest(int devices = 4, bool rebooting = false)
        : devices(devices),
          folder(FABRINO_DIST_DIR,
                 rebooting ? RebootingDevices(devices) : download::SimulatedDevices(devices, true)),
          header(rwtest::SealedImage(1024, 4)),
          loader(rwtest::SealedImage(5000, 5)) {
        folder.Write("images/header.bin", header);
        folder.Write("images/loader.bin", loader);
        folder.Write("images/app.bin", rwtest::Pattern(4096, 6));
    }

    S_USBSTEPCONTAIN BootHeader(bool verify) const {
        return Renamed(WriteStep("images\\header.bin", kBootHeader, 0, 2, verify, verify),
                       "BootHeader Write");
    }
    S_USBSTEPCONTAIN BootLoader(bool verify) const {
        return Renamed(WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 4, verify, verify),
                       "BootLoader Write");
    }
    void ExpectBootImages(download::Download& run, int device) const {
        EXPECT_EQ(ReadDeviceArea(run.Channel(device), kBootHeader, 0, header.size()), header);
        EXPECT_EQ(ReadDeviceArea(run.Channel(device), kBootLoader, kLoaderAddress, loader.size()), loader);
    }

    const int devices;
    download::RunFolder folder;
    std::vector<std::uint8_t> header, loader;
};

TEST_F(CommandStepsTest, BootRowsAreaCommandsAndHostStepsRunOnEveryDevice) {
    const std::vector<S_USBSTEPCONTAIN> script = {
        BootHeader(true),
        BootLoader(true),
        WriteStep("images\\app.bin", kAppArea, 0, 8, false, false),
        Renamed(WriteStep("", 0, 0, 1, false, false), "App Area Format"),
        Renamed(WriteStep("", 0, 0, 1, false, false), "Data Area Inital"),
        download::HostStep("DelayStep", 0, 30),
        download::HostStep("SetDevicePlugLock", 0, 0),
    };
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), devices);
    const std::vector<DeviceResult> results = run.Run(script);
    for (int i = 0; i < devices; ++i) {
        SCOPED_TRACE(results[i].name);
        EXPECT_EQ(results[i].exitCode, 0u) << results[i].track;
        EXPECT_EQ(results[i].statusText, "Download Completed!");
        ExpectBootImages(run, i);
        EXPECT_EQ(ReadDeviceArea(run.Channel(i), kAppArea, 0, 4096), std::vector<std::uint8_t>(4096, 0xFF));
    }
}

TEST_F(CommandStepsTest, ABootRowWhoseImageIsMissingSendsNothingAndFailsEveryDevice) {
    std::filesystem::remove(folder.Root() / "images/header.bin");
    download::Download run(folder.Root());
    const std::vector<DeviceResult> results = run.Run({BootHeader(false)});
    for (const DeviceResult& result : results) {
        EXPECT_EQ(result.exitCode, std::uint32_t(kStepFileOpenFailed));
        EXPECT_NE(result.track.find("An error occurred during open file 'images\\header.bin'!"),
                  std::string::npos)
            << result.track;
    }
}

TEST_F(CommandStepsTest, AQuellanWriteRunsOnEveryDeviceAndAFailedFlushFailsOnlyItsDevice) {
    const std::vector<std::uint8_t> image = rwtest::SealedImage(40 * 1024 + 100, 7);
    folder.Write("images/quellan.bin", image);
    S_USBSTEPCONTAIN write =
        Renamed(WriteStep("images\\quellan.bin", kAppArea, 0x20, 16, true, true), "QuellanWrite");
    write.Length = 0x1234;
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), devices);
    // 81 units in blocks of 16: six write blocks, then the flush.
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(2) + " sense 7"));
    const std::vector<DeviceResult> results = run.Run({write});
    for (int i = 0; i < devices; ++i) {
        SCOPED_TRACE(results[i].name);
        if (i == 2) {
            EXPECT_EQ(results[i].exitCode, std::uint32_t(kZVUsbErrCheckCondition)) << results[i].track;
            EXPECT_NE(results[i].track.find("0xFF29: Nand flush command failed!"), std::string::npos);
            continue;
        }
        EXPECT_EQ(results[i].exitCode, 0u) << results[i].track;
        EXPECT_EQ(ReadDeviceArea(run.Channel(i), kAppArea, 0x20, image.size()), image);
    }
}

class RebootTest : public CommandStepsTest {
protected:
    explicit RebootTest(int devices = 4) : CommandStepsTest(devices, true) {}

    // The boot rows, then a wait that no new thread ends here: the device
    // restarts after its boot loader and the wait runs out.
    void RunUntilEveryDeviceRestarted(download::Download& run) {
        const std::vector<DeviceResult> results =
            run.Run({BootHeader(true), BootLoader(false), download::HostStep("WaitConnection", 0, 60)});
        for (const DeviceResult& result : results) {
            SCOPED_TRACE(result.name);
            EXPECT_EQ(result.exitCode, std::uint32_t(kStepDeviceNotBack)) << result.track;
            EXPECT_NE(result.track.find("Reboot with ISP mode, Please wait..."), std::string::npos);
            EXPECT_NE(result.track.find("4:We are sorry to force quitting the download job!"),
                      std::string::npos);
        }
    }
};

TEST_F(RebootTest, DevicesComeBackOnTheirPortsWithTheirAreasAndDoNotRestartAgain) {
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), devices);
    RunUntilEveryDeviceRestarted(run);
    std::vector<std::string> names;
    for (int i = 0; i < devices; ++i) {
        names.push_back(run.DeviceName(i));
        EXPECT_TRUE(ReadDeviceArea(run.Channel(i), kBootHeader, 0, 512).empty());  // away
    }
    ASSERT_TRUE(run.Control("advance 3000"));
    EXPECT_EQ(run.Enumerate(), kAgentDriverNotReady);  // the last one back is not ready yet
    ASSERT_TRUE(run.Control("advance 500"));
    EXPECT_EQ(run.Enumerate(), kAgentOk);
    for (int i = 0; i < devices; ++i) {
        EXPECT_EQ(run.DeviceName(i), names[i]);
        ExpectBootImages(run, i);
    }

    // In its in-system-programming mode a device takes its boot loader again and stays.
    const std::vector<DeviceResult> again = run.Run({BootLoader(true)});
    for (int i = 0; i < devices; ++i) {
        EXPECT_EQ(again[i].exitCode, 0u) << again[i].track;
        ExpectBootImages(run, i);
    }
}

class EightRebootTest : public RebootTest {
protected:
    EightRebootTest() : RebootTest(8) {}
};

// Also run under ThreadSanitizer: eight step threads whose devices leave and
// come back at once.
TEST_F(EightRebootTest, EightDevicesRebootAtOnce) {
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), devices);
    RunUntilEveryDeviceRestarted(run);
    ASSERT_TRUE(run.Control("advance 3500"));
    EXPECT_EQ(run.Enumerate(), kAgentOk);
    for (int i = 0; i < devices; ++i) ExpectBootImages(run, i);
}

}  // namespace
