// The device list of the main window (control 1000): one row per hub port
// that takes part in downloads, each drawn by the control itself: the port's
// name, the progress bars of the running script and a status text.
#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "device_rows.h"

class QPainter;

// The geometry of the list, in pixels.
inline constexpr int kDeviceRowHeight = 26;  // the images are 24 x 24
inline constexpr int kDeviceColumnWidth0 = 140;
inline constexpr int kDeviceColumnWidth1 = 140;
inline constexpr int kDeviceIconAreaWidth = 28;
inline constexpr int kRepaintIntervalMs = 33;  // at most about 30 repaints a second

// The three images of the rows: 0 a light USB symbol (an empty row), 1 a dark
// one (a ready row or one in progress), 2 a red one (not used).
QPixmap DeviceRowImage(int index);

// What DrawProgressBars draws in a column rectangle.
struct S_ProgressBarGeometry {
    QRect Frame;      // the black frame
    QRect OuterFill;  // steps done, green
    QRect InnerFill;  // units of the running step, violet; empty for a total of 0
    QRect TextRect;   // the percent text
    QString Text;     // "%2d%%" of the steps done
};
S_ProgressBarGeometry ProgressBarGeometry(const QRect& column, const S_DeviceProgressInfo& progress);
void DrawProgressBars(QPainter& painter, const QRect& column, const S_DeviceProgressInfo& progress);

class CDeviceListCtrl : public QWidget, public C_DeviceListRows {
    Q_OBJECT

public:
    explicit CDeviceListCtrl(QWidget* parent = nullptr);
    ~CDeviceListCtrl() override;

    // Draws the items that meet the rectangle, or only the item firstRow.
    virtual void PaintRows(QPainter& painter, const QRect& rect, int firstRow);

    QRect ItemRect(int item) const;
    int ItemAt(const QPoint& point) const;
    // The focused and selected item, or -1. The selection follows its row
    // when a refresh inserts or removes rows, and ends with its row.
    int CurrentItem();
    void SetCurrentItem(int item);
    int PaintCount() const { return m_paintCount; }

signals:
    void ItemClicked();
    void ItemDoubleClicked(int item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void DrawRow(QPainter& painter, int item, bool focused, const S_DeviceRowView& row);
    void OnRepaintRequested();
    void RepaintNow();

    std::optional<std::uint32_t> m_current;  // the selected row's sort key
    int m_paintCount = 0;
    QTimer m_repaintTimer;
    QElapsedTimer m_sinceRepaint;
};

// The main dialog grows with the rows: its height becomes the rows' height
// plus its initial height, the list's the rows' height plus 8.
void FitWindowToRows(QWidget* dialog, CDeviceListCtrl* list, int initialHeight);
