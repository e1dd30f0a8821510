/*
 * Runs the main window and links the tool core, the device list, the port map dialog and the step
 * settings dialog. OnInitDialog has to come before any command, because it creates the core that
 * the handlers use without a check. Device notices arrive on the library's thread and are queued
 * to the window's thread, whereas progress reports go straight to the list's locked rows. Shutdown
 * ends these sources in a fixed order, while the objects they use still exist.
 */
#include "fabrino_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include "ansi_text.h"
#include "cl/cl_paths.h"
#include "cl/cl_time.h"
#include "cl/cri_section.h"
#include "dialog_units.h"
#include "os/debug_output.h"
#include "os/program_folder.h"
#include "run_process.h"
#include "step_log.h"
#include "step_setting_dlg.h"
#include "stop_dialog.h"
#include "ui_prompts.h"
#include "version_text.h"

CFabrinoDlg::CFabrinoDlg(I_UiPrompts& prompts, const S_FabrinoDlgParts& parts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_prompts(prompts),
      m_parts(parts) {
    // A caller may bring its own notice source; without one the window uses the binding that the
    // whole process shares.
    if (m_parts.DeviceNotices == nullptr) m_parts.DeviceNotices = &C_DeviceNoticeBinding::Instance();
    BuildTemplate();
    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kTimerDriverReady); });
}

CFabrinoDlg::~CFabrinoDlg() {
    // Runs while the members and the child widgets still exist; the base class deletes the
    // children only after this body. The m_shutDown flag lets Shutdown be called earlier as well.
    Shutdown();
}

// Template 102.
void CFabrinoDlg::BuildTemplate() {
    setObjectName(QStringLiteral("IDD_102"));
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    // The size is fixed for the user. This height is the one without rows, and FitWindowToRows
    // later adds the rows' height to it.
    setFixedSize(units.X(479), units.Y(41));

    m_settingsButton = MakeButton(this, 1016, "&Settings...", units.Rect(5, 6, 48, 14));
    MakeStatic(this, "Script:", units.Rect(58, 8, 24, 9));
    m_scriptEdit = MakeReadOnlyEdit(this, 1094, units.Rect(81, 6, 101, 15));
    m_openButton = MakeButton(this, 1106, "Open...", units.Rect(188, 6, 31, 14));
    m_mapPortButton = MakeButton(this, 1119, "Map Port", units.Rect(222, 6, 38, 14));
    m_startButton = MakeButton(this, 1085, kStartText, units.Rect(264, 6, 75, 14));
    m_enumButton = MakeButton(this, 1087, "&Enum Device", units.Rect(342, 6, 45, 14));
    MakeStatic(this, "Device Number:", units.Rect(391, 8, 54, 8));
    m_countEdit = MakeReadOnlyEdit(this, 1051, units.Rect(443, 6, 24, 14));
    m_countEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    auto line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(units.Rect(0, 25, 480, 1));
    m_deviceList = new CDeviceListCtrl(this);
    m_deviceList->setGeometry(units.Rect(5, 30, 465, 6));

    connect(m_settingsButton, &QPushButton::clicked, this, &CFabrinoDlg::OnSettings);
    connect(m_openButton, &QPushButton::clicked, this, &CFabrinoDlg::OnOpenScript);
    connect(m_mapPortButton, &QPushButton::clicked, this, &CFabrinoDlg::OnMapPort);
    connect(m_startButton, &QPushButton::clicked, this, &CFabrinoDlg::OnStartStop);
    connect(m_enumButton, &QPushButton::clicked, this, &CFabrinoDlg::OnEnumDevice);
    connect(m_deviceList, &CDeviceListCtrl::ItemClicked, this, [this] { update(); });
    connect(m_deviceList, &CDeviceListCtrl::ItemDoubleClicked, this, &CFabrinoDlg::OnListDoubleClick);
}

int CFabrinoDlg::OnInitDialog() {
    // A second call changes nothing, so actions, core and callbacks are set up once.
    if (m_initialised) return 1;
    m_initialised = true;
    setWindowIcon(QIcon(DeviceRowImage(1)));

    // The system menu's item, as this window's context menu.
    auto separator = new QAction(this);
    separator->setSeparator(true);
    m_updateAction = new QAction(QStringLiteral("Check for Update(s)"), this);
    m_updateAction->setEnabled(false);
    connect(m_updateAction, &QAction::triggered, this, [this] { OnSysCommand(kCommandCheckForUpdates); });
    addActions({separator, m_updateAction});
    setContextMenuPolicy(Qt::ActionsContextMenu);

    InitDeviceListView();
    // Emptied before the core opens its logs there: they would be lost.
    EmptyLogFolder();
    // The core has to exist before the next steps, since the title, the script path and the
    // progress callback all go through it.
    m_core = m_parts.MakeToolCore();
    InitScriptAndLogs();
    {
        // Both busy flags get their start value under their own locks before the timer runs and
        // before notices are registered.
        C_FabToolDeviceEventThreadLock lock;
        m_deviceEventBusy = 0;
    }
    {
        C_FabToolTimerEventThreadLock lock;
        m_timerBusy = 0;
    }
    m_timer.start();
    EnumDevice(1);
    RegisterDeviceNotifications();
    m_portMapDlg.SetDeviceListCallBack(this);
    // From here on step threads may call UpdateDeviceProgress and UpdatePortProgress. Shutdown
    // takes the callback back before it releases the core.
    m_core->SetDeviceListProgressCallBack(this);
    m_settingsButton->setFocus();  // the first control of the tab order
    return 1;
}

