/*
 * Runs a device's step script on a thread of its own and reports how it goes. SetDevice,
 * SetTimeStamps and Bind fill in the object, Create makes the thread, and Resume lets it enter
 * ThreadExecuteSteps. That loop fetches one record at a time into m_step, hands it to the step
 * manager, and picks the next index from the result, the status record and the flags. Other
 * threads steer it through atomic flags that are read only between steps, so a running step is
 * never interrupted here. The last result becomes the exit code, after which the end notice is
 * called.
 */
#include "steps/step_thread.h"

#include <cl/cl_string.h>
#include <cl/cl_time.h>
#include <os/debug_output.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_progress.h>
#include <strings.h>

#include <cstring>

namespace {

struct SenseError {
    std::uint32_t code;
    const char* text;
};

// The last row is matched like the others and is no fallback: a code missing from the table gets
// no text at all.
constexpr SenseError kSenseErrors[] = {
    {0xF0080, "NVRAM Phy Initi Fail"}, {0xF0081, "App Init Fail"},    {0xF0082, "DataArea Init Fail"},
    {0xF0083, "Bad Block Err"},        {0xF0084, "Write Protect"},    {0xF0085, "CheckSum Verify Fail"},
    {0xF0086, "Write Error"},          {0xF0087, "ECC or BCH Error"}, {0xF0088, "Read Error"},
    {0xFFFFF, "Unknow Error"},
};

constexpr const char* kIspFinishAlias = "SetDevIspModFinish";

// Callers use the pointer within the same full expression, so a temporary time passed in still
// exists while its text is formatted.
const char* TimeText(const C_CLTime& time) {
    return time.GetTimeStringMs();
}

std::atomic<int> g_threadNumbers{0};

}  // namespace

// Hours count within one day, so 3725 gives 01:02:05:000 and 90061 gives 01:01:01:000. The last
// field is a constant zero because the input has whole seconds only. The text carries its own line
// end.
std::string FormatElapsedTime(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;  // a clock set back shows no time, not a negative one
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%03lld\r\n",
                  static_cast<long long>(seconds % 86400 / 3600), static_cast<long long>(seconds % 3600 / 60),
                  static_cast<long long>(seconds % 60), 0LL);
    return text;
}

// Returns a string literal, which the caller may keep without copying, or nullptr for an unlisted
// code.
const char* FindSenseErrorText(std::uint32_t senseCode) {
    for (const SenseError& row : kSenseErrors)
        if (row.code == senseCode) return row.text;
    return nullptr;
}

C_ZVUSBStepThread::C_ZVUSBStepThread() {
    // A script without steps never fills this record, yet the end of the run still compares its
    // AliasName, so it has to start as an empty string.
    std::memset(&m_step, 0, sizeof m_step);
    std::memset(m_deviceName, 0, sizeof m_deviceName);
}

C_ZVUSBStepThread::~C_ZVUSBStepThread() {
    // Let go first, while the other members still exist, because the routine works on them through
    // this object.
    m_thread.reset();
}

// The atomic increment gives concurrent callers different numbers, starting at 1.
int C_ZVUSBStepThread::NextThreadNumber() {
    return ++g_threadNumbers;
}

int C_ZVUSBStepThread::GetThreadNumber(int* number) {
    if (number != nullptr) *number = m_threadNumber;
    return 1;
}

// Copies the whole name field whatever the name's length, so a non-null name must point to at
// least kStepThreadDeviceNameSize bytes. Null outputs are skipped.
int C_ZVUSBStepThread::GetThreadDeviceInfo(std::uint16_t* hub, std::uint16_t* port, char* name) {
    GetHubPort(hub, port);
    if (name != nullptr) std::memcpy(name, m_deviceName, sizeof m_deviceName);
    return 1;
}

// The values are handed out unsigned: a hub set as -1 reads back as 65535.
int C_ZVUSBStepThread::GetHubPort(std::uint16_t* hub, std::uint16_t* port) {
    if (hub != nullptr) *hub = static_cast<std::uint16_t>(m_hub);
    if (port != nullptr) *port = static_cast<std::uint16_t>(m_port);
    return 1;
}

