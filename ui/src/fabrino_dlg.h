// The main window: it owns the download engine's tool core, shows one row
// per hub port in the device list, the current script, and the buttons that
// open the step settings, choose a script, map hub ports, enumerate, and
// start and stop a download. It reacts to device notices and to a 2-second
// timer, writes "log/GlobalLog.log", and implements the three callback
// interfaces through which the core (progress, on step threads), the step
// settings dialog and the port mapping dialog reach it.
//
// Threads: everything runs on the window's thread except the progress
// callback (step threads: rows are updated under the row lock and repainted
// through a queued signal) and the stop thread, which only polls the core's
// IsDownloading and posts its texts and its end to the window's thread.
#pragma once

#include <QDialog>
#include <QTimer>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cl/cl_string.h"
#include "cl/cri_section.h"
#include "core/tool_core_interface.h"
#include "device_list_ctrl.h"
#include "device_notices.h"
#include "os/thread.h"
#include "port_mapping_dlg.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class CStopDownloadDlg;
class I_UiPrompts;

inline constexpr int kTimerDriverReady = 1001;
inline constexpr int kTimerPeriodMs = 2000;
inline constexpr int kCommandCheckForUpdates = 0x20;
inline constexpr const char* kGlobalLogName = "GlobalLog.log";
inline constexpr const char* kMainCaption = "Fabrino for Quellor";
inline constexpr const char* kBoxCaption = "Fabrino";
inline constexpr const char* kStartText = "Start &Download";
inline constexpr const char* kStopText = "Stop &Download";
inline constexpr std::uint32_t kCheckWarningBits = 0x3000;
// The made-up disk arrival of a device whose driver is not ready yet.
inline constexpr const char* kDriverReadyNoticeName =
    "\\?USBSTOR#Disk&Ven_ZELMARK&Prod_USB-MSDC_DISK_A&Rev_1.00#forDriverReady??????????????????";

// What the window is made with; tests hand in fakes.
struct S_FabrinoDlgParts {
    std::function<I_ZVUSBToolCore*()> MakeToolCore;  // the program's: CreateUSBToolCore
    I_DeviceNoticeSource* DeviceNotices = nullptr;   // null: the USB device library's
    int StopPollMs = 500;                            // the stop thread's pause
};

class CFabrinoDlg : public QDialog,
                    public I_ZVUSBToolStepUICallBack,
                    public I_ZVUSBDeviceListProgressCallBack,
                    public I_ZVUSBToolDeviceListCallBack {
    Q_OBJECT

public:
    explicit CFabrinoDlg(I_UiPrompts& prompts, const S_FabrinoDlgParts& parts = {},
                         QWidget* parent = nullptr);
    // The shutdown: the stop thread ended, the timer killed, the global log
    // closed and the core released before the device list goes.
    ~CFabrinoDlg() override;

    // Makes the core and brings the window up; 1.
    int OnInitDialog();
    // OnInitDialog, then the window shown modally until it ends.
    int DoModal();

    // ---- I_ZVUSBToolStepUICallBack (the step settings dialog)
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(int index, QWidget** window) override;
    int GetStepActionList(I_CLStringArray* names) override;
    int GetStepNameList(I_CLStringArray* names) override;
    int GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) override;
    int SaveScriptFile(const char* path) override;
    int OpenScriptFile(const char* path) override;
    int AddStep(int index, const char* actionName) override;
    int DeleteStep(int index) override;
    int MoveStep(int a, int b) override;
    int UpdateStep(int index, const char* aliasName) override;
    int GetCPUType(I_CLString* name) override;
    int SetCPUType(const char* name) override;
    int ClearSteps() override;
    int GetCPUTypeList(I_CLStringArray* names) override;
    int CheckScript(int* failingIndex, I_CLString* message) override;
    int ReloadToolSetting() override;

    // ---- I_ZVUSBDeviceListProgressCallBack (step threads)
    int UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress, const char* text,
                             int result) override;
    int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                           const S_DeviceProgressInfo* progress, const char* text, int result) override;

    // ---- I_ZVUSBToolDeviceListCallBack (the port mapping dialog)
    int SetPortChecked(std::uint16_t hub, std::uint16_t port, int checked) override;
    int ResetPortChecks() override;
    int OnPortMapApplied() override;

    // ---- the window's operations
    int WriteGlobalLog(const char* text);
    int SetScriptPath(const char* path);
    int EnumDevice(int flag);
    int RefreshPortMapTree(I_ZVUSBDeviceList* list);
    int AutoAddList();
    int ReflashCheckTreeNodes(int flag);
    int OnDevChange(int eventCode, const S_DeviceInterfaceNotice* record);
    int OnDevChange_Interface(int eventCode, const S_DeviceInterfaceNotice* record);
    void OnTimer(int timerId);
    int CheckScriptBeforeStart();
    void EnableButtons(int enable);
    void OnStartStop();
    void OnOpenScript();
    void OnSettings();
    void OnMapPort();
    void OnEnumDevice();
    void OnListDoubleClick(int item);
    // The system menu's commands: 0x20 runs the online updater.
    void OnSysCommand(int command);
    // Esc and the close box: the exit question.
    void reject() override;

    // ---- state, for the batch run and tests
    bool IsDownloadingRun() const { return m_downloading != 0; }
    bool IsStopping() const { return m_stopThread != nullptr; }
    I_ZVUSBToolCore* ToolCore() const { return m_core; }
    CDeviceListCtrl& DeviceList() { return *m_deviceList; }
    CZVUSBPortMapprDlg& PortMapDialog() { return m_portMapDlg; }
    const C_CLString& ScriptPath() const { return m_scriptPath; }
    CStopDownloadDlg* StopDialog() const { return m_stopDialog; }
    int InitialHeight() const { return m_initialHeight; }

