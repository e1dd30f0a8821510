#include "dialog_units.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QFont DialogFont(int pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize((pointSize * 96 + 36) / 72);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

C_DialogUnits::C_DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average of the alphabet, as for a dialog's own font, but rounded up
    // to whole pixels: this font's texts run wider against its average than
    // those the templates were laid out for, and rounding down or to the
    // nearest leaves the longest of them clipped by their controls.
    m_baseX = (alphabet + 51) / 52;
    m_baseY = metrics.height();
}

QPushButton* MakeButton(QWidget* parent, int id, const char* text, const QRect& geometry) {
    auto button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QStringLiteral("IDC_%1").arg(id));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeStatic(QWidget* parent, const char* text, const QRect& geometry) {
    auto label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QStringLiteral("IDC_STATIC"));
    label->setGeometry(geometry);
    return label;
}

QLineEdit* MakeReadOnlyEdit(QWidget* parent, int id, const QRect& geometry) {
    auto edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("IDC_%1").arg(id));
    edit->setGeometry(geometry);
    edit->setReadOnly(true);
    return edit;
}
