#include "steps/step_thread_manager.h"

#include <stepcontract/step_codes.h>
#include <stepcontract/step_progress.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "cl/cl_string.h"
#include "cl/cl_time.h"
#include "device/message_box.h"
#include "os/debug_output.h"

namespace {

std::atomic<std::uint32_t> g_waitIntervalMs{200};

// The time lives until the end of the caller's full expression.
const char* Now(const C_CLTime& time = C_CLTime::CurrentLocalTime()) {
    return time.GetTimeStringMs();
}

// A line for the debugger output and the thread's log.
void Trace(C_ZVUSBStepThread& thread, const C_CLString& text) {
    os::DebugOutput(text);
    thread.Progress().ShowMessage(text.c_str(), kMessageNormal, kSinkLog);
}

struct Place {
    std::uint16_t hub = 0;
    std::uint16_t port = 0;
    bool operator==(const Place&) const = default;
};

Place PlaceOf(C_ZVUSBStepThread& thread) {
    Place place;
    thread.GetHubPort(&place.hub, &place.port);
    return place;
}

// An alive thread, or one whose own step cleared its alive flag when it gave
// up on the device (a handed-over thread is dropped before any pass sees it):
// either ends with a status for its device.
bool AwaitsFinalStatus(C_ZVUSBStepThread& thread) {
    if (thread.IsStatusTaken() != 0) return false;
    return thread.IsAlive() != 0 || thread.IsRebootNotified() == 0;
}

eDeviceStatus FinalStatus(std::uint32_t exitCode) {
    switch (exitCode) {
        case kStepSuccess:
            return eDeviceStatus_Finish;
        case kStepCancelled:
            return eDeviceStatus_Ready;
        default:
            return eDeviceStatus_Fail;
    }
}

}  // namespace

void C_ZVUSBStepThreadManager::SetWaitIntervalMs(std::uint32_t ms) {
    g_waitIntervalMs.store(ms);
}

std::uint32_t C_ZVUSBStepThreadManager::WaitIntervalMs() {
    return g_waitIntervalMs.load();
}

C_ZVUSBStepThreadManager::~C_ZVUSBStepThreadManager() {
    StopAndWait(1);
    std::lock_guard lock(m_listMutex);
    m_waitingThread.reset();
}

std::vector<C_ZVUSBStepThreadManager::ThreadRef> C_ZVUSBStepThreadManager::Threads() {
    std::lock_guard lock(m_listMutex);
    return m_threads;
}

void C_ZVUSBStepThreadManager::Remove(const ThreadRef& thread) {
    std::lock_guard lock(m_listMutex);
    std::erase(m_threads, thread);
}

// ---- registering a thread ---------------------------------------------------

int C_ZVUSBStepThreadManager::AddThread(ThreadRef thread) {
    if (thread == nullptr) {
        PostMessageBox("Invalid thread pointer!!!", "AddThread", MessageBoxIcon::Error);
        return 0;
    }
    Wake();  // a pass under way never holds the hand-over up for long
    C_ZVCriSectionHold pass(m_passLock);
    C_ZVUSBStepThread& added = *thread;
    const Place place = PlaceOf(added);
    const std::uint32_t addedId = added.GetThreadId();
    const std::vector<ThreadRef> threads = Threads();
    added.Progress().ShowMessage(
        CLFormatText("Add Thread Start Time(c%x,%x,[%d,%d],%d): %s\r\n", os::CurrentThreadId(), addedId,
                     place.hub, place.port, int(threads.size()), Now())
            .c_str(),
        kMessageNormal, kSinkLog);

    for (const ThreadRef& old : threads) {
        const std::uint32_t oldId = old->GetThreadId();
        const Place oldPlace = PlaceOf(*old);
        Trace(added, CLFormatText("Check current device thread Time(%x): %s\r\n", oldId, Now()));
        Trace(added, CLFormatText("DevInfo(%x): Hub%d, Port%d\r\n", oldId, oldPlace.hub, oldPlace.port));
        if (oldPlace != place) continue;
        Trace(added, CLFormatText("Check current device alive Time(%x): %s\r\n", oldId, Now()));
        Trace(added, CLFormatText("DevInfo(%x): alive %d\r\n", oldId, old->IsAlive()));
        if (old->IsAlive() == 0) continue;
        HandOver(old, thread);
        break;
    }

    char name[kStepThreadDeviceNameSize];
    added.GetThreadDeviceInfo(nullptr, nullptr, name);
    Trace(added, CLFormatText("Add Thread End Time(n%x,%d,%d,%s): %s\r\n", addedId, place.hub, place.port,
                              name, Now()));
    std::lock_guard lock(m_listMutex);
    // A stop asked while this thread was being made reaches it too.
    if (m_cancelNew) added.SetCancel();
    if (m_terminateNew) added.SetTerminate();
    added.SetEndNotice([this] { Wake(); });
    m_threads.push_back(std::move(thread));
    return 1;
}

