/*
 * Shows the record's procedures in a table and writes the edited table back. On construction the
 * record is decoded into the page's list, and ShowUserProc fills the rows from that list. When the
 * count changes, or the controls are stored, ReadTable takes the cells back into the list and
 * encodes them into the record. The page's m_rowsShown links the two: it says how many rows the
 * table holds, while the count box may already show a new choice.
 */
#include "check_status_window.h"

#include <list_ctrl_ex.h>
#include <os/debug_output.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include "ansi_text.h"
#include "check_status_page.h"
#include "dialog_units.h"

CCheckStatusWindow::CCheckStatusWindow(C_TorvikCheckStatusDlg* page) : CPageWindow(page) {
    BuildTemplate();
    InitControls();
}

// May return null once the page is released, so code that can run later must check it. The cast
// holds because the constructor accepts only this page type.
C_TorvikCheckStatusDlg* CCheckStatusWindow::PageState() const {
    return static_cast<C_TorvikCheckStatusDlg*>(Page());
}

void CCheckStatusWindow::BuildTemplate() {
    setWindowTitle(QStringLiteral("Dialog"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    resize(units.X(331), units.Y(203));
    MakeStatic(this, "Procedure Nums", units.Rect(10, 12, 54, 12));
    m_count = new QComboBox(this);
    m_count->setObjectName(QStringLiteral("IDC_%1").arg(kCountId));
    // The template's 39 units hold the dropped list; closed it is a line.
    m_count->setGeometry(units.Rect(68, 12, 68, 12));
    m_table = new CListCtrlEx(this);
    m_table->setObjectName(QStringLiteral("IDC_%1").arg(kTableId));
    m_table->setGeometry(units.Rect(10, 29, 311, 162));
    m_disable = new QCheckBox(QStringLiteral("Disable this Step"), this);
    m_disable->setObjectName(QStringLiteral("IDC_%1").arg(kDisableId));
    m_disable->setGeometry(units.Rect(147, 13, 67, 10));

    // currentIndexChanged also fires when code changes the box, which is why InitControls blocks
    // it. clicked does not fire on setChecked, so setting the initial state does not run
    // OnDisable.
    connect(m_count, &QComboBox::currentIndexChanged, this, [this](int sel) { OnCountChange(sel); });
    connect(m_disable, &QCheckBox::clicked, this, [this] { OnDisable(); });
}

void CCheckStatusWindow::InitControls() {
    C_TorvikCheckStatusDlg* page = PageState();
    page->m_procedureCount = DataToProcedures(page->Record(), &page->m_procedures);
    {
        // Unblocked, selecting a stored count of 2 would call ShowUserProc(2) while m_rowsShown is
        // still 0 on a new page. ReadTable would then read an empty table, clear the procedures
        // just decoded and write a count of zero to the record.
        const QSignalBlocker quiet(m_count);
        // The items run from 0 upwards without gaps, so an item's position is the count itself.
        for (std::uint32_t i = 0; i <= kMaxUserProcedures; ++i) m_count->addItem(QString::number(i));
        m_count->setCurrentIndex(static_cast<int>(page->m_procedureCount));
    }
    m_table->setShowGrid(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A "$" would end the text early in the data and shift every later one.
    m_table->RefuseCharacters(2, QString(QLatin1Char(kProcedureEnd)));
    const int width = m_table->ClientWidth() / 3 - 1;
    m_table->InsertColumn(0, QStringLiteral("Procedure"), width);
    m_table->InsertColumn(1, QStringLiteral("User Define Index"), width);
    m_table->InsertColumn(2, QStringLiteral("User Define String"), width);
    // Must be set before the call below: with equal numbers ShowUserProc skips ReadTable, which
    // would otherwise replace the decoded procedures with the still empty table.
    page->m_rowsShown = static_cast<int>(page->m_procedureCount);
    ShowUserProc(static_cast<int>(page->m_procedureCount));

    const bool disabled = page->Record().Disabled != 0;
    m_disable->setChecked(disabled);
    m_table->setEnabled(!disabled);
    m_count->setEnabled(!disabled);
    ShowTitle();
}

void CCheckStatusWindow::ShowUserProc(int count) {
    C_TorvikCheckStatusDlg* page = PageState();
    if (page == nullptr) return;
    os::DebugOutput("Begin ShowUserProc\r\n");
    // Saves the edits before the rows are deleted. From 2 rows to 5, the two old rows are read and
    // m_rowsShown becomes 5; rows 0 and 1 then come from the list, and rows 2 to 4 get the default
    // text and their row number as index, such as 0x00000003.
    if (count != page->m_rowsShown) ReadTable();
    m_table->DeleteAllItems();
    m_table->m_editableCells.clear();
    for (int i = 0; i < count; ++i) {
        m_table->InsertItem(i, QString::asprintf("UserProc%d", i));
        // The list can be shorter than the count, either because the user raised it or because the
        // stored data ended early.
        const bool known = static_cast<std::size_t>(i) < page->m_procedures.size();
        const QString index =
            QString::asprintf("0x%08x", known ? page->m_procedures[std::size_t(i)].Index : unsigned(i));
        m_table->SetItemText(i, 1, index);
        m_table->SetItemText(i, 2,
                             known ? FromRecordText(page->m_procedures[std::size_t(i)].Text)
                                   : QString::fromLatin1(kDefaultProcedureText));
        os::DebugOutput(index.toStdString() + "\r\n");
        m_table->m_editableCells.push_back({i, 1});
        m_table->m_editableCells.push_back({i, 2});
    }
    os::DebugOutput("End ShowUserProc\r\n");
}

void CCheckStatusWindow::ReadTable() {
    C_TorvikCheckStatusDlg* page = PageState();
    if (page == nullptr) return;
    os::DebugOutput("Begin GetStatusUIData\r\n");
    const int sel = m_count->currentIndex();
    // With nothing selected there is no new count, so the list and the record stay as they are.
    if (sel < 0) return;
    // An open box's text belongs to the table read.
    m_table->CommitOpenBoxes();
    page->m_procedures.clear();
    // m_rowsShown is still the old count here, not the one just chosen.
    const int rows = std::min(page->m_rowsShown, m_table->GetItemCount());
    for (int row = 0; row < rows; ++row) {
        tagUserProcedure procedure{};
        procedure.Index = ReadProcedureIndex(ToAnsi(m_table->GetItemText(row, 1)), std::uint32_t(row));
        SetProcedureText(&procedure, ToAnsi(m_table->GetItemText(row, 2)));
        page->m_procedures.push_back(procedure);
    }
    ProceduresToData(page->m_procedures, &page->Record());
    // The order matters: the count of the rows just read is kept before m_rowsShown takes the new
    // choice. When called from StoreControls, both are normally the same.
    page->m_procedureCount = static_cast<std::uint32_t>(page->m_rowsShown);
    page->m_rowsShown = sel;
    os::DebugOutput("End GetStatusUIData\r\n");
}

void CCheckStatusWindow::StoreControls() {
    ReadTable();
}

void CCheckStatusWindow::OnCountChange(int sel) {
    if (sel >= 0) ShowUserProc(sel);
}

void CCheckStatusWindow::OnDisable() {
    // The window works on after its page is released; only the record goes.
    const bool checked = m_disable->isChecked();
    m_table->setEnabled(!checked);
    m_count->setEnabled(!checked);
    // Goes straight into the record, since ReadTable does not handle this flag.
    if (C_TorvikCheckStatusDlg* page = PageState()) page->Record().Disabled = checked ? 1 : 0;
}
