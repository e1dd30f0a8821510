// A tool core that records the calls the main window makes and answers them
// from what the test sets up: devices, port statuses, step checks, the
// script path, the run's state and the driver-ready flag.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cl/cl_string.h"
#include "core/port_status_list.h"
#include "core/tool_core_interface.h"
#include "device/device_list.h"
#include "device/port_tree.h"

// Plays the tool core for the main window's tests: an incoming call is first written down as text
// by Record, then answered from public fields the test fills in, or with a fixed number. The test
// sets the fields, lets the window run, and compares the recorded strings, so their exact spelling
// is part of the contract. The record is kept under one mutex because calls may come from a worker
// thread, and a second list picks out the calls that did. A default step check answers 0 with no
// text.
struct S_FakeStepCheck {
    int Code = 0;
    std::string Message;
};

// Calls the test cannot steer answer a fixed value, mostly 1. CreateNewStepUI, CreateStepUI and
// FindToolDevice answer 0 and leave their out parameter unwritten, so a caller must look at the
// result before using it. The list getters that ignore their argument answer 1 and add nothing to
// it.
class C_FakeToolCore final : public I_ZVUSBToolCore {
public:
    C_FakeToolCore() = default;
    ~C_FakeToolCore() override = default;

    // ---- set up by the test
    void AddDevice(const char* name, std::uint16_t hub, std::uint16_t port) {
        Devices.AddDevice(name, hub, port);
    }
    void SetPortStatus(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) {
        Ports.SetPortStatus(std::int16_t(hub), std::int16_t(port), status);
    }
    // These three are the very objects the getters hand out by address. A change made here after
    // the window has fetched a list shows through the pointer it already holds.
    C_ZVUSBDeviceList Devices;
    C_ZVUSBToolPortStatusList Ports;
    C_ZVUSBPortTree Tree;
    std::vector<S_FakeStepCheck> Steps;
    std::string ScriptPath = "/nowhere/conf/Script/sample.conf";
    int PromptForAddDevice = 0;
    // Atomic, like the counter below, so a test can change it while another thread is asking. The
    // plain fields around it have no such protection and need to be set while no other thread
    // calls the core.
    std::atomic<int> DriverNotReady{0};
    // IsDownloading answers 1 this many more times, then 0.
    std::atomic<int> DownloadingAnswers{0};
    std::string Track;  // what GetTrackInfo gives (0 when empty)

    // ---- what the window did
    std::vector<std::string> Calls() const {
        // The result is a copy made under the lock, so a test can walk it while further calls are
        // still being recorded.
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The off-thread list is left alone, so CallsOffThread still covers the core's whole life
        // after a clear.
        m_calls.clear();
    }
    int Count(const std::string& call) const {
        int n = 0;
        // Calls() takes the lock and gives it back before the loop. Holding m_mutex here as well
        // would lock it twice on one thread, which std::mutex does not allow. The match is on the
        // whole string, arguments included: "StartDownload" does not count "StartDownload(1)".
        for (const std::string& c : Calls()) n += c == call;
        return n;
    }
    // Calls made on another thread than the one that made the core.
    std::vector<std::string> CallsOffThread() const {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_offThread;
    }
    I_ZVUSBDeviceListProgressCallBack* Progress = nullptr;
    bool Released = false;
    std::function<void()> OnRelease;

