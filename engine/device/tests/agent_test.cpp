// The device agent over the simulated devices: enumeration, slots kept by
// name across enumerations, codes, the enumeration block and the library
// binding.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "../../../sim/usbdev/tests/blocks.h"
#include "device/tool_device_agent.h"
#include "device/topology_agent.h"
#include "device/usb_library_loader.h"
#include "os/program_folder.h"
#include "sim_library.h"

namespace {

using devicetest::DeviceName;
using devicetest::DevicesOnOneHub;
using devicetest::RecordingMessageBox;
using devicetest::SimLibrary;
using devicetest::TempFolder;

// Gives each test an agent over three simulated devices on one hub, unless a derived fixture asks
// for another number. DeviceName counts from 1 while indexes count from 0, so D1 is at index 0
// after a full enumeration.
class AgentTest : public ::testing::Test {
protected:
    explicit AgentTest(int devices = 3) : sim(DevicesOnOneHub(devices)) {}

    int Enumerate() {
        agent.SetEnumVidPid("3F2A", "0C01");
        return agent.RefreshDevices(0, 0, 0);
    }
    // Reads one 512-byte block; direction 0 takes the SendCommandIn path.
    int ReadByName(const std::string& name) {
        const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
        return agent.SendDeviceCommand(name.c_str(), block.data(), 0, data.data(), 512, 10, 1);
    }
    int ReadAt(int index) {
        const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
        return agent.SendIndexedCommand(index, block.data(), 0, data.data(), 512, 10, 1);
    }

    // Declared before the agent, so the simulation outlives it and the agent's release still finds
    // its library.
    SimLibrary sim;
    C_ZVUSBToolDeviceAgent agent;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(512);
};

TEST_F(AgentTest, AnOpenDeviceKeepsItsSlotByNameWhenItsIndexMoves) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.GetDeviceCount(), 3);
    ASSERT_EQ(agent.OpenDevice(2), 1);
    EXPECT_EQ(agent.GetCurrentIndex(), 2);
    EXPECT_EQ(agent.FindDeviceByName(DeviceName(3).c_str()), 2);

    sim.Control("unplug " + DeviceName(1));
    sim.Control("unplug " + DeviceName(2));
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.GetDeviceCount(), 1);
    EXPECT_STREQ(agent.GetDeviceName(0), DeviceName(3).c_str());
    EXPECT_EQ(agent.GetCurrentIndex(), 0);
    EXPECT_EQ(ReadByName(DeviceName(3)), kZVUsbOk);
    EXPECT_EQ(ReadAt(0), kZVUsbOk);
    // D3 took its slot along to index 0, so its old slot 2 is empty and also lies beyond the
    // single device left.
    EXPECT_EQ(ReadAt(2), kAgentBadDevice);

    // D1 comes back in front of it: D3 moves on to index 1, still open.
    sim.Control("plug " + DeviceName(1));
    sim.Control("advance 1000");
    ASSERT_EQ(Enumerate(), kAgentOk);
    EXPECT_EQ(agent.FindDeviceByName(DeviceName(3).c_str()), 1);
    EXPECT_EQ(agent.GetCurrentIndex(), 1);
    EXPECT_EQ(ReadAt(1), kZVUsbOk);
    EXPECT_EQ(ReadAt(0), kAgentBadDevice);  // D1 was never opened
    // The current index followed the device from 2 to 0 to 1, so a send to the current device
    // still reaches D3.
    EXPECT_EQ(agent.SendCurrentDeviceCommand(usbdev::test::ReadBlock(0, 0x40, 1).data(), 0, data.data(), 512,
                                             10, 1),
              kZVUsbOk);
}

