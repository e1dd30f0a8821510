// The tool device list with counting channels: mirroring into the port list,
// dropping the devices that are gone, names without case, the download
// start's copies, and the device-list log.
#include "core/tool_device_list.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../device/tests/sim_library.h"
#include "cl/cl_time.h"
#include "os/debug_output.h"
#include "os/local_time.h"
#include "os/program_folder.h"
#include "os/thread.h"

namespace {

using devicetest::RecordingMessageBox;
using devicetest::TempFolder;

// Counts its releases in a counter that outlives it.
class CountingChannel final : public I_ZVUSBCommandInterface {
public:
    explicit CountingChannel(int* releases) : releases_(releases) {}
    // The counter is raised before the object deletes itself and belongs to the test, so it can
    // still be read afterwards. A count of 1 means released once, 0 means still held.
    int Release() override {
        ++*releases_;
        delete this;
        return 1;
    }
    int SendCommand(const std::uint8_t*, int, void*, std::uint32_t, int, int) override { return 0; }
    int GetLastCommand(std::uint16_t*) override { return 1; }
    int GetLastErrorCode(std::uint32_t*) override { return 0; }
    int GetSenseCode(std::uint32_t*) override { return 0; }
    int GetDeviceName(I_CLString*) override { return 1; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return 1; }
    int LockDevice() override { return 1; }
    int UnlockDevice() override { return 1; }

private:
    int* releases_;
};

// The braces zero the fields not set here, and snprintf cuts a name that is too long but still
// terminates it.
S_ZVUSBDeviceInfo Identity(const char* name, std::uint16_t hub, std::uint16_t port) {
    S_ZVUSBDeviceInfo info{};
    std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", name);
    info.HubNumber = hub;
    info.PortNumber = port;
    return info;
}

// GCC accepts the attribute in this place on a declaration but not on a definition, hence the
// separate line. It has the compiler check the arguments from the second on against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Holds 1023 characters and the terminator; longer text is cut.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Log and debugger lines carry the time and are compared as whole strings, so the clock has to
// stand still.
constexpr os::SystemTime kClock{2012, 3, 0, 4, 13, 5, 6, 7};

class ToolDeviceListTest : public ::testing::Test {
protected:
    ToolDeviceListTest() {
        // Has to come before the list is made, because the list finds its log folder through the
        // program path. The last part of the path stands for the program file, so the log folder
        // lies directly in the temporary folder.
        os::SetProgramPathOverride((program.Path() / "Fabrino").string());
        devices = std::make_unique<C_ZVUSBToolDeviceList>();
        devices->SetPortStatusListener(&ports);
    }
    ~ToolDeviceListTest() override {
        // The explicit reset makes the list release its channels while the counters still exist;
        // they are declared after it and would otherwise be gone first. It also happens before the
        // program path is taken back.
        devices.reset();
        os::SetProgramPathOverride("");
    }

