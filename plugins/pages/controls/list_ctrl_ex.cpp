/*
 * Extends a table widget with in-place editing, coloured rows and cell tips. A mouse press finds
 * the cell, then opens an edit box or a combo box over it, and the box remembers that cell. Every
 * way of leaving a box, such as losing the focus, scrolling or picking a choice, ends in
 * CommitBox, which writes the text back once and hides the box. Calls that insert or clear rows
 * commit open boxes first, because a box knows its cell only by row and column number.
 */
#include "list_ctrl_ex.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QValidator>

namespace {

// Red is in the lowest byte: 0x0000FF gives pure red and 0xFF0000 pure blue. The top byte is
// ignored.
QColor FromColorRef(std::uint32_t value) {
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// A wanted value of -1 stands for any row or column.
bool Matches(int wanted, int value) {
    return wanted == -1 || wanted == value;
}

// An edit box's text without the column's refused characters.
class RefusingValidator final : public QValidator {
public:
    RefusingValidator(const QString& refused, QObject* parent) : QValidator(parent), m_refused(refused) {}
    // Invalid makes the line edit turn the input down, so a refused character never appears,
    // whether typed or pasted.
    State validate(QString& input, int&) const override {
        for (QChar c : m_refused)
            if (input.contains(c)) return Invalid;
        return Acceptable;
    }

private:
    QString m_refused;
};

// Row colours, looked up as each item is drawn: the last entry of the row wins.
class ColouredRowDelegate final : public QStyledItemDelegate {
public:
    explicit ColouredRowDelegate(CListCtrlEx* list) : QStyledItemDelegate(list), m_list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base class fills the option from the item first; done afterwards, it could overwrite
        // the colours set here.
        QStyledItemDelegate::initStyleOption(option, index);
        const SColoredRow* found = nullptr;
        // The loop has no early exit, which is what lets a later entry for the same row win.
        for (const SColoredRow& entry : m_list->m_coloredRows)
            if (entry.row == index.row()) found = &entry;
        if (found == nullptr) return;
        option->palette.setColor(QPalette::Text, FromColorRef(found->textColour));
        option->backgroundBrush = FromColorRef(found->backColour);
    }

private:
    CListCtrlEx* m_list;
};

}  // namespace

// The box is a child of the viewport, so cell rectangles from visualRect can be used for it
// unchanged.
CEditEx::CEditEx(CListCtrlEx* list) : QLineEdit(list->viewport()), m_list(list) {}

void CEditEx::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Harmless when the box is already committed: CommitBox returns at once if its open flag is
    // clear.
    m_list->CommitBox(this);
}

CComboBoxExt::CComboBoxExt(CListCtrlEx* list) : QComboBox(list->viewport()), m_list(list) {}

void CComboBoxExt::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // Its own list opening takes the focus for a while; that is no leaving.
    if (event->reason() != Qt::PopupFocusReason) m_list->CommitBox(this);
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    // The view does not own its delegate; the list is given as the parent so that it is deleted
    // with the list.
    setItemDelegate(new ColouredRowDelegate(this));
    // The operator's scrolling (a scroll bar used) takes the focus first,
    // which leaves an open box; a scroll the program makes (rows refilled)
    // leaves the focus where it is.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QAbstractSlider::actionTriggered, this, [this] { TakeFocus(); });
}

CListCtrlEx::~CListCtrlEx() {
    // Before the list goes: a box losing the focus as it dies must not
    // write into a list being destroyed.
    delete m_edit;
    delete m_combo;
}

// Replaces all earlier choices, leaving one row with a combo box in column 2. The names are stored
// as one text, "A$B" for A and B, and split again on opening, so a name must not contain '$'.
void CListCtrlEx::SetComboRow(int row, const QStringList& names) {
    m_comboCells.clear();
    m_comboCells.push_back({row, 2, names.join(QLatin1Char('$'))});
}

void CListCtrlEx::ClearColumnTwo() {
    for (int row = 0; row < rowCount(); ++row) SetItemText(row, 2, QString());
}

// Read when an edit box opens, so a box already on screen is not affected.
void CListCtrlEx::RefuseCharacters(int column, const QString& characters) {
    m_refused.emplace_back(column, characters);
}

