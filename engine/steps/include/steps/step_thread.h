// One step thread runs the whole script on one device: it fetches the steps
// from the tool core, runs each enabled one through the step manager, follows
// the jumps a step asks for, honours the operator's cancel between steps and
// ends with the run's result as its exit code.
#pragma once

#include <os/thread.h>
#include <stepcontract/command_channel.h>
#include <stepcontract/step_record.h>
#include <stepcontract/step_thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "steps/device_progress.h"
#include "steps/step_contain_callback.h"
#include "steps/step_manager.h"

class C_ZVUSBStepThread final : public I_ZVUSBStepThread {
public:
    C_ZVUSBStepThread();
    // Waits for the routine to end: nothing stops a thread from outside.
    ~C_ZVUSBStepThread() override;
    C_ZVUSBStepThread(const C_ZVUSBStepThread&) = delete;
    C_ZVUSBStepThread& operator=(const C_ZVUSBStepThread&) = delete;

    os::Thread* GetThreadHandle() override { return m_thread.get(); }
    std::uint32_t GetThreadId() override { return m_threadId; }
    int GetThreadNumber(int* number) override;
    int GetThreadDeviceInfo(std::uint16_t* hub, std::uint16_t* port, char* name) override;
    int GetHubPort(std::uint16_t* hub, std::uint16_t* port) override;
    int SetThreadAlive(int alive) override;
    int IsRebootNotified() override { return m_rebootNotified.load(); }
    int NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) override;
    int IsTerminateRequested() override { return m_terminate.load(); }

    // Set-up by the download start thread, in this order.
    void SetDevice(std::int16_t hub, std::int16_t port, const char* deviceName);
    void SetThreadNumber(int number) { m_threadNumber = number; }
    C_ZVUSBThreadDeviceProgress& Progress() { return m_progress; }
    void SetTimeStamps(int startDownload, int eachStep, int allSteps, std::int64_t downloadStartTime);
    void Bind(I_ZVUSBCommandInterface* channel, I_ZVUSBStepContainCallBack* core,
              I_ZVUSBStepManager* manager);
    // Keeps a reference on the bound channel for as long as this object lives.
    void HoldChannel(std::shared_ptr<I_ZVUSBCommandInterface> channel) { m_heldChannel = std::move(channel); }
    // Creates the thread suspended and keeps its handle and identifier; false
    // when no thread could be made. Resume then lets it run ThreadExecuteSteps.
    bool Create();
    void Resume();
    // Create, then Resume.
    bool Start();

    // Other threads' flags: the operator's stop, the thread manager.
    void SetCancel() { m_cancel.store(1); }
    int IsCancelled() const { return m_cancel.load(); }
    int IsAlive() const { return m_alive.load(); }
    void SetRebootNotified() { m_rebootNotified.store(1); }
    // The engine ends the thread: the step that waits stops waiting.
    void SetTerminate() { m_terminate.store(1); }
    // Called on the thread itself once its routine has returned.
    void SetEndNotice(std::function<void()> notice);
    // The routine has returned: the thread ends at once.
    int HasReturned() const { return m_returned.load(); }
    // The waiting thread has turned the exit code into the device's status.
    void SetStatusTaken() { m_statusTaken.store(1); }
    int IsStatusTaken() const { return m_statusTaken.load(); }

    // 1 for the first step thread of the program, then 2, 3, ...
    static int NextThreadNumber();

private:
    friend std::uint32_t ThreadExecuteSteps(C_ZVUSBStepThread* thread);

    C_ZVUSBThreadDeviceProgress m_progress;
    S_USBSTEPCONTAIN m_step;
    I_ZVUSBCommandInterface* m_channel = nullptr;
    I_ZVUSBStepContainCallBack* m_core = nullptr;
    I_ZVUSBStepManager* m_manager = nullptr;
    char m_deviceName[kStepThreadDeviceNameSize];
    std::atomic<int> m_cancel{0};
    std::atomic<int> m_alive{1};
    std::atomic<int> m_rebootNotified{0};
    std::atomic<int> m_terminate{0};
    std::atomic<int> m_statusTaken{0};
    std::atomic<int> m_returned{0};
    std::mutex m_endNoticeMutex;  // a thread resumed early may end while it is set
    std::function<void()> m_endNotice;
    std::int16_t m_hub = 0;
    std::int16_t m_port = 0;
    int m_threadNumber = 0;
    std::shared_ptr<I_ZVUSBCommandInterface> m_heldChannel;
    std::unique_ptr<os::Thread> m_thread;
    std::uint32_t m_threadId = 0;
    int m_stampStartDownload = 0;
    int m_stampEachStep = 0;
    int m_stampAllSteps = 0;
    std::int64_t m_downloadStartTime = 0;
};

// The thread routine; its result is the thread's exit code.
std::uint32_t ThreadExecuteSteps(C_ZVUSBStepThread* thread);

// "hh:mm:ss:000\r\n": hours within the day, whole days dropped.
std::string FormatElapsedTime(std::int64_t seconds);

// The table text of a device's sense code; null when the code is not in it.
const char* FindSenseErrorText(std::uint32_t senseCode);
