/*
 * Runs the host steps by looking the action name up in one table and calling the handler of its
 * row. The waits turn the seconds and milliseconds of the step record into one 64-bit budget and
 * spend it in 20 ms slices, asking the step thread before a slice whether it has to end.
 * WaitConnection tells the engine that it waits, polls for the reboot notice and then leaves by
 * the notice, cancel or time-out path. It stores hub and port in members first, because the polls
 * and the time-out path read them there.
 */
#include "ulmvar/ulmvar_step.h"

#include <cl/cl_time.h>
#include <os/debug_output.h>
#include <os/thread.h>
#include <stepbase/step_table.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_ui.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

// Both the dispatch and the list of names read this table, so a row added here becomes callable
// and listed at once. Its order is the order of the listed names.
const S_LongNameStepRow<C_Ulmvar> kStepTable[] = {
    {"DelayStep", &C_Ulmvar::DelayStep},
    {"WaitConnection", &C_Ulmvar::WaitConnection},
    {"SetDevicePlugLock", &C_Ulmvar::SetDevicePlugLock},
};

constexpr const char* kWaitingText = "Reboot with ISP mode, Please wait...";

std::string TimeText() {
    return C_CLTime::CurrentLocalTime().GetTimeStringMs();
}

std::string Format(const char* format, va_list args) CL_PRINTF_FORMAT(1, 0);
std::string Format(const char* format, va_list args) {
    C_CLString text;
    text.FormatTextV(format, args);
    return text;
}

// A trace line: the debugger output and the device's log.
void Trace(I_ZVUSBUSBStepProgress* progress, const char* format, ...) CL_PRINTF_FORMAT(2, 3);
void Trace(I_ZVUSBUSBStepProgress* progress, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted once, so that the debugger output and the log get the same text, time stamp
    // included.
    const std::string text = Format(format, args);
    va_end(args);
    os::DebugOutput(text);
    progress->ShowMessage(text.c_str(), kMessageNormal, kSinkLog);
}

// A text for the operator: the device's row and its log.
void Show(I_ZVUSBUSBStepProgress* progress, const char* format, ...) CL_PRINTF_FORMAT(2, 3);
// Unlike Trace, this does not write to the debugger output itself.
void Show(I_ZVUSBUSBStepProgress* progress, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    progress->ShowMessage(text.c_str(), kMessageNormal, kSinkAll);
}

// The wait of both steps: StartAddress seconds and Length milliseconds, in 64
// bits (seconds times 1,000 do not fit 32).
std::uint64_t WaitMs(const S_USBSTEPCONTAIN& step) {
    // Widening the first factor makes the whole sum 64-bit. The largest record gives
    // 4,294,967,295,000 + 4,294,967,295 = 4,299,262,262,295 ms.
    return std::uint64_t{GetStepDataWord(step, kStepDataStartAddress)} * 1000 + step.Length;
}

}  // namespace

C_Ulmvar::C_Ulmvar()
    : m_sleep([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
    LoadStepUIProvider(kStepUIHost);
}

int C_Ulmvar::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                          I_ZVUSBUSBStepProgress* progress) {
    return RunStepRow(this, kStepTable, step, channel, progress);
}

int C_Ulmvar::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

bool C_Ulmvar::TerminateRequested() const {
    // Without a step thread nobody can end the wait, so DelayStep then runs its full time.
    return m_thread != nullptr && m_thread->IsTerminateRequested() != 0;
}

std::uint32_t C_Ulmvar::StepThreadId() const {
    return m_thread != nullptr ? m_thread->GetThreadId() : os::CurrentThreadId();
}

// The request is looked at before each slice, so an end takes effect after at most one more slice.
// A wait of zero returns true without looking.
bool C_Ulmvar::Pause(std::uint64_t ms) {
    while (ms > 0) {
        if (TerminateRequested()) return false;
        // The minimum is taken in 64 bits before the cast, so a long wait is not cut to its low 32
        // bits. 45 ms gives slices of 20, 20 and 5.
        const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kHostStepSliceMs));
        m_sleep(slice);
        ms -= slice;
    }
    return true;
}

int C_Ulmvar::DelayStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*) {
    return Pause(WaitMs(*step)) ? kStepSuccess : kStepCancelled;
}

// Reads neither the record nor the progress object, so the times in the record have no effect
// here.
int C_Ulmvar::SetDevicePlugLock(S_USBSTEPCONTAIN*, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*) {
    // Without a step thread the calling thread stands in for it.
    os::DebugPrintf("Begin SetDevicePlugLock(c%x,%x): %s\r\n", os::CurrentThreadId(), StepThreadId(),
                    TimeText().c_str());
    os::DebugPrintf("End SetDevicePlugLock(c%x,%x): %s\r\n", os::CurrentThreadId(), StepThreadId(),
                    TimeText().c_str());
    return kStepSuccess;
}

