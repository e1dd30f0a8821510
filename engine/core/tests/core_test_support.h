// A tool core over fakes: a device manager with a hub tree and devices the
// test sets, channels that fail the test when used after their release, a
// journal of the shut-down's order, and a program folder with settings, a
// script and chip information.
#pragma once

#include <core/tool_core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../config/tests/config_test_support.h"
#include "../../device/tests/sim_library.h"
#include "../../steps/tests/run_fakes.h"

namespace coretest {

// Runs a tool core in a program folder of its own while the test decides what hardware and steps
// it meets. MakeCore writes settings, chip information and script, and StartCore then hands the
// core a fake device manager and a fake step manager. Devices set by the test reach the core
// through the next enumeration. The device manager, its channels and the "Result" step share one
// Journal, which holds the order of events, the count of running steps and the channels
// themselves. The core has to be released before the fixture's members go, since it works with
// several of them.
class FakeChannel;

// What the fakes saw, outliving them; it keeps the channels, so that a use
// after their release is seen instead of being undefined.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    // StartCore's "Result" handler raises and lowers this around the step; channels and the device
    // manager expect 0 when they are released.
    std::atomic<int> stepsRunning{0};
    // Set by CloseAllDevices; from then on SendCommand answers kChannelUnknownDevice, which ends a
    // step that polls until its device is gone.
    std::atomic<bool> devicesClosed{false};
    std::vector<std::unique_ptr<FakeChannel>> channels;  // under mutex

    void Record(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // Returns a copy, so that a test can look through it while other threads go on recording.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class FakeChannel final : public I_ZVUSBCommandInterface {
public:
    FakeChannel(Journal* journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}

    int Release() override {
        EXPECT_FALSE(m_released) << m_name << " released twice";
        EXPECT_EQ(m_journal->stepsRunning, 0) << m_name << " released under a running step";
        // Only marks the channel: the journal owns the object, so m_released can still be read by
        // a late call.
        m_released = true;
        m_journal->Record("release channel " + m_name);
        return 1;
    }
    int SendCommand(const std::uint8_t*, int, void*, std::uint32_t, int, int) override {
        // The result of Use is dropped, because a send has its own answers: 0 while the devices
        // are open, kChannelUnknownDevice once they are closed.
        Use();
        return m_journal->devicesClosed ? kChannelUnknownDevice : 0;
    }
    int GetLastCommand(std::uint16_t*) override { return Use(); }
    int GetLastErrorCode(std::uint32_t*) override { return Use(); }
    int GetSenseCode(std::uint32_t*) override { return Use(); }
    int GetDeviceName(I_CLString*) override { return Use(); }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return Use(); }
    int LockDevice() override { return Use(); }
    int UnlockDevice() override { return Use(); }

private:
    int Use() {
        EXPECT_FALSE(m_released) << m_name << " used after its release";
        return 1;
    }

    // A plain pointer, because the journal owns the channel; a shared_ptr here would make a cycle
    // and neither would be freed.
    Journal* m_journal;
    std::string m_name;
    std::atomic<bool> m_released{false};
};

struct FakeHub {
    std::uint16_t number;
    int ports = 4;
    std::uint16_t parentHub = 0;  // 0: a root hub
    // Counted from 1 and read only for a hub with a parent: {2, 2, 1, 2} is hub 2 with two ports,
    // plugged into port 2 of hub 1.
    int parentPort = 0;
};

struct FakeDevice {
    std::string name;
    std::uint16_t hub;
    std::uint16_t port;
};

// Called on the UI thread only, like the real one; BuildUSBPortTree also
// on step threads.
class FakeDeviceManager final : public I_ZVUSBDeviceManager {
public:
    explicit FakeDeviceManager(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}

    // What the next enumeration finds.
    void SetDevices(std::vector<FakeDevice> devices) {
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
    }
    void SetHubs(std::vector<FakeHub> hubs) {
        std::lock_guard lock(m_mutex);
        m_hubs = std::move(hubs);
    }
    std::atomic<int> driverNotReady{0};
    std::atomic<int> enumerations{0};
    std::atomic<bool> topologyFails{false};  // the hub tree cannot be read

