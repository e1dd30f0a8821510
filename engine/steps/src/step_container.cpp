#include "steps/step_container.h"

#include <stepcontract/step_codes.h>
#include <stepcontract/step_progress.h>

#include <algorithm>
#include <new>

#include "cl/cl_time.h"
#include "device/message_box.h"
#include "os/debug_output.h"

namespace {

const char* Now(const C_CLTime& time = C_CLTime::CurrentLocalTime()) {
    return time.GetTimeStringMs();
}

// The channel of a device that has none: every operation answers 9, so that
// the steps fail through it instead of on a null pointer.
class C_NoCommandChannel final : public I_ZVUSBCommandInterface {
public:
    int Release() override {
        delete this;
        return 1;
    }
    int SendCommand(const std::uint8_t*, int, void*, std::uint32_t, int, int) override {
        return kChannelNoCommandInterface;
    }
    int GetLastCommand(std::uint16_t*) override { return kChannelNoCommandInterface; }
    int GetLastErrorCode(std::uint32_t*) override { return kChannelNoCommandInterface; }
    int GetSenseCode(std::uint32_t*) override { return kChannelNoCommandInterface; }
    int GetDeviceName(I_CLString*) override { return kChannelNoCommandInterface; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return kChannelNoCommandInterface; }
    int LockDevice() override { return 0; }
    int UnlockDevice() override { return 0; }

private:
    ~C_NoCommandChannel() override = default;
};

}  // namespace

int CreateUSBStepContainer(C_ZVUSBStepContainer** container) {
    I_ZVUSBStepManager* stepManager = nullptr;
    CreateUSBStepManager(&stepManager);
    *container = stepManager != nullptr ? new (std::nothrow) C_ZVUSBStepContainer(stepManager) : nullptr;
    if (*container == nullptr && stepManager != nullptr) stepManager->Release();
    return 1;
}

C_ZVUSBStepContainer::C_ZVUSBStepContainer(I_ZVUSBStepManager* stepManager) : m_stepManager(stepManager) {
    if (!m_log.Open(kStepContainerLogName))
        ShowMessageBox("Failed to open log file", "UsbStepContainer error", MessageBoxIcon::Error);
}

C_ZVUSBStepContainer::~C_ZVUSBStepContainer() {
    m_log.Close();
    BeginShutdown();
    FinishShutdown();
    if (m_stepManager != nullptr) m_stepManager->Release();
}

int C_ZVUSBStepContainer::Release() {
    delete this;
    return 1;
}

void C_ZVUSBStepContainer::Trace(const C_CLString& text) {
    os::DebugOutput(text);
    m_log.Write(text.c_str());
}

// ---- forwarding -------------------------------------------------------------

int C_ZVUSBStepContainer::SetStepContainCallBack(I_ZVUSBStepContainCallBack* callback) {
    m_core = callback;
    return 1;
}

int C_ZVUSBStepContainer::GetActionList(I_CLStringArray* names) {
    return m_stepManager->GetActionList(names);
}

int C_ZVUSBStepContainer::CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName,
                                          QWidget** window) {
    return m_stepManager->CreateNewStepUI(cpuTypeCode, actionName, window);
}

int C_ZVUSBStepContainer::CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) {
    return m_stepManager->CreateStepUI(step, window);
}

int C_ZVUSBStepContainer::GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) {
    return m_stepManager->GetStepSetting(actionName, step);
}

int C_ZVUSBStepContainer::SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) {
    return m_stepManager->SetToolInfo(toolVersion, toolId);
}

int C_ZVUSBStepContainer::CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) {
    if (step->Disabled != 0) return kCheckPassed;
    return m_stepManager->CheckStep(step, message);
}

int C_ZVUSBStepContainer::LoadStepLibraries(I_CLStringArray* paths) {
    return m_stepManager->LoadStepLibraries(paths);
}

