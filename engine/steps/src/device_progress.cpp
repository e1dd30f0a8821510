/*
 * Carries one device's progress, status texts and messages from its step thread to the UI
 * callback, to a log file and to an in-memory track text. A report is gathered under m_stateMutex,
 * and the callback runs after that mutex is released. Log file, log path and track text have their
 * own lock, C_FabThreadDevProgThreadLock, which WriteDeviceLog takes by itself. Attach a callback
 * before reporting: without one, progress and status calls answer 0 and drop their text, while log
 * lines are still written.
 */
#include "steps/device_progress.h"

#include <algorithm>
#include <new>
#include <string>

#include "cl/cl_time.h"
#include "cl/cri_section.h"
#include "os/debug_output.h"
#include "os/path.h"
#include "os/thread.h"

namespace {

const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

C_ZVUSBThreadDeviceProgress::C_ZVUSBThreadDeviceProgress(std::size_t trackTextLimit)
    : m_trackTextLimit(trackTextLimit) {}

C_ZVUSBThreadDeviceProgress::~C_ZVUSBThreadDeviceProgress() {
    C_FabThreadDevProgThreadLock lock;
    if (m_logFile != nullptr) std::fclose(m_logFile);
}

// Reads the members without locking, so the caller must hold m_stateMutex; name and progress then
// belong to the same moment.
C_ZVUSBThreadDeviceProgress::Report C_ZVUSBThreadDeviceProgress::TakeReport() const {
    return {m_callback, m_deviceName, m_progress};
}

// Null text means that just the position moved: the last status text is shown again and nothing is
// logged. New text is stored before the callback runs, unlike in ShowDeviceStatus and
// ShowStepText, which store it afterwards.
int C_ZVUSBThreadDeviceProgress::UpdateProgress(std::uint32_t range, std::uint32_t position, const char* text,
                                                int result) {
    Report report;
    C_CLString status;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_callback == nullptr) return 0;
        m_progress.Range = range;
        m_progress.Position = position;
        if (text != nullptr) m_lastStatusText = text;
        report = TakeReport();
        status = m_lastStatusText;
    }
    if (text != nullptr) WriteDeviceLog(text);
    // Called outside the mutex, so that a callback that asks for this object's progress or name
    // does not lock up, and a slow UI does not hold back other readers.
    return report.callback->UpdateDeviceProgress(report.deviceName.c_str(), &report.progress, status.c_str(),
                                                 result);
}

// False when no callback is attached; the step numbers then stay as they were.
bool C_ZVUSBThreadDeviceProgress::TakeStepReport(int stepCount, int stepIndex, Report& report) {
    std::lock_guard lock(m_stateMutex);
    if (m_callback == nullptr) return false;
    m_progress.StepCount = std::uint32_t(stepCount);
    m_progress.StepIndex = std::uint32_t(stepIndex);
    report = TakeReport();
    return true;
}

void C_ZVUSBThreadDeviceProgress::KeepStatusText(const char* text) {
    {
        std::lock_guard lock(m_stateMutex);
        m_lastStatusText = text;
    }
    WriteDeviceLog(text);
}

int C_ZVUSBThreadDeviceProgress::ShowDeviceStatus(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                                                  int stepCount, int stepIndex, const char* text,
                                                  int result) {
    text = TextOrEmpty(text);
    Report report;
    if (!TakeStepReport(stepCount, stepIndex, report)) return 0;
    const int answer = report.callback->UpdatePortProgress(status, hub, port, &report.progress, text, result);
    // Comes after the callback, so GetLastStatusText still gives the previous text while the UI
    // handles this one.
    KeepStatusText(text);
    return answer;
}

int C_ZVUSBThreadDeviceProgress::ShowStepText(int stepCount, int stepIndex, const char* text, int result) {
    text = TextOrEmpty(text);
    Report report;
    if (!TakeStepReport(stepCount, stepIndex, report)) return 0;
    const int answer =
        report.callback->UpdateDeviceProgress(report.deviceName.c_str(), &report.progress, text, result);
    KeepStatusText(text);
    return answer;
}

// A message leaves the last status text alone. The UI gets it with its step, the log gets the bare
// text: at step index 0, named "Erase", the UI shows "Step 1 [Erase]: text". The level travels in
// the callback's result argument, and the answer is 1 even without a callback.
int C_ZVUSBThreadDeviceProgress::ShowMessage(const char* text, int level, int sinks) {
    text = TextOrEmpty(text);
    if (sinks == kSinkUi || sinks == kSinkAll) {
        Report report;
        C_CLString shown;
        {
            std::lock_guard lock(m_stateMutex);
            report = TakeReport();
            shown.FormatText("Step %d [%s]: %s", int(m_progress.StepIndex) + 1, m_currentStepName.c_str(),
                             text);
        }
        if (report.callback != nullptr)
            report.callback->UpdateDeviceProgress(report.deviceName.c_str(), &report.progress, shown.c_str(),
                                                  level);
    }
    if (sinks == kSinkLog || sinks == kSinkAll) WriteDeviceLog(text);
    return 1;
}

void C_ZVUSBThreadDeviceProgress::AttachDevice(I_ZVUSBDeviceListProgressCallBack* callback,
                                               const char* deviceName) {
    {
        std::lock_guard lock(m_stateMutex);
        m_callback = callback;
        m_deviceName = deviceName;
    }
    C_CLString line;
    line.FormatText("Device '%s' Start download", TextOrEmpty(deviceName));
    WriteDeviceLog(line.c_str());
}

