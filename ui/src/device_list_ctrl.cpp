/*
 * Paints the device rows and handles clicks on them. Row data is not kept here: painting and
 * selection take fresh views from the list each time, and the selection is a key made of hub and
 * port. Changes made on step threads arrive as queued calls, which a timer merges into repaints
 * spaced by a minimum interval. Painting then goes from paintEvent through PaintRows to DrawRow,
 * with the sizes of the bars worked out separately from their drawing.
 */
#include "device_list_ctrl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ansi_text.h"

namespace {

const QColor kRedText(255, 48, 48);
const QColor kGreenText(46, 139, 87);
const QColor kStepBar(151, 232, 157);
const QColor kUnitBar(213, 33, 222);
const QColor kRowLine(200, 200, 200);

QColor ResultColour(std::uint32_t result) {
    if (result == kResultRed) return kRedText;
    if (result == kResultGreen) return kGreenText;
    return Qt::black;
}

// A USB symbol: a stem with a round foot, an arrow on top, a branch ending
// in a circle on the left and one ending in a square on the right.
QPixmap DrawUsbSymbol(const QColor& colour) {
    QPixmap image(24, 24);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(12, 5), QPointF(12, 19));
    // A branch from the stem out to the side and up.
    const auto branch = [&](double fromY, double x) {
        // branch(16, 6) runs from (12, 16) to (6, 12) and up to (6, 9), where it meets the circle
        // drawn round (6, 8).
        painter.drawPolyline(QPolygonF({QPointF(12, fromY), QPointF(x, fromY - 4), QPointF(x, fromY - 7)}));
    };
    branch(16, 6);
    branch(14, 18);
    painter.setBrush(colour);
    painter.drawPolygon(QPolygonF({QPointF(12, 1), QPointF(9, 6), QPointF(15, 6)}));
    painter.drawEllipse(QPointF(12, 20.5), 2.5, 2.5);
    painter.drawEllipse(QPointF(6, 8), 2, 2);
    painter.fillRect(QRectF(16, 3.5, 4, 4), colour);
    return image;
}

void DrawLine(QPainter& painter, const QRect& rect, const QString& text, const QColor& colour) {
    // Two pixels stay free on either side, and the text is shortened to what remains, so a long
    // status ends in an ellipsis instead of running into the next column.
    const QRect area = rect.adjusted(2, 0, -2, 0);
    painter.setPen(colour);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
}

}  // namespace

QPixmap DeviceRowImage(int index) {
    // Built at the first call and then shared: a pixmap needs the application object, which
    // doesn't exist yet when file-level statics are set up.
    static const QPixmap images[3] = {DrawUsbSymbol(QColor(176, 176, 176)), DrawUsbSymbol(QColor(48, 48, 48)),
                                      DrawUsbSymbol(QColor(220, 30, 30))};
    return images[std::clamp(index, 0, 2)];
}

// For a column at 100 that is 200 wide, the frame runs from 102 to 268 and its inside is 162 wide.
// At step 1 of 4 the outer bar is 40 pixels; at half of the step's range the inner bar is 79, half
// of 158.
S_ProgressBarGeometry ProgressBarGeometry(const QRect& column, const S_DeviceProgressInfo& progress) {
    S_ProgressBarGeometry geometry;
    float outer = progress.StepCount == 0 ? 0.0f : float(progress.StepIndex) / float(progress.StepCount);
    outer = std::min(outer, 1.0f);

    // Right and bottom edges exclusive, as the rectangles of the list view.
    const int left = column.left() + 2;
    // Leaves 30 pixels for the percentage and a gap of 2 before it.
    const int right = column.left() + column.width() - 32;
    const int top = column.top() + (column.height() - 12) / 2;
    // In a column too narrow for the bars the frame gets no width. The fills then come out empty
    // and DrawProgressBars skips them.
    geometry.Frame = QRect(left, top, std::max(right - left, 0), 12);

    const QRect inside = geometry.Frame.adjusted(2, 2, -2, -2);
    geometry.OuterFill =
        QRect(inside.left(), inside.top(), int(float(inside.width()) * outer), inside.height());
    // A step without a range has no inner bar; InnerFill stays an empty rectangle, and the
    // division by zero is avoided.
    if (progress.Range != 0) {
        const float inner = std::min(float(progress.Position) / float(progress.Range), 1.0f);
        geometry.InnerFill = QRect(inside.left() + 2, inside.top() + 3,
                                   int(float(inside.width() - 4) * inner), inside.height() - 6);
    }
    geometry.TextRect = QRect(column.left() + column.width() - 30, top, 30, 12);
    geometry.Text = QString::asprintf("%2d%%", StepPercent(progress));
    return geometry;
}

