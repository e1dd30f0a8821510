#include "usbdev/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "blocks.h"
#include "usblib/zv_usb_lib.h"

namespace usbdev {
namespace {

using test::ReadBlock;
using test::WriteBlock;

// Must be a code the memory type table knows, or the device refuses the block.
constexpr std::uint8_t kNand = 0x40;

// Root hub 1 (4 ports): device on port 1, hub 2 on port 4; hub 2 (2 ports):
// devices on ports 1 and 2.
SimTopology NestedTopology() {
    SimTopology topology;
    // The first four fields are number, parent hub, parent port and port count; parent 0 marks the
    // root.
    topology.hubs = {{1, 0, 0, 4, 0x7A01, 1, "Hub_1", "root"}, {2, 1, 4, 2, 0x7A01, 2, "Hub_2", "nested"}};
    // The position in this list is the index the bus calls take, so index 1 is the device on hub 2
    // port 1.
    topology.devices = {{1, 1, "A", 0x3F2A, 0x0C01, {}, 0},
                        {2, 1, "B", 0x3F2A, 0x0C01, {}, 0},
                        {2, 2, "C", 0x3F2A, 0x0C01, {}, 0}};
    return topology;
}

class SimBusTest : public ::testing::Test {
protected:
    SimBusTest() {
        // Both delays have to be set before the bus is built from the options.
        options.notReadyMs = 500;
        options.rebootDelayMs = 2000;
        bus = std::make_unique<SimBus>(NestedTopology(), options, clock);
        // Belongs to this bus object: a test that replaces the bus gets no events unless it sets
        // the callback again.
        bus->SetEventCallback([this](const SimDeviceEvent& event) { events.push_back(event); });
    }
    // Reads one unit at address 0. The 512 bytes must match the block's single unit, or the device
    // answers with a length error.
    int Read(std::size_t device) {
        std::vector<std::uint8_t> data(512);
        const auto block = ReadBlock(0, kNand, 1);
        return bus->Send(device, block.data(), false, data.data(), 512, 10).code;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    SimOptions options;
    std::unique_ptr<SimBus> bus;
    std::vector<SimDeviceEvent> events;
};

TEST(SimTopologyTest, ValidateNamesWhatIsWrong) {
    struct Case {
        const char* what;
        std::function<void(SimTopology&)> change;
        const char* error;
    };
    // The unchanged topology comes first, to show that each later error stems from its one change.
    // A hub occupies its parent's port just as a device does, hence the clash on hub 1 port 4, and
    // ports count from 1.
    const Case cases[] = {
        {"sound", [](SimTopology&) {}, ""},
        {"hub twice", [](SimTopology& t) { t.hubs[1].number = 1; }, "hub 1 is defined twice"},
        {"child before parent", [](SimTopology& t) { std::swap(t.hubs[0], t.hubs[1]); },
         "hub 2: parent hub 1 must be defined before it"},
        {"parent port missing", [](SimTopology& t) { t.hubs[1].parentPort = 5; },
         "hub 2: parent port 5 does not exist"},
        {"device on a hub port", [](SimTopology& t) { t.devices[0].port = 4; },
         "device on hub 1 port 4: port is taken"},
        {"two devices on a port", [](SimTopology& t) { t.devices[2].port = 1; },
         "device on hub 2 port 1: port is taken"},
        {"no such hub", [](SimTopology& t) { t.devices[0].hub = 9; }, "device on hub 9 port 1: no such hub"},
        {"no such port", [](SimTopology& t) { t.devices[0].port = 0; },
         "device on hub 1 port 0: no such port"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so changes do not add up.
        SimTopology topology = NestedTopology();
        c.change(topology);
        EXPECT_EQ(SimBus::Validate(topology), c.error) << c.what;
    }
}

TEST(SimTopologyTest, TheDeepestChainUsbAllowsHasItsPortPaths) {
    // The root hub and five hubs below it, each on port 3 of the one before;
    // a device on the last is in the seventh tier.
    SimTopology topology;
    topology.hubs.push_back({1, 0, 0, 4, 0, 0, "", ""});
    for (std::uint16_t number = 2; number <= 6; ++number)
        topology.hubs.push_back({number, std::uint16_t(number - 1), 3, 4, 0, 0, "", ""});
    topology.devices = {{6, 2, "Deep", 0x3F2A, 0x0C01, {}, 0}};
    ASSERT_EQ(SimBus::Validate(topology), "");
    SimBus bus(topology, SimOptions{}, std::make_shared<VirtualClock>());
    // Index 5 is hub number 6. Its path has five port numbers, one for each hub below the root.
    EXPECT_EQ(bus.HubPortPath(5), "1-3.3.3.3.3");
    EXPECT_EQ(bus.DevicePortPath(0), "1-3.3.3.3.3.2");
    // A seventh hub would sit in the seventh tier itself, where nothing but a device may be.
    topology.hubs.push_back({7, 6, 3, 4, 0, 0, "", ""});
    EXPECT_EQ(SimBus::Validate(topology), "hub 7: hubs nested deeper than USB allows (7 tiers)");
}

TEST_F(SimBusTest, PortPathsFollowTheNesting) {
    EXPECT_EQ(bus->HubPortPath(0), "1");
    EXPECT_EQ(bus->HubPortPath(1), "1-4");
    EXPECT_EQ(bus->DevicePortPath(0), "1-1");
    // The first number is the bus, the dash leads to the root hub's port and a dot to each port
    // further down.
    EXPECT_EQ(bus->DevicePortPath(1), "1-4.1");
    EXPECT_EQ(bus->DevicePortPath(2), "1-4.2");
    EXPECT_EQ(bus->PresentDevices().size(), 3u);
}

TEST_F(SimBusTest, RebootLeavesAndReturnsOnTheSamePortAfterTheDelayThenWaitsForTheDriver) {
    // The device leaves at once, so the read right after it already fails.
    ASSERT_TRUE(bus->Reboot(1));
    EXPECT_EQ(Read(1), kZVUsbErrNoDevice);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].arrived);