int CFabrinoDlg::DoModal() {
    // Comes before exec so that the first show event already finds the window initialised;
    // PostRefresh would otherwise do nothing.
    OnInitDialog();
    return exec();
}

void CFabrinoDlg::InitDeviceListView() {
    // The height is saved before the first fit changes it, because each fit starts from this
    // value. Three rows of 26 pixels make the window 78 pixels higher than it and the list 86
    // pixels high.
    m_initialHeight = height();
    FitWindowToRows(this, m_deviceList, m_initialHeight);
}

void CFabrinoDlg::InitScriptAndLogs() {
    SetTitleAndToolVersion();
    m_core->SetDefaultDeviceStatus(0);
    C_CLString path;
    m_core->GetScriptFilePath(&path);
    SetScriptPath(path.c_str());
    OpenGlobalLog();
}

void CFabrinoDlg::SetTitleAndToolVersion() {
    C_CLString version;
    GetProductVersionText(&version);
    // The version is added to the title as it stands, so a second call would add it twice.
    const std::string title = ToAnsi(windowTitle());
    setWindowTitle(FromAnsi(CLFormatText("%s v%s", title.c_str(), version.c_str())));
    m_core->SetToolVersion(VersionTextToNumber(version.c_str()));
}

void CFabrinoDlg::EmptyLogFolder() {
    const std::string folder = os::ProgramFolder() + "log";
    // An existing folder is kept and only its contents go; a missing one is created, so that logs
    // can be opened in it. The name is joined without a separator, so ProgramFolder has to end in
    // one.
    if (IsDirectory(folder.c_str()))
        DeleteFolderContents(folder.c_str());
    else
        MakeDirectory(folder.c_str());
}

void CFabrinoDlg::OpenGlobalLog() {
    const C_CLString path = CLFormatText("%s%s/%s", os::ProgramFolder().c_str(), "log", kGlobalLogName);
    // The file is opened for appending, so an old one is removed first to start each session with
    // an empty log. If the open fails, m_globalLog is null and WriteGlobalLog drops its lines.
    if (IsPathExist(path, 0)) std::remove(path.c_str());
    m_globalLog = std::fopen(path.c_str(), "ab");
}

int CFabrinoDlg::WriteGlobalLog(const char* text) {
    // Shutdown closes the file under this same lock, so a line is either written whole before the
    // close or dropped after it. The result is 1 in both cases.
    C_ZVCriSectionHold hold(m_globalLogLock);
    if (m_globalLog == nullptr) return 1;
    const C_CLTime now = C_CLTime::CurrentLocalTime();
    std::fprintf(m_globalLog, "-- [%s] -- %s\r\n", now.GetTimeStringMs(), text ? text : "");
    // Each line is flushed at once, so the log still holds the last lines if the process ends
    // abruptly.
    std::fflush(m_globalLog);
    return 1;
}

void CFabrinoDlg::Trace(const C_CLString& line) {
    os::DebugOutput(line);
    WriteGlobalLog(line.c_str());
}

int CFabrinoDlg::SetScriptPath(const char* path) {
    m_scriptPath = path;
    // The separators are changed in a copy, and m_scriptPath keeps the path as it was given for
    // the next open dialog.
    C_CLString stored = m_scriptPath;
    ToBackslash(&stored);  // a path with '/' shows its name as well
    C_CLString title;
    ExtractFileTitle(stored, &title, 1);
    m_scriptEdit->setText(FromAnsi(title));
    return 1;
}

