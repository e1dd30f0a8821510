// Command channels over the simulated devices: the device found by name at
// every call, the last command word, exclusive use, and sends to many devices
// at once while one of them is unplugged and the devices are re-enumerated.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../sim/usbdev/tests/blocks.h"
#include "device/command_channel.h"
#include "sim_library.h"

namespace {

using devicetest::DeviceName;
using devicetest::DevicesOnOneHub;
using devicetest::SimLibrary;
using usbdev::test::ReadBlock;
using usbdev::test::WriteBlock;

class ChannelTest : public ::testing::Test {
protected:
    explicit ChannelTest(int devices = 3) : sim(DevicesOnOneHub(devices)) {
        agent.SetEnumVidPid("3F2A", "0C01");
        Enumerate();
        for (int i = 0; i < agent.GetDeviceCount(); ++i) EXPECT_EQ(agent.OpenDevice(i), 1);
    }
    void Enumerate() {
        const int result = agent.RefreshDevices(0, 0, 0);
        EXPECT_TRUE(result == kAgentOk || result == kAgentDriverNotReady) << result;
    }
    C_ZVUSBCommandInterFace* Channel(int number) {
        auto* channel = new C_ZVUSBCommandInterFace;
        channel->BindDevice(DeviceName(number).c_str(), 1, std::uint16_t(number), &agent);
        return channel;
    }
    static int Read(I_ZVUSBCommandInterface* channel, std::uint32_t address = 0) {
        std::vector<std::uint8_t> data(512);
        return channel->SendCommand(ReadBlock(address, 0x40, 1).data(), kDirectionIn, data.data(), 512, 10,
                                    1);
    }