TEST_F(AgentTest, AVanishedDeviceIsReleasedAndGives17) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.OpenDevice(1), 1);
    sim.Control("unplug " + DeviceName(2));
    // The slot still holds the device, so the command gets through to the library, which answers
    // with its own error.
    EXPECT_EQ(ReadByName(DeviceName(2)), kZVUsbErrNoDevice);  // still held until the next enumeration

    ASSERT_EQ(Enumerate(), kAgentOk);
    EXPECT_EQ(agent.GetCurrentIndex(), -1);
    // Now the name is gone from the list as well: the look-up gives -1 and the agent answers
    // without calling the library.
    EXPECT_EQ(ReadByName(DeviceName(2)), kAgentBadDevice);
    // A recognisable start value shows that failed calls leave the caller's variable alone.
    std::uint32_t code = 0xABCD;
    EXPECT_EQ(agent.GetLastErrorCodeByName(DeviceName(2).c_str(), &code), kAgentBadDevice);
    EXPECT_EQ(agent.GetSenseCodeByName(DeviceName(2).c_str(), &code), kAgentBadDevice);
    EXPECT_EQ(code, 0xABCDu);
    EXPECT_EQ(agent.GetCurrentLastErrorCode(&code), kAgentBadDevice);
    // InvokeByName tells an unknown name apart from a device that is merely not open.
    EXPECT_EQ(agent.InvokeByName(DeviceName(2).c_str()), kAgentUnknownName);
}

TEST_F(AgentTest, DriverNotReadyIsHandedBackAndKeepsTheSlots) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.OpenDevice(0), 1);
    sim.Control("reboot " + DeviceName(2) + " 100");
    sim.Control("advance 100");  // back, its driver not ready for 1000 ms

    // D2 is still starting, yet the enumeration counts as done: all three devices are listed and
    // the open D1 keeps its slot.
    EXPECT_EQ(Enumerate(), kAgentDriverNotReady);
    EXPECT_EQ(agent.GetDeviceCount(), 3);
    EXPECT_EQ(ReadByName(DeviceName(1)), kZVUsbOk);
    // RefreshAll folds the not-ready result into success.
    EXPECT_EQ(agent.RefreshAll(), 1);

    sim.Control("advance 1000");
    EXPECT_EQ(Enumerate(), kAgentOk);
    EXPECT_EQ(agent.RefreshAll(), 1);
    EXPECT_EQ(ReadByName(DeviceName(1)), kZVUsbOk);
}

TEST_F(AgentTest, AFailedEnumerationReleasesEveryOpenDevice) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.OpenDevice(0), 1);
    agent.SetEnumVidPid("zz", "0C01");  // the library refuses a VID that is no number
    EXPECT_EQ(agent.RefreshDevices(0, 0, 0), kZVUsbErrNoFilter);
    // RefreshAll uses the same stored filter, so it fails as well.
    EXPECT_EQ(agent.RefreshAll(), 0);
    EXPECT_EQ(agent.GetCurrentIndex(), -1);

    ASSERT_EQ(Enumerate(), kAgentOk);
    // D1 is listed again under the valid filter, but the failed enumeration dropped its reference,
    // and enumerating never opens a device.
    EXPECT_EQ(ReadByName(DeviceName(1)), kAgentBadDevice);  // not open any more
}

TEST_F(AgentTest, CodesOfTheLastFailurePassThroughAndAShortReadIsAnError) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.OpenDevice(0), 1);
    // The sense value given to the simulation must come back unchanged through both the by-name
    // and the current-device calls.
    sim.Control("fault " + DeviceName(1) + " sense 1 0x030C00");
    EXPECT_EQ(ReadByName(DeviceName(1)), kZVUsbErrCheckCondition);
    std::uint32_t error = 0, sense = 0;
    EXPECT_EQ(agent.GetLastErrorCodeByName(DeviceName(1).c_str(), &error), kAgentOk);
    EXPECT_EQ(agent.GetSenseCodeByName(DeviceName(1).c_str(), &sense), kAgentOk);
    EXPECT_EQ(error, std::uint32_t(kZVUsbErrCheckCondition));
    EXPECT_EQ(sense, 0x030C00u);
    // D1 was the last device opened, so the current index 0 leads to the same codes.
    EXPECT_EQ(agent.GetCurrentSenseCode(&sense), kAgentOk);
    EXPECT_EQ(sense, 0x030C00u);

    sim.Control("fault " + DeviceName(1) + " short 1");
    EXPECT_EQ(ReadByName(DeviceName(1)), kZVUsbErrShortTransfer);
    // The fault was set for one command only, so the next read succeeds without reopening the
    // device.
    EXPECT_EQ(ReadByName(DeviceName(1)), kZVUsbOk);
}