    // One millisecond short of the 2000 ms delay the device is still away; the next step reaches
    // it exactly.
    bus->AdvanceMs(1999);
    EXPECT_EQ(bus->PresentDevices().size(), 2u);
    bus->AdvanceMs(1);
    const auto present = bus->PresentDevices();
    ASSERT_EQ(present.size(), 3u);
    EXPECT_EQ(present[1].portPath, "1-4.1");
    // Back on the bus but not ready for another 500 ms. Until then a send gives the not-ready code
    // rather than no-device.
    EXPECT_FALSE(present[1].ready);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].arrived);
    EXPECT_EQ(events[1].device, 1u);

    EXPECT_EQ(Read(1), kZVUsbErrNotReady);
    bus->AdvanceMs(500);
    EXPECT_TRUE(bus->PresentDevices()[1].ready);
    EXPECT_EQ(Read(1), kZVUsbOk);
    EXPECT_EQ(Read(0), kZVUsbOk);  // the others never noticed
}

// The clock moved on without the bus being told: a send to another device
// is the first to see the rebooted device back, and that return is told once.
TEST_F(SimBusTest, AReturnASendComesAcrossIsToldOnce) {
    ASSERT_TRUE(bus->Reboot(1));
    // Moves the clock itself instead of calling AdvanceMs, which would have let the bus notice the
    // return first.
    clock->AdvanceUs(2000 * 1000);
    EXPECT_EQ(Read(0), kZVUsbOk);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].arrived);
    EXPECT_TRUE(events[1].arrived);
    EXPECT_EQ(events[1].device, 1u);
}

