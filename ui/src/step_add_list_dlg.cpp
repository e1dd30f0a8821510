/*
 * Offers a list of action names and remembers the one picked. SetActionList stores the names, each
 * showing rebuilds the list from them, and a selection copies the name at the same index into
 * m_chosen. Add and Cancel only close the dialog with accept or reject, so a caller must look at
 * exec's result before it uses the chosen action.
 */
#include "step_add_list_dlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include "ansi_text.h"
#include "dialog_units.h"

CZVUSBStepAddListDlg::CZVUSBStepAddListDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_136"));
    setWindowTitle(QStringLiteral("Boot Step - Add"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    setFixedSize(units.X(179), units.Y(197));

    QLabel* label = MakeStatic(this, "&Action: ", QRect(QPoint(units.X(7), units.Y(7)), QSize()));
    label->adjustSize();
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("IDC_1044"));
    m_list->setGeometry(units.Rect(7, 20, 163, 146));
    label->setBuddy(m_list);
    m_add = MakeButton(this, 1, "Add", units.Rect(23, 176, 53, 14));
    m_add->setDefault(true);
    m_cancel = MakeButton(this, 2, "Cancel", units.Rect(99, 176, 53, 14));

    // The selection, not the current row: the list makes its first row
    // current when it takes the focus, which chooses nothing.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty()) OnSelChange(m_list->row(selected.first()));
    });
    connect(m_add, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CZVUSBStepAddListDlg::SetActionList(const I_CLStringArray& names) {
    m_names.RemoveAll();
    for (int i = 0; i < names.GetCount(); ++i) m_names.Add(names.GetAt(i));
}

void CZVUSBStepAddListDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FillActionList();
}

void CZVUSBStepAddListDlg::FillActionList() {
    // Clearing the old items can change the selection; with the list's signals blocked the refill
    // does not reach OnSelChange, and m_chosen survives it.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (int i = 0; i < m_names.GetCount(); ++i) {
        auto item = new QListWidgetItem(FromAnsi(m_names.GetAt(i)), m_list);
        item->setSizeHint(QSize(0, 18));
    }
    m_list->setCurrentRow(-1);
}

// Row and name share an index because FillActionList adds one item per name in order. The range
// check covers a name array that was replaced by a shorter one while the list still shows the old
// rows.
void CZVUSBStepAddListDlg::OnSelChange(int index) {
    if (index >= 0 && index < m_names.GetCount()) m_chosen = m_names.GetAt(index);
}