void CFabrinoDlg::RegisterDeviceNotifications() {
    // Called on the library's thread: the notice is copied into a queued
    // call, which Qt drops if the window is gone by then.
    const int registered =
        m_parts.DeviceNotices->Start([this](int eventCode, const S_DeviceInterfaceNotice& notice) {
            QMetaObject::invokeMethod(
                this, [this, eventCode, notice] { OnDevChange(eventCode, &notice); }, Qt::QueuedConnection);
        });
    // Without usable settings the library finds no device: the operator
    // learns why instead of seeing an empty list.
    const std::string problem = registered ? std::string() : m_parts.DeviceNotices->Problem();
    // A source that fails to register but gives no reason causes no message.
    if (!problem.empty())
        m_prompts.MessageBox(CLFormatText("The USB device library cannot start: %s", problem.c_str()).c_str(),
                             kBoxCaption, PromptIcon::Error, PromptButtons::Ok);
}

void CFabrinoDlg::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // A window that was never initialised has no core, notices or log to end.
    if (!m_initialised) return;
    // Notices stop first, because their handler holds a pointer to this window. The call waits for
    // a notice that is being handed over.
    m_parts.DeviceNotices->Stop();
    if (m_stopThread) {
        {
            // The flag is set under the mutex so that the wake-up cannot fall between the stop
            // thread's look at the flag and its wait.
            std::lock_guard<std::mutex> hold(m_stopMutex);
            m_stopQuit = true;
        }
        m_stopWake.notify_all();
        // Waits without a limit on the window's thread, so the stop thread must not itself be
        // waiting for this thread to answer.
        m_stopThread->Join(os::kInfinite);
        m_stopThread.reset();
    }
    delete m_stopDialog;
    m_stopDialog = nullptr;
    m_timer.stop();
    {
        C_ZVCriSectionHold hold(m_globalLogLock);
        // Closed and set to null in one locked step, so that a later WriteGlobalLog sees no file
        // instead of a closed one.
        if (m_globalLog != nullptr) std::fclose(m_globalLog);
        m_globalLog = nullptr;
    }
    // Stops and awaits the run: no step thread reports after this, and the
    // device list is destroyed only afterwards.
    if (m_core != nullptr) {
        m_core->SetDeviceListProgressCallBack(nullptr);
        m_core->Release();
    }
    m_core = nullptr;
}

// ---- window events

void CFabrinoDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PostRefresh();
}

void CFabrinoDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    PostRefresh();
}

void CFabrinoDlg::PostRefresh() {
    // A show or hide before OnInitDialog has no core to work with, and one after Shutdown no
    // longer has it.
    if (!m_initialised || m_shutDown) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested again because Shutdown may have run between the posting and this call.
            if (!m_shutDown) ReflashCheckTreeNodes(1);
        },
        Qt::QueuedConnection);
}

void CFabrinoDlg::reject() {
    // The question does not look at a running download.
    if (m_prompts.MessageBox("Are you sure to exit ?", kBoxCaption, PromptIcon::Information,
                             PromptButtons::YesNo) == PromptAnswer::Yes)
        QDialog::reject();
}

void CFabrinoDlg::closeEvent(QCloseEvent* event) {
    // The event is refused so that the window stays open while the question is asked. Closing then
    // takes the same path as Escape, and only a Yes in reject ends exec.
    event->ignore();
    reject();
}

void CFabrinoDlg::OnSysCommand(int command) {
    // The low four bits of a system command are for the system's own use and are masked off, so
    // the constant must have them clear. 0x0013, for example, is compared as 0x0010.
    if ((command & ~0xF) != kCommandCheckForUpdates) return;
    C_CLString version;
    GetProductVersionText(&version);
    LaunchOnlineUpdater(version.c_str(), kUpdaterFromMenu);
}

void CFabrinoDlg::OnSettings() {
    {
        // The dialog edits the script through this window as its callback. The block destroys it
        // before EnumDevice runs.
        CZVUSBSTepSettingDlg settings(m_prompts, this);
        settings.SetStepUICallBack(this);
        C_CLString path;
        m_core->GetScriptFilePath(&path);
        settings.SetScriptPath(path.c_str());
        settings.DoModal();
    }
    EnumDevice(1);
}

void CFabrinoDlg::OnMapPort() {
    m_portMapDlg.ShowModal();
}

void CFabrinoDlg::OnEnumDevice() {
    ReflashCheckTreeNodes(1);
}

void CFabrinoDlg::OnListDoubleClick(int item) {
    if (item < 0) return;
    C_CLString name;
    // A row whose device is absent gives no name and so opens no log, and neither does a device
    // for which the core returns no track.
    if (!m_deviceList->GetRowDeviceName(item, &name)) return;
    C_CLString track;
    if (m_core->GetTrackInfo(name.c_str(), &track) == 0) return;
    CZVUSBStepLog view(this);
    view.SetTrackText(track.c_str());
    view.exec();
}