int C_ZVUSBStepContainer::SetTimeStampOption(const int* switches) {
    if (switches == nullptr) return 0;
    m_stampStartDownload = switches[0];
    m_stampEachStep = switches[1];
    m_stampAllSteps = switches[2];
    return 1;
}

int C_ZVUSBStepContainer::StopDownload() {
    // Until the operator starts again, devices that become ready (a cancelled
    // one, one that comes back) are not started: the stop holds.
    m_deviceStartsBeginRuns.store(false);
    return m_threadManager.StopAll(0);
}

int C_ZVUSBStepContainer::IsDownloading() {
    // A start still on its way has not started its waiting thread yet.
    if (IsStartRunning()) return 1;
    return m_threadManager.IsDownloading();
}

int C_ZVUSBStepContainer::GetTrackInfo(const char* deviceName, I_CLString* track) {
    return m_threadManager.GetTrackInfo(deviceName, track);
}

int C_ZVUSBStepContainer::WriteTrackInfo(const char* deviceName, const char* text) {
    return m_threadManager.WriteTrackInfo(deviceName, text);
}

// ---- starting a download ----------------------------------------------------

int C_ZVUSBStepContainer::StartDownload(C_ZVUSBToolDeviceList* deviceList,
                                        I_ZVUSBDeviceListProgressCallBack* callback, int bStart) {
    S_StartDownloadParam param;
    param.deviceList = deviceList;
    param.callback = callback;
    param.threadManager = &m_threadManager;
    param.stepManager = m_stepManager;
    param.core = m_core;
    param.startLock = &m_startLock;
    param.bStart = bStart;
    if (bStart != 0) OperatorStartAsked();
    param.stampStartDownload = m_stampStartDownload;
    param.stampEachStep = m_stampEachStep;
    param.stampAllSteps = m_stampAllSteps;
    if (param.stampStartDownload != 0) {
        const C_CLTime now = C_CLTime::CurrentLocalTime();
        param.downloadStartTime = now.GetTime64();
        param.startText = CLFormatText("Start Download Time: %s", now.GetTimeStringMs());
    }
    // The thread's own copy: a later start cannot change what it works with.
    std::unique_ptr<os::Thread> thread =
        os::Thread::Create([this, param] { return ThreadStartDownload(param); });
    if (thread == nullptr) return 0;
    thread->Start();
    {
        std::lock_guard lock(m_startThreadsMutex);
        std::erase_if(m_startThreads, [](const std::unique_ptr<os::Thread>& t) { return t->IsFinished(); });
        m_startThreads.push_back(std::move(thread));
    }
    Trace(CLFormatText("CreateThread: ThreadStartDownload(%x)\r\n ", os::CurrentThreadId()));
    return 1;
}

std::uint32_t C_ZVUSBStepContainer::ThreadStartDownload(const S_StartDownloadParam& param) {
    C_ZVUSBStepThreadManager& manager = *param.threadManager;
    // Released on every way out, a thrown one too.
    C_ZVCriSectionHold startLock(*param.startLock);
    // The operator's start first ends the previous download's threads.
    if (param.bStart != 0) manager.StopAndWait(0);
    const C_ZVUSBStepThreadManager::State state = manager.GetState();
    // A device's start while the operator's stop takes effect adds nothing:
    // the waiting thread would not watch its thread to the end. Once it has
    // taken effect, only a start the operator asked for begins a new run:
    // whether one was asked is read now, not when this start was asked, so
    // that a device's start that waited here through the stop begins none.
    const bool stopHolds =
        state == C_ZVUSBStepThreadManager::State::Stopping ||
        (state == C_ZVUSBStepThreadManager::State::Idle && !m_deviceStartsBeginRuns.load());
    if (m_closing.load() || (param.bStart == 0 && stopHolds)) return 0;
    // A device's start while no run is watched begins one, with its own
    // waiting thread.
    const bool newRun = param.bStart != 0 || state == C_ZVUSBStepThreadManager::State::Idle;
    if (newRun) manager.BeginRun();
    // An operator's stop that came after this start's decision but before
    // its run began was cleared with the old run: it holds for this one.
    if (newRun && !m_deviceStartsBeginRuns.load()) manager.StopAll(0);

    const std::vector<S_ZVUSBToolDeviceCopy> devices = param.deviceList->StartReadyDevices();
    const int count = int(devices.size());
    bool started = false;
    for (int i = 0; i < count; ++i) {
        const S_ZVUSBToolDeviceCopy& device = devices[std::size_t(i)];
        Trace(CLFormatText("Device Total Cnt(%x): %d, Device %i, SN:%s, Status: %d (%s)\r\n ",
                           os::CurrentThreadId(), count, i, device.info.DeviceName, device.status, Now()));
        if (device.status != eDeviceStatus_Ready) continue;
        StartStepThread(param, device);
        started = true;
    }
    // A stop that ended the watched run while these threads were added:
    // a waiting thread still takes their final statuses, then ends.
    if (newRun || (started && manager.GetState() == C_ZVUSBStepThreadManager::State::Idle))
        manager.StartWaiting(param.deviceList);
    return 0;
}