// Clearing the flag does not stop a running step. The loop sees it once ExecuteStep returns, and
// starting the routine sets it to 1 again.
int C_ZVUSBStepThread::SetThreadAlive(int alive) {
    m_alive.store(alive);
    return 1;
}

int C_ZVUSBStepThread::NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port,
                                                    eDeviceStatus status) {
    return m_core != nullptr ? m_core->NotifyThreadInWaitingConnect(hub, port, status) : 0;
}

void C_ZVUSBStepThread::SetDevice(std::int16_t hub, std::int16_t port, const char* deviceName) {
    m_hub = hub;
    m_port = port;
    std::memset(m_deviceName, 0, sizeof m_deviceName);
    // One byte less than the field is copied, so the zero from the memset above always ends the
    // name; a longer name is cut.
    if (deviceName != nullptr) std::strncpy(m_deviceName, deviceName, sizeof m_deviceName - 1);
}

// The routine copies these values when it begins, so they must be set before Resume. The start
// time is in seconds, like GetTime64, and counts only when startDownload is non-zero.
void C_ZVUSBStepThread::SetTimeStamps(int startDownload, int eachStep, int allSteps,
                                      std::int64_t downloadStartTime) {
    m_stampStartDownload = startDownload;
    m_stampEachStep = eachStep;
    m_stampAllSteps = allSteps;
    m_downloadStartTime = downloadStartTime;
}

// The routine uses core and manager without a null check, so both must be bound before Resume, and
// all three objects must outlive the run.
void C_ZVUSBStepThread::Bind(I_ZVUSBCommandInterface* channel, I_ZVUSBStepContainCallBack* core,
                             I_ZVUSBStepManager* manager) {
    m_channel = channel;
    m_core = core;
    m_manager = manager;
}

// Makes the thread without letting it run, which leaves time to store its id; the routine compares
// that id with its own at every step.
bool C_ZVUSBStepThread::Create() {
    m_thread = os::Thread::Create([this] {
        const std::uint32_t code = ThreadExecuteSteps(this);
        // Set before the notice, so that whoever the notice wakes already finds the flag.
        m_returned.store(1);
        // Held through the call, so SetEndNotice cannot swap the function while it runs.
        std::lock_guard lock(m_endNoticeMutex);
        if (m_endNotice) m_endNotice();
        return code;
    });
    if (m_thread == nullptr) return false;
    // Both are known before the routine looks at them.
    m_threadId = m_thread->Id();
    return true;
}

// A notice set after the routine has passed its check is not called any more, so set it before
// Resume to be sure of it.
void C_ZVUSBStepThread::SetEndNotice(std::function<void()> notice) {
    std::lock_guard lock(m_endNoticeMutex);
    m_endNotice = std::move(notice);
}

void C_ZVUSBStepThread::Resume() {
    if (m_thread != nullptr) m_thread->Start();
}

bool C_ZVUSBStepThread::Start() {
    if (!Create()) return false;
    Resume();
    return true;
}

namespace {

// The routine's reports: the UI and the device log at level 0, or with a
// step text and its result code.
class RunReporter {
public:
    RunReporter(C_ZVUSBThreadDeviceProgress& progress, int stepCount)
        : m_progress(progress), m_stepCount(stepCount) {}

    void Show(const C_CLString& text, int level = kMessageNormal) {
        m_progress.ShowMessage(text.c_str(), level, kSinkAll);
    }
    void StepText(int index, const char* text, int result) {
        m_progress.ShowStepText(m_stepCount, index, text, result);
    }

private:
    C_ZVUSBThreadDeviceProgress& m_progress;
    int m_stepCount;
};

}  // namespace