TEST_F(AgentTest, ClosingADeviceEmptiesItsSlotAndTheCurrentIndex) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.OpenDevice(1), 1);
    // While the device is open the call reaches the library; after CloseDevice the same call stops
    // at the empty slot with kAgentBadDevice.
    EXPECT_EQ(agent.InvokeAt(1), kZVUsbErrNotSupported);  // the library's own answer
    EXPECT_EQ(agent.CloseDevice(1), 1);
    EXPECT_EQ(agent.GetCurrentIndex(), -1);
    EXPECT_EQ(ReadAt(1), kAgentBadDevice);
    EXPECT_EQ(agent.InvokeAt(1), kAgentBadDevice);
    // 32 is the first index past the slots, as the valid ones run from 0 to 31.
    EXPECT_EQ(agent.CloseDevice(32), 0);
    EXPECT_EQ(agent.CloseDevice(-1), 0);
    EXPECT_EQ(agent.OpenDevice(3), 0);  // beyond the enumeration
}

// Uses 40 devices, more than the 32 slots, to reach the indexes that are listed but cannot be
// opened.
class ManyDevicesTest : public AgentTest {
protected:
    ManyDevicesTest() : AgentTest(40) {}
};

TEST_F(ManyDevicesTest, DevicesFrom32OnAreCountedButNeverOpened) {
    ASSERT_EQ(Enumerate(), kAgentOk);
    ASSERT_EQ(agent.GetDeviceCount(), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(agent.OpenDevice(i), i < kAgentSlotCount ? 1 : 0) << i;
    // The eight refused opens, 32 to 39, leave the current index at the last one that worked.
    EXPECT_EQ(agent.GetCurrentIndex(), 31);
    EXPECT_EQ(ReadAt(31), kZVUsbOk);
    EXPECT_EQ(ReadAt(32), kAgentBadDevice);
    // D40 is found by name at index 39, but that index has no slot.
    EXPECT_EQ(ReadByName(DeviceName(40)), kAgentBadDevice);
    std::uint32_t code = 0;
    EXPECT_EQ(agent.GetLastErrorCodeAt(39, &code), kAgentBadDevice);
    EXPECT_EQ(agent.InvokeAt(35), kAgentBadDevice);

    // The first device leaves: every open device moves down one slot, and
    // the device that moves in from index 32 stays unopened.
    sim.Control("unplug " + DeviceName(1));
    ASSERT_EQ(Enumerate(), kAgentOk);
    // D32 moved from index 31 to 30 and stayed open, while D33 moved from 32 to 31, where the slot
    // is now empty.
    EXPECT_EQ(ReadByName(DeviceName(32)), kZVUsbOk);
    EXPECT_EQ(agent.FindDeviceByName(DeviceName(32).c_str()), 30);
    EXPECT_EQ(ReadAt(31), kAgentBadDevice);
}

// ---- enumeration block ------------------------------------------------------------

std::uint32_t U32At(const std::uint8_t* block, std::size_t offset) {
    return block[offset] | block[offset + 1] << 8 | block[offset + 2] << 16 |
           std::uint32_t(block[offset + 3]) << 24;
}

TEST(EnumParamTest, TheBlockCarriesTypesAndCutIdTextsAndKeepsWhatALaterCallDoesNotWrite) {
    C_ZVUSBToolDeviceAgent agent;
    // Longer than the 32-byte filter field, so only 31 characters and the end may arrive in the
    // block.
    const std::string longVid(40, 'V');
    agent.SetEnumVidPid(longVid.c_str(), "0C01");
    // The 77 stands in the one field BuildEnumParam must leave to its caller.
    S_ZVUsbEnumParam param{0, 77, nullptr};
    ASSERT_EQ(agent.BuildEnumParam(&param, 0x12345678, 3), 1);
    EXPECT_EQ(param.version, 1u);
    EXPECT_EQ(param.authorizeType, 77u);  // the caller's field
    ASSERT_NE(param.block, nullptr);
    const std::uint8_t* block = param.block;
    EXPECT_EQ(U32At(block, kZVUsbEnumDiskType), 3u);
    EXPECT_EQ(U32At(block, kZVUsbEnumTableType), 0x12345678u);
    EXPECT_EQ(U32At(block, kZVUsbEnumHasVidPid), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + kZVUsbEnumVidText)), std::string(31, 'V'));
    EXPECT_STREQ(reinterpret_cast<const char*>(block + kZVUsbEnumPidText), "0C01");
    // No extra values were set, so everything from the extra fields to the end of the block is
    // still zero.
    for (std::size_t i = kZVUsbEnumExtraU32; i < kZVUsbEnumBlockSize; ++i) EXPECT_EQ(block[i], 0) << i;

    agent.SetEnumVidPid("3F2A", "");
    ASSERT_EQ(agent.BuildEnumParam(&param, 1, 2), 1);
    // The pointer from the first call still serves, since the agent rewrites the same block. An
    // empty PID is enough to turn the whole filter off.
    EXPECT_EQ(U32At(block, kZVUsbEnumHasVidPid), 0u);
    EXPECT_EQ(U32At(block, kZVUsbEnumDiskType), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + kZVUsbEnumPidText),
                 "0C01");  // left from the first call
}

