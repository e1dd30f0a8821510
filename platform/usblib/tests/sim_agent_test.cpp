// The library's objects over the sim back end, the way the engine calls them:
// enumerate, count, information and open per index; per command the command
// interface and one send; after a failure the error and sense codes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "../../../sim/usbdev/tests/blocks.h"
#include "library_objects.h"
#include "sim_backend.h"

namespace usblib {
namespace {

using usbdev::test::PhaseBlock;
using usbdev::test::ReadBlock;
using usbdev::test::WriteBlock;

// The flag is set only when both ids are given; with either one empty the block stays all zero and
// asks for no filter. The texts are copied without their terminators, and the zeroed block
// supplies the bytes after them.
std::array<std::uint8_t, kZVUsbEnumBlockSize> EnumBlock(const char* vid, const char* pid) {
    std::array<std::uint8_t, kZVUsbEnumBlockSize> block{};
    if (*vid && *pid) {
        block[kZVUsbEnumHasVidPid] = 1;
        std::memcpy(block.data() + kZVUsbEnumVidText, vid, std::strlen(vid));
        std::memcpy(block.data() + kZVUsbEnumPidText, pid, std::strlen(pid));
    }
    return block;
}

// Two devices share serial and ids on purpose, so only their place on the bus can tell them apart.
// Hub 2 hangs on port 4 of hub 1. The order of the devices matters: tests pass 0 to Reboot and
// Unplug to mean the first one here.
usbdev::SimTopology Topology() {
    usbdev::SimTopology topology;
    topology.hubs = {{1, 0, 0, 4, 0x7A01, 1, "Hub_1", "root hub"},
                     {2, 1, 4, 2, 0x7A01, 2, "Hub_2", "nested hub"}};
    topology.devices = {{1, 1, "SAME", 0x3F2A, 0x0C01, {}, 0},
                        {1, 2, "OTHER", 0x1111, 0x2222, {}, 0},
                        {2, 2, "SAME", 0x3F2A, 0x0C01, {}, 0}};
    return topology;
}

// Keeps the bus and the back end beside the agent, so a test can unplug, reboot or inject faults
// underneath while it calls the library from above. Time is virtual, and the tests step it
// themselves instead of sleeping.
class SimAgentTest : public ::testing::Test {
protected:
    SimAgentTest() {
        usbdev::SimOptions options;
        // Together these give a reboot two stages: 3000 ms absent, then 1000 ms present but not
        // ready, so the device works again 4000 ms after it went.
        options.notReadyMs = 1000;
        options.rebootDelayMs = 3000;
        bus = std::make_shared<usbdev::SimBus>(Topology(), options, clock);
        backend = std::make_shared<SimBackend>(bus);
        agent = new C_ZVUsbDeviceAgent(backend);
    }
    // The agent is given up through Release, like the other library objects here, and not with
    // delete.
    ~SimAgentTest() override { agent->Release(); }

    int Enumerate(const char* vid = "3F2A", const char* pid = "0C01") {
        // The parameter only points into this block, so the block has to be a named local that
        // lives through the call.
        const auto block = EnumBlock(vid, pid);
        const S_ZVUsbEnumParam param{1, 0, block.data()};
        return agent->Enumerate(&param);
    }
    I_ZVUsbDevice* Open(int index) {
        // Starts as null so that a failed open is visible to the caller. A device that was opened
        // must be released by the test.
        I_ZVUsbDevice* device = nullptr;
        EXPECT_EQ(agent->OpenDevice(index, 1, &device), kZVUsbOk);
        return device;
    }
    // Fetching the interface again still shows the codes of the last send: tests call Read, which
    // fetches its own, and then ask a second Command(device) for the error or sense code.
    static I_ZVUsbCommandInterface* Command(I_ZVUsbDevice* device) {
        I_ZVUsbCommandInterface* command = nullptr;
        EXPECT_EQ(device->GetCommandInterface(1, &command), kZVUsbOk);
        return command;
    }
    // Reads one block of 512 bytes and returns the send's result, which makes it a short probe of
    // whether an open device answers.
    static int Read(I_ZVUsbDevice* device) {
        std::vector<std::uint8_t> data(512);
        const auto block = ReadBlock(0, 0x40, 1);
        return Command(device)->SendCommandIn(block.data(), 16, data.data(), 512, 10, 1);
    }

