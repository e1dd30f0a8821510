// What an enumeration costs the UI thread (the enumeration, the tool device
// list brought up to date, the port tree rebuilt) with 32 devices on nested
// hubs; and whether enumerating every 200 ms slows the sends of 8 devices.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/device/tests/sim_library.h"
#include "../../sim/usbdev/tests/blocks.h"
#include "core/tool_device_list.h"
#include "device/device_manager.h"
#include "os/program_folder.h"

namespace {

using devicetest::SimDevice;
using devicetest::SimHub;
using devicetest::SimLibrary;
using devicetest::TempFolder;

// The UI thread's side of the engine over simulated devices.
class Rig {
public:
    Rig(const std::vector<SimHub>& hubs, const std::vector<SimDevice>& devices,
        const std::string& simSettings = {})
        : program_(), sim_(hubs, devices, simSettings) {
        C_ZVUSBDeviceManager* made = nullptr;
        CreateDeviceManager(&made);
        manager_.reset(made);
        list_ = std::make_unique<C_ZVUSBToolDeviceList>();
        list_->SetPortStatusListener(&ports_);
    }
    ~Rig() { os::SetProgramPathOverride(""); }

    // An enumeration as the tool core runs it after a device event.
    void EnumerateAndRefresh() {
        manager_->Enumerate("3F2A", "0C01", 0, 0, 0);
        I_ZVUSBDeviceList* available = nullptr;
        manager_->GetAvialableDevice(&available);
        list_->ClearDeviceAlive();
        for (int i = 0; i < available->GetCount(); ++i) {
            S_ZVUSBDeviceInfo info;
            available->GetDeviceInfo(i, &info);
            if (list_->FindAndMarkDevice(&info) >= 0) continue;
            I_ZVUSBCommandInterface* channel = nullptr;
            manager_->CreateCommandInterface(info.DeviceName, info.HubNumber, info.PortNumber, &channel);
            list_->AddToolDevice(&info, channel);
        }
        list_->ReFlashDeviceList();
        I_ZVUSBPortTree* tree = nullptr;
        manager_->GetUSBPortTree(&tree);
    }

    C_ZVUSBToolDeviceList& List() { return *list_; }

private:
    struct ManagerRelease {
        void operator()(C_ZVUSBDeviceManager* manager) const { manager->Release(); }
    };
    struct ProgramFolder {
        ProgramFolder() { os::SetProgramPathOverride((folder.Path() / "Fabrino").string()); }
        TempFolder folder;
    };

    ProgramFolder program_;  // the device-list log goes there
    SimLibrary sim_;
    std::unique_ptr<C_ZVUSBDeviceManager, ManagerRelease> manager_;
    C_ZVUSBToolPortStatusList ports_;
    std::unique_ptr<C_ZVUSBToolDeviceList> list_;
};

std::string Serial(int number) {
    std::string serial = "S";
    serial += std::to_string(number);
    return serial;
}

// Root hub 1 with four ports, each leading to a hub of eight devices.
void BM_EnumerateRefreshAndTree32(benchmark::State& state) {
    std::vector<SimHub> hubs{SimHub{.number = 1, .ports = 4}};
    std::vector<SimDevice> devices;
    for (int h = 2; h <= 5; ++h) {
        hubs.push_back(SimHub{.number = h, .parentHub = 1, .parentPort = h - 1, .ports = 8});
        for (int p = 1; p <= 8; ++p) devices.push_back(SimDevice{h, p, Serial(h * 10 + p)});
    }
    Rig rig(hubs, devices);
    rig.EnumerateAndRefresh();  // the devices are added once; each iteration finds them again
    for (auto _ : state) rig.EnumerateAndRefresh();
    state.counters["tool_devices"] = rig.List().GetCount();
}
BENCHMARK(BM_EnumerateRefreshAndTree32)->Unit(benchmark::kMicrosecond);

constexpr int kSenders = 8;
constexpr std::uint32_t kWriteSize = 64 * 1024;
constexpr std::uint16_t kWriteUnits = kWriteSize / 512;
constexpr auto kPhase = std::chrono::milliseconds(1000);
constexpr auto kEnumerationPeriod = std::chrono::milliseconds(200);

// 64 KiB writes on every device for one phase; the bytes written per second.
double SendPhase(const std::vector<S_ZVUSBToolDeviceCopy>& devices, std::atomic<int>& failures) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> bytes{0};
    std::vector<std::thread> senders;
    const auto start = std::chrono::steady_clock::now();
    for (const S_ZVUSBToolDeviceCopy& device : devices) {
        senders.emplace_back([&, channel = device.channel] {
            const std::vector<std::uint8_t> data(kWriteSize, 0x5A);
            for (std::uint32_t i = 0; !stop; ++i) {
                const auto block =
                    usbdev::test::WriteBlock(0xFF2A, (i % 256) * kWriteUnits, 0x40, kWriteUnits, kWriteUnits);
                const void* buffer = data.data();
                if (channel->SendCommand(block.data(), kDirectionOut, const_cast<void*>(buffer), kWriteSize,
                                         10, 1) == kZVUsbOk)
                    bytes += kWriteSize;
                else
                    ++failures;
            }
        });
    }
    std::this_thread::sleep_for(kPhase);
    stop = true;
    for (std::thread& sender : senders) sender.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(bytes) / seconds;
}

// Each iteration sends for phases alone and phases while the UI thread
// enumerates every 200 ms; ratio is the second rate over the first.
// Argument: 0 the simulator in virtual time (the engine's own cost), 1 in
// real time with its USB 2.0 bus model (what a line sees).
void BM_Send64KiBWhileEnumerating(benchmark::State& state) {
    std::vector<SimDevice> devices;
    for (int p = 1; p <= kSenders; ++p) devices.push_back(SimDevice{1, p, Serial(p)});
    Rig rig({SimHub{.number = 1, .ports = kSenders}}, devices, state.range(0) ? "clock = real" : "");
    rig.EnumerateAndRefresh();
    const std::vector<S_ZVUSBToolDeviceCopy> started = rig.List().StartReadyDevices();

    std::atomic<int> failures{0}, enumerations{0};
    SendPhase(started, failures);  // the simulated devices take their memory once
    double alone = 0, enumerating = 0;
    const auto enumeratingPhase = [&] {
        std::atomic<bool> stop{false};
        std::thread ui([&] {
            while (!stop) {
                rig.EnumerateAndRefresh();
                ++enumerations;
                std::this_thread::sleep_for(kEnumerationPeriod);
            }
        });
        const double rate = SendPhase(started, failures);
        stop = true;
        ui.join();
        return rate;
    };
    for (auto _ : state) {  // alone, enumerating, enumerating, alone: drifts of the machine cancel out
        alone += SendPhase(started, failures);
        enumerating += enumeratingPhase();
        enumerating += enumeratingPhase();
        alone += SendPhase(started, failures);
    }
    state.counters["MB_per_s_alone"] = alone / double(2 * state.iterations()) / 1e6;
    state.counters["MB_per_s_enumerating"] = enumerating / double(2 * state.iterations()) / 1e6;
    state.counters["ratio"] = enumerating / alone;
    state.counters["enumerations"] = enumerations.load();
    state.counters["failures"] = failures.load();
}
BENCHMARK(BM_Send64KiBWhileEnumerating)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