TEST_F(SimBusTest, RebootAfterACommandsPhase3AndUnplugWhileAway) {
    SimTopology topology = NestedTopology();
    topology.devices[0].rebootAfterCommand = 0xF814;
    topology.devices[0].timings.pollCount = 0;
    // This bus shares the fixture's clock but has no event callback, so the test checks presence
    // alone.
    bus = std::make_unique<SimBus>(topology, options, clock);
    std::vector<std::uint8_t> answer(8);
    // Phase 3 right after phase 1 is enough, since the device does not insist on a poll. Finishing
    // it sets off the restart.
    for (std::uint8_t phase : {1, 3}) {
        const auto block = test::PhaseBlock(0xF814, phase, 0);
        ASSERT_EQ(bus->Send(0, block.data(), false, answer.data(), 8, 10).code, kZVUsbOk);
    }
    EXPECT_FALSE(bus->IsPresent(0));
    bus->Unplug(0);  // pulled while restarting: it does not come back
    // Five times the restart delay, so a pending return would have shown up.
    bus->AdvanceMs(10'000);
    EXPECT_FALSE(bus->IsPresent(0));
    EXPECT_TRUE(bus->Plug(0));
    EXPECT_TRUE(bus->IsPresent(0));
}

TEST_F(SimBusTest, UnplugInTheMiddleOfATransferFailsItAndRemovesTheDevice) {
    // Armed for the very next command, so the first read loses the device mid-transfer and the
    // second finds it gone.
    bus->Device(2).ArmFault(FaultKind::Unplug, 1);
    EXPECT_EQ(Read(2), kZVUsbErrNoDevice);
    EXPECT_FALSE(bus->IsPresent(2));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].arrived);
    EXPECT_EQ(Read(2), kZVUsbErrNoDevice);

    const auto log = bus->Log();
    // The send to the missing device is logged as well.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].portPath, "1-4.2");
    EXPECT_EQ(log[0].result, kZVUsbErrNoDevice);
    // The low byte of the read command's word, which shows that the block is logged as sent.
    EXPECT_EQ(log[0].block[1], 0x28);
}

TEST_F(SimBusTest, SensesAndShortTransfersBecomeLibraryCodes) {
    // The sense value must come through unchanged beside the library code.
    bus->Device(0).ArmFault(FaultKind::Sense, 1, 0x020401);
    std::vector<std::uint8_t> data(512);
    const auto block = ReadBlock(0, kNand, 1);
    const SimSendResult refused = bus->Send(0, block.data(), false, data.data(), 512, 10);
    EXPECT_EQ(refused.code, kZVUsbErrCheckCondition);
    EXPECT_EQ(refused.sense, 0x020401u);
    // A fault is used up when it strikes, so each one is armed anew for the next command.
    bus->Device(0).ArmFault(FaultKind::ShortTransfer, 1);
    EXPECT_EQ(Read(0), kZVUsbErrShortTransfer);
    // The ten seconds of the timeout pass on the virtual clock, without a real wait.
    bus->Device(0).ArmFault(FaultKind::Timeout, 1);
    EXPECT_EQ(Read(0), kZVUsbErrTimeout);
}

TEST_F(SimBusTest, UnplugFromAnotherThreadDuringSendsNeverCrashesOrBlocks) {
    SimTopology topology = NestedTopology();
    topology.devices[1].timings.pollMs = 0;
    bus = std::make_unique<SimBus>(topology, options, clock);
    std::atomic<bool> started{false};
    std::atomic<int> failures{0};
    std::thread sender([&] {
        std::vector<std::uint8_t> data(64 * 1024, 0x11);
        const auto block = WriteBlock(0xFF2A, 0, kNand, 128, 128);
        for (int i = 0; i < 2000; ++i) {
            if (bus->Send(1, block.data(), true, data.data(), std::uint32_t(data.size()), 10).code !=
                kZVUsbOk)
                ++failures;
            // Set after a send has finished, so the unplugging below cannot come before the first
            // one.
            started = true;
        }
    });
    while (!started) std::this_thread::yield();
    bus->Unplug(1);
    sender.join();
    // Sends after the unplugging must fail rather than hang; the loop runs on to its end either
    // way.
    EXPECT_GT(failures.load(), 0);
    // The bus and the other devices still work afterwards.
    EXPECT_EQ(Read(0), kZVUsbOk);
}