void CFabrinoDlg::OnOpenScript() {
    S_OpenFileRequest request;
    request.DefaultExtension = "conf";
    request.InitialFile = m_scriptPath;
    // Names on Linux keep their case: both spellings are scripts.
    request.Filter = "Script File (*.conf *.CONF)";
    request.Title = "Select Script File";
    std::string path;
    // A cancelled dialog leaves the script and the list as they are.
    if (!m_prompts.GetOpenFileName(request, &path)) return;
    OpenScriptFile(path.c_str());
    EnumDevice(1);
}

// ---- I_ZVUSBToolStepUICallBack

int CFabrinoDlg::CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) {
    // This call and the plain forwards after it hand the settings dialog's edits to the core,
    // which holds the script. The window keeps no copy of the steps, only the path it shows.
    return m_core->CreateNewStepUI(cpuTypeCode, actionName, window);
}
int CFabrinoDlg::CreateStepUI(int index, QWidget** window) {
    return m_core->CreateStepUI(index, window);
}
int CFabrinoDlg::GetStepActionList(I_CLStringArray* names) {
    return m_core->GetStepActionList(names);
}
int CFabrinoDlg::GetStepNameList(I_CLStringArray* names) {
    return m_core->GetStepNameList(names);
}
int CFabrinoDlg::GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) {
    return m_core->GetStepInfoList(steps);
}
int CFabrinoDlg::SaveScriptFile(const char* path) {
    // A null path leaves the shown script name alone.
    if (path != nullptr) SetScriptPath(path);
    return m_core->SaveScriptFile(path);
}
int CFabrinoDlg::OpenScriptFile(const char* path) {
    const int result = m_core->OpenScriptFile(path);
    // The path is read back from the core only after a successful open; after a failed one the
    // window still shows the former script. The enumeration below runs in both cases.
    if (result) {
        C_CLString opened;
        m_core->GetScriptFilePath(&opened);
        SetScriptPath(opened.c_str());
    }
    EnumDevice(1);
    return result;
}
int CFabrinoDlg::AddStep(int index, const char* actionName) {
    return m_core->AddStep(index, actionName);
}
int CFabrinoDlg::DeleteStep(int index) {
    return m_core->DeleteStep(index);
}
int CFabrinoDlg::MoveStep(int a, int b) {
    return m_core->MoveStep(a, b);
}
int CFabrinoDlg::UpdateStep(int index, const char* aliasName) {
    return m_core->UpdateStep(index, aliasName);
}
int CFabrinoDlg::GetCPUType(I_CLString* name) {
    return m_core->GetCPUType(name);
}
int CFabrinoDlg::SetCPUType(const char* name) {
    return m_core->SetCPUType(name);
}
int CFabrinoDlg::ClearSteps() {
    return m_core->ClearSteps();
}
int CFabrinoDlg::GetCPUTypeList(I_CLStringArray* names) {
    return m_core->GetCPUTypeList(names);
}
int CFabrinoDlg::CheckScript(int* failingIndex, I_CLString* message) {
    return m_core->CheckScript(failingIndex, message);
}
int CFabrinoDlg::ReloadToolSetting() {
    // The reload comes first, because the script path read from the core afterwards may differ
    // from the one shown.
    m_core->ReloadToolSetting();
    C_CLString path;
    m_core->GetScriptFilePath(&path);
    SetScriptPath(path.c_str());
    return 1;
}

// ---- I_ZVUSBDeviceListProgressCallBack

int CFabrinoDlg::UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress,
                                      const char* text, int result) {
    // Runs on a step thread and touches no widget: the list stores the values under its row lock
    // and asks for a queued repaint. The result is 0 when no row takes the report.
    return m_deviceList->UpdateDeviceProgress(deviceName, progress, text, result);
}

int CFabrinoDlg::UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                                    const S_DeviceProgressInfo* progress, const char* text, int result) {
    // Finds the row by hub and port, for reports that cannot rely on a device name. It follows the
    // same thread rules as the report by name.
    return m_deviceList->UpdatePortProgress(status, hub, port, progress, text, result);
}

// ---- I_ZVUSBToolDeviceListCallBack

int CFabrinoDlg::SetPortChecked(std::uint16_t hub, std::uint16_t port, int checked) {
    // The row and the core both need the new state: the row decides what the list shows, the core
    // which ports it works on. The list itself changes only at a later RefreshRows.
    m_deviceList->SetRowChecked(hub, port, checked);
    m_core->EnablePort(hub, port, checked);
    return 1;
}

int CFabrinoDlg::ResetPortChecks() {
    // Clears the flags but removes no row. Ports checked again before the next RefreshRows keep
    // their rows and progress, and shown rows left unchecked are removed by it.
    m_deviceList->ClearRowChecks();
    return 1;
}

int CFabrinoDlg::OnPortMapApplied() {
    return EnumDevice(0);
}