    SimLibrary sim;
    C_ZVUSBToolDeviceAgent agent;
};

TEST_F(ChannelTest, FindsItsDeviceByNameAtEveryCallUntilItIsGone) {
    C_ZVUSBCommandInterFace* channel = Channel(3);
    C_CLString name;
    std::uint16_t hub = 0, port = 0, command = 0;
    EXPECT_EQ(channel->GetDeviceName(&name), 1);
    EXPECT_EQ(name, DeviceName(3));
    EXPECT_EQ(channel->GetHubPort(&hub, &port), 1);
    EXPECT_EQ(hub, 1);
    EXPECT_EQ(port, 3);

    std::vector<std::uint8_t> data(1024, 0x5A), back(1024);
    ASSERT_EQ(channel->SendCommand(WriteBlock(0xFF2A, 0, 0x40, 2, 2).data(), kDirectionOut, data.data(), 1024,
                                   10, 1),
              kZVUsbOk);
    EXPECT_EQ(channel->GetLastCommand(&command), 1);
    EXPECT_EQ(command, 0xFF2A);

    sim.Control("unplug " + DeviceName(1));
    Enumerate();  // D3 moves from index 2 to 1 and stays open
    ASSERT_EQ(channel->SendCommand(ReadBlock(0, 0x40, 2).data(), kDirectionIn, back.data(), 1024, 10, 1),
              kZVUsbOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(channel->GetLastCommand(&command), 1);
    EXPECT_EQ(command, 0xFF28);

    sim.Control("fault " + DeviceName(3) + " sense 1 0x052400");
    EXPECT_EQ(Read(channel), kZVUsbErrCheckCondition);
    std::uint32_t error = 0, sense = 0;
    EXPECT_EQ(channel->GetLastErrorCode(&error), kAgentOk);
    EXPECT_EQ(channel->GetSenseCode(&sense), kAgentOk);
    EXPECT_EQ(error, std::uint32_t(kZVUsbErrCheckCondition));
    EXPECT_EQ(sense, 0x052400u);

    sim.Control("unplug " + DeviceName(3));
    Enumerate();
    EXPECT_EQ(Read(channel), kChannelUnknownDevice);
    error = sense = 0x77;
    EXPECT_EQ(channel->GetLastErrorCode(&error), kChannelUnknownDevice);
    EXPECT_EQ(channel->GetSenseCode(&sense), kChannelUnknownDevice);
    EXPECT_EQ(error, 0x77u);
    EXPECT_EQ(sense, 0x77u);
    channel->Release();

    C_ZVUSBCommandInterFace unbound;
    EXPECT_EQ(Read(&unbound), kChannelUnknownDevice);
    EXPECT_EQ(unbound.LockDevice(), 0);
    EXPECT_EQ(unbound.UnlockDevice(), 0);
}

TEST_F(ChannelTest, ExclusiveUseHoldsBackOtherChannelsUntilItIsGivenBack) {
    C_ZVUSBCommandInterFace* a = Channel(1);
    C_ZVUSBCommandInterFace* b = Channel(2);
    EXPECT_EQ(a->UnlockDevice(), 0);  // nobody holds it
    ASSERT_EQ(a->LockDevice(), 1);
    EXPECT_EQ(b->UnlockDevice(), 0);  // not b's to give back
    EXPECT_EQ(agent.ExclusiveOwner(), a);
    EXPECT_EQ(Read(a), kZVUsbOk);  // the owner is never held back
    EXPECT_EQ(Read(b), kZVUsbOk);  // nor is the owner's thread

    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<bool> bStarted{false};
    std::thread other([&] {
        bStarted = true;
        bStarted.notify_one();
        const int result = Read(b);
        std::lock_guard lock(mutex);
        order.push_back("b sent " + std::to_string(result));
    });
    bStarted.wait(false);
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(Read(a, i), kZVUsbOk);
    {
        std::lock_guard lock(mutex);
        order.push_back("a unlocks");
    }
    EXPECT_EQ(a->UnlockDevice(), 1);
    other.join();
    EXPECT_EQ(order, (std::vector<std::string>{"a unlocks", "b sent 0"}));
    EXPECT_EQ(a->UnlockDevice(), 0);  // a second time changes nothing

    // Given back from another thread, and by releasing the channel that holds it.
    ASSERT_EQ(b->LockDevice(), 1);
    std::thread([&] { EXPECT_EQ(b->UnlockDevice(), 1); }).join();
    EXPECT_EQ(agent.ExclusiveOwner(), nullptr);
    ASSERT_EQ(a->LockDevice(), 1);
    a->Release();
    EXPECT_EQ(agent.ExclusiveOwner(), nullptr);
    std::thread([&] { EXPECT_EQ(Read(b), kZVUsbOk); }).join();
    b->Release();
}

class ConcurrentSendTest : public ChannelTest {
protected:
    ConcurrentSendTest() : ChannelTest(kDevices) {}
    static constexpr int kDevices = 8;
    static constexpr int kRounds = 60;
    static constexpr int kUnplugged = 5;  // device D5
    static constexpr int kUnplugAt = 25;  // its 25th command loses it
};

// Each round writes a pattern and reads it back; the unplugged device's
// channel must fail from its loss on, never touch a released device, and end
// with the code for an unknown device once the enumeration has dropped it.
TEST_F(ConcurrentSendTest, SendsToEightDevicesWhileOneIsUnpluggedAndTheDevicesAreReEnumerated) {
    sim.Control("fault " + DeviceName(kUnplugged) + " unplug " + std::to_string(kUnplugAt));
    struct Outcome {
        int ok = 0;
        int firstFailure = -1;
        std::vector<int> failures;
        bool dataMatched = true;
    };
    std::vector<Outcome> outcomes(kDevices);
    std::atomic<int> running{kDevices};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d) {
        threads.emplace_back([&, d] {
            C_ZVUSBCommandInterFace* channel = Channel(d + 1);
            Outcome& outcome = outcomes[d];
            std::vector<std::uint8_t> data(2048), back(2048);
            for (int round = 0; round < kRounds; ++round) {
                std::fill(data.begin(), data.end(), std::uint8_t(d * 31 + round));
                const auto address = std::uint32_t(round * 4);
                int result = channel->SendCommand(WriteBlock(0xFF2A, address, 0x40, 4, 4).data(),
                                                  kDirectionOut, data.data(), 2048, 10, 1);
                if (result == kZVUsbOk)
                    result = channel->SendCommand(ReadBlock(address, 0x40, 4).data(), kDirectionIn,
                                                  back.data(), 2048, 10, 1);
                if (result == kZVUsbOk) {
                    ++outcome.ok;
                    outcome.dataMatched = outcome.dataMatched && back == data;
                } else {
                    if (outcome.firstFailure < 0) outcome.firstFailure = round;
                    outcome.failures.push_back(result);
                }
            }
            channel->Release();
            --running;
        });
    }
    // Re-enumerate while the sends run: the open devices move between slots
    // under the senders, and the unplugged one is released.
    while (running > 0) Enumerate();
    for (std::thread& thread : threads) thread.join();
    Enumerate();

    for (int d = 0; d < kDevices; ++d) {
        SCOPED_TRACE(DeviceName(d + 1));
        const Outcome& outcome = outcomes[d];
        EXPECT_TRUE(outcome.dataMatched);
        if (d + 1 != kUnplugged) {
            EXPECT_EQ(outcome.ok, kRounds);
            continue;
        }
        // Two commands a round: the 25th is the write of round 12.
        EXPECT_EQ(outcome.firstFailure, (kUnplugAt - 1) / 2);
        EXPECT_EQ(outcome.ok, (kUnplugAt - 1) / 2);
        for (int code : outcome.failures)
            EXPECT_TRUE(code == kZVUsbErrNoDevice || code == kChannelUnknownDevice) << code;
    }
    C_ZVUSBCommandInterFace* lost = Channel(kUnplugged);
    EXPECT_EQ(Read(lost), kChannelUnknownDevice);
    lost->Release();
}

}  // namespace
