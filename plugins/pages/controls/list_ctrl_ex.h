// A report-view list whose cells the operator edits in place: a click on an
// editable cell opens an edit box (100) over it, a click on a cell with
// choices a drop-down list (110); leaving the box writes its text into the
// cell. Rows can be coloured, and every cell shows its text as a tip.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <cstdint>
#include <vector>

class CListCtrlEx;

// -1 in a row or column stands for any row or any column.
struct SEditableCell {
    int row;
    int column;
};

struct SComboCell {
    int row;
    int column;
    QString choices;  // separated by "$"
};

// Colours as 0x00BBGGRR.
struct SColoredRow {
    int row;
    std::uint32_t textColour;
    std::uint32_t backColour;
};

class CEditEx : public QLineEdit {
public:
    explicit CEditEx(CListCtrlEx* list);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CListCtrlEx* m_list;
};

class CComboBoxExt : public QComboBox {
public:
    explicit CComboBoxExt(CListCtrlEx* list);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CListCtrlEx* m_list;
};

class CListCtrlEx : public QTableWidget {
public:
    static constexpr int kEditBoxId = 100;
    static constexpr int kComboBoxId = 110;
    static constexpr int kEditTextLimit = 255;
    static constexpr int kTipTextLimit = 80;

    explicit CListCtrlEx(QWidget* parent = nullptr);
    ~CListCtrlEx() override;

    // Filled by the pages directly.
    std::vector<SEditableCell> m_editableCells;
    std::vector<SColoredRow> m_coloredRows;
    std::vector<SComboCell> m_comboCells;

    // The one choice cell (row, column 2), the names joined with "$".
    void SetComboRow(int row, const QStringList& names);
    void ClearColumnTwo();
    // Characters an edit box of the column does not take.
    void RefuseCharacters(int column, const QString& characters);

    bool IsEditable(int row, int column) const;
    // The first choice cell of (row, column); null when none.
    const SComboCell* FindChoices(int row, int column) const;

    // Over the remembered cell (the last one hit).
    void ShowEditBox(const QRect& rect);
    void ShowComboBox(const QString& choices, const QRect& rect);
    // Writes the box's text into the cell it was opened on and hides the box.
    void CommitBox(QWidget* box);
    // Commits whatever box is open.
    void CommitOpenBoxes();

    // The cell under a viewport point: its row, or -1; column and rectangle
    // through the pointers.
    int CellFromPoint(const QPoint& point, int* column, QRect* rect) const;
    static int ToolId(int row, int column) { return ((row << 10) | (column & 0x3FF)) + 1; }
    // The tool of the cell under the point; -1 when none.
    int ToolHitTest(const QPoint& point, QRect* rect) const;
    // The cell's text of a tool, at most 80 characters; empty for tool 0.
    QString ToolTipText(int id) const;

    // The report view as the pages speak of it.
    void InsertColumn(int column, const QString& heading, int width);
    // The width columns have beside a vertical scroll bar, so that columns
    // filling it stay whole once the rows need one.
    int ClientWidth() const;
    int InsertItem(int row, const QString& text);
    void SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemCount() const { return rowCount(); }
    // Commits an open box first: its cell is about to go.
    void DeleteAllItems();

    CEditEx* EditBox() const { return m_edit; }
    CComboBoxExt* ComboBox() const { return m_combo; }
    bool BoxOpen() const { return m_editOpen || m_comboOpen; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // The cell rectangle under the point, or an empty one; the cell is
    // remembered for the box.
    QRect HitCell(const QPoint& point);
    // Takes the focus; a box still open then is committed.
    void TakeFocus();
    QString CellText(int row, int column) const;

    struct S_Cell {
        int row = 0;
        int column = 0;
    };
    int m_row = 0;
    int m_column = 0;
    // Where each box was opened: a click elsewhere changes m_row and m_column
    // before the box is left when the window is not active.
    S_Cell m_editCell;
    S_Cell m_comboCell;
    CEditEx* m_edit = nullptr;
    CComboBoxExt* m_combo = nullptr;
    bool m_editOpen = false;
    bool m_comboOpen = false;
    std::vector<std::pair<int, QString>> m_refused;
};