void C_ZVUSBStepContainer::StartStepThread(const S_StartDownloadParam& param,
                                           const S_ZVUSBToolDeviceCopy& device) {
    const S_ZVUSBDeviceInfo& info = device.info;
    auto thread = std::make_shared<C_ZVUSBStepThread>();
    thread->SetDevice(std::int16_t(info.HubNumber), std::int16_t(info.PortNumber), info.DeviceName);
    thread->SetThreadNumber(C_ZVUSBStepThread::NextThreadNumber());
    thread->Progress().OpenDeviceLog(
        CLFormatText("Hub%d_Port%d.log", info.HubNumber, info.PortNumber).c_str());
    thread->Progress().AttachDevice(param.callback, info.DeviceName);
    if (param.stampStartDownload != 0) {
        thread->SetTimeStamps(param.stampStartDownload, param.stampEachStep, param.stampAllSteps,
                              param.downloadStartTime);
        thread->Progress().ShowMessage(param.startText.c_str(), kMessageNormal, kSinkAll);
    }
    std::shared_ptr<I_ZVUSBCommandInterface> channel = device.channel;
    if (channel == nullptr) channel = AdoptChannel(new (std::nothrow) C_NoCommandChannel);
    thread->Bind(channel.get(), param.core, param.stepManager);
    thread->HoldChannel(std::move(channel));
    if (!thread->Create()) {
        // No thread for it: the device may be started again.
        param.deviceList->SetDeviceStatusByKey(info.DeviceName, info.HubNumber, info.PortNumber,
                                               eDeviceStatus_Ready);
        return;
    }
    // The old thread of this port is retired before the new one runs a step.
    param.threadManager->AddThread(thread);
    thread->Resume();
}

// ---- shut-down --------------------------------------------------------------

void C_ZVUSBStepContainer::BeginShutdown() {
    m_closing.store(true);
    m_threadManager.StopAll(1);
}

void C_ZVUSBStepContainer::FinishShutdown() {
    AwaitStartThreads();
    m_threadManager.StopAndWait(1);
}

void C_ZVUSBStepContainer::AwaitStartThreads() {
    std::vector<std::unique_ptr<os::Thread>> startThreads;
    {
        std::lock_guard lock(m_startThreadsMutex);
        startThreads.swap(m_startThreads);
    }
    startThreads.clear();  // each waits for its start thread
}

bool C_ZVUSBStepContainer::IsStartRunning() {
    std::lock_guard lock(m_startThreadsMutex);
    return std::any_of(m_startThreads.begin(), m_startThreads.end(),
                       [](const std::unique_ptr<os::Thread>& t) { return !t->IsFinished(); });
}

bool C_ZVUSBStepContainer::IsRunActive() {
    return IsStartRunning() || m_threadManager.IsRunActive();
}
