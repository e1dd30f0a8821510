// The device list control: progress bars, rows as drawn, the window fitted
// to the rows, and repaints asked for from step threads.
#include "device_list_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <cstring>
#include <functional>
#include <thread>

#include "device_info.h"
#include "widget_test_support.h"

namespace {

// The tests count pixels of exactly these colours, so they must equal the ones the control paints
// the outer (step) and inner (unit) bars with.
const QColor kStepBar(151, 232, 157);
const QColor kUnitBar(213, 33, 222);

QImage DrawBars(const QRect& column, const S_DeviceProgressInfo& progress) {
    QImage image(300, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawProgressBars(painter, column, progress);
    return image;
}

// The column spans x 140 to 270. The frame runs from 142 to 270 - 32 = 238, so it is 96 wide, and
// 2 pixels of margin on each side leave 92 for the fill: 92 x 3/4 = 69. The percentage starts 2
// pixels after the frame and ends at the column's edge.
TEST(ProgressBars, ThreeStepsOfFourFillThreeQuartersAndRead75) {
    const QRect column(140, 7, 130, 26);  // column 1: 140 wide, 10 pixels in
    const S_ProgressBarGeometry geometry = ProgressBarGeometry(column, {4, 3, 0, 0});
    EXPECT_EQ(geometry.Frame, QRect(142, 14, 96, 12));     // left + 2 to right - 32, 12 high, centred
    EXPECT_EQ(geometry.OuterFill, QRect(144, 16, 69, 8));  // 92 x 0.75
    EXPECT_TRUE(geometry.InnerFill.isEmpty()) << "total 0: no inner bar";
    EXPECT_EQ(geometry.Text, "75%");
    EXPECT_EQ(geometry.TextRect, QRect(240, 14, 30, 12));

    const QImage image = DrawBars(column, {4, 3, 0, 0});
    // Row 20 crosses the outer fill (y 16 to 23), so the count in one row of pixels is the width
    // of the fill.
    EXPECT_EQ(CountPixels(image, QRect(0, 20, 300, 1), Exactly(kStepBar)), 69);
    EXPECT_EQ(CountPixels(image, image.rect(), Exactly(kUnitBar)), 0);
    EXPECT_EQ(CountPixels(image, QRect(142, 14, 96, 1), Exactly(Qt::black)), 96) << "the frame's top edge";
}

TEST(ProgressBars, TheInnerBarShowsTheRunningStepsUnits) {
    const QRect column(140, 7, 130, 26);
    const S_ProgressBarGeometry geometry = ProgressBarGeometry(column, {4, 1, 200, 100});
    // The inner bar is measured against the whole width, not against the outer fill. Here it ends
    // at x 190 while the outer fill, 92 x 1/4 = 23 wide, ends at 167.
    EXPECT_EQ(geometry.InnerFill, QRect(146, 19, 44, 2));  // (92 - 4) x 0.5, 3 in from top and bottom
    EXPECT_EQ(geometry.Text, "25%");
    const QImage image = DrawBars(column, {4, 1, 200, 100});
    EXPECT_EQ(CountPixels(image, QRect(0, 19, 300, 1), Exactly(kUnitBar)), 44);
}

// One progress report and the bar widths, in pixels, that it gives in a column 130 wide.
struct BarCase {
    S_DeviceProgressInfo progress;
    int outerWidth;
    int innerWidth;
    const char* text;
};

TEST(ProgressBars, RatiosAreCappedAndAnEmptyScriptShowsNothing) {
    const QRect column(140, 0, 130, 26);
    // Zero counts give empty bars, and a one-digit percentage is padded with a blank. 9 of 4 steps
    // and 30 of 10 units are both capped at the full width. One third is cut, not rounded: 92 / 3
    // = 30.67 gives 30 and 88 / 3 = 29.33 gives 29.
    for (const BarCase& c : {BarCase{{0, 0, 0, 0}, 0, 0, " 0%"}, BarCase{{4, 9, 10, 30}, 92, 88, "100%"},
                             BarCase{{3, 1, 3, 1}, 30, 29, "33%"}}) {
        const S_ProgressBarGeometry geometry = ProgressBarGeometry(column, c.progress);
        EXPECT_EQ(geometry.OuterFill.width(), c.outerWidth) << c.text;
        EXPECT_EQ(geometry.InnerFill.width(), c.innerWidth) << c.text;
        EXPECT_EQ(geometry.Text, c.text);
    }
}

class DeviceListCtrlTest : public ::testing::Test {
protected:
    DeviceListCtrlTest() {
        window.resize(620, 200);
        // The window is the parent and deletes the list, so the fixture does not.
        list = new CDeviceListCtrl(&window);
        list->setGeometry(5, 50, 600, 8);
        window.show();
    }
    QWidget window;
    CDeviceListCtrl* list;
};

// Three rows in three states: port 1 has no device and stays empty, port 2 is ready, and port 3
// has failed in the middle of its run. Each check below compares one row with a neighbour in
// another state, so a state drawn on the wrong row shows up.
TEST_F(DeviceListCtrlTest, DrawsEachRowsStateTextAndColour) {
    list->SetRowChecked(1, 1, 1);
    list->SetRowChecked(1, 2, 1);
    list->SetRowChecked(1, 3, 1);
    list->MarkAllAbsent();
    list->AddDevice(0, Device("ZV20260002", 1, 2));
    list->AddDevice(1, Device("ZV20260003", 1, 3));
    list->RefreshRows();
    const S_DeviceProgressInfo progress{4, 3, 100, 40};
    list->UpdateDeviceProgress("ZV20260003", &progress, "Write failed: sense 0x052400", kResultRed);
    // Sizes the list to its three rows plus 8 pixels and the window to the rows plus the 60 passed
    // here.
    FitWindowToRows(&window, list, 60);
    EXPECT_EQ(list->height(), 3 * kDeviceRowHeight + 8);
    EXPECT_EQ(window.height(), 3 * kDeviceRowHeight + 60);
    list->SetCurrentItem(1);

    const QImage image = SaveArtefact(*list, "device_list_rows");
    // One pixel short of the row height, which keeps the grey separator line out of the counts.
    const auto row = [](int item, int left, int width) {
        return QRect(left, item * kDeviceRowHeight, width, kDeviceRowHeight - 1);
    };
    const auto dark = [](QColor c) { return c.lightness() < 100; };
    const auto red = [](QColor c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; };
    // Column 2: nothing for the empty row, the ready text for the next, red for the failed one.
    EXPECT_EQ(CountPixels(image, row(0, 282, 300), dark), 0);
    // Text is checked against a lower bound because the exact number of glyph pixels depends on
    // the font.
    EXPECT_GT(CountPixels(image, row(1, 282, 300), dark), 50);
    EXPECT_GT(CountPixels(image, row(2, 282, 300), red), 50);
    EXPECT_EQ(CountPixels(image, row(1, 282, 300), red), 0);
    // Bars only for the row in progress.
    EXPECT_EQ(CountPixels(image, row(1, 140, 130), Exactly(kStepBar)), 0);
    EXPECT_GT(CountPixels(image, row(2, 140, 130), Exactly(kStepBar)), 0);
    // The port's name in every row, the grey line under each.
    for (int item = 0; item < 3; ++item) {
        EXPECT_GT(CountPixels(image, row(item, 30, 100), dark), 20) << item;
        EXPECT_EQ(CountPixels(image, QRect(0, item * kDeviceRowHeight + kDeviceRowHeight - 1, 600, 1),
                              Exactly(QColor(200, 200, 200))),
                  600)
            << item;
    }
    // The focused row's frame in the highlight colour.
    const QColor highlight = list->palette().color(QPalette::Highlight);
    EXPECT_GT(CountPixels(image, row(1, 0, 600), Exactly(highlight)), 400);
    EXPECT_EQ(CountPixels(image, row(0, 0, 600), Exactly(highlight)), 0);
}

TEST_F(DeviceListCtrlTest, ClicksSelectARowAndDoubleClicksNameIt) {
    for (std::uint16_t port = 1; port <= 2; ++port) list->SetRowChecked(1, port, 1);
    list->RefreshRows();
    FitWindowToRows(&window, list, 60);
    int clicks = 0;
    // -2 is neither a row nor the -1 that stands for none, so a signal that never came can be told
    // from either.
    int doubleClicked = -2;
    QObject::connect(list, &CDeviceListCtrl::ItemClicked, [&] { ++clicks; });
    QObject::connect(list, &CDeviceListCtrl::ItemDoubleClicked, [&](int item) { doubleClicked = item; });
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(50, kDeviceRowHeight + 5));
    EXPECT_EQ(list->CurrentItem(), 1);
    // Checked before the double click, whose own first press may count as a click too.
    EXPECT_EQ(clicks, 1);
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(50, 5));
    EXPECT_EQ(doubleClicked, 0);
}