// Returns the code of the last step that ran, unless a cancel, a shutdown or an internal error
// replaces it. The thread manager turns this exit code into the device's final status.
std::uint32_t ThreadExecuteSteps(C_ZVUSBStepThread* thread) {
    C_ZVUSBStepThread& t = *thread;
    const int stampStart = t.m_stampStartDownload;
    const int stampEach = t.m_stampEachStep;
    const int stampAll = t.m_stampAllSteps;
    const std::int64_t downloadStart = stampStart ? t.m_downloadStartTime : 0;
    const int stepCount = t.m_core->GetStepCount();
    RunReporter report(t.m_progress, stepCount);
    const std::uint32_t self = os::CurrentThreadId();
    int result = kStepSuccess;

    C_CLTime allStart;
    if (stampAll) {
        allStart = C_CLTime::CurrentLocalTime();
        report.Show(CLFormatText("Begin All Step Time : %s", TimeText(allStart)));
    }
    t.m_alive.store(1);

    S_USBSTEPSTATUS status;
    std::memset(&status, 0, sizeof status);
    int i = 0;
    while (i < stepCount) {
        // Declared outside the try block so that a step that throws still moves the loop forward
        // instead of being repeated without end.
        int next = i + 1;
        try {
            // A step that cannot be fetched, or a jump before the first step,
            // must not run whatever the record still holds.
            if (i < 0 || t.m_core->GetStep(i, &t.m_step) == 0) {
                result = kStepInternalError;
                report.Show("Internal Error!!!", kMessageError);
                break;
            }
            const char* shown = t.m_step.AliasName[0] != '\0' ? t.m_step.AliasName : t.m_step.ActionName;
            if (self != t.m_threadId) {
                C_CLString text = CLFormatText("[ThreadExecuteSteps]: Thread ID error(c%x,%x): %s\r\n", self,
                                               t.m_threadId, TimeText(C_CLTime::CurrentLocalTime()));
                os::DebugOutput(text);
                report.Show(text);
                result = kStepInternalError;
                break;
            }
            C_CLString stepText = CLFormatText("Step %d [%s] (%x)", i + 1, shown, self);
            report.StepText(i, stepText.c_str(), kReportNormal);
            std::snprintf(status.StepText, sizeof status.StepText, "%s", stepText.c_str());
            // The record is shared by all steps, so a jump asked for by an earlier step must be
            // cleared here.
            status.State = 0;
            status.piThread = thread;
            status.StepCount = stepCount;
            status.StepIndex = i;
            // A disabled step is still announced, but it leaves result as the step before it set
            // it.
            if (t.m_step.Disabled != 0) {
                report.Show(CLFormatText("Step %d Disable", i + 1));
                i = next;
                continue;
            }
            C_CLTime stepStart;
            if (stampEach) {
                stepStart = C_CLTime::CurrentLocalTime();
                report.Show(
                    CLFormatText("Begin Action Name [%s] Step Time : %s", shown, TimeText(stepStart)));
            }
            t.m_progress.SetCurrentStepName(shown);
            t.GetHubPort(&status.Hub, &status.Port);

            result = t.m_manager->ExecuteStep(&t.m_step, t.m_channel, &t.m_progress, &status);

            // Looked at before the result, so a thread that is no longer alive keeps its step's
            // own code and skips the failure branch.
            if (t.m_alive.load() == 0) break;
            // The engine is shutting down: the run ends as if cancelled,
            // whatever the step gave.
            if (t.m_terminate.load() != 0) {
                result = kStepCancelled;
                break;
            }
            if (stampEach) {
                C_CLTime stepEnd = C_CLTime::CurrentLocalTime();
                report.Show(CLFormatText("End Action Name [%s] Step Time : %s", shown, TimeText(stepEnd)));
                report.Show(
                    CLFormatText("Action Name [%s] Step Elaps Time : %s", shown,
                                 FormatElapsedTime(stepEnd.GetTime64() - stepStart.GetTime64()).c_str()));
            }
            if (result != kStepSuccess) {
                // An exception in this reporting must stay inside. The outer catch would go on to
                // the next step even when ContinueDoStep is 0.
                try {
                    std::uint16_t hub = 0, port = 0;
                    char name[kStepThreadDeviceNameSize];
                    t.GetThreadDeviceInfo(&hub, &port, name);
                    C_CLString unlock =
                        CLFormatText("Has error! Set device plug status as unlock!(0x%x, %d/%d, %s)", self,
                                     hub, port, TimeText(C_CLTime::CurrentLocalTime()));
                    report.Show(unlock);
                    os::DebugOutput(unlock);
                    t.m_core->SetISPModeFinish();
                    os::DebugPrintf("SetISPModeFinish(Has error)(0x%x, %d/%d[%s], %s)", self, hub, port, name,
                                    TimeText(C_CLTime::CurrentLocalTime()));
                    if (result == kStepForcedQuit) {
                        t.GetHubPort(&hub, &port);
                        C_CLString text = CLFormatText(
                            "We are sorry to force quitting the download job!\nPlease power on/off device on hub%x/port%x and restart download code again!",
                            hub, port);
                        report.StepText(i, text.c_str(), kReportFailed);
                    } else {
                        std::uint32_t sense = 0;
                        const char* senseText = nullptr;
                        // A return of 0 counts as a code obtained. For 0xF0084 the report reads
                        // "SenseErr: Code:0x0f0084, Write Protect"; with an unlisted code nothing
                        // more is reported.
                        if (t.m_channel != nullptr && t.m_channel->GetSenseCode(&sense) == 0)
                            senseText = FindSenseErrorText(sense);
                        if (senseText != nullptr) {
                            C_CLString text = CLFormatText("SenseErr: Code:0x%06x, %s\r\n", sense, senseText);
                            report.Show(text);
                            os::DebugOutput(senseText);
                            report.StepText(i, text.c_str(), kReportFailed);
                        }
                    }
                } catch (...) {
                    // The failure is still handled below, without its texts.
                }
                // A step that may fail leaves its code in result until another one runs. If step 2
                // of 3 fails and step 3 succeeds, the run succeeds; if step 3 is the one that
                // fails, the run returns that failure.
                if (t.m_step.ContinueDoStep == 0) break;
                i = next;
                continue;
            }
            // Reached only after a successful step, so a cancel replaces a success while a failed
            // step keeps its own code.
            if (t.m_cancel.load() != 0) {
                t.m_core->SetISPModeFinish();
                os::DebugPrintf("SetISPModeFinish(Canceled)(0x%x, %d/%d[%s], %s)", self, t.m_hub, t.m_port,
                                t.m_deviceName, TimeText(C_CLTime::CurrentLocalTime()));
                result = kStepCancelled;
                report.StepText(i, "Canceled by user!", kReportFailed);
                break;
            }
            // Length holds the 1-based number of the step to go on with; one
            // beyond the script ends the run as after its last step.
            if (status.State == kStepStateJump)
                next = t.m_step.Length > static_cast<std::uint32_t>(stepCount)
                           ? stepCount
                           : static_cast<int>(t.m_step.Length) - 1;
        } catch (...) {
            // The rest of this step is skipped; the run goes on.
        }
        // With 5 steps, a jump with Length 3 gives index 2, which is shown as Step 3. Length 9
        // gives 5 and ends the loop, and Length 0 gives -1, which the check at the top turns into
        // an internal error.
        i = next;
    }

    if (t.m_cancel.load() == 0 && result == kStepSuccess) {
        // m_step still holds the last record fetched, so this asks whether the script ended on
        // that alias, in any letter case.
        if (strcasecmp(t.m_step.AliasName, kIspFinishAlias) == 0) {
            t.m_core->SetISPModeFinish();
            os::DebugPrintf("SetISPModeFinish(0x%x, %d/%d[%s], %s)", self, t.m_hub, t.m_port, t.m_deviceName,
                            TimeText(C_CLTime::CurrentLocalTime()));
        }
        report.StepText(i, "Download Completed!", kReportCompleted);
    }
    if (stampAll) {
        C_CLTime end = C_CLTime::CurrentLocalTime();
        report.Show(CLFormatText("End All Step Time : %s", TimeText(end)));
        report.Show(CLFormatText("Execute All Step Total Slaps Time : %s",
                                 FormatElapsedTime(end.GetTime64() - allStart.GetTime64()).c_str()));
    }
    if (stampStart) {
        C_CLTime end = C_CLTime::CurrentLocalTime();
        report.Show(CLFormatText("Finished Download Time : %s", TimeText(end)));
        report.Show(CLFormatText("Finished Download Total Slaps Time : %s",
                                 FormatElapsedTime(end.GetTime64() - downloadStart).c_str()));
    }
    return static_cast<std::uint32_t>(result);
}
