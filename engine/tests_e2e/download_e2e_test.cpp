// A whole download on four simulated devices at once: plain and HDB images
// written and verified, an area read back to a file; and the failures of one
// device (a refused block, an unplug) that leave the others to finish.
#include <gtest/gtest.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>

#include <string>
#include <vector>

#include "download_harness.h"
#include "hdb_builder.h"
#include "rw_test_support.h"

namespace {

using download::DeviceResult;
using download::kAppArea;
using download::kBootLoader;
using download::kLoaderAddress;
using download::kNand;
using download::ReadDeviceArea;
namespace fs = std::filesystem;

constexpr int kDevices = 4;

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest()
        : folder(FABRINO_DIST_DIR, download::SimulatedDevices(kDevices, true)),
          plain(rwtest::SealedImage(300 * 1024 + 123, 1)),
          packed(rwtest::SealedImage(100 * 1024 + 7, 2)),
          loader(rwtest::SealedImage(5000, 3)) {
        folder.Write("images/plain.bin", plain);
        folder.Write("images/packed.hdb", Hdb(packed));
        folder.Write("images/loader.bin", loader);
        script = {download::WriteStep("images\\plain.bin", kNand, 0x100, 128, true, false),
                  download::WriteStep("images\\packed.hdb", kAppArea, 0, 64, false, true),
                  download::WriteStep("images\\loader.bin", kBootLoader, kLoaderAddress, 3, true, true),
                  download::ReadStep("out\\area.bin", static_cast<std::uint32_t>(plain.size()), kNand, 0x100,
                                     32, true)};
        // The last step of a script for devices that end their in-system programming with it.
        std::snprintf(script.back().AliasName, sizeof script.back().AliasName, "%s", "SetDevIspModFinish");
        fs::create_directories(folder.Root() / "out");
    }

    static std::vector<std::uint8_t> Hdb(const std::vector<std::uint8_t>& image) {
        return hdbtest::Riff({{"hdr ", hdbtest::PlainHeader(image, kHdbPackPlain)},
                              {"ver ", hdbtest::VersionText("1.0.0")},
                              {"bin ", image}});
    }

    // Every step's data is on the device and the read step's file holds the area.
    void ExpectDownloaded(download::Download& run, int device, const DeviceResult& result) {
        SCOPED_TRACE(result.name);
        I_ZVUSBCommandInterface* channel = run.Channel(device);
        EXPECT_EQ(ReadDeviceArea(channel, kNand, 0x100, plain.size()), plain);
        EXPECT_EQ(ReadDeviceArea(channel, kAppArea, 0, packed.size()), packed);
        EXPECT_EQ(ReadDeviceArea(channel, kBootLoader, kLoaderAddress, loader.size()), loader);
        const std::string output =
            "out/area.binH" + std::to_string(result.hub) + "P" + std::to_string(result.port);
        EXPECT_EQ(rwtest::ReadFile(folder.Root() / output), plain);
    }

    download::RunFolder folder;
    std::vector<std::uint8_t> plain, packed, loader;
    std::vector<S_USBSTEPCONTAIN> script;
};

TEST_F(DownloadTest, EveryDeviceEndsWithTheRightData) {
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), kDevices);
    const std::vector<DeviceResult> results = run.Run(script);
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(results[i].exitCode, 0u) << results[i].name << "\n" << results[i].track;
        EXPECT_EQ(results[i].statusText, "Download Completed!");
        ExpectDownloaded(run, i, results[i]);
    }
    EXPECT_EQ(run.IspFinishReports(), kDevices);
    // Good comparisons leave no read-back copy; the checksum's copies stay, one per port; no
    // temporary output is left behind.
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(folder.Root() / "log"))
        logs.push_back(entry.path().filename());
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"Hub1_Port1.log", "Hub1_Port2.log", "Hub1_Port3.log",
                                              "Hub1_Port4.log", "ReadVerify_Hub1Port1.bin",
                                              "ReadVerify_Hub1Port2.bin", "ReadVerify_Hub1Port3.bin",
                                              "ReadVerify_Hub1Port4.bin"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Root() / "out"), fs::directory_iterator()),
              kDevices);
}