bool CListCtrlEx::IsEditable(int row, int column) const {
    for (const SEditableCell& cell : m_editableCells)
        if (Matches(cell.row, row) && Matches(cell.column, column)) return true;
    return false;
}

// The first matching entry wins, unlike the row colours. The pointer leads into m_comboCells and
// is good only until that list changes.
const SComboCell* CListCtrlEx::FindChoices(int row, int column) const {
    for (const SComboCell& cell : m_comboCells)
        if (Matches(cell.row, row) && Matches(cell.column, column)) return &cell;
    return nullptr;
}

// A cell that was never filled has no item and reads as empty text.
QString CListCtrlEx::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

void CListCtrlEx::TakeFocus() {
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    // Without an active window no focus moves; the box is left all the same.
    CommitOpenBoxes();
}

// Works on m_row and m_column, so HitCell must have found the cell before.
void CListCtrlEx::ShowEditBox(const QRect& rect) {
    if (m_edit != nullptr) {
        // Commits the old box before it is deleted, or its text would be lost.
        TakeFocus();
        delete m_edit;
    }
    m_edit = new CEditEx(this);
    // Kept apart from m_row and m_column because the next press moves those before this box is
    // committed.
    m_editCell = {m_row, m_column};
    m_edit->setObjectName(QStringLiteral("IDC_%1").arg(kEditBoxId));
    for (const auto& [column, characters] : m_refused)
        if (column == m_column) m_edit->setValidator(new RefusingValidator(characters, m_edit));
    m_edit->setGeometry(rect);
    m_edit->setFont(font());
    m_edit->setText(CellText(m_row, m_column).left(kEditTextLimit));
    m_edit->selectAll();
    // Without this flag CommitBox would ignore the box, so it is set before the box can gain and
    // lose the focus.
    m_editOpen = true;
    m_edit->show();
    m_edit->setFocus(Qt::OtherFocusReason);
}

void CListCtrlEx::ShowComboBox(const QString& choices, const QRect& rect) {
    if (m_combo != nullptr) {
        TakeFocus();
        delete m_combo;
    }
    m_combo = new CComboBoxExt(this);
    m_comboCell = {m_row, m_column};
    m_combo->setObjectName(QStringLiteral("IDC_%1").arg(kComboBoxId));
    // Closed, it covers its cell only; its dropped list is the platform's own.
    m_combo->setGeometry(rect);
    for (const QString& choice : choices.split(QLatin1Char('$'), Qt::SkipEmptyParts))
        m_combo->addItem(choice);
    m_combo->setFont(font());
    const QString current = CellText(m_row, m_column);
    int selected = -1;
    // The first choice that begins with the cell's text is selected: "AB" for a cell holding "A".
    // An empty cell matches the first choice.
    for (int i = 0; i < m_combo->count() && selected < 0; ++i)
        if (m_combo->itemText(i).startsWith(current)) selected = i;
    // A text outside the choices, such as one typed through the edit box, is added at the end so
    // that it stays selected.
    if (selected < 0) {
        m_combo->addItem(current);
        selected = m_combo->count() - 1;
    }
    m_combo->setCurrentIndex(selected);
    m_comboOpen = true;
    // Only a change of the operator's commits; the filling above does not.
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this, box = m_combo] { CommitBox(box); });
    m_combo->show();
    m_combo->setFocus(Qt::OtherFocusReason);
}

void CListCtrlEx::CommitBox(QWidget* box) {
    // Anything but the two current boxes gives null and is ignored. The flag is cleared before the
    // rest because hiding the box moves the focus, which calls back into this method.
    bool* open = box == m_edit ? &m_editOpen : box == m_combo ? &m_comboOpen : nullptr;
    if (open == nullptr || !*open) return;
    *open = false;
    const QString text = box == m_edit ? m_edit->text() : m_combo->currentText();
    const S_Cell& cell = box == m_edit ? m_editCell : m_comboCell;
    // The rows may have changed under the box: a cell that is gone gets nothing.
    if (cell.row < rowCount() && cell.column < columnCount()) SetItemText(cell.row, cell.column, text);
    // Hidden and not deleted, since this call may come from the box's own event or signal; the
    // next opening deletes it.
    box->hide();
}

void CListCtrlEx::CommitOpenBoxes() {
    if (m_editOpen) CommitBox(m_edit);
    if (m_comboOpen) CommitBox(m_combo);
}