void C_ZVUSBStepThreadManager::HandOver(const ThreadRef& old, const ThreadRef& added) {
    const std::uint32_t oldId = old->GetThreadId();
    const std::uint32_t addedId = added->GetThreadId();
    const Place place = PlaceOf(*old);
    Trace(*added, CLFormatText("Inform Reboot OK Time(n%x,o%x): %s\r\n", addedId, oldId, Now()));
    Trace(*added, CLFormatText("DevInfo(n%x,o%x): Hub%d, Port%d\r\n", addedId, oldId, place.hub, place.port));
    // The step that waits for the device to come back sees the flag, ends
    // its thread's loop and returns.
    old->SetRebootNotified();
    while (!old->GetThreadHandle()->Join(WaitIntervalMs())) {
    }
    Trace(*added, CLFormatText("Terminated previous thread Time(c%x,o%x): %s\r\n", os::CurrentThreadId(),
                               oldId, Now()));
    Trace(*added, CLFormatText("DevInfo(%x): Hub%d, Port%d\r\n", oldId, place.hub, place.port));
    Remove(old);  // its end is never reported
}

// ---- the waiting thread -----------------------------------------------------

void C_ZVUSBStepThreadManager::BeginRun() {
    std::lock_guard lock(m_listMutex);
    m_cancelNew = false;
    m_stopped.store(0);
}

int C_ZVUSBStepThreadManager::StartWaiting(I_ZVUSBToolDeviceList* deviceList) {
    std::shared_ptr<os::Thread> waiting =
        os::Thread::Create([this, deviceList] { return WaitingFuntion(deviceList); });
    if (waiting == nullptr) return 0;
    std::shared_ptr<os::Thread> ended;  // awaited outside the lock
    {
        std::lock_guard lock(m_listMutex);
        ended = std::exchange(m_waitingThread, waiting);
        m_watching = true;
    }
    m_everWaited.store(true);
    waiting->Start();
    return 1;
}

std::uint32_t C_ZVUSBStepThreadManager::WaitingFuntion(I_ZVUSBToolDeviceList* deviceList) {
    for (;;) {
        const int active = WaitingPass(deviceList);
        PauseBetweenPasses();
        // Decided under the list lock: a thread added after this finds no
        // waiting thread and has one started for it. A stop before the first
        // pass still lets that pass see the threads.
        std::lock_guard lock(m_listMutex);
        if (m_stopped.load() == 0 || active != 0) continue;
        if (std::any_of(m_threads.begin(), m_threads.end(),
                        [](const ThreadRef& t) { return AwaitsFinalStatus(*t); }))
            continue;
        m_watching = false;
        return 0;
    }
}

int C_ZVUSBStepThreadManager::WaitingPass(I_ZVUSBToolDeviceList* deviceList) {
    C_ZVCriSectionHold pass(m_passLock);
    const std::vector<ThreadRef> threads = Threads();
    int active = int(threads.size());
    for (const ThreadRef& thread : threads) {
        try {
            Trace(*thread, CLFormatText("WaitingFuntion Time(c%x,chk%x): %s\r\n", os::CurrentThreadId(),
                                        thread->GetThreadId(), Now()));
            Trace(*thread,
                  CLFormatText("Waiting Info: AtiveCount %d, alive %d\r\n", active, thread->IsAlive()));
            if (!AwaitsFinalStatus(*thread)) --active;
            // Only a thread whose routine has returned is waited for: the
            // others are looked at again after the pause, which any thread's
            // end cuts short.
            else if (thread->GetThreadHandle()->Join(thread->HasReturned() != 0 ? WaitIntervalMs() : 0))
                TakeFinalStatus(thread, deviceList);
            DropWhenReplaced(thread);
        } catch (...) {
            PostMessageBox("WaitingFuntion exception", "C_ZVUSBStepThreadManager", MessageBoxIcon::Error);
        }
    }
    return active;
}

void C_ZVUSBStepThreadManager::Wake() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void C_ZVUSBStepThreadManager::PauseBetweenPasses() {
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(WaitIntervalMs()), [this] { return m_woken; });
    m_woken = false;
}

