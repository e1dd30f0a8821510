// The shipped sample script driven through the tool core only: each device
// calibrates its DRAM first, one whose DRAM fails its training at the
// script's 400 MHz shows the device's sense text, the others go on with
// their writes and read-back; the calibration result file holds one
// device's whole result. Each device's DRAM step loads its settings page
// library (windowless, in the step thread) beside it.
#include <gtest/gtest.h>
#include <os/program_folder.h>
#include <os/thread.h>
#include <usbdev/sim_device.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_harness.h"
#include "download_harness.h"
#include "library_loads.h"
#include "rw_test_support.h"

namespace {

namespace fs = std::filesystem;
using download::CoreDeviceResult;
using download::CoreDownload;

constexpr const char* kFailText = "SenseErr: Code:0x0f0080, NVRAM Phy Initi Fail";

class CoreDramTest : public ::testing::Test {
protected:
    // The shipped conf and sample images; `devices` simulated devices of
    // which the one on `failingPort` fails its DRAM training at 400 MHz.
    void MakeFolder(int devices, int failingPort) {
        std::string sim = download::SimulatedDevices(devices, false);
        const std::string section = "port = " + std::to_string(failingPort) + "\n";
        sim.insert(sim.find(section) + section.size(), "dram_fail_mhz = 400\n");
        // Below this program's folder, which the plug-ins take as theirs: the
        // DRAM step loads its page only from there.
        folder = std::make_unique<download::RunFolder>(FABRINO_DIST_DIR, sim, os::ProgramFolder());
        fs::copy(fs::path(FABRINO_DIST_DIR) / "images", Root() / "images", fs::copy_options::recursive);
        fs::create_directories(Root() / "out");
        std::ofstream(Root() / "conf/USBTool.conf", std::ios::binary)
            << download::ToolSettingsText("sample.conf", devices, devices);
    }
    const fs::path& Root() const { return folder->Root(); }

    // Runs the sample script; the devices' results by port.
    std::vector<CoreDeviceResult> RunSample(std::size_t devices) {
        CoreDownload run(Root(), 0);
        run.SetTextObserver([this](const std::string& device, const std::string& text) {
            if (text.rfind("Step 1 [DRam Calibration]", 0) != 0) return;
            std::lock_guard lock(mutex);
            dramThreads[device] = os::CurrentThreadId();
        });
        EXPECT_EQ(run.Results().size(), devices);
        std::vector<std::string> errors;
        EXPECT_TRUE(run.Start(&errors)) << (errors.empty() ? "" : errors.front());
        run.RunUntil("every device settled", [&] { return run.AllSettled(); });
        std::vector<CoreDeviceResult> results = run.Results();
        run.Stop();
        std::sort(results.begin(), results.end(),
                  [](const auto& a, const auto& b) { return a.port < b.port; });
        return results;
    }

    void ExpectCalibratedOrFailed(const std::vector<CoreDeviceResult>& results, int failingPort) {
        const std::vector<std::uint8_t> system = rwtest::ReadFile(Root() / "images/system.bin");
        for (const CoreDeviceResult& device : results) {
            SCOPED_TRACE(device.name);
            const fs::path readBack = Root() / ("out/system.binH1P" + std::to_string(device.port));
            if (device.port == failingPort) {
                EXPECT_EQ(device.status, eDeviceStatus_Fail) << device.track;
                EXPECT_NE(device.statusText.find(kFailText), std::string::npos) << device.statusText;
                EXPECT_EQ(device.track.find("Step 2 ["), std::string::npos)
                    << "no step after the calibration";
                EXPECT_FALSE(fs::exists(readBack));
            } else {
                EXPECT_EQ(device.status, eDeviceStatus_Finish) << device.track;
                EXPECT_NE(device.track.find("Step 1 [DRam Calibration]"), std::string::npos) << device.track;
                EXPECT_EQ(rwtest::ReadFile(readBack), system);
            }
        }
    }

    // The result file lies in the folder of the running program (this test
    // program's), which the other tests of this program share: it holds the
    // whole result of one of the devices ZV0001 to ZV0008, all of which
    // calibrate the sample's one set with parameter 0.
    static void ExpectOneWholeResult() {
        const std::vector<std::uint8_t> file = rwtest::ReadFile(os::ProgramFolder() + "TestTLVData.bin");
        std::vector<std::vector<std::uint8_t>> whole;
        for (int i = 1; i <= 8; ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "ZV%04d", i);
            const auto result = usbdev::DramCalibrationResult({{0x86000000, 400, 0x80}}, 0, serial);
            whole.emplace_back(result.begin(), result.end());
        }
        EXPECT_NE(std::find(whole.begin(), whole.end(), file), whole.end()) << file.size() << " bytes";
    }

    // Every device's DRAM step ran in a step thread that loaded the page.
    void ExpectEachDramStepLoadedItsPage(const std::vector<CoreDeviceResult>& results) {
        const std::set<std::uint32_t> loading = loadwatch::LoadingThreads("/StepDll/Miravel.so");
        std::lock_guard lock(mutex);
        for (const CoreDeviceResult& device : results) {
            const auto thread = dramThreads.find(device.name);
            ASSERT_NE(thread, dramThreads.end()) << device.name << " ran no DRAM step";
            EXPECT_EQ(loading.count(thread->second), 1u) << device.name << ": its DRAM step loaded no page";
        }
    }

    void RunWithFailingPort(int devices, int failingPort) {
        MakeFolder(devices, failingPort);
        const std::vector<CoreDeviceResult> results = RunSample(static_cast<std::size_t>(devices));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(devices));
        ExpectCalibratedOrFailed(results, failingPort);
        ExpectOneWholeResult();
        ExpectEachDramStepLoadedItsPage(results);
    }

    std::unique_ptr<download::RunFolder> folder;
    std::mutex mutex;  // guards the member below
    // The step thread of each device's DRAM step, by device name.
    std::map<std::string, std::uint32_t> dramThreads;
};

TEST_F(CoreDramTest, TheSampleScriptCalibratesFourDevicesAndOneFailsAt400MHz) {
    RunWithFailingPort(4, 2);
}

// Also under ThreadSanitizer: eight devices write their results at once.
TEST_F(CoreDramTest, EightDevicesCalibrateAtOnce) {
    RunWithFailingPort(8, 5);
}

}  // namespace