// ---- the library binding ------------------------------------------------------------

TEST(LibraryLoaderTest, AMissingLibraryWarnsOnceAtEachUseAndIsLoadedOnceItIsThere) {
    TempFolder program;
    // Points the program folder at an empty temporary one, so the default library file cannot be
    // found there.
    os::SetProgramPathOverride((program.Path() / "Fabrino").string());
    RecordingMessageBox messages;
    const RecordingMessageBox::Shown warning{"Load 'ZelvoUSBLibEx.dll' failed!!", "Warning"};
    {
        // The agents live in an inner scope so that they are gone before the path changes below: a
        // new path unloads the library, and releasing their library objects calls into it.
        C_ZVUSBToolDeviceAgent agent;
        EXPECT_EQ(agent.RefreshDevices(0, 0, 0), kAgentNoLibraryAgent);
        EXPECT_EQ(agent.RefreshAll(), 0);
        EXPECT_EQ(agent.GetDeviceCount(), 0);
        C_USBDeviceTopologyAgent topology;
        EXPECT_EQ(topology.Refresh(), 0);
        EXPECT_EQ(topology.GetHubCount(), 0);
        EXPECT_EQ(topology.GetHub(0), nullptr);
        // One warning each for RefreshDevices, RefreshAll and topology.Refresh; the count and hub
        // getters do not try to load the library.
        EXPECT_EQ(messages.shown, (std::vector<RecordingMessageBox::Shown>(3, warning)));

        // The library arrives in the program's folder: the next use loads it.
        std::filesystem::copy_file(FABRINO_USBLIB_FILE, program.Path() / "ZelvoUSBLibEx.so");
        std::filesystem::create_directory(program.Path() / "conf");
        std::filesystem::copy_file(FABRINO_USBLIB_CONF, program.Path() / "conf" / "ZelvoUSBLibEx.conf");
        // The same agent recovers without being rebuilt, because a failed creation leaves nothing
        // behind and is tried again at each refresh.
        EXPECT_EQ(agent.RefreshAll(), 1);
        EXPECT_GT(agent.GetDeviceCount(), 0);
        EXPECT_EQ(topology.Refresh(), 1);
        EXPECT_GT(topology.GetHubCount(), 0);
        // Still three: loads that succeed show nothing.
        EXPECT_EQ(messages.shown.size(), 3u);
    }
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);

    C_USBLibraryLoader::Instance().SetUSBLibraryPath((program.Path() / "Missing.so").c_str());
    EXPECT_EQ(C_USBLibraryLoader::Instance().GetUSBLibraryProc("ZVAPI_CreateZVUsbDeviceAgent"), nullptr);
    // With a path set, the message names it in full, whereas the default case names only the
    // library file.
    EXPECT_EQ(messages.shown.back().text, "Load '" + (program.Path() / "Missing.so").string() + "' failed!!");
    // The loader is shared by the whole process, so the path and the program folder are put back
    // for the tests that follow.
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);
    os::SetProgramPathOverride("");
}

}  // namespace