    int Release() override {
        EXPECT_EQ(m_journal->stepsRunning, 0) << "device manager released under a running step";
        m_journal->Record("release device manager");
        // The manager ends itself here, so no member may be touched afterwards. The fixture holds
        // the journal too, which keeps the recorded events readable.
        delete this;
        return 1;
    }
    int Enumerate(const char* vid, const char* pid, std::uint32_t, std::uint32_t, std::uint32_t) override {
        ++enumerations;
        m_journal->Record(std::string("enumerate ") + vid + " " + pid);
        std::lock_guard lock(m_mutex);
        // Copies the set devices, so a later SetDevices stays unseen by the core until it
        // enumerates again.
        m_found = m_devices;
        return 1;
    }
    int GetDeviceCount() override {
        std::lock_guard lock(m_mutex);
        return int(m_found.size());
    }
    int GetAvialableDevice(I_ZVUSBDeviceList** list) override {
        std::lock_guard lock(m_mutex);
        // The one list is refilled on every call, so a pointer from an earlier call shows the new
        // contents. The lock covers the filling, not the caller's reading.
        m_list.RemoveAll();
        for (const FakeDevice& device : m_found)
            m_list.AddDevice(device.name.c_str(), device.hub, device.port);
        if (list != nullptr) *list = &m_list;
        return 1;
    }
    int CreateCommandInterface(const char* name, std::uint16_t, std::uint16_t,
                               I_ZVUSBCommandInterface** channel) override {
        // The caller gets a plain pointer while the journal keeps the ownership; Release therefore
        // frees nothing.
        auto made = std::make_unique<FakeChannel>(m_journal.get(), name);
        *channel = made.get();
        // The channels share the events' mutex, which is not recursive: Record must not be called
        // while this lock is held.
        std::lock_guard lock(m_journal->mutex);
        m_journal->channels.push_back(std::move(made));
        return 1;
    }
    int GetUSBPortTree(I_ZVUSBPortTree** tree) override {
        m_tree.RemoveAll();
        // Fills the member tree through the same function that step threads call with trees of
        // their own. When topologyFails is set, the tree stays empty.
        BuildUSBPortTree(&m_tree);
        *tree = &m_tree;
        return 1;
    }
    int IsAnyDevDriverNotReady() override { return driverNotReady; }
    int BuildUSBPortTree(C_ZVUSBPortTree* tree) override {
        if (topologyFails) return 0;
        // Held during the whole recursion; HubNode reads m_hubs without locking, since a second
        // lock on this thread would hang.
        std::lock_guard lock(m_mutex);
        // Root hubs are added here and the others come in through HubNode, so a hub whose parent
        // is not in the list does not appear.
        for (const FakeHub& hub : m_hubs)
            if (hub.parentHub == 0) tree->AddHub(HubNode(hub));
        return 1;
    }
    int CloseAllDevices() override {
        m_journal->devicesClosed = true;
        m_journal->Record("close devices");
        return 1;
    }

private:
    // Private, so that Release is the one way to end the manager.
    ~FakeDeviceManager() override = default;

    // Builds a hub's node with one child for each port, calling itself where another hub is
    // plugged in. With {1, 4} and {2, 2, 1, 2}, hub 1 gets a plain port, hub 2 with its two ports,
    // and two more plain ports. The caller must hold m_mutex.
    std::unique_ptr<C_ZVUSBPortNode> HubNode(const FakeHub& hub) const {
        S_USBPortNodeInfo info;
        info.HubNumber = hub.number;
        info.PortCount = std::uint8_t(hub.ports);
        auto node = std::make_unique<C_ZVUSBPortNode>(info);
        for (int port = 1; port <= hub.ports; ++port) {
            const auto below = std::find_if(m_hubs.begin(), m_hubs.end(), [&](const FakeHub& other) {
                return other.parentHub == hub.number && other.parentPort == port;
            });
            if (below != m_hubs.end()) {
                // The lower hub takes the place of the port it hangs on, so that port is no plain
                // port of this hub.
                node->AdoptChild(HubNode(*below));
                continue;
            }
            S_USBPortNodeInfo portInfo;
            portInfo.IsHub = 0;
            node->AdoptChild(std::make_unique<C_ZVUSBPortNode>(portInfo));
        }
        return node;
    }