void DrawProgressBars(QPainter& painter, const QRect& column, const S_DeviceProgressInfo& progress) {
    const S_ProgressBarGeometry geometry = ProgressBarGeometry(column, progress);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
    // one pixel smaller to stay within the frame. The step bar is filled before the unit bar,
    // which lies on top of it.
    painter.drawRect(geometry.Frame.adjusted(0, 0, -1, -1));
    if (!geometry.OuterFill.isEmpty()) painter.fillRect(geometry.OuterFill, kStepBar);
    if (!geometry.InnerFill.isEmpty()) painter.fillRect(geometry.InnerFill, kUnitBar);
    // Not clipped: "100%" is a little wider than its 30 pixels in this font.
    painter.drawText(geometry.TextRect,
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, geometry.Text);
}

CDeviceListCtrl::CDeviceListCtrl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("IDC_1000"));
    // Qt no longer clears the background, so PaintRows has to fill the whole area, including the
    // part below the last row.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    m_repaintTimer.setSingleShot(true);
    connect(&m_repaintTimer, &QTimer::timeout, this, &CDeviceListCtrl::RepaintNow);
    // Called on step threads: only a queued call reaches the widget.
    SetRepaintRequest([this] {
        QMetaObject::invokeMethod(this, &CDeviceListCtrl::OnRepaintRequested, Qt::QueuedConnection);
    });
}

CDeviceListCtrl::~CDeviceListCtrl() {
    // Taken back before the widget's parts are destroyed; a later change in the rows would
    // otherwise call into a widget that is gone.
    SetRepaintRequest(nullptr);
}

QRect CDeviceListCtrl::ItemRect(int item) const {
    return QRect(0, item * kDeviceRowHeight, width(), kDeviceRowHeight);
}

int CDeviceListCtrl::ItemAt(const QPoint& point) const {
    // Division rounds toward zero, so without this test a point slightly above the widget would
    // count as row 0.
    if (point.y() < 0) return -1;
    const int item = point.y() / kDeviceRowHeight;
    return item < GetItemCount() ? item : -1;
}

int CDeviceListCtrl::CurrentItem() {
    // The selection follows the device, not the row number: when rows are added above it, the same
    // key is found at a higher index. If the device has no row the result is -1, but the key is
    // kept.
    if (!m_current) return -1;
    const std::vector<S_DeviceRowView> rows = TakeItemViews();
    for (std::size_t item = 0; item < rows.size(); ++item)
        if (RowSortKey(rows[item].Hub, rows[item].Port) == *m_current) return int(item);
    return -1;
}

void CDeviceListCtrl::SetCurrentItem(int item) {
    const std::vector<S_DeviceRowView> rows = TakeItemViews();
    m_current.reset();
    if (item >= 0 && item < int(rows.size())) m_current = RowSortKey(rows[item].Hub, rows[item].Port);
    update();
}

void CDeviceListCtrl::OnRepaintRequested() {
    if (m_repaintTimer.isActive()) return;
    // The first request is painted without delay. After that the timer waits for the rest of the
    // interval: with 100 ms and a repaint 30 ms ago, it would wait 70. Requests that come while it
    // runs add nothing.
    const qint64 since = m_sinceRepaint.isValid() ? m_sinceRepaint.elapsed() : kRepaintIntervalMs;
    m_repaintTimer.start(int(std::max<qint64>(0, kRepaintIntervalMs - since)));
}

void CDeviceListCtrl::RepaintNow() {
    // The request is taken before the repaint is scheduled; the rows themselves are read later, in
    // paintEvent.
    TakeRepaintRequest();
    m_sinceRepaint.restart();
    update();
}

void CDeviceListCtrl::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    PaintRows(painter, event->rect(), -1);
    ++m_paintCount;
}

