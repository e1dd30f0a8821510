// The editable list on the offscreen platform: which box a click opens, what
// a commit writes, and the colours and tips of its cells.
#include "list_ctrl_ex.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <memory>

namespace {

// Each cell's text names its own row and column, (7, 1) holding "one7", so a wrong text shows
// which cell it came from.
struct ListFixture {
    ListFixture() {
        list = std::make_unique<CListCtrlEx>();
        list->resize(400, 200);
        for (int c = 0; c < 3; ++c) list->InsertColumn(c, QStringLiteral("C%1").arg(c), 120);
        for (int r = 0; r < 20; ++r) {
            list->InsertItem(r, QStringLiteral("row%1").arg(r));
            list->SetItemText(r, 1, QStringLiteral("one%1").arg(r));
            list->SetItemText(r, 2, QStringLiteral("two%1").arg(r));
        }
        list->show();
        list->activateWindow();
        // A fatal gtest assertion cannot stand in a constructor, so the result is kept for the
        // tests that depend on the focus to assert.
        active = QTest::qWaitForWindowActive(list.get());
    }
    // The centre in viewport coordinates. It follows scrolling and row changes, so it is worked
    // out anew for each click.
    QPoint Cell(int row, int column) const {
        return list->visualRect(list->model()->index(row, column)).center();
    }
    void Click(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list->viewport(), button, {}, Cell(row, column));
    }
    std::unique_ptr<CListCtrlEx> list;
    bool active = false;
};

TEST(ListCtrlEx, AnEditableCellOpensBox100WithItsTextSelectedAndFocusLossCommits) {
    ListFixture f;
    ASSERT_TRUE(f.active);
    // Only (1, 1) is editable. The first click hits the same column one row higher, which shows
    // that the row counts too.
    f.list->m_editableCells = {{1, 1}};
    f.Click(0, 1);
    EXPECT_EQ(f.list->EditBox(), nullptr) << "not editable";
    f.Click(1, 1);
    CEditEx* box = f.list->EditBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "IDC_100");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->selectedText(), "one1");
    EXPECT_EQ(box->geometry(), f.list->visualRect(f.list->model()->index(1, 1)));
    // The whole text is selected, so the first key replaces it: the result is "typed", not
    // "one1typed".
    QTest::keyClicks(box, "typed");
    // Focus going to the list gives the box a focus-out event, and that alone must commit; nothing
    // here calls CommitBox.
    f.list->setFocus();
    EXPECT_EQ(f.list->GetItemText(1, 1), "typed");
    EXPECT_FALSE(box->isVisible());
}

TEST(ListCtrlEx, AChoiceCellOpensBox110AndASelectionCommits) {
    ListFixture f;
    ASSERT_TRUE(f.active);
    f.list->m_editableCells = {{-1, 2}};
    f.list->SetComboRow(4, {"Alpha", "Beta", "two4x"});
    ASSERT_EQ(f.list->m_comboCells.size(), 1u);
    EXPECT_EQ(f.list->m_comboCells[0].choices, "Alpha$Beta$two4x");
    // Split at "$" this gives six pieces, four of them empty, so "One" and "Two" remain. The text
    // "one7" added later makes the count 3.
    f.list->m_comboCells.push_back({-1, 1, "$$One$$Two$"});

    // Editable too, but the choices win on a left click; an entry that
    // begins with the cell's text is selected.
    f.Click(4, 2);
    CComboBoxExt* combo = f.list->ComboBox();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(f.list->EditBox(), nullptr);
    EXPECT_EQ(combo->objectName(), "IDC_110");
    const QRect cell = f.list->visualRect(f.list->model()->index(4, 2));
    EXPECT_EQ(combo->geometry(), cell) << "closed, the height of its cell";
    // Still the three names: "two4" is not added as a fourth, because "two4x" begins with it and
    // is taken as its match.
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "two4x");
    // Choosing an entry commits at once, without the focus leaving the list. The index has to
    // move, here from 2 to 1, since Qt reports no index change when the same one is set again.
    combo->setCurrentIndex(1);
    EXPECT_EQ(f.list->GetItemText(4, 2), "Beta");
    EXPECT_FALSE(combo->isVisible());

    // A text not among the choices is added and selected; empty pieces skipped.
    f.Click(7, 1);
    combo = f.list->ComboBox();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "One");
    EXPECT_EQ(combo->itemText(2), "one7");
    EXPECT_EQ(combo->currentIndex(), 2);

    // A right click there gives free text.
    f.Click(9, 1, Qt::RightButton);
    ASSERT_NE(f.list->EditBox(), nullptr);
    EXPECT_TRUE(f.list->EditBox()->isVisible());
    EXPECT_EQ(f.list->GetItemText(7, 1), "one7") << "the open list committed its text unchanged";
    f.list->EditBox()->setText("free");
    f.list->setFocus();
    EXPECT_EQ(f.list->GetItemText(9, 1), "free");
    // A right click on a cell without choices opens nothing.
    f.Click(3, 2, Qt::RightButton);
    // Column 2 is editable in any row, but a right click needs choices, and the entries (4, 2) and
    // (-1, 1) do not cover (3, 2).
    EXPECT_FALSE(f.list->EditBox()->isVisible());
}