void C_ZVUSBStepThreadManager::TakeFinalStatus(const ThreadRef& thread, I_ZVUSBToolDeviceList* deviceList) {
    std::uint16_t hub = 0, port = 0;
    char field[kStepThreadDeviceNameSize];
    thread->GetThreadDeviceInfo(&hub, &port, field);
    // The whole name, as the progress holds it: the thread's own name field
    // cuts long ones, and a cut name finds no device, which would then stay
    // Downloading for ever.
    const C_CLString fullName = thread->Progress().GetDeviceName();
    const char* name = fullName.empty() ? field : fullName.c_str();
    deviceList->SetDeviceStatusByKey(name, hub, port, eDeviceStatus_None);
    thread->SetThreadAlive(0);
    thread->SetStatusTaken();
    const std::uint32_t code = thread->GetThreadHandle()->ExitCode().value_or(kStepInternalError);
    Trace(*thread, CLFormatText("GetExitCodeThread Time(%x): %s\r\n", thread->GetThreadId(), Now()));
    Trace(*thread, CLFormatText("GetExitCodeThread code: %d\r\n", int(code)));
    if (code == kStepDropThread) {
        Remove(thread);  // the device stays at None
        return;
    }
    deviceList->SetDeviceStatusByKey(name, hub, port, FinalStatus(code));
    // The waiting passes go on writing to it while the run stays open.
    thread->Progress().KeepTrackText();
    thread->Progress().CloseDeviceLog();
}

void C_ZVUSBStepThreadManager::DropWhenReplaced(const ThreadRef& thread) {
    if (AwaitsFinalStatus(*thread)) return;
    const Place place = PlaceOf(*thread);
    std::lock_guard lock(m_listMutex);
    const auto at = std::find(m_threads.begin(), m_threads.end(), thread);
    if (at == m_threads.end()) return;
    // Only the newest run of a port stays once its predecessor's final
    // status is taken.
    if (std::any_of(at + 1, m_threads.end(),
                    [&](const ThreadRef& later) { return PlaceOf(*later) == place; }))
        m_threads.erase(at);
}

// ---- stop and questions -----------------------------------------------------

int C_ZVUSBStepThreadManager::StopAll(int terminate) {
    std::vector<ThreadRef> threads;
    {
        std::lock_guard lock(m_listMutex);
        threads = m_threads;
        m_cancelNew = true;
        if (terminate != 0) m_terminateNew = true;
    }
    for (const ThreadRef& thread : threads) {
        if (thread->IsAlive() == 0) continue;
        thread->SetCancel();
        // Ending a thread from outside is never safe: it is asked to end and
        // ends with the cancel's exit code once its step has returned.
        if (terminate != 0) thread->SetTerminate();
    }
    m_stopped.store(1);
    return m_everWaited.load() ? 1 : 0;
}

int C_ZVUSBStepThreadManager::StopAndWait(int terminate) {
    StopAll(terminate);
    while (IsDownloading() != 0) {
    }
    std::vector<ThreadRef> ended;
    {
        std::lock_guard lock(m_listMutex);
        ended.swap(m_threads);
    }
    ended.clear();  // each waits for its thread, outside the lock
    return 1;
}

int C_ZVUSBStepThreadManager::IsDownloading() {
    std::shared_ptr<os::Thread> waiting;
    {
        std::lock_guard lock(m_listMutex);
        waiting = m_waitingThread;
    }
    if (waiting == nullptr) return 0;
    return waiting->Join(WaitIntervalMs()) ? 0 : 1;
}

C_ZVUSBStepThreadManager::State C_ZVUSBStepThreadManager::GetState() {
    std::lock_guard lock(m_listMutex);
    if (!m_watching) return State::Idle;
    return m_stopped.load() != 0 ? State::Stopping : State::Watching;
}

bool C_ZVUSBStepThreadManager::IsRunActive() {
    std::lock_guard lock(m_listMutex);
    if (m_watching) return true;
    return std::any_of(m_threads.begin(), m_threads.end(), [](const ThreadRef& thread) {
        const os::Thread* handle = thread->GetThreadHandle();
        return handle != nullptr && !handle->IsFinished();
    });
}

int C_ZVUSBStepThreadManager::GetTrackInfo(const char* deviceName, I_CLString* track) {
    if (deviceName == nullptr || track == nullptr) return 0;
    for (const ThreadRef& thread : Threads()) {
        if (thread->Progress().GetDeviceName() != deviceName) continue;
        track->SetString(thread->Progress().GetTrackText().c_str());
        return 1;
    }
    return 0;
}

int C_ZVUSBStepThreadManager::WriteTrackInfo(const char* deviceName, const char* text) {
    if (deviceName == nullptr || text == nullptr) return 0;
    for (const ThreadRef& thread : Threads()) {
        if (thread->Progress().GetDeviceName() != deviceName) continue;
        thread->Progress().ShowMessage(text, kMessageNormal, kSinkAll);
        return 1;
    }
    return 0;
}