// The new file is opened before the lock is taken, and in append mode, so lines of earlier runs
// stay. If opening fails, the former log is closed too and the path cleared, so later lines reach
// just the debug output and the track text.
int C_ZVUSBThreadDeviceProgress::OpenDeviceLog(const char* fileName) {
    const std::string path = os::ToOsPath(std::string("./log/") + TextOrEmpty(fileName));
    std::FILE* file = std::fopen(path.c_str(), "ab");
    C_FabThreadDevProgThreadLock lock;
    if (m_logFile != nullptr) std::fclose(m_logFile);
    m_logFile = file;
    m_logPath = file != nullptr ? path : std::string();
    return file != nullptr ? 1 : 0;
}

// Leaves m_logPath set: lines written after the run still reach the file, because WriteDeviceLog
// then opens it for the one line and closes it again.
void C_ZVUSBThreadDeviceProgress::CloseDeviceLog() {
    C_FabThreadDevProgThreadLock lock;
    if (m_logFile == nullptr) return;
    std::fclose(m_logFile);
    m_logFile = nullptr;
}

int C_ZVUSBThreadDeviceProgress::SetCurrentStepName(const char* name) {
    std::lock_guard lock(m_stateMutex);
    m_currentStepName = name;
    return 1;
}

int C_ZVUSBThreadDeviceProgress::WriteDeviceLog(const char* text) {
    text = TextOrEmpty(text);
    C_FabThreadDevProgThreadLock lock;
    const C_CLTime now = C_CLTime::CurrentLocalTime();
    const std::uint32_t thread = os::CurrentThreadId();
    C_CLString line;
    line.FormatText("-- [%s:%x] -- %s\r\n", now.GetTimeStringMs(), thread, text);
    os::DebugOutput(line);
    if (m_logFile != nullptr) {
        std::fwrite(line.data(), 1, line.size(), m_logFile);
        // Hands the line to the system at once, so that it survives a crash of the program.
        std::fflush(m_logFile);
    } else if (!m_logPath.empty()) {
        if (std::FILE* file = std::fopen(m_logPath.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }
    try {
        m_trackText.append(line);
        TrimTrackText();
    } catch (const std::bad_alloc&) {
        // By now the line has gone to the debug output and to any log file; 0 reports just that
        // the track text could not grow.
        return 0;
    }
    if (os::DebugOutputOn()) {
        C_CLString end;
        end.FormatText("-- End [%s:%x] -- %s\r\n", now.GetTimeStringMs(), thread, text);
        os::DebugOutput(end);
    }
    return 1;
}

// Needs the log lock held. Example with limit 1000: keep is 750, and the run's own lines may fill
// at most 375 of it. With 600 kept of 1010 characters and a line end at 240, the first 241 go,
// leaving 359 kept of 769. The later 410 exceed the room of 391, so the search starts at 378; a
// line end at 390 removes 359 to 390, and 737 remain.
void C_ZVUSBThreadDeviceProgress::TrimTrackText() {
    if (m_trackText.size() <= m_trackTextLimit) return;
    // Cut down to three quarters of the limit at a line's start, so that
    // trimming happens once every many lines, not at every line.
    const std::size_t keep = m_trackTextLimit - m_trackTextLimit / 4;
    // The run's own lines stay ahead of what is written after its end, at
    // most their newest half of that, which holds how the run ended.
    std::size_t kept = std::min(m_trackKept, m_trackText.size());
    if (kept > keep / 2) {
        const std::size_t start = m_trackText.find('\n', kept - keep / 2);
        // Without a line end inside the run's part, the whole part goes, rather than leaving half
        // a line.
        const std::size_t cut = start == std::string::npos || start >= kept ? kept : start + 1;
        m_trackText.erase(0, cut);
        kept -= cut;
    }
    m_trackKept = kept;
    const std::size_t room = keep - kept;
    if (m_trackText.size() - kept <= room) return;
    std::size_t cut = m_trackText.find('\n', m_trackText.size() - room);
    cut = cut == std::string::npos ? m_trackText.size() : cut + 1;
    m_trackText.erase(kept, cut - kept);
}

// Marks everything written so far as the run's own lines, to be called when the run has ended.
// Later trims then cut the lines behind this mark separately, so that these cannot push out how
// the run ended.
void C_ZVUSBThreadDeviceProgress::KeepTrackText() {
    C_FabThreadDevProgThreadLock lock;
    m_trackKept = m_trackText.size();
}

C_CLString C_ZVUSBThreadDeviceProgress::GetTrackText() const {
    C_FabThreadDevProgThreadLock lock;
    return m_trackText;
}

C_CLString C_ZVUSBThreadDeviceProgress::GetDeviceName() const {
    std::lock_guard lock(m_stateMutex);
    return m_deviceName;
}

S_DeviceProgressInfo C_ZVUSBThreadDeviceProgress::GetProgress() const {
    std::lock_guard lock(m_stateMutex);
    return m_progress;
}

C_CLString C_ZVUSBThreadDeviceProgress::GetLastStatusText() const {
    std::lock_guard lock(m_stateMutex);
    return m_lastStatusText;
}
