// Writing and verifying by read-back a 64 MiB image on 1, 8 and 32 simulated
// devices at once, with the write step and beside it the Quellan write step
// (byte 13 and a flush block), with the USB 2.0 bus model on and the real
// clock: the share of the modelled bus limit that the download reaches (the
// limit's time over the time taken), and the peak memory per device. Run it with
// --benchmark_repetitions=N for the min and median of several runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <usbdev/sim_bus.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "download_harness.h"
#include "test_images.h"

namespace {

constexpr std::uint32_t kImageSize = 64u << 20;
constexpr std::uint32_t kUnitsPerTransfer = 128;  // 64 KiB blocks

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The shortest time the bus model allows: every device moves the image out
// and back in 64 KiB blocks, each at most at one device's rate with its
// command overhead, all through one hub link.
double BusLimitSeconds(int devices) {
    return usbdev::SimBusModel{}.LimitSeconds(devices, 2.0 * kImageSize, kUnitsPerTransfer * 512.0);
}

// Runs the write-and-verify script on every device once per iteration; the
// wall time of the last run, or a negative time when it failed. The resident
// memory once everything is loaded, before the first run, goes to
// residentBefore.
double RunScript(benchmark::State& state, int devices, bool busModel, const char* action,
                 double* residentBefore = nullptr) {
    download::RunFolder folder(FABRINO_DIST_DIR, download::SimulatedDevices(devices, busModel, false));
    folder.Write("image.bin", rwtest::Pattern(kImageSize, 5));
    std::vector<S_USBSTEPCONTAIN> script = {
        download::Renamed(download::WriteStep("image.bin", 0, 0, kUnitsPerTransfer, true, false), action)};
    download::Download run(folder.Root());
    if (run.DeviceCount() != devices) {
        state.SkipWithError("not every simulated device was found");
        return -1;
    }
    if (residentBefore != nullptr) *residentBefore = ResidentMiB();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<download::DeviceResult> results = run.Run(script);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (const download::DeviceResult& result : results)
            if (result.exitCode != 0) state.SkipWithError(("device failed: " + result.track).c_str());
    }
    return seconds;
}

// Arguments: the device count, and 0 for the write step or 1 for the Quellan
// write step.
void BM_WriteAndVerify64MiB(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const char* action = state.range(1) != 0 ? "QuellanWrite" : "Write";
    double residentBefore = 0;
    const double seconds = RunScript(state, devices, true, action, &residentBefore);
    if (seconds <= 0) return;
    // The share of the modelled limit that the download reaches: 1 at the limit.
    state.counters["share_of_bus_limit"] = BusLimitSeconds(devices) / seconds;
    state.counters["bus_limit_s"] = BusLimitSeconds(devices);
    state.counters["peak_MiB_per_device"] = (PeakResidentMiB() - residentBefore) / devices;
}

BENCHMARK(BM_WriteAndVerify64MiB)
    ->ArgNames({"devices", "quellan"})
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The same with the bus model off: what the program and the simulator cost
// per 64 KiB block when the bus takes no time, the part of each block that
// the bus model cannot hide.
void BM_WriteAndVerify64MiBHostCost(benchmark::State& state) {
    const double seconds = RunScript(state, 1, false, "Write");
    if (seconds <= 0) return;
    const double blocks = 2.0 * kImageSize / (kUnitsPerTransfer * 512.0);
    state.counters["us_per_block"] = seconds * 1e6 / blocks;
}

BENCHMARK(BM_WriteAndVerify64MiBHostCost)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
