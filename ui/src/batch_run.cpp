#include "batch_run.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cstdio>

#include "fabrino_dlg.h"
#include "os/program_folder.h"

namespace {

constexpr int kPollMs = 200;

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
    return status >= 0 && status < 6 ? kNames[status] : "unknown";
}

// The status of the port in the core's port status list, or -1.
int PortStatus(I_ZVUSBToolCore* core, std::uint16_t hub, std::uint16_t port) {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    core->GetPortStatusList(&ports);
    if (ports == nullptr) return -1;
    const int index = ports->FindPort(std::int16_t(hub), std::int16_t(port));
    eDeviceStatus status = eDeviceStatus_None;
    if (index < 0 || !ports->GetStatusAt(index, &status)) return -1;
    return status;
}

// Runs the window's events until the condition holds or the deadline passes.
bool RunEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline) {
    while (!done()) {
        if (deadline.hasExpired()) return false;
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
    return false;
}

bool C_BatchPrompts::GetSaveFileName(const S_OpenFileRequest& request, std::string* path) {
    return GetOpenFileName(request, path);
}

C_BatchRun::C_BatchRun(CFabrinoDlg& dialog, C_BatchPrompts& prompts, const S_ProgramOptions& options)
    : m_dialog(dialog), m_prompts(prompts), m_options(options) {}

int C_BatchRun::Run() {
    m_dialog.OnInitDialog();
    m_dialog.show();
    // The refresh the window posts when it is shown.
    QCoreApplication::processEvents();

    for (const S_DeviceRowView& row : m_dialog.DeviceList().TakeItemViews())
        if (row.RowState == kRowReady && row.Present) m_started.emplace_back(row.Hub, row.Port);
    std::printf("Starting the download on %zu ready device(s)\n", m_started.size());
    std::fflush(stdout);
    m_dialog.findChild<QPushButton*>(QStringLiteral("IDC_1085"))->click();
    const bool started = m_dialog.IsDownloadingRun();
    if (!started) std::printf("The download did not start.\n");

    bool settled = false;
    if (started) {
        settled = RunEventsUntil([this] { return Settled(); },
                                 QDeadlineTimer(std::chrono::seconds(m_options.TimeoutSeconds)));
        if (!settled) std::printf("Time-out after %d s: stopping the download.\n", m_options.TimeoutSeconds);
        m_prompts.AnswerNextWith(PromptAnswer::Yes);  // the batch's own stop
        m_dialog.findChild<QPushButton*>(QStringLiteral("IDC_1085"))->click();
        RunEventsUntil([this] { return !m_dialog.IsDownloadingRun(); },
                       QDeadlineTimer(QDeadlineTimer::Forever));
    }
    PrintRows();
    SavePictures();

    bool finished = settled && !m_started.empty();
    for (const auto& [hub, port] : m_started)
        finished = finished && PortStatus(m_dialog.ToolCore(), hub, port) == eDeviceStatus_Finish;
    std::printf("%s\n", finished ? "Every device finished." : "Not every device finished.");
    std::fflush(stdout);
    m_dialog.done(QDialog::Accepted);
    return finished ? 0 : 1;
}

bool C_BatchRun::Settled() {
    for (const auto& [hub, port] : m_started) {
        const int status = PortStatus(m_dialog.ToolCore(), hub, port);
        if (status != eDeviceStatus_Finish && status != eDeviceStatus_Fail) return false;
    }
    return true;
}

// The text on one line: line ends and other control characters escaped.
static std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            line += '?';
        else
            line += c;
    }
    return line;
}

void C_BatchRun::PrintRows() {
    for (const S_DeviceRowView& row : m_dialog.DeviceList().TakeItemViews()) {
        const S_DeviceProgressInfo& p = row.Progress;
        std::printf("[Hub %d][Port %d]: status %s, step %u/%u, progress %u/%u, result \"%s\"%s\n", row.Hub,
                    row.Port, StatusName(PortStatus(m_dialog.ToolCore(), row.Hub, row.Port)), p.StepIndex,
                    p.StepCount, p.Position, p.Range, OneLine(row.StatusText).c_str(),
                    row.ResultCode == kResultRed     ? " (red)"
                    : row.ResultCode == kResultGreen ? " (green)"
                                                     : "");
    }
    std::fflush(stdout);
}

void C_BatchRun::SavePictures() {
    const std::string window =
        m_options.WindowPng.empty()
            ? QDir::cleanPath(QString::fromStdString(os::ProgramFolder() + "../Fabrino.png")).toStdString()
            : m_options.WindowPng;
    const bool saved = m_dialog.grab().save(QString::fromStdString(window), "PNG");
    std::printf("%s %s\n", saved ? "Window saved to" : "Could not save the window to", window.c_str());
    if (!m_options.ScreenPng.empty()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const bool shot =
            screen && screen->grabWindow(0).save(QString::fromStdString(m_options.ScreenPng), "PNG");
        std::printf("%s %s\n", shot ? "Screen saved to" : "Could not save the screen to",
                    m_options.ScreenPng.c_str());
    }
    std::fflush(stdout);
}
