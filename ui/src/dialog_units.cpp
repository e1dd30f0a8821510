/*
 * Builds the dialog font in pixels and measures from it the base units for dialog layout.
 */
#include "dialog_units.h"

#include <QFontMetrics>

QFont DialogFont(int pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // Rounds to the nearest pixel: 9 points give (864 + 36) / 72 = 12.
    font.setPixelSize((pointSize * 96 + 36) / 72);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

C_DialogUnits::C_DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (alphabet / 26 + 1) / 2;
    m_baseY = metrics.height();
}
