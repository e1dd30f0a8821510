// The window of the boot-mode jump page (template 6000).
#pragma once

#include <page_window.h>

class C_TorvikBootModeDlg;
class QCheckBox;
class QLabel;
class QLineEdit;

class CBootModeWindow final : public CPageWindow {
public:
    // The three numbers end up in the controls' object names, such as "IDC_6000" for the edit.
    static constexpr int kStepEditId = 6000;
    static constexpr int kStepLabelId = 6001;
    static constexpr int kDisableId = 4001;

    explicit CBootModeWindow(C_TorvikBootModeDlg* page);

    void StoreControls() override { ControlsToRecord(); }
    void ControlsToRecord();
    void RecordToControls();

private:
    void BuildTemplate();
    // Takes the disable flag, so true greys the label and the edit; the check box stays usable to
    // undo it.
    void EnableStep(bool disabled);
    void OnDisable();

    QLabel* m_label = nullptr;
    QLineEdit* m_step = nullptr;
    QCheckBox* m_disable = nullptr;
};