    // Made by its initialiser, so it exists before the constructor body hands it to the bus.
    std::shared_ptr<usbdev::VirtualClock> clock = std::make_shared<usbdev::VirtualClock>();
    std::shared_ptr<usbdev::SimBus> bus;
    std::shared_ptr<SimBackend> backend;
    I_ZVUsbDeviceAgent* agent = nullptr;
};

TEST_F(SimAgentTest, EnumeratesTheMatchingDevicesWithStableUniqueNames) {
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    ASSERT_EQ(agent->GetDeviceCount(), 2);
    // A name is the serial, the root hub's number and the ports passed on the way. Port 2 of hub
    // 2, which hangs on port 4 of hub 1, gives SAME_1-4.2. Hub and port number are those of the
    // nearest hub, here 2 and 2.
    struct Expected {
        const char* name;
        std::uint16_t hub, port;
    } expected[] = {{"SAME_1-1", 1, 1}, {"SAME_1-4.2", 2, 2}};
    for (int i = 0; i < 2; ++i) {
        I_ZVUsbDeviceInfo* info = agent->GetDeviceInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->GetName(), expected[i].name);
        EXPECT_EQ(info->GetHubNumber(), expected[i].hub);
        EXPECT_EQ(info->GetPortNumber(), expected[i].port);
    }
    // Indexes run from 0 to the count less one; both ends outside give null.
    EXPECT_EQ(agent->GetDeviceInfo(2), nullptr);
    EXPECT_EQ(agent->GetDeviceInfo(-1), nullptr);

    ASSERT_EQ(Enumerate("", ""), kZVUsbOk);  // no ids: every simulated device
    EXPECT_EQ(agent->GetDeviceCount(), 3);
    // An id that is not hexadecimal is refused, and the list of the earlier enumeration is dropped
    // too: the count falls from 3 to 0.
    EXPECT_EQ(Enumerate("zz", "0C01"), kZVUsbErrNoFilter);
    EXPECT_EQ(agent->GetDeviceCount(), 0);
    const auto block = EnumBlock("3F2A", "0C01");
    // The first field is the version, which Enumerate above fills with 1; another one is refused.
    const S_ZVUsbEnumParam wrongVersion{2, 0, block.data()};
    EXPECT_EQ(agent->Enumerate(&wrongVersion), kZVUsbErrInvalidArgument);
    EXPECT_EQ(agent->Enumerate(nullptr), kZVUsbErrInvalidArgument);
}

TEST_F(SimAgentTest, SendsRoundTripAndRefusalsLeaveErrorAndSenseCodes) {
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    // Indexes count the matching devices only, so 1 is the second SAME and not OTHER, which the
    // ids filtered out.
    I_ZVUsbDevice* device = Open(1);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->GetDeviceInfo()->GetName(), "SAME_1-4.2");
    I_ZVUsbCommandInterface* command = Command(device);