// Holds whoever lets device time pass until the test releases it.
class GateClock final : public SimClock {
public:
    std::uint64_t NowUs() override { return 0; }
    void SleepUntilUs(std::uint64_t) override {
        // Waiting releases the mutex, which lets the test see entered and later set open. Both
        // sides share one condition variable, so notify_all is used and each checks its own flag.
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool IsVirtual() const override { return true; }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
};

// Device 0 sleeps inside a poll while holding its own lock. If the bus held a common lock during
// that time, the send to device 2 would hang here.
TEST(SimBusParallelTest, ABlockOnOneDeviceDoesNotHoldBackAnother) {
    auto clock = std::make_shared<GateClock>();
    SimBus bus(NestedTopology(), SimOptions{}, clock);
    std::vector<std::uint8_t> answer(8);
    const auto start = test::PhaseBlock(0xF814, 1, 0), poll = test::PhaseBlock(0xF814, 2, 0);
    // Phase 1 does not sleep in the device, so it returns although the gate is shut.
    ASSERT_EQ(bus.Send(0, start.data(), false, answer.data(), 8, 10).code, kZVUsbOk);
    std::thread polling(
        [&] { bus.Send(0, poll.data(), false, answer.data(), 8, 10); });  // waits in the device
    {
        std::unique_lock lock(clock->mutex);
        // Makes sure the poll is really asleep before the other device is tried.
        clock->changed.wait(lock, [&] { return clock->entered; });
    }
    std::vector<std::uint8_t> data(512);
    const auto read = ReadBlock(0, kNand, 1);
    EXPECT_EQ(bus.Send(2, read.data(), false, data.data(), 512, 10).code, kZVUsbOk);
    EXPECT_TRUE(bus.IsPresent(1));
    {
        std::lock_guard lock(clock->mutex);
        // Changed under the mutex, so the sleeper cannot miss it between checking the flag and
        // starting to wait.
        clock->open = true;
    }
    clock->changed.notify_all();
    polling.join();
    // The echoed phase shows that the poll completed once released. Reading it is sound because
    // the thread has been joined.
    EXPECT_EQ(answer[6], 2);
}

// Time stands still; each send only records when its transfer would end, so
// sends "at the same moment" show how they share the links.
class StillClock final : public SimClock {
public:
    std::uint64_t NowUs() override { return 0; }
    // Returns at once and takes no lock, so use it from one thread.
    void SleepUntilUs(std::uint64_t whenUs) override { wakes.push_back(whenUs); }
    bool IsVirtual() const override { return true; }
    std::vector<std::uint64_t> wakes;
};

TEST(SimBusModelTest, EachDeviceHasItsRateAndDevicesShareTheirHubs) {
    auto clock = std::make_shared<StillClock>();
    SimOptions options;
    // The last value adds 100 us to a device's own transfer time, as the first expected wake-up
    // shows.
    options.bus = {true, 40e6, 53.248e6, 100};  // 64 KiB: 1,638.4 us on a device, 1,230.8 us on a hub
    SimBus bus(NestedTopology(), options, clock);
    std::vector<std::uint8_t> data(64 * 1024);
    const auto block = WriteBlock(0xFF2A, 0, kNand, 128, 128);
    for (std::size_t device : {0, 1, 2})
        ASSERT_EQ(bus.Send(device, block.data(), true, data.data(), 65536, 10).code, kZVUsbOk);
    // Device 0 alone is bound by its own rate; devices 1 and 2 queue on the
    // root hub behind it, which then carries 3 x 64 KiB at its rate.
    EXPECT_EQ(clock->wakes, (std::vector<std::uint64_t>{1739, 2462, 3693}));

    options.bus.enabled = false;
    bus.SetBusModel(options.bus);
    ASSERT_EQ(bus.Send(0, block.data(), true, data.data(), 65536, 10).code, kZVUsbOk);
    EXPECT_EQ(clock->wakes.size(), 3u);  // no time taken with the model off
}

}  // namespace
}  // namespace usbdev
