// The lists over the device manager and simulated devices, driven as the tool
// core drives them: a channel dropped under its sender, and the UI thread
// enumerating while other threads write statuses and start devices.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../sim/usbdev/tests/blocks.h"
#include "../../device/tests/sim_library.h"
#include "core/tool_device_list.h"
#include "device/device_manager.h"
#include "os/program_folder.h"

namespace {

using devicetest::DeviceName;
using devicetest::DevicesOnOneHub;
using devicetest::SimLibrary;
using devicetest::TempFolder;

struct ManagerDeleter {
    void operator()(C_ZVUSBDeviceManager* manager) const { manager->Release(); }
};

// The program's folder, where the device-list log goes, for the test's life.
class ProgramFolderOverride {
public:
    ProgramFolderOverride() { os::SetProgramPathOverride((folder_.Path() / "Fabrino").string()); }
    ~ProgramFolderOverride() { os::SetProgramPathOverride(""); }

private:
    TempFolder folder_;
};

int Read(I_ZVUSBCommandInterface& channel) {
    const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
    std::vector<std::uint8_t> data(512);
    return channel.SendCommand(block.data(), kDirectionIn, data.data(), 512, 10, 1);
}

class DeviceListsSimTest : public ::testing::Test {
protected:
    explicit DeviceListsSimTest(int count) : sim(DevicesOnOneHub(count)) {
        C_ZVUSBDeviceManager* made = nullptr;
        CreateDeviceManager(&made);
        manager.reset(made);
        devices.SetPortStatusListener(&ports);
    }

    // After each enumeration, as the tool core does it: devices found again
    // are marked, new ones added with a channel of their own, the rest dropped.
    void EnumerateAndRefresh() {
        manager->Enumerate("3F2A", "0C01", 0, 0, 0);
        I_ZVUSBDeviceList* available = nullptr;
        manager->GetAvialableDevice(&available);
        devices.ClearDeviceAlive();
        for (int i = 0; i < available->GetCount(); ++i) {
            S_ZVUSBDeviceInfo info;
            available->GetDeviceInfo(i, &info);
            if (devices.FindAndMarkDevice(&info) >= 0) continue;
            I_ZVUSBCommandInterface* channel = nullptr;
            manager->CreateCommandInterface(info.DeviceName, info.HubNumber, info.PortNumber, &channel);
            devices.AddToolDevice(&info, channel);
        }
        devices.ReFlashDeviceList();
    }

