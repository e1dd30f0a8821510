/*
 * Shows a text that the dialog keeps as its own copy. Showing and hiding both refill the edit from
 * that copy, and the dialog never reads the edit back, so typed changes last only until the next
 * refill.
 */
#include "step_log.h"

#include <QPlainTextEdit>

#include "ansi_text.h"
#include "dialog_units.h"

CZVUSBStepLog::CZVUSBStepLog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_137"));
    setWindowTitle(QStringLiteral("Track Info"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    setFixedSize(units.X(351), units.Y(257));

    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("IDC_1054"));
    m_edit->setGeometry(units.Rect(0, 0, 351, 256));
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setReadOnly(false);
    m_edit->setFrameShape(QFrame::StyledPanel);
}

int CZVUSBStepLog::SetTrackText(const char* text) {
    // A null text counts as an empty one; a visible edit changes only at the next show or hide.
    m_track = text ? text : "";
    return 1;
}

void CZVUSBStepLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ShowTrackText();
}

void CZVUSBStepLog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    ShowTrackText();
}

void CZVUSBStepLog::ShowTrackText() {
    m_edit->setPlainText(FromAnsi(m_track));
}
