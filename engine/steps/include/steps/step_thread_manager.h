// The step threads of the current download: the waiting thread that turns
// each thread's exit code into its device's final status, the hand-over of a
// rebooted device from its old step thread to a new one, the stop, and the
// UI's questions whether a download runs and what a device's track says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cl/cri_section.h"
#include "core/tool_device_list.h"
#include "os/thread.h"
#include "steps/step_thread.h"

class I_CLString;

class I_ZVUSBStepThreadManager {
public:
    virtual int IsStopped() = 0;
    virtual ~I_ZVUSBStepThreadManager() = default;
};

// Lock order: the pass lock, then the list lock; the list lock is held only
// for short copies and changes of the list, never while waiting for a thread,
// so the UI's stop, questions and track reads never wait behind a hand-over.
class C_ZVUSBStepThreadManager final : public I_ZVUSBStepThreadManager {
public:
    // The step threads, held jointly by the list and whoever is looking at
    // them, so that none is destroyed while in use.
    using ThreadRef = std::shared_ptr<C_ZVUSBStepThread>;

    C_ZVUSBStepThreadManager() = default;
    // Waits for the waiting thread and for every step thread.
    ~C_ZVUSBStepThreadManager() override;
    C_ZVUSBStepThreadManager(const C_ZVUSBStepThreadManager&) = delete;
    C_ZVUSBStepThreadManager& operator=(const C_ZVUSBStepThreadManager&) = delete;

    int IsStopped() override { return m_stopped.load(); }

    // Registers a new thread (created, not yet resumed). An alive thread on
    // the same hub and port is told of the reboot, awaited without a limit
    // and dropped first. 1, or 0 for a null thread.
    int AddThread(ThreadRef thread);
    // A new run begins (an operator's start once the previous run has
    // ended, or a device's start while none runs): the stopped flag is
    // cleared, and threads added from now on start uncancelled.
    void BeginRun();
    // Starts the waiting thread over the tool device list, for the run that
    // BeginRun began; 1, or 0 when no thread could be made.
    int StartWaiting(I_ZVUSBToolDeviceList* deviceList);
    // Every alive thread is cancelled (and with terminate set, also asked to
    // end at once); the stopped flag is set. 0 when no waiting thread was
    // ever started, else 1.
    int StopAll(int terminate);
    // StopAll, then waits until the waiting thread has ended and deletes
    // every thread; 1.
    int StopAndWait(int terminate);
    // 1 while the waiting thread has not ended within one wait interval.
    int IsDownloading();
    int GetTrackInfo(const char* deviceName, I_CLString* track);
    int WriteTrackInfo(const char* deviceName, const char* text);

    // Watching: a waiting thread runs and no stop was asked. Stopping: a
    // waiting thread runs after a stop. Idle: no waiting thread runs.
    enum class State { Idle, Watching, Stopping };
    State GetState();
    // True while the waiting thread or a step thread has not ended.
    bool IsRunActive();
    // A copy of the list, in order.
    std::vector<ThreadRef> Threads();

    // The waiting thread's routine; its result is 0.
    std::uint32_t WaitingFuntion(I_ZVUSBToolDeviceList* deviceList);

    // The interval of the waits, polls and passes: 200 ms. Tests shrink it.
    static void SetWaitIntervalMs(std::uint32_t ms);
    static std::uint32_t WaitIntervalMs();

private:
    // One visit of every thread under the pass lock; the number of threads
    // that were alive when it came to them.
    int WaitingPass(I_ZVUSBToolDeviceList* deviceList);
    // Tells O of the reboot, waits for its end and drops it; pass lock held.
    void HandOver(const ThreadRef& old, const ThreadRef& added);
    // Takes the final status of a thread that has ended (exit code 2: the
    // thread leaves the list instead).
    void TakeFinalStatus(const ThreadRef& thread, I_ZVUSBToolDeviceList* deviceList);
    // Drops an ended thread whose port a later thread of the list took over.
    void DropWhenReplaced(const ThreadRef& thread);
    void Remove(const ThreadRef& thread);
    // Ends the waiting thread's pause between passes early: a step thread
    // has ended or a hand-over waits.
    void Wake();
    // The pause between passes: one wait interval, or until woken.
    void PauseBetweenPasses();

    C_ZVCriSection m_passLock;  // AddThread's whole run and each waiting pass
    std::atomic<int> m_stopped{1};
    std::atomic<bool> m_everWaited{false};

    std::mutex m_wakeMutex;  // guards m_woken
    std::condition_variable m_wake;
    bool m_woken = false;

    std::mutex m_listMutex;  // guards the members below
    std::vector<ThreadRef> m_threads;
    std::shared_ptr<os::Thread> m_waitingThread;
    bool m_watching = false;      // a waiting thread runs and has not decided to end
    bool m_cancelNew = false;     // a stop was asked: threads added now start cancelled
    bool m_terminateNew = false;  // the engine shuts down: likewise, and asked to end
};
