// The "Download Step Settings" dialog: edits the current script (the steps,
// their order and names, the CPU type) and hosts the settings page that the
// selected step's plug-in makes. It reaches the engine only through the step
// callback that the main window hands it. Every change of the selection
// first commits the shown page to the engine; the script on disk changes
// only through Save and Save As, and Cancel reloads the saved settings.
//
// Pages are plug-in widgets: they are destroyed before anything that may
// unload a plug-in (a script opened, a CPU type change, the reload of
// Cancel), and none is kept once the dialog has ended.
#pragma once

#include <QDialog>
#include <string>

#include "cl/cl_array.h"
#include "cl/cl_string.h"
#include "cl/cl_string_array.h"
#include "core/tool_core_interface.h"
#include "step_add_list_dlg.h"

class CListEditBox;
class I_UiPrompts;
class QAction;
class QComboBox;
class QLineEdit;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QTabWidget;
class QToolBar;

// The commands of the step tool bar.
inline constexpr int kCommandNewStep = 32774;
inline constexpr int kCommandDeleteStep = 32775;
inline constexpr int kCommandMoveUp = 32776;
inline constexpr int kCommandMoveDown = 32777;

class CZVUSBSTepSettingDlg : public QDialog {
    Q_OBJECT

public:
    explicit CZVUSBSTepSettingDlg(I_UiPrompts& prompts, QWidget* parent = nullptr);
    ~CZVUSBSTepSettingDlg() override;

    // Set by the host before the modal run.
    void SetStepUICallBack(I_ZVUSBToolStepUICallBack* callback) { m_callback = callback; }
    void SetScriptPath(const char* path) { m_scriptPath = path ? path : ""; }

    int OnInitDialog();
    // OnInitDialog, then the dialog modally until it ends.
    int DoModal();

    // The tool tip of a tool bar command; empty for any other identifier.
    static QString ToolTipText(int command);

    // ---- the dialog's operations
    int ReloadStepInfoList();
    int FillStepList();
    void DrawStepItem(QPainter& painter, const QStyleOptionViewItem& option, int index) const;
    void SetScriptPathText(const char* path);
    int SelectCPUType(const char* name);
    int ClearStepPages();
    int AddPageWindow(QWidget* page, int image);
    int HostPageWindow(QWidget* page);
    void ShowPage(int tab);
    int CommitCurrentStep();
    int ShowStepPage(int index);
    int CreatePageForNewStep(const char* action);
    void AppendStepEntry(const char* action);
    int RenameStepEntry(const C_CLString& text);

    // ---- the operator's commands
    void OnStepSelChange();
    void OnNewStep();
    void OnDeleteStep();
    void OnMoveUp();
    void OnMoveDown();
    void OnCPUTypeChange(int sel);
    void OnOpen();
    void OnSave();
    void OnSaveAs();
    // "Cancel" and the close box: the saved settings read again.
    void reject() override;

    // ---- state, for tests
    CListEditBox& StepList() { return *m_stepList; }
    QComboBox& CPUTypeCombo() { return *m_cpuCombo; }
    QTabWidget& Tabs() { return *m_tabs; }
    QToolBar& ToolBar() { return *m_toolBar; }
    QLineEdit& ScriptEdit() { return *m_scriptEdit; }
    QAction* Command(int command) const;
    CZVUSBStepAddListDlg& AddStepDialog() { return m_addDlg; }
    const C_CLElementArray<tagStepUIInfo>& Entries() const { return m_entries; }
    QWidget* CurrentPage() const { return m_page; }
    int CurrentStep() const { return m_currentStep; }
    int CurrentCPUType() const { return m_currentCPUType; }
    const C_CLString& CPUTypeName() const { return m_cpuTypeName; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTemplate();
    void CreateStepToolBar();
    void FillCPUTypeCombo();
    void OnShownOrHidden();
    // Save and Save As after the commit: the check, then the writing.
    void SaveChecked(bool choosePath);
    int ChooseScriptFile(std::string* path, bool open);
    void SwapEntries(int a, int b);
    void ShowStepUIFailed();

    I_UiPrompts& m_prompts;
    QWidget* m_page = nullptr;  // the page shown, null when none
    CListEditBox* m_stepList;   // 1023
    QToolBar* m_toolBar;        // 136
    QTabWidget* m_tabs;         // 1003
    C_CLElementArray<tagStepUIInfo> m_entries;
    C_CLStringArray m_cpuTypeNames;
    CZVUSBStepAddListDlg m_addDlg;
    int m_selectedTab = 0;
    int m_currentStep = -1;
    int m_currentCPUType = -1;
    I_ZVUSBToolStepUICallBack* m_callback = nullptr;
    C_CLString m_scriptPath;
    C_CLString m_cpuTypeName;

    QLineEdit* m_scriptEdit;  // 1039
    QComboBox* m_cpuCombo;    // 1084
    bool m_initialised = false;
};