    std::shared_ptr<Journal> m_journal;
    std::mutex m_mutex;
    // What the test has set; m_found is what the last enumeration took from it.
    std::vector<FakeDevice> m_devices;
    std::vector<FakeDevice> m_found;
    // One root hub with four ports, matching the four that MakeCore enables in the settings.
    std::vector<FakeHub> m_hubs{{1, 4}};
    C_ZVUSBDeviceList m_list;
    C_ZVUSBPortTree m_tree;
};

// The UI's progress callback: every text it was shown.
class RecordingProgress final : public I_ZVUSBDeviceListProgressCallBack {
public:
    int UpdateDeviceProgress(const char* name, const S_DeviceProgressInfo*, const char* text, int) override {
        std::lock_guard lock(m_mutex);
        // A null name or text becomes an empty string, as std::string cannot be built from a null
        // pointer.
        m_texts.push_back(std::string(name != nullptr ? name : "") + ": " + (text != nullptr ? text : ""));
        return 1;
    }
    int UpdatePortProgress(eDeviceStatus, std::uint16_t, std::uint16_t, const S_DeviceProgressInfo* progress,
                           const char* text, int result) override {
        // The hub and port numbers are not kept: such a text is stored as "port: " and the text.
        return UpdateDeviceProgress("port", progress, text, result);
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

using runfake::Await;

// The tool settings: the script ".\test.conf", the ready count and hub 1's
// ports 1..ports enabled.
inline std::string ToolSettings(int readyCount, int ports) {
    // ScriptFile's backslash stands doubled in the written file.
    std::vector<std::string> lines = {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
                                      "<USBTool>",
                                      "\t<ToolSetting>",
                                      "\t\tScriptFile=\".\\\\test.conf\"",
                                      "\t\tPromptForAddDevToList=\"0\"",
                                      "\t\tReadyDeviceCount=\"" + std::to_string(readyCount) + "\"",
                                      "\t\t<EnablePorts>"};
    // With ports 4 this writes entries for ports 1 to 4; with 0 the EnablePorts block stays empty.
    for (int port = 1; port <= ports; ++port) {
        lines.push_back("\t\t\t<Port>");
        lines.push_back("\t\t\t\tHub=\"1\"");
        lines.push_back("\t\t\t\tPort=\"" + std::to_string(port) + "\"");
        lines.push_back("\t\t\t</Port>");
    }
    for (const char* line : {"\t\t</EnablePorts>", "\t</ToolSetting>", "\t<LogTimeSetting>",
                             "\t\tEnableAllStepTimeStamp=\"0\"", "\t\tEnableEachStepTimeStamp=\"0\"",
                             "\t\tEnableStartDownloadTimeStamp=\"0\"", "\t</LogTimeSetting>", "</USBTool>"})
        lines.push_back(line);
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

inline std::string ChipInfo(const std::string& type, const char* toolId) {
    // The VID and PID are the pair the core enumerates with, and start_rules_test.cpp expects them
    // in the journal as "enumerate 3F2A 0C01".
    return configtest::Document(
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>", "<" + type + "_ChipInfo>", "\t<ToolID>",
         std::string("\t\tToolID=\"") + toolId + "\"", "\t</ToolID>", "\t<SupportStep>", "\t</SupportStep>",
         "\t<EmunuateParam>", "\t\tVID=\"3F2A\"", "\t\tPID=\"0C01\"", "\t\tAuthorizeType=\"0\"",
         "\t\tTableType=\"0\"", "\t\tDiskType=\"0\"", "\t</EmunuateParam>", "</" + type + "_ChipInfo>"});
}

// A core in a program folder of its own, over the fakes.
class CoreFixture : public ::testing::Test {
protected:
    // The interval is static and so outlives the fixture; the destructor sets 200 again for later
    // tests.
    CoreFixture() { C_ZVUSBStepThreadManager::SetWaitIntervalMs(2); }
    ~CoreFixture() override {
        // Released in the destructor's body, while ui, step and the other members used by the core
        // and its steps still exist.
        ReleaseCore();
        C_ZVUSBStepThreadManager::SetWaitIntervalMs(200);
    }

    // The settings and a script of these steps, then the core.
    void MakeCore(int readyCount = 4,
                  const std::vector<S_USBSTEPCONTAIN>& script = {runfake::ScriptStep("Result")}) {
        // Four ports are enabled whatever readyCount is, so MakeCore(2) can still take a third
        // device during a run.
        configtest::WriteBytes(folder.Path("conf/USBTool.conf"), ToolSettings(readyCount, 4));
        configtest::WriteChipInfo(folder, "Sarnel", ChipInfo("Sarnel", "0x0A51"));
        WriteScript(script);
        StartCore();
    }
    void WriteScript(const std::vector<S_USBSTEPCONTAIN>& script) {
        configtest::ParserPtr parser = configtest::MakeParser();
        parser->SetCPUType("Sarnel");
        for (const S_USBSTEPCONTAIN& step : script) parser->AddStep(&step);
        ASSERT_EQ(parser->SaveScriptFile(configtest::Stored(folder.Path("conf/Script/test.conf")).c_str()),
                  0);
    }
    void StartCore() {
        // The core takes over both objects, so these pointers must not be used after ReleaseCore.
        // A second StartCore needs a ReleaseCore before it, as core is overwritten.
        deviceManager = new FakeDeviceManager(journal);
        steps = new runfake::FakeStepManager;
        steps->On("Result", [this](runfake::StepRun& run) {
            ++journal->stepsRunning;
            // Without a behaviour the step gives 0. The member is read here without a lock, so a
            // test sets it before starting devices.
            const int result = step ? step(run) : 0;
            --journal->stepsRunning;
            return result;
        });
        core = new C_ZVUSBToolCore({deviceManager, steps});
        core->SetDefaultDeviceStatus(0);
        core->SetDeviceListProgressCallBack(&ui);
    }
    void ReleaseCore() {
        // The null check lets the ThreadsEndFirst guard release the core early and the destructor
        // call this again.
        if (core != nullptr) core->Release();
        core = nullptr;
    }
    // Declared after the locals that the steps use: the core's threads end
    // before those go, however the test ends.
    runfake::ThreadsEnd ThreadsEndFirst() {
        return runfake::ThreadsEnd([this] { ReleaseCore(); });
    }

    // The devices the next enumeration finds, named "D<port>" on hub 1.
    void Plug(std::initializer_list<int> ports) {
        // Replaces the whole set: Plug({2}) after Plug({1, 2}) makes D1 vanish at the next
        // enumeration.
        std::vector<FakeDevice> devices;
        for (int port : ports) devices.push_back({"D" + std::to_string(port), 1, std::uint16_t(port)});
        deviceManager->SetDevices(devices);
    }
    eDeviceStatus DeviceStatus(int port) {
        // The -1 comes back if the look-up writes no status.
        int status = -1;
        core->FindToolDevice(("D" + std::to_string(port)).c_str(), 1, std::uint16_t(port), &status);
        return eDeviceStatus(status);
    }
    eDeviceStatus PortStatus(int port) {
        C_ZVUSBToolPortStatusList& ports = core->PortStatusList();
        eDeviceStatus status = eDeviceStatus(-1);
        // FindPort gives -1 for an unknown port; GetStatusAt then writes nothing, and the result
        // stays -1.
        ports.GetStatusAt(ports.FindPort(1, std::int16_t(port)), &status);
        return status;
    }
    std::string CoreLog() { return configtest::ReadBytes(folder.Path("log/UsbToolCore.log")); }

    // Declared first and so destroyed last, after the members that follow it.
    configtest::WorkFolder folder;
    devicetest::RecordingMessageBox boxes;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    RecordingProgress ui;
    FakeDeviceManager* deviceManager = nullptr;  // owned by the core
    runfake::FakeStepManager* steps = nullptr;   // owned by the core
    runfake::StepBehaviour step;                 // what the script's step does
    C_ZVUSBToolCore* core = nullptr;
};

}  // namespace coretest
