/*
 * Builds a small fixed-size, non-modal window that stays on top, with an information icon beside
 * one line of text; the text reads kStoppingText until SetText replaces it.
 */
#include "stop_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "dialog_units.h"

CStopDownloadDlg::CStopDownloadDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("IDD_138"));
    setWindowTitle(QStringLiteral("Stop Download"));
    setModal(false);
    setFont(DialogFont(10));
    // The units are measured from the font, so the font has to be set first or the sizes below
    // would not match it.
    const C_DialogUnits units(font());
    setFixedSize(units.X(171), units.Y(43));

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("IDC_1021"));
    m_icon->setGeometry(units.Rect(14, 11, 24, 19));
    // The shorter side of the label, so that the square icon fits.
    const int side = std::min(m_icon->width(), m_icon->height());
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(side, side));

    m_text = new QLabel(QString::fromLatin1(kStoppingText), this);
    m_text->setObjectName(QStringLiteral("IDC_1019"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setGeometry(units.Rect(40, 14, 117, 13));
}

void CStopDownloadDlg::SetText(const QString& text) {
    m_text->setText(text);
}

QString CStopDownloadDlg::Text() const {
    return m_text->text();
}
