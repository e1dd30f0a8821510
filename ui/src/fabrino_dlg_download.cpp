// The main window's download side: the script check before a start, start
// and stop, and the stop thread that waits for a stopped run to end.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <string>

#include "ansi_text.h"
#include "cl/cl_paths.h"
#include "fabrino_dlg.h"
#include "os/path.h"
#include "stop_dialog.h"
#include "ui_prompts.h"
#include "xml/xml_interfaces.h"

namespace {

constexpr const char* kScriptMissing = "the file is missing";

// Why the script at the path cannot be read, or empty when it can. The
// reader gives no reason of its own, so the file is tried again here.
std::string ScriptReadProblem(const std::string& storedPath) {
    if (storedPath.empty()) return "no script file is named in conf/USBTool.conf";
    const std::string path = os::ToOsPath(storedPath);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return kScriptMissing;
    if (size == 0) return "the file is empty";
    IZVXmlFile* document = nullptr;
    const HRESULT hr = ZVX_LoadXmlFile(path.c_str(), &document);
    if (document != nullptr) document->Release();
    if (hr == ZVX_E_SYNTAX) return "the file breaks the script syntax or ends too early";
    if (hr == ZVX_E_NO_TOP_ELEMENT) return "the file has no top element";
    if (Failed(hr)) return CLFormatText("the file cannot be read (error 0x%08X)", unsigned(hr)).c_str();
    return {};
}

}  // namespace

// A start without a readable script would run no step on every device and
// call that a success: it is refused, and the rows of the devices say why.
bool CFabrinoDlg::RefuseUnreadableScript(const C_CLString& path) {
    const std::string problem = ScriptReadProblem(path.c_str());
    if (problem.empty()) return false;
    const C_CLString text =
        problem == kScriptMissing
            ? CLFormatText("Script file \"%s\" is not existed!!", path.c_str())
            : CLFormatText("Script file \"%s\" cannot be read: %s!!", path.c_str(), problem.c_str());
    m_prompts.MessageBox(text.c_str(), kBoxCaption, PromptIcon::Error, PromptButtons::Ok);
    const C_CLString rowText = CLFormatText("Not started: script file cannot be read (%s)", problem.c_str());
    const S_DeviceProgressInfo none = {};
    for (const S_DeviceRowView& row : m_deviceList->TakeItemViews())
        if (row.Present != 0 && !row.DeviceName.empty())
            m_deviceList->UpdateDeviceProgress(row.DeviceName.c_str(), &none, rowText.c_str(),
                                               int(kResultRed));
    return true;
}

int CFabrinoDlg::CheckScriptBeforeStart() {
    C_CLString path;
    m_core->GetScriptFilePath(&path);
    if (RefuseUnreadableScript(path)) return 0;
    const int count = m_core->GetStepCount();
    for (int i = 0; i < count; ++i) {
        C_CLString message;
        const auto code = std::uint32_t(m_core->CheckStep(i, &message));
        if (code == 0) continue;
        if ((code & kCheckWarningBits) == kCheckWarningBits) {
            const C_CLString text = CLFormatText("%s.\nDo you want to continue anyway?", message.c_str());
            if (m_prompts.MessageBox(text.c_str(), kBoxCaption, PromptIcon::Information,
                                     PromptButtons::YesNo) == PromptAnswer::Yes)
                continue;
            return 0;
        }
        const C_CLString text = CLFormatText("%s!!", message.c_str());
        m_prompts.MessageBox(text.c_str(), kBoxCaption, PromptIcon::Error, PromptButtons::Ok);
        return 0;
    }
    return 1;
}

void CFabrinoDlg::EnableButtons(int enable) {
    const std::initializer_list<QPushButton*> buttons = {m_settingsButton, m_openButton, m_mapPortButton,
                                                         m_enumButton};
    // A disabled button passes its focus on to the next control, which would
    // be the script name, shown selected: the Start button, which stays
    // enabled, takes it instead.
    if (!enable && std::find(buttons.begin(), buttons.end(), focusWidget()) != buttons.end())
        m_startButton->setFocus();
    for (QPushButton* button : buttons) button->setEnabled(enable != 0);
}

void CFabrinoDlg::OnStartStop() {
    if (!m_downloading) {
        if (!CheckScriptBeforeStart()) return;
        EnableButtons(0);
        m_scriptEdit->deselect();
        m_countEdit->deselect();
        m_core->StartDownload(1);
        m_startButton->setText(QString::fromLatin1(kStopText));
        m_downloading = 1;
        return;
    }
    if (m_stopThread) return;  // already stopping: no question
    if (m_prompts.MessageBox("Are you sure to stop download?", kBoxCaption, PromptIcon::Information,
                             PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    m_core->StopDownload();
    StartStopThread();
}

void CFabrinoDlg::StartStopThread() {
    // The stop window lives on this thread; the stop thread only posts to it.
    m_stopDialog = new CStopDownloadDlg();
    m_stopDialog->show();
    if (const QScreen* screen = m_stopDialog->screen())
        m_stopDialog->move(screen->availableGeometry().center() - m_stopDialog->rect().center());
    {
        std::lock_guard<std::mutex> hold(m_stopMutex);
        m_stopQuit = false;
    }
    m_stopThread = os::Thread::Create([this] { return StopDownloadThread(); });
    if (m_stopThread) m_stopThread->Start();
}

bool CFabrinoDlg::SleepUnlessQuit(int ms) {
    std::unique_lock<std::mutex> hold(m_stopMutex);
    return !m_stopWake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_stopQuit; });
}

// On the stop thread: no widget is touched here.
std::uint32_t CFabrinoDlg::StopDownloadThread() {
    if (!SleepUnlessQuit(m_parts.StopPollMs)) return 0;
    std::string dots;
    int counter = 0;
    while (m_core->IsDownloading()) {
        const QString text = QString::asprintf("Stopping download, please wait%s", dots.c_str());
        QMetaObject::invokeMethod(
            this, [this, text] { SetStopText(text); }, Qt::QueuedConnection);
        if (counter == 5) {
            dots.clear();
            counter = 0;
        }
        dots += '.';
        if (!SleepUnlessQuit(m_parts.StopPollMs)) return 0;
        ++counter;
    }
    QMetaObject::invokeMethod(
        this, [this] { FinishStop(); }, Qt::QueuedConnection);
    return 0;
}

void CFabrinoDlg::SetStopText(const QString& text) {
    if (m_stopDialog != nullptr) m_stopDialog->SetText(text);
    emit StopTextChanged(text);
}

void CFabrinoDlg::FinishStop() {
    if (m_stopThread) m_stopThread->Join(os::kInfinite);  // it has posted this as its last act
    m_stopThread.reset();
    delete m_stopDialog;
    m_stopDialog = nullptr;
    EnableButtons(1);
    m_startButton->setText(QString::fromLatin1(kStartText));
    m_downloading = 0;
    repaint();
    emit StopFinished();
}
