/*
 * Drives the main window without an operator: it clicks the window's own start button, pumps
 * events while the download runs, and prints what happens. The devices ready at the start are
 * noted once in m_started, and they alone decide when the wait ends and what the exit code is.
 * During the wait each poll compares fresh row views and port statuses with what was last printed
 * for a device. Questions raised by the window go to C_BatchPrompts, which answers without
 * blocking.
 */
#include "batch_run.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "cl/cl_string_array.h"
#include "config/tool_script_file_parser.h"
#include "fabrino_dlg.h"
#include "os/program_folder.h"

namespace {

// The pause between two tests of the condition in RunEventsUntil, and so the finest step at which
// changes are noticed.
constexpr int kPollMs = 200;
constexpr std::int64_t kProgressEveryMs = 2000;
constexpr std::int64_t kWaitingEveryMs = 10000;
// The write and read steps count their units in sectors of this size.
constexpr double kUnitBytes = 512;
constexpr const char* kToolSettingsFile = "conf/USBTool.conf";

const char* IconName(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::None:
            return "none";
        case PromptIcon::Information:
            return "information";
        case PromptIcon::Warning:
            return "warning";
        case PromptIcon::Error:
            break;
    }
    return "error";
}

const char* StatusName(int status) {
    static const char* const kNames[] = {"None", "Ready", "Downloading", "Finish", "Fail", "ISPBoot"};
    // The names stand in the order of the status values. The -1 that PortStatus returns falls
    // outside the range and prints as "unknown".
    return status >= 0 && status < 6 ? kNames[status] : "unknown";
}

// The status of the port in the core's port status list, or -1.
int PortStatus(I_ZVUSBToolCore* core, std::uint16_t hub, std::uint16_t port) {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    core->GetPortStatusList(&ports);
    // A missing list, an unlisted port and a failed read all give -1. Settled() counts that as
    // neither finished nor failed, so a device that drops out of the list holds the wait until the
    // time-out.
    if (ports == nullptr) return -1;
    const int index = ports->FindPort(std::int16_t(hub), std::int16_t(port));
    eDeviceStatus status = eDeviceStatus_None;
    if (index < 0 || !ports->GetStatusAt(index, &status)) return -1;
    return status;
}

const S_DeviceRowView* FindRowView(const std::vector<S_DeviceRowView>& rows, std::uint16_t hub,
                                   std::uint16_t port) {
    for (const S_DeviceRowView& row : rows)
        if (row.Hub == hub && row.Port == port) return &row;
    return nullptr;
}