    int Release() override {
        Record("Release");
        // The hook runs before Released is set, so it still sees false. Nothing is deleted here:
        // the core lives on and the test can read its record after the release.
        if (OnRelease) OnRelease();
        Released = true;
        return 1;
    }
    int SetDeviceListProgressCallBack(I_ZVUSBDeviceListProgressCallBack* callback) override {
        Record(callback ? "SetDeviceListProgressCallBack" : "SetDeviceListProgressCallBack(null)");
        // Kept as given and not owned. A test reports progress by calling through it, and sees
        // null again once the window has taken its callback back.
        Progress = callback;
        return 1;
    }
    int EnumerateDevices() override { return Record("EnumerateDevices"), 1; }
    int GetAvailableDeviceList(I_ZVUSBDeviceList** list) override {
        Record("GetAvailableDeviceList");
        *list = &Devices;
        return 1;
    }
    int GetUSBPortTree(I_ZVUSBPortTree** tree) override {
        Record("GetUSBPortTree");
        *tree = &Tree;
        return 1;
    }
    int GetPortStatusList(I_ZVUSBToolPortStatusList** list) override {
        Record("GetPortStatusList");
        *list = &Ports;
        return 1;
    }
    int IsAnyDevDriverNotReady() override { return Record("IsAnyDevDriverNotReady"), DriverNotReady.load(); }
    int GetScriptFilePath(I_CLString* path) override {
        Record("GetScriptFilePath");
        path->SetString(ScriptPath.c_str());
        return 1;
    }
    int IsPromptForAddDevToList() override { return Record("IsPromptForAddDevToList"), PromptForAddDevice; }
    int OpenScriptFile(const char* path) override {
        Record(std::string("OpenScriptFile(") + path + ")");
        // A later GetScriptFilePath gives this path back, as if the script had been opened; no
        // file is touched. The path must not be null, since it is joined into the recorded text.
        ScriptPath = path;
        return 1;
    }
    int GetStepActionList(I_CLStringArray*) override { return Record("GetStepActionList"), 1; }
    int CreateNewStepUI(std::uint32_t, const char*, QWidget**) override {
        return Record("CreateNewStepUI"), 0;
    }
    int CreateStepUI(int, QWidget**) override { return Record("CreateStepUI"), 0; }
    int GetStepNameList(I_CLStringArray*) override { return Record("GetStepNameList"), 1; }
    int GetStepInfoList(I_CLElementArray<tagStepUIInfo>*) override { return Record("GetStepInfoList"), 1; }
    int SaveScriptFile(const char* path) override {
        // Null is accepted here and recorded as "null". The answer is 0 and ScriptPath keeps its
        // value.
        return Record(std::string("SaveScriptFile(") + (path ? path : "null") + ")"), 0;
    }
    int AddStep(int, const char*) override { return Record("AddStep"), 1; }
    int DeleteStep(int) override { return Record("DeleteStep"), 1; }
    int MoveStep(int, int) override { return Record("MoveStep"), 1; }
    int UpdateStep(int, const char*) override { return Record("UpdateStep"), 1; }
    int GetCPUType(I_CLString*) override { return Record("GetCPUType"), 1; }
    int SetCPUType(const char*) override { return Record("SetCPUType"), 1; }
    int ClearSteps() override { return Record("ClearSteps"), 1; }
    int GetCPUTypeList(I_CLStringArray*) override { return Record("GetCPUTypeList"), 1; }
    int SetToolVersion(std::uint32_t version) override {
        char text[64];
        // Eight upper-case hex digits with leading zeros, so version 0x10A is recorded as
        // SetToolVersion(0x0000010A).
        std::snprintf(text, sizeof text, "SetToolVersion(0x%08X)", version);
        return Record(text), 1;
    }
    int CheckScript(int*, I_CLString*) override { return Record("CheckScript"), 1; }
    int CheckStep(int index, I_CLString* message) override {
        Record("CheckStep(" + std::to_string(index) + ")");
        // With two steps set up, indexes 0 and 1 are answered from Steps, while -1 and 2 give 4355
        // and leave the message untouched. The sign is tested first because a negative index would
        // turn into a huge one in the cast.
        if (index < 0 || std::size_t(index) >= Steps.size()) return 4355;
        message->SetString(Steps[std::size_t(index)].Message.c_str());
        return Steps[std::size_t(index)].Code;
    }
    int GetStepCount() override { return Record("GetStepCount"), int(Steps.size()); }
    int ReloadToolSetting() override { return Record("ReloadToolSetting"), 1; }
    int StartDownload(int start) override {
        return Record("StartDownload(" + std::to_string(start) + ")"), 1;
    }
    int StopDownload() override { return Record("StopDownload"), 1; }
    int IsDownloading() override {
        Record("IsDownloading");
        // fetch_sub gives the value from before the subtraction: set to 2, the answers are 1, 1,
        // 0, 0. The counter goes on below zero, so a test starts a new round by storing a number,
        // not by adding to it.
        return DownloadingAnswers.fetch_sub(1) > 0 ? 1 : 0;
    }
    int GetTrackInfo(const char* name, I_CLString* track) override {
        Record(std::string("GetTrackInfo(") + name + ")");
        // The text is written even when it is empty, so the caller's string is cleared along with
        // the 0 answer.
        track->SetString(Track.c_str());
        return Track.empty() ? 0 : 1;
    }
    int WriteTrackInfo(const char*, const char*) override { return Record("WriteTrackInfo"), 1; }
    int SetDeviceReadyByName(std::uint16_t, std::uint16_t, const char*) override {
        return Record("SetDeviceReadyByName"), 1;
    }
    int EnablePort(std::uint16_t hub, std::uint16_t port, int enable) override {
        // Recorded without spaces: hub 2, port 1, enable 0 gives EnablePort(2,1,0).
        return Record("EnablePort(" + std::to_string(hub) + "," + std::to_string(port) + "," +
                      std::to_string(enable) + ")"),
               1;
    }
    int SetDefaultDeviceStatus(int flag) override {
        return Record("SetDefaultDeviceStatus(" + std::to_string(flag) + ")"), 1;
    }
    int FindToolDevice(const char*, std::uint16_t, std::uint16_t, int*) override {
        return Record("FindToolDevice"), 0;
    }
    int EnumerateWithParam(const char*, const char*, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return Record("EnumerateWithParam"), 1;
    }
    int UpdateAvailableDeviceList() override { return Record("UpdateAvailableDeviceList"), 1; }
    int CreateUSBToolDeviceList() override { return Record("CreateUSBToolDeviceList"), 1; }
    int SetAllDevFinish(int) override { return Record("SetAllDevFinish"), 1; }
    int IsAllDevFinish() override { return Record("IsAllDevFinish"), 1; }

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_calls.push_back(call);
        // A call from another thread lands in both lists, so m_calls keeps the full order across
        // threads.
        if (std::this_thread::get_id() != m_owner) m_offThread.push_back(call);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_offThread;
    // Taken when the core is constructed, so the core must be made on the thread the test regards
    // as the window's.
    std::thread::id m_owner = std::this_thread::get_id();
};
