// Window geometry from the dialog templates: positions and sizes in dialog
// units of the template's font. Every template font is DejaVu Sans at a
// pixel size pinned from its point size, so a window has the same geometry
// on every machine and Qt platform.
#pragma once

#include <QFont>
#include <QRect>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// DejaVu Sans, sized as the point size is at 96 dots per inch.
QFont DialogFont(int pointSize);

class C_DialogUnits {
public:
    explicit C_DialogUnits(const QFont& font);

    int X(int units) const { return Scale(units, m_baseX, 4); }
    int Y(int units) const { return Scale(units, m_baseY, 8); }
    QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    // value x numerator / denominator, rounded to the nearest.
    static int Scale(int value, int numerator, int denominator) {
        return (value * numerator + denominator / 2) / denominator;
    }

    int m_baseX;  // average character width of the font, rounded up
    int m_baseY;  // the font's height
};

// Controls of a template: named "IDC_<identifier>" ("IDC_STATIC" for a
// static text), at their place. Buttons are not default buttons.
QPushButton* MakeButton(QWidget* parent, int id, const char* text, const QRect& geometry);
QLabel* MakeStatic(QWidget* parent, const char* text, const QRect& geometry);
QLineEdit* MakeReadOnlyEdit(QWidget* parent, int id, const QRect& geometry);
