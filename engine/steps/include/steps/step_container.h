// The step container: the tool core's one door to everything about steps.
// It owns the step manager (plug-ins, checks, settings pages) and the step
// thread manager, and starts downloads on a short-lived start thread that
// makes one step thread per ready device.
#pragma once

#include <stepcontract/step_record.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cl/cl_string.h"
#include "cl/cri_section.h"
#include "core/engine_log.h"
#include "core/tool_device_list.h"
#include "steps/device_progress.h"
#include "steps/step_contain_callback.h"
#include "steps/step_manager.h"
#include "steps/step_thread_manager.h"

class I_CLString;
class I_CLStringArray;
class QWidget;

// Results int.
class I_ZVUSBStepContainer {
public:
    virtual int Release() = 0;
    virtual int SetStepContainCallBack(I_ZVUSBStepContainCallBack* callback) = 0;
    virtual int GetActionList(I_CLStringArray* names) = 0;
    virtual int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) = 0;
    virtual int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) = 0;
    virtual int GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) = 0;
    // Starts the start thread over the list; 1 (0 when no thread could be made).
    virtual int StartDownload(C_ZVUSBToolDeviceList* deviceList, I_ZVUSBDeviceListProgressCallBack* callback,
                              int bStart) = 0;
    // Cancels every alive step thread and sets the stopped flag.
    virtual int StopDownload() = 0;
    // 1 while a start thread runs or the waiting thread has not ended.
    virtual int IsDownloading() = 0;
    virtual int GetTrackInfo(const char* deviceName, I_CLString* track) = 0;
    virtual int WriteTrackInfo(const char* deviceName, const char* text) = 0;
    virtual int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) = 0;
    // 0 for a disabled step without asking anything, else the plug-in's code.
    virtual int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) = 0;
    virtual int LoadStepLibraries(I_CLStringArray* paths) = 0;
    // Three switches: start download, each step, all steps; 0 for null.
    virtual int SetTimeStampOption(const int* switches) = 0;

protected:
    virtual ~I_ZVUSBStepContainer() = default;
};

inline constexpr const char* kStepContainerLogName = "UsbStepContainer.log";

// What one start thread works with: its own copy, taken when it was started.
struct S_StartDownloadParam {
    C_ZVUSBToolDeviceList* deviceList = nullptr;
    I_ZVUSBDeviceListProgressCallBack* callback = nullptr;
    C_ZVUSBStepThreadManager* threadManager = nullptr;
    I_ZVUSBStepManager* stepManager = nullptr;
    I_ZVUSBStepContainCallBack* core = nullptr;
    C_ZVCriSection* startLock = nullptr;
    int bStart = 0;
    int stampStartDownload = 0;
    int stampEachStep = 0;
    int stampAllSteps = 0;
    std::int64_t downloadStartTime = 0;
    C_CLString startText;  // "Start Download Time: %s"
};

class C_ZVUSBStepContainer final : public I_ZVUSBStepContainer {
public:
    // Takes over the step manager (the container releases it).
    explicit C_ZVUSBStepContainer(I_ZVUSBStepManager* stepManager);
    C_ZVUSBStepContainer(const C_ZVUSBStepContainer&) = delete;
    C_ZVUSBStepContainer& operator=(const C_ZVUSBStepContainer&) = delete;

    int Release() override;
    int SetStepContainCallBack(I_ZVUSBStepContainCallBack* callback) override;
    int GetActionList(I_CLStringArray* names) override;
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override;
    int GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) override;
    int StartDownload(C_ZVUSBToolDeviceList* deviceList, I_ZVUSBDeviceListProgressCallBack* callback,
                      int bStart) override;
    int StopDownload() override;
    int IsDownloading() override;
    int GetTrackInfo(const char* deviceName, I_CLString* track) override;
    int WriteTrackInfo(const char* deviceName, const char* text) override;
    int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) override;
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override;
    int LoadStepLibraries(I_CLStringArray* paths) override;
    int SetTimeStampOption(const int* switches) override;

    // The operator asked for a start, which the core may still refuse for
    // the device count: from now on a device's start may begin a run of its
    // own (the operator's stop ends that until the next start is asked).
    void OperatorStartAsked() { m_deviceStartsBeginRuns.store(true); }

    // The shut-down in two halves, so that the owner can close the devices
    // between them: first no start adds a thread any more and every step
    // thread is asked to end; then every start thread and step thread is
    // awaited. The destructor runs both when the owner has not.
    void BeginShutdown();
    void FinishShutdown();
    // Waits until every start thread started so far has ended.
    void AwaitStartThreads();

    // True while a start thread, the waiting thread or a step thread has
    // not ended.
    bool IsRunActive();

    C_ZVUSBStepThreadManager& ThreadManager() { return m_threadManager; }
    // Held by each start thread for its whole run; a test holds it to keep
    // a start waiting.
    C_ZVCriSection& StartLock() { return m_startLock; }
    void WriteContainerLog(const char* text) { m_log.Write(text); }

private:
    ~C_ZVUSBStepContainer() override;

    std::uint32_t ThreadStartDownload(const S_StartDownloadParam& param);
    bool IsStartRunning();
    void StartStepThread(const S_StartDownloadParam& param, const S_ZVUSBToolDeviceCopy& device);
    // The text to the debugger output and the container log.
    void Trace(const C_CLString& text);

    C_ZVCriSection m_startLock;  // held by each start thread for its whole run
    std::mutex m_startThreadsMutex;
    std::vector<std::unique_ptr<os::Thread>> m_startThreads;  // those not yet seen ended
    C_ZVUSBStepThreadManager m_threadManager;
    I_ZVUSBStepContainCallBack* m_core = nullptr;  // not owned
    I_ZVUSBStepManager* m_stepManager = nullptr;   // owned
    int m_stampStartDownload = 0;
    int m_stampEachStep = 0;
    int m_stampAllSteps = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_deviceStartsBeginRuns{true};
    C_EngineLogFile<C_FabUsbStepContainerThreadLock> m_log;
};

// Writes a new container with a new step manager (null when memory is
// exhausted); 1.
int CreateUSBStepContainer(C_ZVUSBStepContainer** container);