void CDeviceListCtrl::PaintRows(QPainter& painter, const QRect& rect, int firstRow) {
    if (rect.isEmpty()) return;
    // A negative firstRow means all rows. Otherwise the views begin at that row, so rows[0] is
    // item firstRow, and the index is shifted back below to place it.
    const std::vector<S_DeviceRowView> rows = TakeItemViews(std::max(firstRow, 0));
    painter.save();
    painter.setFont(font());
    if (firstRow < 0) painter.fillRect(rect, palette().color(QPalette::Base));
    const int first = std::max(firstRow, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int item = first + int(i);
        const QRect itemRect = ItemRect(item);
        // Rows lie in order from top to bottom, so those above the area are skipped and the first
        // one below it ends the loop.
        if (itemRect.bottom() < rect.top()) continue;
        if (itemRect.top() > rect.bottom()) break;
        if (firstRow >= 0) painter.fillRect(itemRect, palette().color(QPalette::Base));
        // With nothing selected m_current is empty and equals no key, so no row gets the frame.
        DrawRow(painter, item, m_current == RowSortKey(rows[i].Hub, rows[i].Port), rows[i]);
        // When a row is named, one row is painted on its own background and the rest of the area
        // is left alone.
        if (firstRow >= 0) break;
    }
    painter.restore();
}

void CDeviceListCtrl::DrawRow(QPainter& painter, int item, bool focused, const S_DeviceRowView& row) {
    const QRect itemRect = ItemRect(item);
    const QRect label0(itemRect.left() + kDeviceIconAreaWidth, itemRect.top(),
                       kDeviceColumnWidth0 - kDeviceIconAreaWidth, itemRect.height());
    const QRect label1(kDeviceColumnWidth0, itemRect.top(), kDeviceColumnWidth1 - 10, itemRect.height());
    // The last column takes what remains of the width, or nothing in a narrow widget.
    const QRect label2(kDeviceColumnWidth0 + kDeviceColumnWidth1, itemRect.top(),
                       std::max(itemRect.width() - kDeviceColumnWidth0 - kDeviceColumnWidth1, 0),
                       itemRect.height());

    DrawLine(painter, label0, QString::asprintf("[Hub %d][Port %d]:", row.Hub, row.Port), Qt::black);
    if (row.RowState == kRowInProgress) DrawProgressBars(painter, label1, row.Progress);
    if (row.RowState == kRowInProgress)
        DrawLine(painter, label2, FromAnsi(row.StatusText), ResultColour(row.ResultCode));
    else if (row.RowState == kRowReady)
        DrawLine(painter, label2,
                 QString::asprintf("Ready! --> SN: %s", qUtf8Printable(FromAnsi(row.DeviceName))),
                 ResultColour(row.ResultCode));
    painter.setPen(Qt::black);

    if (focused) {
        painter.setPen(palette().color(QPalette::Highlight));
        painter.setBrush(Qt::NoBrush);
        // Ends above the row's bottom pixel line, which the separating line drawn last takes up.
        painter.drawRect(
            QRect(QPoint(label0.left(), itemRect.top()), QPoint(itemRect.right(), itemRect.bottom() - 1))
                .adjusted(0, 0, -1, -1));
    }
    const QPixmap image = DeviceRowImage(row.RowState == kRowEmpty ? 0 : 1);
    painter.drawPixmap(itemRect.left() + (kDeviceIconAreaWidth - image.width()) / 2,
                       itemRect.top() + (itemRect.height() - image.height()) / 2, image);
    painter.fillRect(QRect(itemRect.left(), itemRect.bottom(), itemRect.width(), 1), kRowLine);
}

// A press below the rows selects nothing, as in a list of the platform.
void CDeviceListCtrl::mousePressEvent(QMouseEvent* event) {
    SetCurrentItem(ItemAt(event->position().toPoint()));
    // Sent for a press below the rows as well; a receiver finds out through CurrentItem(), which
    // then gives -1.
    emit ItemClicked();
}

// Only a double click on a row names a row.
void CDeviceListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const int item = ItemAt(event->position().toPoint());
    SetCurrentItem(item);
    if (item >= 0) emit ItemDoubleClicked(item);
}

void FitWindowToRows(QWidget* dialog, CDeviceListCtrl* list, int initialHeight) {
    const int count = list->GetItemCount();
    // Without rows there is no row to measure. The list is then 8 pixels high and the dialog keeps
    // initialHeight; 4 rows of 32 pixels would add 128 to both.
    const int rowHeight = count > 0 ? list->ItemRect(0).height() : 0;
    list->setFixedHeight(count * rowHeight + 8);
    dialog->setFixedSize(dialog->width(), count * rowHeight + initialHeight);
}
