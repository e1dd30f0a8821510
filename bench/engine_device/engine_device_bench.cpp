// The cost the engine adds to a device command (look-up by name under the
// agent lock, exclusive-use check) over the library's own send, alone and
// with 8 devices at once; and the cost of one device log line.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "../../engine/device/tests/sim_library.h"
#include "../../sim/usbdev/tests/blocks.h"
#include "device/command_channel.h"
#include "device/usb_library_loader.h"
#include "steps/device_progress.h"

namespace {

// Sets a 512-byte read through the engine's channel beside the same read sent straight to the
// library, then times a log write on its own. Both read benchmarks share one simulated hub of
// eight devices: the engine's rig loads the library and the library's rig builds on it. A
// benchmark thread uses the device at its own thread index, so threads of one run never share a
// channel and their number must not exceed kDevices.
constexpr int kDevices = 8;

struct Rig {
    Rig() : sim(devicetest::DevicesOnOneHub(kDevices)) {
        // Order matters here: the IDs, then the refresh, then opening devices by index.
        agent.SetEnumVidPid("3F2A", "0C01");
        agent.RefreshDevices(0, 0, 0);
        for (int i = 0; i < kDevices; ++i) {
            agent.OpenDevice(i);
            // Indexes start at 0 but device names and ports at 1, so channel 0 gets port 1 and
            // channel 7 gets port 8.
            channels[i].BindDevice(devicetest::DeviceName(i + 1).c_str(), 1, std::uint16_t(i + 1), &agent);
        }
    }
    devicetest::SimLibrary sim;
    C_ZVUSBToolDeviceAgent agent;
    C_ZVUSBCommandInterFace channels[kDevices];
};

Rig& TheRig() {
    // Built on first use; the language makes other threads wait here until the constructor has
    // finished.
    static Rig rig;
    return rig;
}

void BM_ChannelRead512(benchmark::State& state) {
    C_ZVUSBCommandInterFace& channel = TheRig().channels[state.thread_index()];
    const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
    std::vector<std::uint8_t> data(512);
    for (auto _ : state)
        benchmark::DoNotOptimize(channel.SendCommand(block.data(), 0, data.data(), 512, 10, 1));
    state.SetItemsProcessed(state.iterations());
}
// Runs with 1, 2, 4 and 8 threads, measured by wall clock because they work at the same time.
BENCHMARK(BM_ChannelRead512)->ThreadRange(1, kDevices)->UseRealTime();

// The same sends straight through the library's own command interfaces.
struct LibraryRig {
    LibraryRig() {
        Rig& rig = TheRig();  // loads the simulated library
        const auto create =
            GetUSBLibraryFunction<ZVAPI_CreateZVUsbDeviceAgent_t>("ZVAPI_CreateZVUsbDeviceAgent");
        create(kZVUsbAgentKind, &library);
        S_ZVUsbEnumParam param{};
        // Filled in by the engine's agent, so the library enumerates with the IDs set there.
        rig.agent.BuildEnumParam(&param, 0, 0);
        library->Enumerate(&param);
        for (int i = 0; i < kDevices; ++i) {
            library->OpenDevice(i, 1, &devices[i]);
            devices[i]->GetCommandInterface(1, &commands[i]);
        }
    }
    I_ZVUsbDeviceAgent* library = nullptr;
    I_ZVUsbDevice* devices[kDevices] = {};
    I_ZVUsbCommandInterface* commands[kDevices] = {};
};

void BM_LibraryRead512(benchmark::State& state) {
    static LibraryRig rig;
    I_ZVUsbCommandInterface* command = rig.commands[state.thread_index()];
    const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
    std::vector<std::uint8_t> data(512);
    for (auto _ : state)
        benchmark::DoNotOptimize(command->SendCommandIn(block.data(), 16, data.data(), 512, 10, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryRead512)->ThreadRange(1, kDevices)->UseRealTime();

void BM_WriteDeviceLog(benchmark::State& state) {
    devicetest::TempFolder folder;
    // A relative log path then resolves inside the temporary folder, not in the directory the
    // benchmark was started from.
    std::filesystem::create_directory(folder.Path() / "log");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    {
        // The inner scope destroys progress before the working directory changes back and before
        // the temporary folder object goes.
        C_ZVUSBThreadDeviceProgress progress;
        progress.OpenDeviceLog("Hub1_Port1.log");
        for (auto _ : state)
            progress.WriteDeviceLog("Step 3 [WriteImage]: block 0x00012000 written and verified");
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::current_path(previous);
}
BENCHMARK(BM_WriteDeviceLog);

}  // namespace