// A point outside the cells gives an empty rectangle and leaves m_row and m_column as they were.
QRect CListCtrlEx::HitCell(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {};
    m_row = index.row();
    m_column = index.column();
    return visualRect(index);
}

void CListCtrlEx::mousePressEvent(QMouseEvent* event) {
    // The base class goes first with its selection and focus work, so the box opened afterwards
    // keeps the focus.
    QTableWidget::mousePressEvent(event);
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const QRect rect = HitCell(point);
        if (rect.isEmpty()) return;
        // Choices come before free editing where a cell has both.
        if (const SComboCell* choices = FindChoices(m_row, m_column))
            ShowComboBox(choices->choices, rect);
        else if (IsEditable(m_row, m_column))
            ShowEditBox(rect);
    } else if (event->button() == Qt::RightButton) {
        // Free text in a cell with choices.
        const QRect rect = HitCell(point);
        if (!rect.isEmpty() && FindChoices(m_row, m_column) != nullptr) ShowEditBox(rect);
    }
}

void CListCtrlEx::wheelEvent(QWheelEvent* event) {
    // Turning the wheel counts as leaving the box, so its text is written before the rows move.
    TakeFocus();
    QTableWidget::wheelEvent(event);
}

int CListCtrlEx::CellFromPoint(const QPoint& point, int* column, QRect* rect) const {
    const int row = rowAt(point.y());
    const int col = columnAt(point.x());
    // A miss returns -1 and leaves both outputs untouched. On a hit either pointer may be null.
    if (row < 0 || col < 0) return -1;
    QRect cell = visualRect(model()->index(row, col));
    // A cell running past the right edge is cut to the part that shows: 500 becomes 299 in a
    // viewport 300 wide.
    cell.setRight(std::min(cell.right(), viewport()->rect().right()));
    if (column != nullptr) *column = col;
    if (rect != nullptr) *rect = cell;
    return row;
}

int CListCtrlEx::ToolHitTest(const QPoint& point, QRect* rect) const {
    int column = 0;
    const int row = CellFromPoint(point, &column, rect);
    return row < 0 ? -1 : ToolId(row, column);
}

QString CListCtrlEx::ToolTipText(int id) const {
    if (id <= 0) return {};
    // Undoes an id of row * 1024 + column + 1. For row 2, column 3 that is 2052: 2051 >> 10 is 2
    // and 2051 & 0x3FF is 3. The added 1 keeps 0 free to mean no cell.
    return CellText((id - 1) >> 10, (id - 1) & 0x3FF).left(kTipTextLimit);
}

bool CListCtrlEx::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTableWidget::viewportEvent(event);
    auto help = static_cast<QHelpEvent*>(event);
    QRect rect;
    // The rectangle is set only on a hit. Passed to showText, it makes the tip vanish once the
    // mouse leaves the cell.
    const int id = ToolHitTest(help->pos(), &rect);
    const QString text = ToolTipText(id);
    if (id < 0 || text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport(), rect);
    return true;
}

void CListCtrlEx::InsertColumn(int column, const QString& heading, int width) {
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(heading));
    setColumnWidth(column, width);
}

// The scroll bar's width is taken off whether it shows or not, so columns fitted to this width
// still fit when it appears. A width of 400 with a frame of 1 and a bar of 16 gives 382.
int CListCtrlEx::ClientWidth() const {
    const int bar = verticalScrollBar()->sizeHint().width();
    return width() - 2 * frameWidth() - bar;
}

int CListCtrlEx::InsertItem(int row, const QString& text) {
    // Must come before the insertion: with a box on row 3, a row inserted at 0 would make the
    // later commit hit what used to be row 2.
    CommitOpenBoxes();
    // A negative row inserts at the top and one past the end appends; the row really used is
    // returned.
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    SetItemText(row, 0, text);
    return row;
}

void CListCtrlEx::SetItemText(int row, int column, const QString& text) {
    // A cell outside the table is ignored without a report.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    // New rows come without items, so the first text for a cell creates one, which the table then
    // owns.
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

QString CListCtrlEx::GetItemText(int row, int column) const {
    return CellText(row, column);
}

void CListCtrlEx::DeleteAllItems() {
    // Closes the boxes while their cells still exist, so none is left over an empty list. Columns
    // and headings stay.
    CommitOpenBoxes();
    setRowCount(0);
}