TEST(ListCtrlEx, TheOperatorsScrollingTakesTheFocusAndCommitsTheOpenBoxFirst) {
    ListFixture f;
    ASSERT_TRUE(f.active);
    f.list->m_editableCells = {{-1, -1}};
    f.Click(2, 0);
    ASSERT_NE(f.list->EditBox(), nullptr);
    f.list->EditBox()->setText("scrolled");
    // A scroll of the program's leaves the focus and the box.
    f.list->verticalScrollBar()->setValue(5);
    EXPECT_TRUE(f.list->EditBox()->hasFocus());
    EXPECT_TRUE(f.list->BoxOpen());
    EXPECT_EQ(f.list->GetItemText(2, 0), "row2");
    // A click on the scroll bar's arrow.
    f.list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Qt emits actionTriggered for triggerAction but not for setValue, which is how an operator's
    // scroll differs from the program's.
    EXPECT_EQ(f.list->GetItemText(2, 0), "scrolled");
    EXPECT_FALSE(f.list->BoxOpen());
    EXPECT_TRUE(f.list->hasFocus());
    // Five from setValue and one from the step: the commit and the focus change neither swallow
    // the scroll nor bring the list back to row 2.
    EXPECT_EQ(f.list->verticalScrollBar()->value(), 6);
}

// Clicked with the window active, the box loses the focus before the click
// is handled; with another window active it is left only as the next box
// opens, when the click has already named the next cell.
TEST(ListCtrlEx, AnOpenBoxIsCommittedToTheCellItWasOpenedOnWhateverWindowIsActive) {
    for (const bool listActive : {true, false}) {
        SCOPED_TRACE(listActive ? "the list's window active" : "another window active");
        ListFixture f;
        QWidget other;
        if (!listActive) {
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        }
        // Makes sure the two passes really differ; if the other window had not become active, the
        // second would just repeat the first.
        ASSERT_EQ(f.list->isActiveWindow(), listActive);
        f.list->m_editableCells = {{-1, -1}};
        f.list->SetComboRow(4, {"A", "B"});
        f.Click(1, 1);
        ASSERT_NE(f.list->EditBox(), nullptr);
        // "$" separates entries only in a choice list. In an edit box it is plain text unless
        // RefuseCharacters names it for the column.
        f.list->EditBox()->setText("7$");
        f.Click(2, 2);
        EXPECT_EQ(f.list->GetItemText(1, 1), "7$");
        // Were the commit to go to the last cell hit, "7$" would land here, and the box opened
        // next would show it instead of "two2".
        EXPECT_EQ(f.list->GetItemText(2, 2), "two2");
        EXPECT_EQ(f.list->EditBox()->text(), "two2");
        f.list->EditBox()->setText("x");
        f.Click(4, 2);
        ASSERT_NE(f.list->ComboBox(), nullptr);
        // The cell's "two4" begins neither "A" nor "B", so it is added at index 2 and selected;
        // going to index 1 is a real change.
        f.list->ComboBox()->setCurrentIndex(1);
        EXPECT_EQ(f.list->GetItemText(4, 2), "B");
        f.Click(5, 1);
        EXPECT_EQ(f.list->GetItemText(2, 2), "x");
        EXPECT_EQ(f.list->GetItemText(5, 1), "one5");
        EXPECT_EQ(f.list->EditBox()->text(), "one5");
    }
}

TEST(ListCtrlEx, ABoxCommitsBeforeTheRowsChangeAndAGoneCellGetsNothing) {
    // The window need not be active here: InsertItem and DeleteAllItems have to commit by
    // themselves, without any change of focus.
    ListFixture f;
    f.list->m_editableCells = {{-1, -1}};
    f.list->SetComboRow(-1, {"A", "B"});
    f.Click(3, 1);
    ASSERT_NE(f.list->EditBox(), nullptr);
    f.list->EditBox()->setText("kept");
    f.list->InsertItem(0, "new");
    EXPECT_EQ(f.list->GetItemText(4, 1), "kept") << "committed before the row moved down";

    f.Click(15, 2);
    ASSERT_TRUE(f.list->BoxOpen());
    f.list->DeleteAllItems();
    EXPECT_FALSE(f.list->BoxOpen());
    // The box was opened on (15, 2), a row that no longer exists. A late commit must find no cell
    // and must not bring a row back.
    f.list->CommitBox(f.list->ComboBox());
    EXPECT_EQ(f.list->rowCount(), 0);
}