    // Device k of the fixture, with a channel counted in releases[k].
    void Add(int k, const char* name, std::uint16_t hub, std::uint16_t port) {
        const S_ZVUSBDeviceInfo info = Identity(name, hub, port);
        // The list takes over the channel. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_EQ(devices->AddToolDevice(&info, new CountingChannel(&releases[k])), 1);
    }
    eDeviceStatus DeviceStatus(int index) {
        // Starts at a value that is no status, so a call that writes nothing shows up in the
        // comparison.
        eDeviceStatus status = eDeviceStatus(-1);
        devices->GetDeviceStatus(index, &status);
        return status;
    }
    eDeviceStatus PortStatus(std::int16_t hub, std::int16_t port) {
        eDeviceStatus status = eDeviceStatus(-1);
        // For a port without an entry FindPort gives -1, GetStatusAt then writes nothing, and the
        // result stays -1.
        ports.GetStatusAt(ports.FindPort(hub, port), &status);
        return status;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < devices->GetCount(); ++i) {
            S_ZVUSBDeviceInfo* info = nullptr;
            devices->GetToolDeviceInfo(i, &info);
            names.emplace_back(info->DeviceName);
        }
        return names;
    }
    std::string Log() const {
        // Binary mode keeps the \r\n of the log lines as they were written.
        std::ifstream file(program.Path() / "log" / kToolDeviceListLogName, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TempFolder program;
    os::FixedLocalTime clock{kClock};
    // Declared before the list, which is given its address, so that it is destroyed after the
    // list.
    C_ZVUSBToolPortStatusList ports;
    std::unique_ptr<C_ZVUSBToolDeviceList> devices;
    int releases[8] = {};
};

TEST_F(ToolDeviceListTest, EveryStatusOperationMirrorsIntoThePortList) {
    // One change, applied to a fresh list of two devices, with its return value and what the
    // device and the port list hold afterwards.
    struct Case {
        const char* what;
        std::function<int(C_ZVUSBToolDeviceList&)> change;
        int result;
        eDeviceStatus device;  // of device 1 ("D2_1-2" on hub 1 port 2), Ready before
        std::int16_t hub, port;
        eDeviceStatus entry;  // of that port entry; -1 for none
        int entries;
    };
    const auto none = eDeviceStatus(-1);
    // Static, so that a lambda without captures can take its address.
    static const S_ZVUSBDeviceInfo added = Identity("D5_1-5", 1, 5);
    // A change by port or by key reaches the port list even when no device matches: port 3 has no
    // device, the call returns 0, and yet entry 1/3 becomes ISPBoot. A change by an index outside
    // the list touches neither side, and adding a device makes no port entry.
    const Case cases[] = {
        {"by index", [](auto& l) { return l.SetDeviceStatus(1, eDeviceStatus_Finish); }, 1,
         eDeviceStatus_Finish, 1, 2, eDeviceStatus_Finish, 1},
        {"index outside", [](auto& l) { return l.SetDeviceStatus(2, eDeviceStatus_Finish); }, 0,
         eDeviceStatus_Ready, 1, 2, none, 0},
        {"by port", [](auto& l) { return l.SetDeviceStatusByPort(1, 2, eDeviceStatus_Fail); }, 1,
         eDeviceStatus_Fail, 1, 2, eDeviceStatus_Fail, 1},
        {"by port, no device there",
         [](auto& l) { return l.SetDeviceStatusByPort(1, 3, eDeviceStatus_ISPBoot); }, 0, eDeviceStatus_Ready,
         1, 3, eDeviceStatus_ISPBoot, 1},
        {"by key, name in other case",
         [](auto& l) { return l.SetDeviceStatusByKey("d2_1-2", 1, 2, eDeviceStatus_Downloading); }, 1,
         eDeviceStatus_Downloading, 1, 2, eDeviceStatus_Downloading, 1},
        {"by key, other name",
         [](auto& l) { return l.SetDeviceStatusByKey("D9", 1, 2, eDeviceStatus_Finish); }, 0,
         eDeviceStatus_Ready, 1, 2, eDeviceStatus_Finish, 1},
        {"by key, no name", [](auto& l) { return l.SetDeviceStatusByKey(nullptr, 1, 2, eDeviceStatus_Fail); },
         0, eDeviceStatus_Ready, 1, 2, eDeviceStatus_Fail, 1},
        {"a device added", [](auto& l) { return l.AddToolDevice(&added, nullptr); }, 1, eDeviceStatus_Ready,
         1, 5, none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new port list for each case, so that the entry count covers this one change only.
        C_ZVUSBToolPortStatusList own;
        C_ZVUSBToolDeviceList list;
        list.SetPortStatusListener(&own);
        const S_ZVUSBDeviceInfo d1 = Identity("D1_1-1", 1, 1), d2 = Identity("D2_1-2", 1, 2);
        list.AddToolDevice(&d1, nullptr);
        list.AddToolDevice(&d2, nullptr);
        EXPECT_EQ(c.change(list), c.result);
        eDeviceStatus status = none;
        list.GetDeviceStatus(1, &status);
        EXPECT_EQ(status, c.device);
        EXPECT_EQ(own.GetCount(), c.entries);
        // Cleared again, because the device's status read above would otherwise pass for the
        // port's.
        status = none;
        own.GetStatusAt(own.FindPort(c.hub, c.port), &status);
        EXPECT_EQ(status, c.entry);
    }
}

TEST_F(ToolDeviceListTest, WithoutAListenerOnlyTheDeviceChanges) {
    // A separate list, since the fixture's already has a listener. Null is refused with 0, and the
    // status change below has to work with no listener at all.
    C_ZVUSBToolDeviceList list;
    EXPECT_EQ(list.SetPortStatusListener(nullptr), 0);
    const S_ZVUSBDeviceInfo d1 = Identity("D1", 1, 1);
    list.AddToolDevice(&d1, nullptr);
    EXPECT_EQ(list.SetDeviceStatusByPort(1, 1, eDeviceStatus_Finish), 1);
    eDeviceStatus status = eDeviceStatus_None;
    list.GetDeviceStatus(0, &status);
    EXPECT_EQ(status, eDeviceStatus_Finish);
}

TEST_F(ToolDeviceListTest, ReFlashKeepsDownloadingDropsTheRestAndReleasesEachChannelOnce) {
    Add(0, "A", 1, 1);  // found again
    Add(1, "B", 1, 2);  // gone while its step thread runs
    Add(2, "C", 1, 3);  // gone, finished
    Add(3, "D", 1, 4);  // gone while awaited after its reboot
    Add(4, "E", 1, 5);  // gone, no status
    devices->SetDeviceStatus(1, eDeviceStatus_Downloading);
    devices->SetDeviceStatus(2, eDeviceStatus_Finish);
    devices->SetDeviceStatusByPort(1, 4, eDeviceStatus_ISPBoot);
    devices->SetDeviceStatus(4, eDeviceStatus_None);
    // A refresh has a fixed order: clear the marks, mark each device found, then let
    // ReFlashDeviceList drop the unmarked ones. B is unmarked too, but stays because it is
    // Downloading and its step thread still needs it.
    devices->ClearDeviceAlive();
    const S_ZVUSBDeviceInfo a = Identity("A", 1, 1);
    EXPECT_EQ(devices->FindAndMarkDevice(&a), 0);

    // Started only now, so that output from the preparation is not captured.
    os::DebugCapture debug;
    EXPECT_EQ(devices->ReFlashDeviceList(), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(std::vector<int>(releases, releases + 5), (std::vector<int>{0, 0, 1, 1, 1}));
    EXPECT_EQ(PortStatus(1, 4), eDeviceStatus_ISPBoot);  // the port still awaits it
    // Counts the lines that begin with this text, as rfind with position 0 matches a prefix only.
    // The time that follows and the other captured lines do not matter.
    int ispLines = 0;
    for (const std::string& text : debug.Texts())
        ispLines +=
            text.rfind("ReFlashDeviceList: Remove device with status of eDeviceStatus_ISPBoot (1/4,D,", 0) ==
            0;
    EXPECT_EQ(ispLines, 1);

    // Its thread over, B goes at the next refresh; A, not found this time, goes too.
    devices->SetDeviceStatus(1, eDeviceStatus_Finish);
    devices->ClearDeviceAlive();
    EXPECT_EQ(devices->ReFlashDeviceList(), 1);
    EXPECT_EQ(devices->GetCount(), 0);
    // A and B have now been released as well, and the three dropped earlier have not been released
    // again.
    EXPECT_EQ(std::vector<int>(releases, releases + 5), (std::vector<int>(5, 1)));
}

TEST_F(ToolDeviceListTest, DroppingDevicesOtherwiseReleasesTheirChannelsOnceToo) {
    Add(0, "A", 1, 1);
    Add(1, "B", 1, 2);
    Add(2, "C", 1, 3);
    EXPECT_EQ(devices->RemoveDeviceByName("b"), 1);
    // The second removal finds nothing and must not touch the channel again.
    EXPECT_EQ(devices->RemoveDeviceByName("b"), 0);
    EXPECT_EQ(releases[1], 1);
    EXPECT_EQ(devices->RemoveAllDevices(), 1);
    EXPECT_EQ(devices->GetCount(), 0);
    // The emptied list still takes devices. D is left to the destructor, so the four channels go
    // in three ways: B by name, A and C by RemoveAllDevices, D with the list.
    Add(3, "D", 1, 4);
    devices.reset();
    EXPECT_EQ(std::vector<int>(releases, releases + 4), (std::vector<int>(4, 1)));
}

TEST_F(ToolDeviceListTest, ReFlashWritesItsLinesToTheLogAndTheDebuggerOutput) {
    Add(0, "A", 1, 1);
    Add(1, "B", 1, 2);
    devices->SetDeviceStatusByPort(1, 2, eDeviceStatus_ISPBoot);
    devices->ClearDeviceAlive();
    // Marks A by index, so only B, with status 5 for ISPBoot, is dropped.
    devices->MarkDeviceAlive(0);

    os::DebugCapture debug;
    ASSERT_EQ(devices->ReFlashDeviceList(), 1);
    const std::string t = C_CLTime(kClock).GetTimeStringMs();
    // Points into t, which therefore has to outlive the Format calls below.
    const char* time = t.c_str();
    // The refresh runs on the calling thread, so its lines carry this id.
    const unsigned thread = os::CurrentThreadId();
    // The order shows two passes: first the mark and status of each device, then the details of
    // those being removed.
    const std::vector<std::string> traced = {
        Format("ReFlashDeviceList(%x): device count 2(%s)\r\n", thread, time),
        Format("ReFlashDeviceList(%x): device0 alive 1 and status 1 (%s)\r\n", thread, time),
        Format("ReFlashDeviceList(%x): device1 alive 0 and status 5 (%s)\r\n", thread, time),
        Format("ReFlashDeviceList(%x): device1 status 5 (%s)\r\n", thread, time),
        Format("ReFlashDeviceList: Device info 1(1/2,B, status is 5)(%s)\r\n", time),
        Format("ReFlashDeviceList(%x): Remove device 1(1/2,B, status is 5) at  m_USBToolDeviveArray(%s)\r\n",
               thread, time),
        Format("ReFlashDeviceList: Remove device with status of eDeviceStatus_ISPBoot (1/2,B,%s)\r\n", time),
    };
    std::vector<std::string> lines;  // without the lock traces of the log
    for (const std::string& text : debug.Texts())
        if (text.find("C_FabUsbToolCoreThreadLock(") == std::string::npos) lines.push_back(text);
    EXPECT_EQ(lines, traced);

    // The file and the debugger output differ: the Ready_Bug! lines stand only in the file, and
    // the final line about the ISPBoot removal only in the debugger output.
    const std::vector<std::string> logged = {
        traced[0],
        traced[1],
        Format("Ready_Bug! (td:%x) DeviceCount: 2 device0 status 1 [Hub1_Port1] (%s)\r\n", thread, time),
        "Ready_Bug! IsDeviceAlive: 1\r\n",
        traced[2],
        Format("Ready_Bug! (td:%x) DeviceCount: 2 device1 status 5 [Hub1_Port2] (%s)\r\n", thread, time),
        "Ready_Bug! IsDeviceAlive: 0\r\n",
        traced[3],
        traced[4],
        traced[5],
    };
    std::string expected;
    // The log puts the time in front and adds its own line end. The texts already end in \r\n, so
    // an empty line follows each entry in the file.
    for (const std::string& line : logged) expected += "-- [" + t + "] -- " + line + "\r\n";
    EXPECT_EQ(Log(), expected);
}

TEST_F(ToolDeviceListTest, NamesCompareWithoutCaseOnTheSameHubAndPort) {
    Add(0, "Dev_\xC4x", 1, 1);  // a capital A with diaeresis in code page 1252
    Add(1, "dev_b", 2, 1);
    struct Case {
        const char* name;
        std::uint16_t hub, port;
        int index;
    };
    // The first case needs case folding beyond ASCII, as \xE4 is the small form of \xC4 in code
    // page 1252. The second and fourth have a name that exists, but on another port or hub, and so
    // find nothing.
    const Case cases[] = {
        {"DEV_\xE4X", 1, 1, 0}, {"Dev_\xC4x", 1, 2, -1}, {"DEV_B", 2, 1, 1},
        {"dev_b", 1, 1, -1},    {nullptr, 1, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(devices->FindDeviceByKey(c.name, c.hub, c.port), c.index) << (c.name ? c.name : "null");
        // Identity would hand the null name to %s, which is undefined, so null is tried with
        // FindDeviceByKey only.
        if (c.name == nullptr) continue;
        const S_ZVUSBDeviceInfo key = Identity(c.name, c.hub, c.port);
        devices->ClearDeviceAlive();
        EXPECT_EQ(devices->FindAndMarkDevice(&key), c.index);
    }
    EXPECT_EQ(devices->FindDeviceByPort(2, 1), 1);
    EXPECT_EQ(devices->FindDeviceByPort(2, 2), -1);
    // Removal by name folds case in the same way, non-ASCII letters included.
    EXPECT_EQ(devices->RemoveDeviceByName("DEV_\xE4X"), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"dev_b"}));
}

TEST_F(ToolDeviceListTest, TheDownloadStartTakesTheReadyDevicesWithTheirChannels) {
    Add(0, "A", 1, 1);
    Add(1, "B", 1, 2);
    devices->SetDefaultStatus(0);  // devices added from now on start at None
    Add(2, "C", 1, 3);
    const S_ZVUSBDeviceInfo noChannel = Identity("N", 1, 4);
    // Back to Ready for new devices, so that N counts as ready although it has no channel.
    devices->SetDefaultStatus(1);
    devices->AddToolDevice(&noChannel, nullptr);
    devices->SetDeviceStatus(1, eDeviceStatus_Finish);

    // The result has an entry for each device in list order, not just for those taken. Its status
    // is the one read before the change: A is copied as Ready while the list already says
    // Downloading.
    std::vector<S_ZVUSBToolDeviceCopy> started = devices->StartReadyDevices();
    ASSERT_EQ(started.size(), 4u);
    const eDeviceStatus read[] = {eDeviceStatus_Ready, eDeviceStatus_Finish, eDeviceStatus_None,
                                  eDeviceStatus_Ready};
    const eDeviceStatus after[] = {eDeviceStatus_Downloading, eDeviceStatus_Finish, eDeviceStatus_None,
                                   eDeviceStatus_Downloading};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(started[i].status, read[i]) << i;
        EXPECT_EQ(DeviceStatus(i), after[i]) << i;
        EXPECT_EQ(started[i].info.PortNumber, i + 1);
    }
    EXPECT_EQ(PortStatus(1, 1), eDeviceStatus_Downloading);
    EXPECT_EQ(PortStatus(1, 4), eDeviceStatus_Downloading);
    // C was not taken, so its status did not change and nothing was passed on to the port list.
    EXPECT_EQ(ports.FindPort(1, 3), -1);
    EXPECT_STREQ(started[0].info.DeviceName, "A");
    EXPECT_NE(started[0].channel, nullptr);
    EXPECT_EQ(started[1].channel, nullptr);
    // N was taken and is now Downloading, yet its channel is null. A null channel alone therefore
    // does not tell that a device was left out; the copied status does.
    EXPECT_EQ(started[3].channel, nullptr);
    EXPECT_TRUE(devices->StartReadyDevices()[0].channel == nullptr);  // now Downloading: not taken again

    // An enabled port makes C Ready for the next start.
    devices->SetDeviceStatusByPort(1, 3, eDeviceStatus_Ready);
    EXPECT_NE(devices->StartReadyDevices()[2].channel, nullptr);

    // The list lets A go; the start's reference keeps its channel until it ends.
    devices->SetDeviceStatus(0, eDeviceStatus_ISPBoot);
    devices->ClearDeviceAlive();
    devices->ReFlashDeviceList();
    EXPECT_EQ(releases[0], 0);
    // Calling through the copy shows that the channel is still usable after the list has let go of
    // it.
    EXPECT_EQ(started[0].channel->SendCommand(nullptr, 0, nullptr, 0, 1, 1), 0);
    // Gives up the last reference to A's channel, which is then released exactly once.
    started.clear();
    EXPECT_EQ(releases[0], 1);
}

TEST_F(ToolDeviceListTest, DefaultStatusFlagAndIndexesOutside) {
    EXPECT_EQ(devices->SetDefaultStatus(0), 1);
    Add(0, "A", 1, 1);
    EXPECT_EQ(DeviceStatus(0), eDeviceStatus_None);
    // Any value other than 0 works as set; 7 has the same effect as 1.
    EXPECT_EQ(devices->SetDefaultStatus(7), 1);
    Add(1, "B", 1, 2);
    EXPECT_EQ(DeviceStatus(1), eDeviceStatus_Ready);

    S_ZVUSBDeviceInfo* info = nullptr;
    I_ZVUSBCommandInterface* channel = nullptr;
    eDeviceStatus status = eDeviceStatus_Fail;
    const S_ZVUSBDeviceInfo other = Identity("Z", 9, 9);
    // With two devices the valid indexes are 0 and 1, so these are the nearest ones outside. The
    // values preset above must come through the refused calls unchanged.
    for (const int index : {-1, 2}) {
        EXPECT_EQ(devices->GetToolDeviceInfo(index, &info), 0);
        EXPECT_EQ(devices->GetDeviceCommandInterface(index, &channel), 0);
        EXPECT_EQ(devices->GetDeviceStatus(index, &status), 0);
        EXPECT_EQ(devices->SetToolDeviceInfo(index, &other), 0);
        EXPECT_EQ(devices->MarkDeviceAlive(index), 0);
    }
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(status, eDeviceStatus_Fail);
    EXPECT_EQ(devices->AddToolDevice(nullptr, nullptr), 0);
    EXPECT_EQ(devices->FindAndMarkDevice(nullptr), -1);

    // Replaces the identity of B in place: it is found under the new name, hub and port, and keeps
    // its channel.
    ASSERT_EQ(devices->SetToolDeviceInfo(1, &other), 1);
    EXPECT_EQ(devices->FindDeviceByKey("z", 9, 9), 1);
    ASSERT_EQ(devices->GetDeviceCommandInterface(1, &channel), 1);
    EXPECT_NE(channel, nullptr);
}

TEST_F(ToolDeviceListTest, StatusByKeyLooksAtTheFirstDeviceOnly) {
    eDeviceStatus status = eDeviceStatus_Fail;
    // An empty list gives 0 and has no status to offer.
    EXPECT_EQ(devices->GetDeviceStatusByKey("A", 1, 1, &status), 0);
    Add(0, "A", 1, 1);
    Add(1, "B", 1, 2);
    devices->SetDeviceStatus(0, eDeviceStatus_Finish);
    // Hub and port of the first device match, and the name is not compared.
    EXPECT_EQ(devices->GetDeviceStatusByKey("any name", 1, 1, &status), 1);
    EXPECT_EQ(status, eDeviceStatus_Finish);
    status = eDeviceStatus_Fail;
    // The result is 1 although nothing is written, so the return value does not tell whether
    // status was filled in.
    EXPECT_EQ(devices->GetDeviceStatusByKey("B", 1, 2, &status), 1);
    EXPECT_EQ(status, eDeviceStatus_Fail);  // the second device is not looked at
}

// Does without the fixture, because the log folder has to be prepared before any list exists.
TEST(ToolDeviceListLogTest, AnOldLogIsDeletedAndAnUnusableFolderLeavesTheListWithoutALog) {
    TempFolder program;
    os::SetProgramPathOverride((program.Path() / "Fabrino").string());
    std::filesystem::create_directory(program.Path() / "log");
    std::ofstream(program.Path() / "log" / kToolDeviceListLogName) << "an old line\r\n";
    {
        C_ZVUSBToolDeviceList list;
        list.WriteDeviceListLog("new");
        // Read while the list is still alive, so the line must already have reached the file and
        // not wait for the list to close it.
        std::ifstream file(program.Path() / "log" / kToolDeviceListLogName);
        std::string first;
        std::getline(file, first);
        // The new text in the first line shows that the old content was removed and not appended
        // to.
        EXPECT_NE(first.find("-- new"), std::string::npos) << first;
    }

    std::filesystem::remove_all(program.Path() / "log");
    std::ofstream(program.Path() / "log") << "a file where the folder should be";
    // Has to exist before the list is made, as the failure to open the log is reported during
    // construction.
    RecordingMessageBox messages;
    {
        C_ZVUSBToolDeviceList list;
        const S_ZVUSBDeviceInfo info = Identity("A", 1, 1);
        list.AddToolDevice(&info, nullptr);
        list.ClearDeviceAlive();
        EXPECT_EQ(list.ReFlashDeviceList(), 1);
        EXPECT_EQ(list.GetCount(), 0);
    }
    // One box in all: the refresh also writes log lines, and those are dropped without another
    // message.
    EXPECT_EQ(messages.shown,
              (std::vector<RecordingMessageBox::Shown>{{"Failed to open log file", "UsbToolDevList error"}}));
    // No fixture does this here, and later tests must not inherit the path of a deleted folder.
    os::SetProgramPathOverride("");
}

}  // namespace
