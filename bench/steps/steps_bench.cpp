// Writing and verifying by read-back a 64 MiB image on 1, 8 and 32 simulated
// devices at once, with the USB 2.0 bus model on and the real clock: the time
// as a ratio to the modelled bus limit, and the peak memory per device.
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
    const usbdev::SimBusModel model;
    const double bytesPerDevice = 2.0 * kImageSize;
    const double blocks = bytesPerDevice / (kUnitsPerTransfer * 512.0);
    const double deviceSeconds =
        blocks * model.commandOverheadUs * 1e-6 + bytesPerDevice / model.deviceBytesPerSecond;
    const double hubSeconds = devices * bytesPerDevice / model.hubBytesPerSecond;
    return std::max(deviceSeconds, hubSeconds);
}

void BM_WriteAndVerify64MiB(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    download::RunFolder folder(FABRINO_DIST_DIR, download::SimulatedDevices(devices, true, false));
    folder.Write("image.bin", rwtest::Pattern(kImageSize, 5));
    std::vector<S_USBSTEPCONTAIN> script = {
        download::WriteStep("image.bin", 0, 0, kUnitsPerTransfer, true, false)};
    download::Download run(folder.Root());
    if (run.DeviceCount() != devices) {
        state.SkipWithError("not every simulated device was found");
        return;
    }
    const double residentBefore = ResidentMiB();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<download::DeviceResult> results = run.Run(script);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (const download::DeviceResult& result : results)
            if (result.exitCode != 0) state.SkipWithError(("device failed: " + result.track).c_str());
    }
    state.counters["ratio_to_bus_limit"] = seconds / BusLimitSeconds(devices);
    state.counters["bus_limit_s"] = BusLimitSeconds(devices);
    state.counters["peak_MiB_per_device"] = (PeakResidentMiB() - residentBefore) / devices;
}

BENCHMARK(BM_WriteAndVerify64MiB)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