// Runs the window's events until the condition holds or the deadline passes.
bool RunEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline) {
    // The condition is tested before the deadline, so one that comes true during the last pause
    // still counts as success.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // A short-lived loop handles the window's events until the timer quits it; a plain sleep
        // here would freeze the window and hold back its queued calls.
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace

PromptAnswer C_BatchPrompts::MessageBox(const char* text, const char* caption, PromptIcon icon,
                                        PromptButtons buttons) {
    PromptAnswer answer = PromptAnswer::Ok;
    // A stored answer is used up by one yes/no question. An OK box that comes first leaves it in
    // place for the question it was meant for.
    if (buttons == PromptButtons::YesNo) {
        answer = m_next.value_or(m_answerYes ? PromptAnswer::Yes : PromptAnswer::No);
        m_next.reset();
    }
    std::printf("Message box \"%s\" (%s): %s\n  -> %s\n", caption ? caption : "", IconName(icon),
                text ? text : "",
                answer == PromptAnswer::Ok    ? "OK"
                : answer == PromptAnswer::Yes ? "Yes"
                                              : "No");
    std::fflush(stdout);
    return answer;
}

void C_BatchPrompts::PostMessageBox(const char* text, const char* caption, PromptIcon icon) {
    std::printf("Message box \"%s\" (%s): %s\n", caption ? caption : "", IconName(icon), text ? text : "");
    std::fflush(stdout);
}

bool C_BatchPrompts::GetOpenFileName(const S_OpenFileRequest& request, std::string*) {
    std::printf("File dialog \"%s\": no file chosen in a batch run\n", request.Title.c_str());
    // False tells the caller that no file was chosen; the path argument is left untouched.
    return false;
}

bool C_BatchPrompts::GetSaveFileName(const S_OpenFileRequest& request, std::string* path) {
    return GetOpenFileName(request, path);
}

C_BatchRun::C_BatchRun(CFabrinoDlg& dialog, C_BatchPrompts& prompts, const S_ProgramOptions& options)
    : m_dialog(dialog), m_prompts(prompts), m_options(options) {}

int C_BatchRun::Run() {
    // DoModal is not used in a batch run, so the initialisation is called by hand, before the
    // window is shown and its rows are read.
    m_dialog.OnInitDialog();
    m_dialog.show();
    // The refresh the window posts when it is shown.
    QCoreApplication::processEvents();

    // The devices that take part are fixed here. One that becomes ready later is printed by
    // PrintRows but has no effect on the wait or the exit code.
    for (const S_DeviceRowView& row : m_dialog.DeviceList().TakeItemViews())
        if (row.RowState == kRowReady && row.Present) m_started.push_back({.Hub = row.Hub, .Port = row.Port});
    C_CLStringArray names;
    m_dialog.ToolCore()->GetStepNameList(&names);
    for (int i = 0; i < names.GetCount(); ++i) m_stepNames.emplace_back(names.GetAt(i));
    std::printf("Starting the download on %zu ready device(s)\n", m_started.size());
    std::fflush(stdout);
    // click() runs the button's handler before it returns, so the next line already sees whether
    // the download started. The same button stops it further down.
    m_dialog.findChild<QPushButton*>(QStringLiteral("IDC_1085"))->click();
    const bool started = m_dialog.IsDownloadingRun();
    if (!started) std::printf("The download did not start.\n");

    bool settled = false;
    if (started) {
        settled = WaitForDevices();
        if (!settled) std::printf("Time-out after %d s: stopping the download.\n", m_options.TimeoutSeconds);
        // Set before the click, because the question is asked while click() runs. With a "no" from
        // the command line the stop could be refused, and the wait below has no deadline to end
        // it.
        m_prompts.AnswerNextWith(PromptAnswer::Yes);  // the batch's own stop
        m_dialog.findChild<QPushButton*>(QStringLiteral("IDC_1085"))->click();
        RunEventsUntil([this] { return !m_dialog.IsDownloadingRun(); },
                       QDeadlineTimer(QDeadlineTimer::Forever));
    }
    PrintRows();
    SavePictures();

    // With no ready device Settled() is true at once, so the empty list is tested separately: a
    // run that had nothing to do ends with code 1. The statuses are read again here, after the
    // stop.
    bool finished = settled && !m_started.empty();
    for (const S_BatchDevice& device : m_started)
        finished =
            finished && PortStatus(m_dialog.ToolCore(), device.Hub, device.Port) == eDeviceStatus_Finish;
    if (finished)
        std::printf("Every device finished.\n");
    else if (started && !settled)
        std::printf("Not every device finished: the run timed out after %d s.\n", m_options.TimeoutSeconds);
    else
        std::printf("Not every device finished.\n");
    std::fflush(stdout);
    m_dialog.done(QDialog::Accepted);
    return finished ? 0 : 1;
}

// Runs the window's events until every device has settled or the time-out,
// and says meanwhile what the devices do.
bool C_BatchRun::WaitForDevices() {
    const QDeadlineTimer deadline(std::chrono::seconds(m_options.TimeoutSeconds));
    QElapsedTimer clock;
    clock.start();
    std::int64_t nextProgress = kProgressEveryMs;
    // Starting at zero makes the first poll report a missing device count at once, while the first
    // progress line waits for a full period.
    std::int64_t nextWaiting = 0;
    return RunEventsUntil(
        [&] {
            const std::int64_t now = clock.elapsed();
            // Called before Settled() in the same poll, so that the closing lines of the last
            // device can be printed before the wait ends.
            ReportSteps();
            if (now >= nextWaiting) {
                ReportWaiting();
                nextWaiting = now + kWaitingEveryMs;
            }
            if (now >= nextProgress) {
                ReportProgress(now);
                nextProgress = now + kProgressEveryMs;
            }
            std::fflush(stdout);
            return Settled();
        },
        deadline);
}

bool C_BatchRun::Settled() {
    // A failed device counts as settled, so one failure doesn't hold up the run; Run() tells
    // success from failure afterwards.
    for (const S_BatchDevice& device : m_started) {
        const int status = PortStatus(m_dialog.ToolCore(), device.Hub, device.Port);
        if (status != eDeviceStatus_Finish && status != eDeviceStatus_Fail) return false;
    }
    return true;
}

std::string C_BatchRun::StepName(int index) const {
    // An index past the last step, as a device has after its final step, gives an empty name.
    return index >= 0 && std::size_t(index) < m_stepNames.size() ? m_stepNames[std::size_t(index)] : "";
}

// A line when a device begins a step, ends one, finishes or fails.
void C_BatchRun::ReportSteps() {
    const std::vector<S_DeviceRowView> rows = m_dialog.DeviceList().TakeItemViews();
    for (S_BatchDevice& device : m_started) {
        const S_DeviceRowView* row = FindRowView(rows, device.Hub, device.Port);
        if (device.Ended || row == nullptr || row->RowState != kRowInProgress) continue;
        const int status = PortStatus(m_dialog.ToolCore(), device.Hub, device.Port);
        const int count = int(row->Progress.StepCount);
        // StepIndex is limited to the step count, so the loop never reports a step beyond the
        // last.
        const int step = std::min(int(row->Progress.StepIndex), count);
        // Catches up on steps that passed between two polls. With 3 steps, going from -1 to 1
        // prints "1/3 started", "1/3 ended" and "2/3 started". Going on to 3 prints the ends of
        // steps 2 and 3 and the start of step 3, but no fourth start.
        for (; device.Step < step; ++device.Step) {
            if (device.Step >= 0)
                std::printf("[Hub %d][Port %d] step %d/%d %s ended\n", device.Hub, device.Port,
                            device.Step + 1, count, StepName(device.Step).c_str());
            if (device.Step + 1 < count)
                std::printf("[Hub %d][Port %d] step %d/%d %s started\n", device.Hub, device.Port,
                            device.Step + 2, count, StepName(device.Step + 1).c_str());
        }
        // Tested after the loop so that the step lines precede the result. Ended then keeps the
        // result from being printed again at the next poll.
        if (status != eDeviceStatus_Finish && status != eDeviceStatus_Fail) continue;
        device.Ended = true;
        std::printf("[Hub %d][Port %d] %s: \"%s\"\n", device.Hub, device.Port,
                    status == eDeviceStatus_Finish ? "finished" : "failed",
                    BatchRowText(row->StatusText).c_str());
    }
}

// One line for every device still running: its step, the percentage the
// window shows, and the rate of the step's units over the last period.
void C_BatchRun::ReportProgress(std::int64_t nowMs) {
    const std::vector<S_DeviceRowView> rows = m_dialog.DeviceList().TakeItemViews();
    std::string line;
    for (S_BatchDevice& device : m_started) {
        const S_DeviceRowView* row = FindRowView(rows, device.Hub, device.Port);
        if (device.Ended || row == nullptr || row->RowState != kRowInProgress) continue;
        const S_DeviceProgressInfo& p = row->Progress;
        // Position counts within a step. When it is below the last one seen, for example 500 after
        // 9000, the 500 units are taken as the progress; the subtraction would wrap, as the values
        // are unsigned.
        const std::uint32_t done = int(p.StepIndex) == device.Step && p.Position >= device.Position
                                       ? p.Position - device.Position
                                       : p.Position;
        // At least one millisecond, so the division below is never by zero. For example, 40960
        // units in 2000 ms are 20.97 million bytes, shown as 10.5 MB/s.
        const double seconds = double(std::max<std::int64_t>(nowMs - device.PositionAtMs, 1)) / 1000.0;
        const double rate = double(done) * kUnitBytes / 1e6 / seconds;
        // StepIndex counts from zero and the line from one. After the last of 3 steps the index is
        // 3, and the limit keeps the line at 3/3.
        line += CLFormatText("%s[Hub %d][Port %d] step %u/%u %s %d%% %.1f MB/s", line.empty() ? "" : "; ",
                             device.Hub, device.Port, std::min(p.StepIndex + 1, p.StepCount), p.StepCount,
                             StepName(int(p.StepIndex)).c_str(), StepPercent(p), rate)
                    .c_str();
        device.Position = p.Position;
        device.PositionAtMs = nowMs;
    }
    if (!line.empty()) std::printf("Progress: %s\n", line.c_str());
}

// The start waits for exactly ReadyDeviceCount found devices; while none of
// the devices has begun and the count is not met, the run says so.
void C_BatchRun::ReportWaiting() {
    // One device that is no longer merely ready is enough to show that the start isn't waiting,
    // and nothing is printed.
    for (const S_BatchDevice& device : m_started)
        if (PortStatus(m_dialog.ToolCore(), device.Hub, device.Port) != eDeviceStatus_Ready) return;
    // The settings are read anew for each report rather than kept from the start of the run.
    C_ZVUSBToolScriptFileParser settings;
    settings.ReadToolSetting("USBTool.conf");  // below conf/ of the current folder, the program's
    const int wanted = settings.GetReadyDeviceCount();
    I_ZVUSBDeviceList* devices = nullptr;
    m_dialog.ToolCore()->GetAvailableDeviceList(&devices);
    const int present = devices != nullptr ? devices->GetCount() : 0;
    if (present == wanted) return;
    std::printf("Not started: waiting for %d ready devices, %d present (ReadyDeviceCount in %s)\n", wanted,
                present, kToolSettingsFile);
}

std::string BatchRowText(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The cast matters where char is signed: bytes from 0x80 up would be negative, and the letters
    // they belong to would become blanks. Line ends inside the text become blanks too, so
    // "a\r\nb\r\n" gives "a", two blanks and "b".
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

void C_BatchRun::PrintRows() {
    // Goes through every row of the list, including devices that were not ready at the start.
    for (const S_DeviceRowView& row : m_dialog.DeviceList().TakeItemViews()) {
        const S_DeviceProgressInfo& p = row.Progress;
        std::printf("[Hub %d][Port %d]: status %s, step %u/%u, %d%%, result \"%s\"%s\n", row.Hub, row.Port,
                    StatusName(PortStatus(m_dialog.ToolCore(), row.Hub, row.Port)), p.StepIndex, p.StepCount,
                    StepPercent(p), BatchRowText(row.StatusText).c_str(),
                    row.ResultCode == kResultRed     ? " (red)"
                    : row.ResultCode == kResultGreen ? " (green)"
                                                     : "");
    }
    std::fflush(stdout);
}

void C_BatchRun::SavePictures() {
    // The default picture lies in the parent of the program folder: "/a/b/" gives
    // "/a/Fabrino.png". The joining relies on the folder's text ending with a slash.
    const std::string window =
        m_options.WindowPng.empty()
            ? QDir::cleanPath(QString::fromStdString(os::ProgramFolder() + "../Fabrino.png")).toStdString()
            : m_options.WindowPng;
    // Taken while the window is still open, as Run() closes it afterwards. A picture that can't be
    // saved is reported but doesn't change the exit code.
    const bool saved = m_dialog.grab().save(QString::fromStdString(window), "PNG");
    std::printf("%s %s\n", saved ? "Window saved to" : "Could not save the window to", window.c_str());
    if (!m_options.ScreenPng.empty()) {
        // Window 0 stands for the whole screen. Without a primary screen the result is the same
        // message as for a failed save.
        QScreen* screen = QGuiApplication::primaryScreen();
        const bool shot =
            screen && screen->grabWindow(0).save(QString::fromStdString(m_options.ScreenPng), "PNG");
        std::printf("%s %s\n", shot ? "Screen saved to" : "Could not save the screen to",
                    m_options.ScreenPng.c_str());
    }
    std::fflush(stdout);
}
