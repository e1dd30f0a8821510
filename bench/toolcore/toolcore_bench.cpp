// A whole download driven through the tool core, as the main window drives
// it, on 1, 8 and 32 simulated devices with the USB 2.0 bus model and the
// real clock, beside the same download on step threads of its own (the
// direct figure), both as ratios to the modelled bus limit, in one run. At
// 32 devices also: the delay from a step thread's end to its device's final
// status, and from a rebooted device's arrival to its new thread's first
// block.
#include <benchmark/benchmark.h>
#include <usbdev/sim_bus.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_harness.h"
#include "download_harness.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kImageSize = 16u << 20;
constexpr std::uint32_t kUnitsPerTransfer = 128;  // 64 KiB blocks
constexpr std::uint32_t kRebootDelayMs = 200;

// The shortest time the bus model allows: every device moves the image out
// and back in 64 KiB blocks, each at most at one device's rate with its
// command overhead, all through one hub link.
double BusLimitSeconds(int devices) {
    return usbdev::SimBusModel{}.LimitSeconds(devices, 2.0 * kImageSize, kUnitsPerTransfer * 512.0);
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A program folder for a run through the core: settings for `devices`
// devices, the test steps and the script.
void PrepareCoreFolder(const download::RunFolder& folder, int devices,
                       const std::vector<S_USBSTEPCONTAIN>& script) {
    const fs::path root = folder.Root();
    fs::create_directories(root / "TestSteps");
    fs::copy_file(CORE_TEST_STEPS, root / "TestSteps" / "CoreTestSteps.so");
    std::ofstream(root / "conf/USBTool.conf", std::ios::binary)
        << download::ToolSettingsText("bench.conf", devices, std::max(devices, 4));
    std::ofstream(root / "conf/Body/Sarnel_ChipInfo.conf", std::ios::binary) << download::ChipInfoText(
        "Sarnel", {"StepDll\\Scrivo", "StepDll\\Lectrin", "TestSteps\\CoreTestSteps"});
    download::WriteScriptFile(root / "conf/Script/bench.conf", "Sarnel", script);
}

// When each device's texts arrived, as the window would see them.
class TextTimes {
public:
    void Note(const std::string& device, const std::string& text) {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(m_mutex);
        if (text == "Download Completed!") m_completed[device] = now;
        if (text.find("first block") != std::string::npos) m_firstBlocks[device].push_back(now);
    }
    std::map<std::string, Clock::time_point> Completed() {
        std::lock_guard lock(m_mutex);
        return m_completed;
    }
    // The first "first block" at or after the time.
    std::optional<Clock::time_point> FirstBlockAfter(const std::string& device, Clock::time_point after) {
        std::lock_guard lock(m_mutex);
        for (const Clock::time_point time : m_firstBlocks[device])
            if (time >= after) return time;
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_completed;
    std::map<std::string, std::vector<Clock::time_point>> m_firstBlocks;
};

void BM_WholeDownload(benchmark::State& state) {
    const int devices = int(state.range(0));
    const std::vector<S_USBSTEPCONTAIN> script = {
        download::WriteStep("image.bin", 0, 0, kUnitsPerTransfer, true, false)};
    std::vector<double> finalDelays;
    double direct = 0, core = 0;
    for (auto _ : state) {
        {
            download::RunFolder folder(FABRINO_DIST_DIR, download::SimulatedDevices(devices, true, false));
            folder.Write("image.bin", rwtest::Pattern(kImageSize, 5));
            download::Download run(folder.Root());
            const Clock::time_point start = Clock::now();
            for (const download::DeviceResult& result : run.Run(script))
                if (result.exitCode != 0) state.SkipWithError("a device failed on its own threads");
            direct = Seconds(Clock::now() - start);
        }
        {
            download::RunFolder folder(FABRINO_DIST_DIR, download::SimulatedDevices(devices, true, false));
            folder.Write("image.bin", rwtest::Pattern(kImageSize, 5));
            PrepareCoreFolder(folder, devices, script);
            TextTimes times;
            download::CoreDownload run(folder.Root(), 0);
            run.SetTextObserver(
                [&](const std::string& device, const std::string& text) { times.Note(device, text); });
            std::map<std::string, Clock::time_point> settled;
            const Clock::time_point start = Clock::now();
            if (!run.Start()) state.SkipWithError("the script check failed");
            run.RunUntil("every device settled", [&] {
                for (const download::CoreDeviceResult& device : run.Results(false))
                    if (device.status == eDeviceStatus_Finish || device.status == eDeviceStatus_Fail)
                        settled.emplace(device.name, Clock::now());
                return int(settled.size()) == devices;
            });
            core = Seconds(Clock::now() - start);
            for (const download::CoreDeviceResult& device : run.Results(false))
                if (device.status != eDeviceStatus_Finish)
                    state.SkipWithError("a device failed through the core");
            for (const auto& [device, completed] : times.Completed())
                finalDelays.push_back(Seconds(settled[device] - completed) * 1000);
            run.Stop();
        }
        state.SetIterationTime(core);
    }
    const double limit = BusLimitSeconds(devices);
    state.counters["core_ratio"] = core / limit;
    state.counters["direct_ratio"] = direct / limit;
    state.counters["core_over_direct"] = core / direct;
    state.counters["bus_limit_s"] = limit;
    if (!finalDelays.empty()) {
        state.counters["end_to_final_status_median_ms"] = Median(finalDelays);
        state.counters["end_to_final_status_max_ms"] =
            *std::max_element(finalDelays.begin(), finalDelays.end());
    }
}

BENCHMARK(BM_WholeDownload)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Every device writes a small image, reboots into in-system programming and
// comes back after kRebootDelayMs; its new thread starts with a read.
void BM_RebootHandOver(benchmark::State& state) {
    const int devices = int(state.range(0));
    constexpr std::uint32_t kSmallImage = 256u << 10;
    std::vector<double> delays;
    for (auto _ : state) {
        std::string sim = download::SimulatedDevices(devices, true, false);
        sim.insert(sim.find("[sim]\n") + 6,
                   "reboot_after = F816\nreboot_delay_ms = " + std::to_string(kRebootDelayMs) + "\n");
        download::RunFolder folder(FABRINO_DIST_DIR, sim);
        folder.Write("images/system.bin", rwtest::SealedImage(kSmallImage, 6));
        fs::create_directories(folder.Root() / "out");
        PrepareCoreFolder(folder, devices, download::RebootScript("images\\system.bin", kSmallImage, 0xF816));
        TextTimes times;
        download::CoreDownload run(folder.Root(), 0);
        run.SetTextObserver(
            [&](const std::string& device, const std::string& text) { times.Note(device, text); });
        const Clock::time_point start = Clock::now();
        if (!run.Start()) state.SkipWithError("the script check failed");
        run.RunUntil("every device settled", [&] { return run.AllSettled(); });
        state.SetIterationTime(Seconds(Clock::now() - start));
        for (const download::CoreDeviceResult& device : run.Results(false)) {
            if (device.status != eDeviceStatus_Finish) state.SkipWithError("a device failed");
            const std::optional<Clock::time_point> arrived = run.ArrivalTime(device.name);
            if (!arrived) continue;
            if (const auto block = times.FirstBlockAfter(device.name, *arrived))
                delays.push_back(Seconds(*block - *arrived) * 1000);
        }
        run.Stop();
    }
    if (delays.empty()) return;
    state.counters["arrival_to_first_block_min_ms"] = *std::min_element(delays.begin(), delays.end());
    state.counters["arrival_to_first_block_median_ms"] = Median(delays);
    state.counters["arrival_to_first_block_max_ms"] = *std::max_element(delays.begin(), delays.end());
}

BENCHMARK(BM_RebootHandOver)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