TEST(ListCtrlEx, WildcardsMatchAnyRowOrColumn) {
    // The list has no rows or columns, so matching goes by the entries alone and does not ask
    // whether the cell exists.
    CListCtrlEx list;
    list.m_editableCells = {{-1, 1}, {2, -1}};
    list.m_comboCells = {{5, -1, "x"}, {-1, -1, "y"}};
    EXPECT_TRUE(list.IsEditable(7, 1));
    EXPECT_TRUE(list.IsEditable(2, 0));
    EXPECT_FALSE(list.IsEditable(3, 0));
    EXPECT_EQ(list.FindChoices(5, 9)->choices, "x") << "the first entry gives the choices";
    EXPECT_EQ(list.FindChoices(4, 0)->choices, "y");
}

TEST(ListCtrlEx, TheLastColourEntryOfARowWins) {
    ListFixture f;
    f.list->m_coloredRows = {{1, 0x000000FF, 0x00FF0000}, {1, 0x00000000, 0x0000FF00}, {2, 0, 0x00FF0000}};
    // The highlight of a selected or current cell would be painted over the row's colour, so both
    // are cleared before the picture is taken.
    f.list->clearSelection();
    f.list->setCurrentItem(nullptr);
    QTest::qWait(1);
    const QImage image = f.list->viewport()->grab().toImage();
    const auto colourAt = [&](int row) {
        const QRect cell = f.list->visualRect(f.list->model()->index(row, 2));
        // Taken near the right edge, away from the short text, so that the pixel shows the
        // background and not a letter.
        return image.pixelColor(cell.right() - 3, cell.center().y());
    };
    EXPECT_EQ(colourAt(1), QColor(0, 255, 0)) << "0x0000FF00 is green";
    EXPECT_EQ(colourAt(2), QColor(0, 0, 255)) << "0x00FF0000 is blue";
}

TEST(ListCtrlEx, TipsNameTheCellByRowAndColumnAndShowAtMost80Characters) {
    ListFixture f;
    const QString hundred(100, QLatin1Char('t'));
    f.list->SetItemText(3, 2, hundred);
    // (3 << 10 | 2) + 1 = 3072 + 2 + 1. The added 1 gives cell (0, 0) the id 1 and keeps 0 free
    // for no tool.
    EXPECT_EQ(CListCtrlEx::ToolId(3, 2), 3075);
    QRect rect;
    EXPECT_EQ(f.list->ToolHitTest(f.Cell(3, 2), &rect), 3075);
    EXPECT_EQ(rect, f.list->visualRect(f.list->model()->index(3, 2)));
    EXPECT_EQ(f.list->ToolTipText(3075), hundred.left(80));
    EXPECT_EQ(f.list->ToolTipText(0), "");
    // Three columns of 120 end at x = 360, so a point at 395 lies on no cell.
    EXPECT_EQ(f.list->ToolHitTest(QPoint(395, 195), nullptr), -1) << "below the columns";

    QHelpEvent help(QEvent::ToolTip, f.Cell(3, 2), f.list->viewport()->mapToGlobal(f.Cell(3, 2)));
    // Sent straight to the viewport, the event brings up the tip without a real pointer or the
    // hover delay.
    QApplication::sendEvent(f.list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), hundred.left(80));
}

TEST(ListCtrlEx, AColumnsEditorRefusesItsCharacters) {
    ListFixture f;
    ASSERT_TRUE(f.active);
    f.list->m_editableCells = {{-1, 1}, {-1, 2}};
    f.list->RefuseCharacters(2, "$");
    f.Click(0, 2);
    QTest::keyClicks(f.list->EditBox(), "a$b");
    f.list->setFocus();
    EXPECT_EQ(f.list->GetItemText(0, 2), "ab");
    f.Click(0, 1);
    // The same keys in a column that refuses nothing: what was set for column 2 must not stay in
    // force when an editor opens on column 1.
    QTest::keyClicks(f.list->EditBox(), "a$b");
    f.list->setFocus();
    EXPECT_EQ(f.list->GetItemText(0, 1), "a$b");
}

TEST(ListCtrlEx, ClearColumnTwoEmptiesThatColumnOnly) {
    ListFixture f;
    f.list->ClearColumnTwo();
    EXPECT_EQ(f.list->GetItemText(5, 2), "");
    EXPECT_EQ(f.list->GetItemText(5, 1), "one5");
}

}  // namespace