    ProgramFolderOverride program;
    SimLibrary sim;
    std::unique_ptr<C_ZVUSBDeviceManager, ManagerDeleter> manager;
    C_ZVUSBToolPortStatusList ports;
    C_ZVUSBToolDeviceList devices;
};

class DroppedChannelTest : public DeviceListsSimTest {
protected:
    DroppedChannelTest() : DeviceListsSimTest(2) {}
};

// A host step polls its rebooting device: the list drops the device, the
// step's thread keeps the channel, and its sends answer 17 until it ends.
TEST_F(DroppedChannelTest, AChannelDroppedWhileAThreadSendsThroughItAnswers17) {
    EnumerateAndRefresh();
    std::vector<S_ZVUSBToolDeviceCopy> started = devices.StartReadyDevices();
    ASSERT_EQ(started.size(), 2u);
    ASSERT_NE(started[0].channel, nullptr);
    ASSERT_EQ(Read(*started[0].channel), kZVUsbOk);

    std::atomic<int> sends{0};
    int last = -1;
    std::thread step([&, channel = std::move(started[0].channel)]() mutable {
        while ((last = Read(*channel)) != kChannelUnknownDevice) ++sends;
        channel.reset();  // the last reference: the channel goes with the thread
    });
    while (sends.load() < 10) std::this_thread::yield();  // sending for sure before the drop
    devices.SetDeviceStatusByPort(1, 1, eDeviceStatus_ISPBoot);
    sim.Control("unplug " + DeviceName(1));
    EnumerateAndRefresh();
    EXPECT_EQ(devices.FindDeviceByPort(1, 1), -1);
    step.join();
    EXPECT_EQ(last, kChannelUnknownDevice);
    eDeviceStatus status = eDeviceStatus_None;
    ports.GetStatusAt(ports.FindPort(1, 1), &status);
    EXPECT_EQ(status, eDeviceStatus_ISPBoot);
    EXPECT_EQ(Read(*started[1].channel), kZVUsbOk);
}

class ListsUnderLoadTest : public DeviceListsSimTest {
protected:
    ListsUnderLoadTest() : DeviceListsSimTest(kDevices) {}
    static constexpr int kDevices = 8;
    static constexpr int kRounds = 30;
};

// The UI thread enumerates, refreshes the list and rebuilds its port tree,
// unplugging and replugging one device after another, while 8 threads write
// their ports' statuses, one thread starts the Ready devices and sends
// through their channels, and a step thread builds port trees of its own.
TEST_F(ListsUnderLoadTest, TheUiEnumeratesWhileThreadsWriteStatusesAndTakeReadyDevices) {
    EnumerateAndRefresh();
    std::atomic<bool> done{false};
    std::atomic<int> started{0}, treesBuilt{0};
    std::vector<std::thread> threads;
    for (int p = 1; p <= kDevices; ++p) {
        threads.emplace_back([&, p] {
            const eDeviceStatus cycle[] = {eDeviceStatus_Ready, eDeviceStatus_Finish, eDeviceStatus_ISPBoot,
                                           eDeviceStatus_Fail, eDeviceStatus_Ready};
            for (int k = 0; !done; ++k) {
                devices.SetDeviceStatusByPort(1, std::uint16_t(p), cycle[k % 5]);
                eDeviceStatus status;
                devices.GetDeviceStatus(devices.FindDeviceByPort(1, std::uint16_t(p)), &status);
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        while (!done) {
            for (S_ZVUSBToolDeviceCopy& copy : devices.StartReadyDevices()) {
                if (!copy.channel) continue;
                ++started;
                Read(*copy.channel);
                devices.SetDeviceStatusByKey(copy.info.DeviceName, copy.info.HubNumber, copy.info.PortNumber,
                                             eDeviceStatus_Finish);
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            C_ZVUSBPortTree own;
            if (manager->BuildUSBPortTree(&own) == 1 && own.GetCount() == 1) ++treesBuilt;
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        const std::string name = DeviceName(round % kDevices + 1);
        if (round % 3 == 0) sim.Control("unplug " + name);
        if (round % 3 == 1) {
            sim.Control("plug " + DeviceName((round - 1) % kDevices + 1));
            sim.Control("advance 1000");
        }
        EnumerateAndRefresh();
        I_ZVUSBPortTree* tree = nullptr;
        ASSERT_EQ(manager->GetUSBPortTree(&tree), 1);
        I_ZVUSBPortNode* hub = nullptr;
        ASSERT_EQ(tree->GetHub(0, &hub), 1);
        EXPECT_EQ(hub->GetChildCount(), kDevices);
        for (int i = 0; i < ports.GetCount(); ++i) {
            std::int16_t h, p;
            eDeviceStatus status;
            ports.GetPortStatus(i, &h, &p, &status);
        }
    }
    done = true;
    for (std::thread& thread : threads) thread.join();

    // Everything back, nothing running: one tool device per device.
    sim.Control("advance 1000");
    for (int p = 1; p <= kDevices; ++p)
        devices.SetDeviceStatusByPort(1, std::uint16_t(p), eDeviceStatus_Finish);
    EnumerateAndRefresh();
    EXPECT_EQ(devices.GetCount(), kDevices);
    EXPECT_EQ(ports.GetCount(), kDevices);
    EXPECT_GT(started.load(), 0);
    EXPECT_GT(treesBuilt.load(), 0);
}

}  // namespace