// The selection after a change of the rows: it stays with its device, or
// ends with its row, never moving to another.
struct SelectionCase {
    const char* name;
    std::uint16_t selectedPort;  // of hub 1, ports 1 to 4 shown
    std::function<void(CDeviceListCtrl&)> change;
    int selectedAfter;  // the item, -1 for none
};

TEST_F(DeviceListCtrlTest, TheSelectionNeverMovesToAnotherDevice) {
    // Unchecking alone is not enough: the row leaves the list at the refresh, and that is where
    // the selection has to be adjusted.
    const auto uncheck = [](std::uint16_t port) {
        return [port](CDeviceListCtrl& list) {
            list.SetRowChecked(1, port, 0);
            list.RefreshRows();
        };
    };
    const auto clickBelowTheRows = [](CDeviceListCtrl& list) {
        QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(50, list.GetItemCount() * kDeviceRowHeight + 2));
    };
    // Ports 1 to 4 are items 0 to 3. With port 3 selected (item 2), losing port 1 moves its row to
    // item 1, and a new row of hub 0, which sorts before hub 1, moves it to item 3. Losing port 4
    // leaves port 2 at item 1.
    const SelectionCase cases[] = {
        {"a row above removed", 3, uncheck(1), 1},
        {"the selected row removed", 3, uncheck(3), -1},
        {"a row below removed", 2, uncheck(4), 1},
        {"a row inserted above", 3,
         [](CDeviceListCtrl& list) {
             list.SetRowChecked(0, 9, 1);
             list.RefreshRows();
         },
         3},
        {"a click below the rows", 2, clickBelowTheRows, -1},
    };
    for (const SelectionCase& c : cases) {
        // A new list for each case, so that no selection or row carries over from the one before.
        QWidget frame;
        frame.resize(620, 200);
        auto rows = new CDeviceListCtrl(&frame);
        // The height must leave space under four rows, or the click below them would miss the
        // control.
        rows->setGeometry(5, 50, 600, 160);
        frame.show();
        for (std::uint16_t port = 1; port <= 4; ++port) rows->SetRowChecked(1, port, 1);
        rows->RefreshRows();
        rows->SetCurrentItem(c.selectedPort - 1);
        c.change(*rows);
        EXPECT_EQ(rows->CurrentItem(), c.selectedAfter) << c.name;
    }
}