signals:
    // The stop window's text changed (the stop thread's progress).
    void StopTextChanged(const QString& text);
    // The stop thread has ended and the window is idle again.
    void StopFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTemplate();
    void InitDeviceListView();
    void InitScriptAndLogs();
    void SetTitleAndToolVersion();
    void EmptyLogFolder();
    void OpenGlobalLog();
    void RegisterDeviceNotifications();
    int UpdateDevListWnd(int flag);
    void Trace(const C_CLString& line);  // debugger output and the global log
    bool AskYesNo(const char* text, const char* caption, int icon);
    void ShowError(const C_CLString& text);
    void PostRefresh();
    bool RefuseUnreadableScript(const C_CLString& path);
    void Shutdown();

    // The stop thread and its side on the window's thread.
    void StartStopThread();
    std::uint32_t StopDownloadThread();
    bool SleepUnlessQuit(int ms);
    void SetStopText(const QString& text);
    void FinishStop();

    I_UiPrompts& m_prompts;
    S_FabrinoDlgParts m_parts;

    int m_downloading = 0;
    QPushButton* m_startButton = nullptr;  // 1085
    std::unique_ptr<os::Thread> m_stopThread;
    C_ZVCriSection m_globalLogLock;
    C_CLString m_scriptPath;
    I_ZVUSBToolCore* m_core = nullptr;
    CZVUSBPortMapprDlg m_portMapDlg;
    CDeviceListCtrl* m_deviceList = nullptr;  // 1000
    QPushButton* m_settingsButton = nullptr;  // 1016
    QPushButton* m_openButton = nullptr;      // 1106
    QPushButton* m_mapPortButton = nullptr;   // 1119
    QPushButton* m_enumButton = nullptr;      // 1087
    QLineEdit* m_scriptEdit = nullptr;        // 1094
    QLineEdit* m_countEdit = nullptr;         // 1051
    QAction* m_updateAction = nullptr;
    int m_initialHeight = 0;
    std::FILE* m_globalLog = nullptr;
    QTimer m_timer;  // 1001
    S_DeviceInterfaceNotice m_driverReadyNotice;
    int m_deviceEventBusy = 0;  // under C_FabToolDeviceEventThreadLock
    int m_timerBusy = 0;        // under C_FabToolTimerEventThreadLock
    bool m_initialised = false;
    bool m_shutDown = false;

    CStopDownloadDlg* m_stopDialog = nullptr;
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopQuit = false;  // under m_stopMutex
};
