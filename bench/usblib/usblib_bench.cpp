// Throughput of 64 KiB writes to simulated devices in parallel, with the USB
// 2.0 high-speed bus model on, as a share of the modelled limit; and the
// library's own cost per command with the model off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "library_objects.h"
#include "sim_backend.h"

namespace {

// Also the length that Write sends, so the buffer passed to it must hold at least this much.
constexpr std::uint32_t kWriteSize = 64 * 1024;
// Makes 2 MiB per device and iteration, or 64 MiB with 32 devices.
constexpr int kWritesPerDevice = 32;

// A root hub with four 8-port hubs: up to 32 devices, all sharing the root's link.
usbdev::SimTopology Line(int devices) {
    usbdev::SimTopology topology;
    topology.hubs.push_back({1, 0, 0, 4, 0x7A01, 1, "Root", "root"});
    for (std::uint16_t hub = 2; hub <= 5; ++hub)
        topology.hubs.push_back({hub, 1, std::uint8_t(hub - 1), 8, 0x7A01, 2, "Hub", "line hub"});
    // Deals the devices out over hubs 2 to 5 in turn. Device 5 lands on hub 3, port 2, and device
    // 31 on hub 5, port 8, the last free place, so 32 is the upper bound.
    for (int i = 0; i < devices; ++i) {
        std::string serial = "B";
        serial += std::to_string(i);
        topology.devices.push_back(
            {std::uint16_t(2 + i % 4), std::uint8_t(1 + i / 4), serial, 0x3F2A, 0x0C01, {}, 0});
    }
    return topology;
}

// Holds the opened devices for the length of a benchmark. Enumerating and opening happen in the
// constructor, outside the timed loops.
struct Rig {
    Rig(int devices, bool busModel) {
        usbdev::SimOptions options;
        options.bus.enabled = busModel;
        // Limit calculates from this copy, so the limit rests on the same figures as the simulated
        // bus.
        model = options.bus;
        auto bus =
            std::make_shared<usbdev::SimBus>(Line(devices), options, std::make_shared<usbdev::RealClock>());
        agent = new usblib::C_ZVUsbDeviceAgent(std::make_shared<usblib::SimBackend>(bus));
        std::array<std::uint8_t, kZVUsbEnumBlockSize> block{};
        const S_ZVUsbEnumParam param{1, 0, block.data()};
        agent->Enumerate(&param);
        // Enumeration has to come first, as it supplies the count. The position in opened equals
        // the agent's index.
        for (int i = 0; i < agent->GetDeviceCount(); ++i) {
            I_ZVUsbDevice* device = nullptr;
            agent->OpenDevice(i, 1, &device);
            opened.push_back(device);
        }
    }
    ~Rig() {
        // Devices are released before the agent that opened them.
        for (I_ZVUsbDevice* device : opened) device->Release();
        agent->Release();
    }
    // The modelled bus limit for 64 KiB writes to n devices, in bytes per second.
    double Limit(int n) const {
        // The time for one write is the command overhead plus the transfer. With 100 us and 40
        // MB/s, for instance, 64 KiB take about 1.74 ms, or 37.7 MB/s. Devices add up until the
        // hub's rate caps the sum.
        const double perDevice =
            kWriteSize / (model.commandOverheadUs * 1e-6 + kWriteSize / model.deviceBytesPerSecond);
        return std::min(n * perDevice, model.hubBytesPerSecond);
    }

    usbdev::SimBusModel model;
    I_ZVUsbDeviceAgent* agent = nullptr;
    std::vector<I_ZVUsbDevice*> opened;
};

// Puts the address into bytes 2 to 5, high byte first: 384 becomes 0, 0, 1, 128. The result is the
// library's code, kZVUsbOk on success.
int Write(I_ZVUsbDevice* device, const std::vector<std::uint8_t>& data, std::uint32_t address) {
    const std::uint8_t block[16] = {0xFF,
                                    0x2A,
                                    std::uint8_t(address >> 24),
                                    std::uint8_t(address >> 16),
                                    std::uint8_t(address >> 8),
                                    std::uint8_t(address),
                                    0x40,
                                    0,
                                    128,
                                    0,
                                    0,
                                    0,
                                    128,
                                    0,
                                    'Z',
                                    'V'};
    I_ZVUsbCommandInterface* command = nullptr;
    device->GetCommandInterface(1, &command);
    return command->SendCommandOut(block, 16, data.data(), kWriteSize, 10, 1);
}

void BM_ParallelWrites64K(benchmark::State& state) {
    const int devices = int(state.range(0));
    Rig rig(devices, true);
    const std::vector<std::uint8_t> data(kWriteSize, 0x5A);
    int failures = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        // One slot per thread, so the failures need no lock; they are summed after the join.
        std::vector<int> failed(devices, 0);
        for (int d = 0; d < devices; ++d)
            threads.emplace_back([&, d] {
                for (int i = 0; i < kWritesPerDevice; ++i)
                    if (Write(rig.opened[d], data, std::uint32_t(i * 128)) != kZVUsbOk) ++failed[d];
            });
        for (auto& thread : threads) thread.join();
        // The span includes starting and joining the threads, which the 32 writes per device
        // spread out.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int f : failed) failures += f;
    }
    // Counts the writes attempted, so the rates hold for delivered data when the failures counter
    // is 0.
    const double bytes = double(state.iterations()) * devices * kWritesPerDevice * kWriteSize;
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["MB_per_s"] = bytes / seconds / 1e6;
    state.counters["limit_MB_per_s"] = rig.Limit(devices) / 1e6;
    state.counters["ratio"] = bytes / seconds / rig.Limit(devices);
    state.counters["failures"] = failures;
}
// Real time is needed because the benchmark's own thread mostly waits in join, and its CPU time
// would leave out the transfers.
BENCHMARK(BM_ParallelWrites64K)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// A command without data: what the library and the simulator cost per block.
void BM_CommandOverhead(benchmark::State& state) {
    Rig rig(1, false);
    I_ZVUsbCommandInterface* command = nullptr;
    // Fetched once before the loop, so the timing covers the command alone, whereas Write fetches
    // the interface on each call.
    rig.opened[0]->GetCommandInterface(1, &command);
    const std::uint8_t flush[16] = {0xFF, 0x29, 1, 2, 3, 4, 0x40, 0, 1, 0, 0, 0, 0, 0, 'Z', 'V'};
    for (auto _ : state) benchmark::DoNotOptimize(command->SendCommandOut(flush, 16, nullptr, 0, 10, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandOverhead);

// The same for a 64 KiB write: adds the copy into the device's memory.
void BM_Write64KOverhead(benchmark::State& state) {
    Rig rig(1, false);
    const std::vector<std::uint8_t> data(kWriteSize, 0x5A);
    std::uint32_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Write(rig.opened[0], data, address));
        // Moves on by 128 per write and returns to 0 after 256 writes, since 255 * 128 + 128
        // equals the modulus.
        address = (address + 128) % (128 * 256);  // stays within 16 MiB of device memory
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWriteSize);
}
BENCHMARK(BM_Write64KOverhead);

}  // namespace
