// The tool core: owns and wires the engine's parts (the port status list,
// the tool device list, the settings and script reader, the device manager
// and the step container), answers the UI through I_ZVUSBToolCore and the
// step threads through I_ZVUSBStepContainCallBack, and keeps the rules by
// which devices are enumerated, reconciled, started and counted.
#pragma once

#include <config/tool_script_file_parser.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "cl/cri_section.h"
#include "core/engine_log.h"
#include "core/port_status_list.h"
#include "core/tool_core_interface.h"
#include "core/tool_device_list.h"
#include "device/device_manager.h"
#include "steps/step_contain_callback.h"
#include "steps/step_container.h"

inline constexpr const char* kToolCoreLogName = "UsbToolCore.log";
inline constexpr const char* kToolSettingFile = "conf/USBTool.conf";
// Told with the read failure of a settings file that is there but unreadable.
inline constexpr const char* kSettingsNotWrittenText =
    "The tool settings could not be read; they are not saved until the file can be read.";

// The UI's progress callback as the step threads reach it: detaching waits
// for the calls in flight, after which no call reaches the UI.
class C_ProgressRelay final : public I_ZVUSBDeviceListProgressCallBack {
public:
    void Attach(I_ZVUSBDeviceListProgressCallBack* callback);
    void Detach() { Attach(nullptr); }
    int UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress, const char* text,
                             int result) override;
    int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                           const S_DeviceProgressInfo* progress, const char* text, int result) override;

private:
    std::shared_mutex m_mutex;
    I_ZVUSBDeviceListProgressCallBack* m_callback = nullptr;
};

// Parts a test hands in instead of the real ones; the core takes them over.
struct S_ToolCoreParts {
    I_ZVUSBDeviceManager* deviceManager = nullptr;
    I_ZVUSBStepManager* stepManager = nullptr;
};

class C_ZVUSBToolCore final : public I_ZVUSBToolCore, public I_ZVUSBStepContainCallBack {
public:
    explicit C_ZVUSBToolCore(const S_ToolCoreParts& parts = {});
    C_ZVUSBToolCore(const C_ZVUSBToolCore&) = delete;
    C_ZVUSBToolCore& operator=(const C_ZVUSBToolCore&) = delete;

    // ---- I_ZVUSBToolCore
    int Release() override;
    int SetDeviceListProgressCallBack(I_ZVUSBDeviceListProgressCallBack* callback) override;
    int EnumerateDevices() override;
    int GetAvailableDeviceList(I_ZVUSBDeviceList** list) override;
    int GetUSBPortTree(I_ZVUSBPortTree** tree) override;
    int GetPortStatusList(I_ZVUSBToolPortStatusList** list) override;
    int IsAnyDevDriverNotReady() override;
    int GetScriptFilePath(I_CLString* path) override;
    int IsPromptForAddDevToList() override;
    int OpenScriptFile(const char* path) override;
    int GetStepActionList(I_CLStringArray* names) override;
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(int index, QWidget** window) override;
    int GetStepNameList(I_CLStringArray* names) override;
    int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) override;
    int SaveScriptFile(const char* path) override;
    int AddStep(int index, const char* actionName) override;
    int DeleteStep(int index) override;
    int MoveStep(int a, int b) override;
    int UpdateStep(int index, const char* aliasName) override;
    int GetCPUType(I_CLString* name) override;
    int SetCPUType(const char* name) override;
    int ClearSteps() override;
    int GetCPUTypeList(I_CLStringArray* names) override;
    int SetToolVersion(std::uint32_t toolVersion) override;
    int CheckScript(int* failingIndex, I_CLString* message) override;
    int CheckStep(int index, I_CLString* message) override;
    int GetStepCount() override;
    int ReloadToolSetting() override;
    int StartDownload(int bStart) override;
    int StopDownload() override;
    int IsDownloading() override;
    int GetTrackInfo(const char* deviceName, I_CLString* track) override;
    int WriteTrackInfo(const char* deviceName, const char* text) override;
    int SetDeviceReadyByName(std::uint16_t hub, std::uint16_t port, const char* deviceName) override;
    int EnablePort(std::uint16_t hub, std::uint16_t port, int enable) override;
    int SetDefaultDeviceStatus(int flag) override;
    int FindToolDevice(const char* deviceName, std::uint16_t hub, std::uint16_t port, int* status) override;
    int EnumerateWithParam(const char* vid, const char* pid, std::uint32_t tableType,
                           std::uint32_t authorizeType, std::uint32_t diskType) override;
    int UpdateAvailableDeviceList() override;
    int CreateUSBToolDeviceList() override;
    int SetAllDevFinish(int flag) override;
    int IsAllDevFinish() override;

    // ---- I_ZVUSBStepContainCallBack (step threads)
    int GetStep(int index, S_USBSTEPCONTAIN* step) override;
    int NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) override;
    int SetISPModeFinish() override;

    // ---- the start rules' own operations
    int VisitPortStatusList(int bStart);
    // 1 when the hub tree has that port; searched in a tree of its own, so
    // that step threads never touch the tree the UI was given.
    int PortExists(std::uint16_t hub, std::uint16_t port);
    int GetRomModeCount();

    void WriteCoreLog(const char* text) { m_log.Write(text); }
    // Waits until every start thread started so far has ended.
    void AwaitStartThreads() { m_container->AwaitStartThreads(); }
    C_ZVUSBToolDeviceList& ToolDeviceList() { return m_toolDeviceList; }
    C_ZVUSBToolPortStatusList& PortStatusList() { return m_portStatusList; }

private:
    ~C_ZVUSBToolCore() override;

    // Reads "conf/USBTool.conf" (and the script it names); an error box when
    // that fails.
    void ReadToolSetting();
    int ReloadStepLibraries();
    void PassTimeStampOption();
    // While a download runs, the script, the CPU type and the plug-ins stay
    // as they are: step threads read them.
    bool IsRunActive();
    // The text to the debugger output and the core log.
    void Log(const C_CLString& text);
    // Drops the entries of ports that are not in the tree.
    void PrunePortStatusList(C_ZVUSBPortTree& tree);
    void AddNewToolDevice(const S_ZVUSBDeviceInfo& info, std::uint32_t thread);
    void ReconcilePort(int index, int bStart, bool reset, std::uint32_t thread);

    I_ZVUSBDeviceList* m_availableDevices = nullptr;  // the device manager's
    I_ZVUSBPortTree* m_portTree = nullptr;            // the device manager's, for the UI
    I_ZVUSBDeviceManager* m_deviceManager = nullptr;  // owned
    C_ZVUSBStepContainer* m_container = nullptr;      // owned
    C_ProgressRelay m_progressRelay;                  // leads to the UI's callback
    C_ZVUSBToolPortStatusList m_portStatusList;
    C_ZVUSBToolDeviceList m_toolDeviceList;
    C_ZVUSBToolScriptFileParser m_reader;
    int m_cpuTypeChanged = 0;
    bool m_toldSettingsUnreadable = false;  // the operator knows the settings file is unreadable
    char m_vid[32] = {};
    char m_pid[32] = {};
    std::uint32_t m_tableType = 0;
    std::uint32_t m_authorizeType = 0;
    std::uint32_t m_diskType = 0;
    std::uint32_t m_toolVersion = 0;
    // Held while the tool devices' alive marks are made and while a reboot
    // report reads them.
    std::mutex m_markMutex;
    // Under C_FabToolCoreDevCountThreadLock.
    int m_allDevFinish = 1;
    int m_ispFinishCount = 0;
    int m_romModeCount = 0;
    C_EngineLogFile<C_FabUsbToolCoreThreadLock> m_log;
};
