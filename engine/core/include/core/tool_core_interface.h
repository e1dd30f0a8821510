// The download engine's facade as the operator UI sees it: the tool core's
// interface, its factory, and the callback interfaces the UI implements.
// Every slot order here is fixed.
#pragma once

#include <cstdint>

#include "cl/cl_array.h"
#include "cl/cl_string.h"
#include "core/port_status_list.h"
#include "device/device_list.h"
#include "device/port_tree.h"
#include "steps/device_progress.h"

class I_CLString;
class I_CLStringArray;
class QWidget;

// One step entry of the step settings dialog.
struct tagStepUIInfo {
    std::uint32_t Disabled = 0;
    C_CLString Name;  // the alias when not empty, else the action name
};

// Results int unless said. Called on the UI thread, except IsDownloading,
// which the UI's stop thread polls.
class I_ZVUSBToolCore {
public:
    virtual int Release() = 0;
    virtual int SetDeviceListProgressCallBack(I_ZVUSBDeviceListProgressCallBack* callback) = 0;
    virtual int EnumerateDevices() = 0;
    virtual int GetAvailableDeviceList(I_ZVUSBDeviceList** list) = 0;
    virtual int GetUSBPortTree(I_ZVUSBPortTree** tree) = 0;
    // Entries of ports that no longer exist are dropped first.
    virtual int GetPortStatusList(I_ZVUSBToolPortStatusList** list) = 0;
    virtual int IsAnyDevDriverNotReady() = 0;
    virtual int GetScriptFilePath(I_CLString* path) = 0;
    virtual int IsPromptForAddDevToList() = 0;
    virtual int OpenScriptFile(const char* path) = 0;
    virtual int GetStepActionList(I_CLStringArray* names) = 0;
    virtual int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) = 0;
    virtual int CreateStepUI(int index, QWidget** window) = 0;
    virtual int GetStepNameList(I_CLStringArray* names) = 0;
    virtual int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) = 0;
    // 0 when the settings and the script were written, else the writing's code.
    virtual int SaveScriptFile(const char* path) = 0;
    // The new step is always appended; index is not used.
    virtual int AddStep(int index, const char* actionName) = 0;
    virtual int DeleteStep(int index) = 0;
    virtual int MoveStep(int a, int b) = 0;
    virtual int UpdateStep(int index, const char* aliasName) = 0;
    virtual int GetCPUType(I_CLString* name) = 0;
    virtual int SetCPUType(const char* name) = 0;
    virtual int ClearSteps() = 0;
    virtual int GetCPUTypeList(I_CLStringArray* names) = 0;
    virtual int SetToolVersion(std::uint32_t toolVersion) = 0;
    // 1 when no step gives an error (warnings pass); else 0 with the failing
    // step's index.
    virtual int CheckScript(int* failingIndex, I_CLString* message) = 0;
    virtual int CheckStep(int index, I_CLString* message) = 0;
    virtual int GetStepCount() = 0;
    virtual int ReloadToolSetting() = 0;
    // bStart: 1 the operator's start, 0 a device event.
    virtual int StartDownload(int bStart) = 0;
    virtual int StopDownload() = 0;
    virtual int IsDownloading() = 0;
    virtual int GetTrackInfo(const char* deviceName, I_CLString* track) = 0;
    virtual int WriteTrackInfo(const char* deviceName, const char* text) = 0;
    virtual int SetDeviceReadyByName(std::uint16_t hub, std::uint16_t port, const char* deviceName) = 0;
    virtual int EnablePort(std::uint16_t hub, std::uint16_t port, int enable) = 0;
    virtual int SetDefaultDeviceStatus(int flag) = 0;
    virtual int FindToolDevice(const char* deviceName, std::uint16_t hub, std::uint16_t port,
                               int* status) = 0;

protected:
    // Declared here so that it keeps its slot; Release deletes.
    virtual ~I_ZVUSBToolCore() = default;

public:
    virtual int EnumerateWithParam(const char* vid, const char* pid, std::uint32_t tableType,
                                   std::uint32_t authorizeType, std::uint32_t diskType) = 0;
    virtual int UpdateAvailableDeviceList() = 0;
    virtual int CreateUSBToolDeviceList() = 0;
    virtual int SetAllDevFinish(int flag) = 0;
    virtual int IsAllDevFinish() = 0;
};

// Writes a new core (null when memory is exhausted); 1 in either case.
int CreateUSBToolCore(I_ZVUSBToolCore** core);

// Implemented by the step settings dialog's owner; each operation takes the
// arguments of the core operation of the same name.
class I_ZVUSBToolStepUICallBack {
public:
    virtual int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) = 0;
    virtual int CreateStepUI(int index, QWidget** window) = 0;
    virtual int GetStepActionList(I_CLStringArray* names) = 0;
    virtual int GetStepNameList(I_CLStringArray* names) = 0;
    virtual int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) = 0;
    virtual int SaveScriptFile(const char* path) = 0;
    virtual int OpenScriptFile(const char* path) = 0;
    virtual int AddStep(int index, const char* actionName) = 0;
    virtual int DeleteStep(int index) = 0;
    virtual int MoveStep(int a, int b) = 0;
    virtual int UpdateStep(int index, const char* aliasName) = 0;
    virtual int GetCPUType(I_CLString* name) = 0;
    virtual int SetCPUType(const char* name) = 0;
    virtual int ClearSteps() = 0;
    virtual int GetCPUTypeList(I_CLStringArray* names) = 0;
    virtual int CheckScript(int* failingIndex, I_CLString* message) = 0;
    virtual int ReloadToolSetting() = 0;

protected:
    ~I_ZVUSBToolStepUICallBack() = default;
};

// Implemented by the owner of the USB port mapping dialog.
class I_ZVUSBToolDeviceListCallBack {
public:
    virtual int SetPortChecked(std::uint16_t hub, std::uint16_t port, int checked) = 0;
    virtual int ResetPortChecks() = 0;
    virtual int OnPortMapApplied() = 0;

protected:
    ~I_ZVUSBToolDeviceListCallBack() = default;
};