// Two rows in a control four rows high leave an empty area. A double click there sends no signal,
// so doubleClicked keeps its -2, and it also ends the selection of item 1.
TEST_F(DeviceListCtrlTest, ADoubleClickBelowTheRowsNamesNoRow) {
    for (std::uint16_t port = 1; port <= 2; ++port) list->SetRowChecked(1, port, 1);
    list->RefreshRows();
    list->setFixedHeight(4 * kDeviceRowHeight);
    list->SetCurrentItem(1);
    int doubleClicked = -2;
    QObject::connect(list, &CDeviceListCtrl::ItemDoubleClicked, [&](int item) { doubleClicked = item; });
    QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(50, 2 * kDeviceRowHeight + 10));
    EXPECT_EQ(doubleClicked, -2);
    EXPECT_EQ(list->CurrentItem(), -1);
}

TEST_F(DeviceListCtrlTest, ABurstOfReportsFromStepThreadsGivesOneRepaint) {
    for (std::uint16_t port = 1; port <= 8; ++port) list->SetRowChecked(1, port, 1);
    list->MarkAllAbsent();
    for (std::uint16_t port = 1; port <= 8; ++port)
        list->AddDevice(0, Device(("SN" + std::to_string(port)).c_str(), 1, port));
    list->RefreshRows();
    FitWindowToRows(&window, list, 60);
    // Without this wait the repaint still due from the refresh would be counted as one of the
    // burst's.
    QTest::qWait(4 * kRepaintIntervalMs);  // the refresh's own repaint
    const int before = list->PaintCount();

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::string name = "SN" + std::to_string(t + 1);
            for (std::uint32_t i = 0; i < 1000; ++i) {
                const S_DeviceProgressInfo progress{4, i % 4, 1000, i};
                list->UpdateDeviceProgress(name.c_str(), &progress, "Writing", kResultGreen);
            }
        });
    for (std::thread& thread : threads) thread.join();
    // The UI thread has been blocked in the joins and has run no events, so a paint counted by now
    // could only come from a reporting thread.
    EXPECT_EQ(list->PaintCount(), before) << "no widget is painted off the UI thread";
    EXPECT_TRUE(WaitFor([&] { return list->PaintCount() > before; }));
    // Two more intervals give a surplus repaint time to appear: the 8000 reports must end in
    // exactly one.
    QTest::qWait(2 * kRepaintIntervalMs);
    EXPECT_EQ(list->PaintCount(), before + 1);
    SaveArtefact(*list, "device_list_progress");
}

}  // namespace