int C_Ulmvar::WaitConnection(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface*,
                             I_ZVUSBUSBStepProgress* progress) {
    // Rounded up to whole polls: 2,500 ms gives 125, 45 ms gives 3, and 0 ms gives 0, which goes
    // straight to the time-out path.
    const std::uint64_t pollCount = (WaitMs(*step) + kHostStepSliceMs - 1) / kHostStepSliceMs;
    const std::uint32_t self = os::CurrentThreadId();
    // Has to come first, because everything below uses m_thread.
    if (m_thread == nullptr) {
        Show(
            progress,
            "1(0x%x):We are sorry to force quitting the download job!\nPlease power on/off device and restart download code again!",
            self);
        return kStepDeviceNotBack;
    }
    // Only the step thread itself may wait here. Another caller leaves with a trace and no
    // operator text, before the engine has been told anything.
    if (m_thread->GetThreadId() != self) {
        Trace(progress, "[WaitConnection]: Thread ID error Start Time(c%x,%x): %s\r\n", self, StepThreadId(),
              TimeText().c_str());
        return kStepDeviceNotBack;
    }
    m_thread->GetHubPort(&m_hub, &m_port);
    Trace(progress, "Reboot Start Time(c%x,%x): %s (Step pointer %p, pthread point %p)\r\n", self,
          StepThreadId(), TimeText().c_str(), static_cast<void*>(this), static_cast<void*>(m_thread));
    Trace(progress, "DevInfo(%x): Hub%d, Port%d\r\n", StepThreadId(), m_hub, m_port);
    // The engine has to accept the wait before polling starts. A refusal (0) leaves without an end
    // notice and without changing the thread's alive flag.
    if (m_thread->NotifyThreadInWaitingConnect(m_hub, m_port, eDeviceStatus_ISPBoot) == 0) {
        Show(
            progress,
            "2:We are sorry to force quitting the download job!\nPlease power on/off device on hub%x/port%x and restart download code again!",
            m_hub, m_port);
        return kStepDeviceNotBack;
    }
    Trace(progress, "Check wait status- Start Time(c%x,%x): %s\r\n", self, StepThreadId(),
          TimeText().c_str());
    std::uint64_t polls = 0;
    int result = WaitForRebootNotice(progress, pollCount, &polls);
    // A cancelled wait matches neither branch and goes on to the closing trace. TimedOut is called
    // inside the second condition: its -1 becomes kStepDeviceNotBack and skips that trace, its
    // other result falls through to it. This works only while kStepDeviceNotBack is not negative.
    if (result == kStepSuccess)
        Trace(progress, "Check wait status- End Time(c%x,%x): %s\r\n", self, StepThreadId(),
              TimeText().c_str());
    else if (result == kStepDeviceNotBack && (result = TimedOut(progress)) < 0)
        return kStepDeviceNotBack;
    Trace(progress, "End of waiting connection Time(c%x,%x): Counter(%llu,%llu)\r\n", self, StepThreadId(),
          static_cast<unsigned long long>(polls), static_cast<unsigned long long>(pollCount));
    return result;
}

// 0 once the engine reports the new thread, kStepDeviceNotBack when the polls
// ran out, kStepCancelled when the engine ended this thread meanwhile.
int C_Ulmvar::WaitForRebootNotice(I_ZVUSBUSBStepProgress* progress, std::uint64_t pollCount,
                                  std::uint64_t* polls) {
    for (*polls = 0; *polls < pollCount;) {
        // Looked at before the count goes up, so a round that is cancelled is not counted and
        // shows no waiting text.
        if (TerminateRequested()) return kStepCancelled;
        ++*polls;
        progress->ShowMessage(kWaitingText, kMessageNormal, kSinkAll);
        progress->ShowDeviceStatus(eDeviceStatus_ISPBoot, m_hub, m_port, m_stepCount, m_stepIndex,
                                   kWaitingText, 0);
        // Checked before the sleep, so a notice at poll n costs n - 1 slices: at poll 40 that is
        // 39 * 20 = 780 ms.
        if (m_thread->IsRebootNotified()) {
            m_thread->SetThreadAlive(0);  // this thread ends after the step
            progress->ShowDeviceStatus(eDeviceStatus_ISPBoot, m_hub, m_port, m_stepCount, m_stepIndex,
                                       kWaitingText, 0);
            Trace(progress, "Recieve Reboot Notification Time(c%x,%x): %s\r\n", os::CurrentThreadId(),
                  StepThreadId(), TimeText().c_str());
            std::uint16_t hub = 0, port = 0;
            // Read into locals, so the trace shows what the thread reports now while m_hub and
            // m_port keep the values from the start of the wait.
            m_thread->GetHubPort(&hub, &port);
            Trace(progress, "DevInfo(%x): Hub%d, Port%d, Status%x\r\n", StepThreadId(), hub, port,
                  unsigned{eDeviceStatus_ISPBoot});
            return kStepSuccess;
        }
        // Also follows the last poll, so a wait that runs out lasts the full poll count times 20
        // ms.
        m_sleep(kHostStepSliceMs);
    }
    return kStepDeviceNotBack;
}

// The wait ran out: kStepDeviceNotBack, or -1 when the engine refused the
// device's end (its text shown, no closing trace).
int C_Ulmvar::TimedOut(I_ZVUSBUSBStepProgress* progress) {
    // The engine is told first. If it refuses, neither the final status row nor the alive flag is
    // touched.
    if (m_thread->NotifyThreadInWaitingConnect(m_hub, m_port, eDeviceStatus_Finish) == 0) {
        Show(
            progress,
            "3:We are sorry to force quitting the download job!\nPlease power on/off device on hub%x/port%x and restart download code again!",
            m_hub, m_port);
        return -1;
    }
    // The last argument is 1 here, where the rows of the running wait pass 0.
    progress->ShowDeviceStatus(eDeviceStatus_Finish, m_hub, m_port, m_stepCount, m_stepIndex,
                               "Wait Connection Fail...\r\n", 1);
    m_thread->SetThreadAlive(0);
    Show(
        progress,
        "4:We are sorry to force quitting the download job!\nPlease power on/off device on hub%x/port%x and restart download code again!",
        m_hub, m_port);
    return kStepDeviceNotBack;
}
