/*
 * Builds the controls of the jump page and moves their values to and from the step record. The
 * constructor fills them from the record only when one has been given. ControlsToRecord later
 * writes back the text, the number and the flag together, while a click on the check box writes
 * the flag alone. Each of these paths also greys or enables the step number to match the flag.
 */
#include "boot_mode_window.h"

#include <stepcontract/step_record.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "ansi_text.h"
#include "boot_mode_page.h"
#include "dialog_units.h"
#include "jump_step.h"

CBootModeWindow::CBootModeWindow(C_TorvikBootModeDlg* page) : CPageWindow(page) {
    // Must come first: the lines below use the controls it makes.
    BuildTemplate();
    m_step->setText(QStringLiteral("0"));
    ShowTitle();
    if (page->m_recordGiven) RecordToControls();
}

void CBootModeWindow::BuildTemplate() {
    setWindowTitle(QStringLiteral("Dialog"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    resize(units.X(316), units.Y(180));
    m_label = MakeStatic(this, "Jump To Step Number:", units.Rect(21, 20, 75, 8));
    m_label->setObjectName(QStringLiteral("IDC_%1").arg(kStepLabelId));
    m_step = new QLineEdit(this);
    m_step->setObjectName(QStringLiteral("IDC_%1").arg(kStepEditId));
    m_step->setGeometry(units.Rect(99, 17, 40, 14));
    m_step->setMaxLength(static_cast<int>(kStepLengthTextSize - 1));
    m_disable = new QCheckBox(QStringLiteral("Disable this Step"), this);
    m_disable->setObjectName(QStringLiteral("IDC_%1").arg(kDisableId));
    m_disable->setGeometry(units.Rect(14, 156, 67, 10));
    connect(m_disable, &QCheckBox::clicked, this, [this] { OnDisable(); });
}

void CBootModeWindow::EnableStep(bool disabled) {
    m_label->setEnabled(!disabled);
    m_step->setEnabled(!disabled);
}

void CBootModeWindow::ControlsToRecord() {
    if (Page() == nullptr) return;
    S_USBSTEPCONTAIN& record = Page()->Record();
    const QString text = m_step->text().left(static_cast<int>(kStepLengthTextSize - 1));
    ToRecordText(text, record.LengthText);
    // Read from the record's text rather than the edit, so the number agrees with the text that is
    // kept: "0x1A" gives 26.
    record.Length = ReadJumpStep(record.LengthText);
    record.Disabled = m_disable->isChecked() ? 1 : 0;
    EnableStep(record.Disabled != 0);
    ShowTitle();
}

void CBootModeWindow::RecordToControls() {
    if (Page() == nullptr) return;
    const S_USBSTEPCONTAIN& record = Page()->Record();
    m_step->setText(FromRecordText(record.LengthText));
    m_disable->setChecked(record.Disabled != 0);
    // Needed here because setChecked does not emit clicked, so OnDisable does not run.
    EnableStep(record.Disabled != 0);
    ShowTitle();
}

void CBootModeWindow::OnDisable() {
    // The window works on after its page is released; only the record goes.
    const bool checked = m_disable->isChecked();
    EnableStep(checked);
    if (Page() != nullptr) Page()->Record().Disabled = checked ? 1 : 0;
}