TEST_F(DownloadTest, ARefusedBlockAndAnUnplugFailTheirDevicesOnly) {
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), kDevices);
    // Device 2 refuses its 5th command (the plain image's last block); device 3 goes away at its 20th.
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(1) + " sense 5 0xF0086"));
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(2) + " unplug 20"));
    const std::vector<DeviceResult> results = run.Run(script);

    EXPECT_EQ(results[1].exitCode, std::uint32_t(kStepCommandFailed));
    EXPECT_EQ(results[1].lastStep, 0);
    const std::string refused =
        "An error occurred during write data! Loop: 4 Command: [FF 2A 00 00 03 00 40 00 59 00 00 02 59 00 5A "
        "56 ] "
        "Address: 0x0300, Length: 45568 (0x2005-->0x2005)";
    EXPECT_NE(results[1].track.find(refused), std::string::npos) << results[1].track;
    EXPECT_NE(results[1].track.find("SenseErr: Code:0x0f0086, Write Error\r\n"), std::string::npos);
    // Its line says why: the step's own text, not the unlock line that follows it.
    EXPECT_EQ(results[1].reason, "Step 1 [Write]: " + refused);
    EXPECT_NE(
        download::ResultLine(results[1]).find("Fail   exit code 0x1, reason: Step 1 [Write]: " + refused),
        std::string::npos)
        << download::ResultLine(results[1]);

    EXPECT_EQ(results[2].exitCode, std::uint32_t(kStepCommandFailed));
    EXPECT_NE(results[2].track.find("An error occurred during write data!"), std::string::npos)
        << results[2].track;
    EXPECT_NE(results[2].track.find("Has error! Set device plug status as unlock!"), std::string::npos);

    for (int i : {0, 3}) {
        EXPECT_EQ(results[i].exitCode, 0u) << results[i].track;
        EXPECT_EQ(results[i].reason, "");
        EXPECT_NE(
            download::ResultLine(results[i]).find("Finish exit code 0x0, last text: Download Completed!"),
            std::string::npos);
        ExpectDownloaded(run, i, results[i]);
    }
    EXPECT_EQ(run.IspFinishReports(), kDevices);
}

TEST_F(DownloadTest, ACorruptHdbFileStopsEveryDeviceAtThatStep) {
    std::vector<std::uint8_t> corrupt = Hdb(packed);
    corrupt[corrupt.size() - 100] ^= 0x40;  // the image no longer matches the header's sums
    folder.Write("images/packed.hdb", corrupt);
    download::Download run(folder.Root());
    const std::vector<DeviceResult> results = run.Run(script);
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(results[i].name);
        EXPECT_EQ(results[i].exitCode, std::uint32_t(kStepFileOpenFailed));
        EXPECT_EQ(results[i].lastStep, 1);
        EXPECT_NE(results[i].track.find("An error occurred during extract file 'images\\packed.hdb'!"),
                  std::string::npos)
            << results[i].track;
        // The step before it is done, the one after it never ran.
        EXPECT_EQ(ReadDeviceArea(run.Channel(i), kNand, 0x100, plain.size()), plain);
        EXPECT_EQ(ReadDeviceArea(run.Channel(i), kAppArea, 0, 512), std::vector<std::uint8_t>(512, 0xFF));
    }
}

TEST_F(DownloadTest, TheScriptIsCheckedBeforeAnyDeviceIsOpened) {
    download::Download run(folder.Root(), {}, false);
    const std::vector<std::string> none;
    run.SetToolInfo(hdbtest::kToolVersion, hdbtest::kToolId);
    EXPECT_EQ(run.Check(script).errors, none);
    EXPECT_EQ(run.Check(script).warnings, none);
    // Another version of the same tool is a warning the run may pass.
    run.SetToolInfo(hdbtest::kToolVersion + 1, hdbtest::kToolId);
    EXPECT_EQ(run.Check(script).errors, none);
    EXPECT_EQ(run.Check(script).warnings,
              (std::vector<std::string>{
                  "Step 2 [Write]: HDB file images\\packed.hdb verify Failed!\nSWTool Ver of HDB "
                  "file : 2.3.4.5 \nSWTool Ver of Fab Tool: 2.3.4.6 (0x3000)"}));

    std::vector<S_USBSTEPCONTAIN> broken = script;
    std::snprintf(broken[1].CodeFile, sizeof broken[1].CodeFile, "%s", "images\\missing.hdb");
    SetStepDataWord(broken[2], kStepDataUnitsPerTransfer, 0);
    broken[3].Disabled = 1;  // a disabled step is never checked
    std::snprintf(broken[3].ActionName, sizeof broken[3].ActionName, "%s", "NoSuchAction");
    const download::ScriptCheck check = run.Check(broken);
    EXPECT_EQ(check.errors,
              (std::vector<std::string>{
                  "Step 2 [Write]: Can not found file : \"images\\missing.hdb\"  (0x1100)",
                  "Step 3 [Write]: UnitsPerTransfer 0 is out of range (1 to 65535)! (0x1105)"}));
    EXPECT_EQ(check.warnings, none);
    EXPECT_EQ(run.DeviceCount(), 0);
}

}  // namespace
