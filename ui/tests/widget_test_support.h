// Helpers of the widget tests: pictures saved as test artefacts, and pixel
// counts in them.
#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

// Saves the widget's picture as <artefacts>/<name>.png; the picture.
inline QImage SaveArtefact(QWidget& widget, const std::string& name) {
    const QImage image = widget.grab().toImage();
    image.save(QString::fromStdString(std::string(UI_TEST_ARTEFACTS) + "/" + name + ".png"), "PNG");
    return image;
}

inline int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) count += match(image.pixelColor(x, y));
    return count;
}

inline std::function<bool(QColor)> Exactly(QColor wanted) {
    return [wanted](QColor c) { return c.rgb() == wanted.rgb(); };
}

// Runs the events until the condition holds; false when it still does not
// after a generous bound (which only keeps a broken test from hanging).
inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 20000) {
    const QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// Answers the next modal dialog of type T once it runs: act sees it (null
// when another kind of window came up), then the dialog ends with Cancel.
template <class T>
void AnswerNextModal(std::function<void(T*)> act) {
    QTimer::singleShot(0, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        act(qobject_cast<T*>(modal));
        auto dialog = qobject_cast<QDialog*>(modal);
        if (dialog && dialog->isVisible()) dialog->reject();
    });
}
