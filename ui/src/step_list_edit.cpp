/*
 * Lets the operator rename the selected list item in place and reports selections. A double click
 * makes the edit, and its focus loss ends it through EndRename, which hands the text to
 * RenameEntry at once and keeps it as the pending name until TakePendingName.
 */
#include "step_list_edit.h"

#include <QMouseEvent>
#include <QSignalBlocker>

#include "ansi_text.h"

CListEdit::CListEdit(CListEditBox& list, QWidget* parent) : QLineEdit(parent), m_list(list) {
    setObjectName(QStringLiteral("CListEdit"));
}

void CListEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!SuppressFocusOut) m_list.EndRename();
}

CListEditBox::CListEditBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemSelectionChanged, this, &CListEditBox::SelChange);
}

int CListEditBox::Selection() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void CListEditBox::SelectItem(int index) {
    const QSignalBlocker quiet(this);
    if (index < 0 || index >= count()) {
        clearSelection();
        setCurrentRow(-1);
    } else {
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    }
    viewport()->update();
}

void CListEditBox::mousePressEvent(QMouseEvent* event) {
    // The base handler already reports a changed selection, so only an unchanged one is reported
    // here; a click below the last item yields a null item and reports nothing.
    const int before = Selection();
    QListWidget::mousePressEvent(event);
    // A click on the selected item is a selection as well.
    if (before >= 0 && before == Selection() && itemAt(event->position().toPoint()) == item(before))
        emit SelChange();
}

void CListEditBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    BeginRename();
}

void CListEditBox::BeginRename() {
    m_renameIndex = Selection();
    if (m_renameIndex < 0 || m_renameIndex >= count()) return;
    // At most one edit exists: a call while one is open ends it and opens none.
    if (m_edit != nullptr) {
        EndRename();
        return;
    }
    QRect area = visualItemRect(item(m_renameIndex));
    area.setLeft(area.left() + 18);
    m_edit = new CListEdit(*this, viewport());
    m_edit->setGeometry(area);
    m_edit->show();
    m_edit->selectAll();
    m_edit->setFocus();
    // Provisional: HasPendingName takes it back when the edit ended with an empty text.
    m_pending = 1;
}

void CListEditBox::EndRename() {
    if (m_edit == nullptr) return;
    CListEdit* edit = m_edit;
    // Cleared before the callback and the hiding, so that an EndRename reached from either returns
    // at its first test.
    m_edit = nullptr;
    const C_CLString text = ToAnsi(edit->text()).c_str();
    if (RenameEntry) RenameEntry(text);
    edit->SuppressFocusOut = true;
    edit->hide();
    edit->SuppressFocusOut = false;
    m_pendingName = text;
    viewport()->update();
    // This may run inside the edit's own focus handler.
    edit->deleteLater();
}

int CListEditBox::HasPendingName() {
    if (m_pendingName.empty()) m_pending = 0;
    return m_pending;
}

C_CLString CListEditBox::TakePendingName() {
    C_CLString name = m_pendingName;
    m_pendingName.clear();
    m_pending = 0;
    return name;
}