    // The pattern differs from the zeroed read buffer, so the comparison below cannot pass unless
    // data really came back.
    std::vector<std::uint8_t> data(1024, 0xA5), back(1024);
    const auto write = WriteBlock(0xFF2A, 8, 0x40, 2, 2);
    ASSERT_EQ(command->SendCommandOut(write.data(), 16, data.data(), 1024, 10, 1), kZVUsbOk);
    // Same address as the write, and 2 blocks of 512 bytes to match the 1024.
    const auto read = ReadBlock(8, 0x40, 2);
    ASSERT_EQ(command->SendCommandIn(read.data(), 16, back.data(), 1024, 10, 1), kZVUsbOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(command->GetLastErrorCode(), 0u);

    const auto phase2 = PhaseBlock(0xF814, 2, 0);  // nothing running
    std::vector<std::uint8_t> answer(8);
    EXPECT_EQ(command->SendCommandIn(phase2.data(), 16, answer.data(), 8, 10, 1), kZVUsbErrCheckCondition);
    // The send's result is kept as the last error in unsigned form, hence the cast. The sense code
    // then tells why the device refused.
    EXPECT_EQ(command->GetLastErrorCode(), std::uint32_t(kZVUsbErrCheckCondition));
    EXPECT_EQ(command->GetSenseCode(), 0x052C00u);

    // A command block of 12 bytes instead of 16, then a null buffer with a length: both are
    // refused as arguments.
    EXPECT_EQ(command->SendCommandIn(read.data(), 12, back.data(), 1024, 10, 1), kZVUsbErrInvalidArgument);
    EXPECT_EQ(command->SendCommandIn(read.data(), 16, nullptr, 1024, 10, 1), kZVUsbErrInvalidArgument);

    EXPECT_EQ(device->Close(), kZVUsbOk);
    // Close ends the connection but not the object, which still answers calls until Release.
    EXPECT_EQ(Read(device), kZVUsbErrNoDevice);
    device->Release();
}

TEST_F(SimAgentTest, ARebootedDeviceKeepsItsNameAndItsOpenHandleWorksAgain) {
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    I_ZVUsbDevice* device = Open(0);
    // The index is the bus's own, from Topology(), and not the agent's, though both are 0 for this
    // device.
    ASSERT_TRUE(bus->Reboot(0));

    EXPECT_EQ(Read(device), kZVUsbErrNoDevice);
    EXPECT_EQ(Command(device)->GetLastErrorCode(), std::uint32_t(kZVUsbErrNoDevice));
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    // While it restarts the device is simply absent; the other match still makes the enumeration
    // succeed.
    EXPECT_EQ(agent->GetDeviceCount(), 1);

    bus->AdvanceMs(3000);  // back, but its driver is not ready yet
    // A distinct result, yet the list is filled: callers cannot take every value other than
    // kZVUsbOk to mean an empty list.
    ASSERT_EQ(Enumerate(), kZVUsbDriverNotReady);
    ASSERT_EQ(agent->GetDeviceCount(), 2);  // it still counts
    EXPECT_STREQ(agent->GetDeviceInfo(0)->GetName(), "SAME_1-1");
    I_ZVUsbDevice* notReady = nullptr;
    EXPECT_EQ(agent->OpenDevice(0, 1, &notReady), kZVUsbErrNotReady);
    EXPECT_EQ(notReady, nullptr);
    // The handle opened before the reboot finds the device again, so its answer has moved from no
    // device to not ready.
    EXPECT_EQ(Read(device), kZVUsbErrNotReady);

    // Completes the 1000 ms of notReadyMs. The old handle then reads without being opened again.
    bus->AdvanceMs(1000);
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    EXPECT_EQ(Read(device), kZVUsbOk);
    device->Release();
}

TEST_F(SimAgentTest, ArrivalAndRemovalReachTheNotifyCallback) {
    struct Seen {
        int arrived;
        std::string name;
        std::uint16_t hub, port;
    };
    std::vector<Seen> seen;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the context pointer. The vector must live for as long as calls can arrive.
    ASSERT_EQ(backend->SetNotify(
                  [](void* context, int arrived, const char* name, std::uint16_t hub, std::uint16_t port) {
                      static_cast<std::vector<Seen>*>(context)->push_back({arrived, name, hub, port});
                  },
                  &seen),
              kZVUsbOk);
    std::string reply;
    // The 100 replaces the fixture's 3000 ms for this reboot, so advancing by 100 is enough to
    // bring the device back.
    EXPECT_EQ(backend->Control("reboot SAME_1-4.2 100", reply), kZVUsbOk);
    EXPECT_EQ(backend->Control("advance 100", reply), kZVUsbOk);
    ASSERT_EQ(seen.size(), 2u);
    // The removal is reported first and the arrival second, under the unchanged name.
    EXPECT_EQ(seen[0].arrived, 0);
    EXPECT_EQ(seen[1].arrived, 1);
    EXPECT_EQ(seen[1].name, "SAME_1-4.2");
    EXPECT_EQ(seen[1].hub, 2);
    EXPECT_EQ(seen[1].port, 2);
}

TEST_F(SimAgentTest, ControlCommandsInjectFaultsAndExplainRefusals) {
    ASSERT_EQ(Enumerate(), kZVUsbOk);
    I_ZVUsbDevice* device = Open(0);
    std::string reply;
    // The count is the command that fails: with 2 the first read passes and the second gets the
    // sense code.
    ASSERT_EQ(backend->Control("fault SAME_1-1 sense 2 0x030C00", reply), kZVUsbOk);
    EXPECT_EQ(Read(device), kZVUsbOk);
    EXPECT_EQ(Read(device), kZVUsbErrCheckCondition);
    EXPECT_EQ(Command(device)->GetSenseCode(), 0x030C00u);
    // Counting starts when the fault is set. Two reads have gone by already, yet 1 means the very
    // next one.
    ASSERT_EQ(backend->Control("fault SAME_1-1 unplug 1", reply), kZVUsbOk);
    EXPECT_EQ(Read(device), kZVUsbErrNoDevice);
    EXPECT_EQ(backend->Control("plug SAME_1-1", reply), kZVUsbOk);
    device->Release();

    // The plug case relies on the steps above: the device was just plugged in again, so a second
    // plug has nothing to do.
    const std::pair<const char*, const char*> refused[] = {
        {"fault NOPE_1-1 sense 1", "no simulated device named 'NOPE_1-1'"},
        {"fault SAME_1-1 melt 1",
         "fault needs a kind (sense, echo, short, timeout, unplug) and a command count from 1"},
        {"fault SAME_1-1 sense 1 0xZZ", "bad sense code '0xZZ'"},
        {"plug SAME_1-1", "plug does not apply to 'SAME_1-1' now"},
        {"dance SAME_1-1", "unknown command 'dance'"},
    };
    for (const auto& [command, why] : refused) {
        EXPECT_NE(backend->Control(command, reply), kZVUsbOk) << command;
        EXPECT_EQ(reply, why);
    }
}

TEST_F(SimAgentTest, ServiceShowsNestedHubsPortsAndConnectedDevices) {
    I_ZVUsbDeviceService* service = new C_ZVUsbDeviceService(backend);
    ASSERT_EQ(service->Refresh(), kZVUsbOk);
    // Only root hubs are counted at the top. Hub 2 is reached through the port it hangs on.
    ASSERT_EQ(service->GetHubCount(), 1);
    I_ZVUsbHub* root = service->GetHub(0);
    EXPECT_EQ(service->GetHub(1), nullptr);
    EXPECT_STREQ(root->GetName(), "Hub_1");
    EXPECT_STREQ(root->GetDescription(), "root hub");
    EXPECT_EQ(root->GetHubNumber(), 1);
    EXPECT_EQ(root->GetPortCount(), 4);
    // Ports are indexed from 0, so port number 4 is index 3 and index 4 is past the end.
    EXPECT_EQ(root->GetPort(4), nullptr);

    // One row for each port of hub 1: two devices, an empty port, and the nested hub, which counts
    // as connected and shows its own vendor id but no device name.
    struct Expected {
        int isHub, connected;
        const char* name;
        std::uint16_t vendor;
    } expected[] = {
        {0, 1, "SAME_1-1", 0x3F2A}, {0, 1, "OTHER_1-2", 0x1111}, {0, 0, "", 0}, {1, 1, "", 0x7A01}};
    for (int i = 0; i < 4; ++i) {
        I_ZVUsbPort* port = root->GetPort(i);
        EXPECT_EQ(port->IsHub(), expected[i].isHub) << i;
        EXPECT_EQ(port->IsConnected(), expected[i].connected) << i;
        EXPECT_STREQ(port->GetDeviceName(), expected[i].name) << i;
        EXPECT_EQ(port->GetVendorId(), expected[i].vendor) << i;
    }
    I_ZVUsbHub* nested = root->GetPort(3)->GetHub();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetHubNumber(), 2);
    EXPECT_STREQ(nested->GetPort(1)->GetDeviceName(), "SAME_1-4.2");
    // A port holding a device has no hub to give.
    EXPECT_EQ(root->GetPort(0)->GetHub(), nullptr);

    bus->Unplug(0);
    // The tree is read again before the unplugged port is checked, and the hub is fetched anew
    // instead of using the earlier root pointer.
    ASSERT_EQ(service->Refresh(), kZVUsbOk);
    EXPECT_EQ(service->GetHub(0)->GetPort(0)->IsConnected(), 0);
    service->Release();
}

}  // namespace
}  // namespace usblib
