// The step list of the step settings dialog with its in-place rename edit: a
// double click opens an edit over the selected item; when the edit loses the
// focus its text becomes the entry's name and the pending new name, which the
// dialog hands to the engine as the step's alias at its next commit.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <functional>

#include "cl/cl_string.h"

class CListEditBox;

class CListEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CListEdit(CListEditBox& list, QWidget* parent);

    // Set while the list hides the edit itself: that focus loss is no rename.
    bool SuppressFocusOut = false;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CListEditBox& m_list;
};

class CListEditBox : public QListWidget {
    Q_OBJECT

public:
    explicit CListEditBox(QWidget* parent = nullptr);

    // The dialog's RenameStepEntry: the new name of the selected entry.
    std::function<int(const C_CLString& text)> RenameEntry;

    void BeginRename();
    void EndRename();
    // Clears the pending flag when no name is pending; the flag.
    int HasPendingName();
    // The pending new name, which is forgotten.
    C_CLString TakePendingName();

    // The selected item, -1 when none.
    int Selection() const;
    // Selects the item (none for -1) without a selection change notice.
    void SelectItem(int index);

    CListEdit* Edit() const { return m_edit; }
    int RenameIndex() const { return m_renameIndex; }

signals:
    // The operator selected an item, also the one already selected.
    void SelChange();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CListEdit* m_edit = nullptr;
    C_CLString m_pendingName;
    int m_renameIndex = -1;
    int m_pending = 0;
};
