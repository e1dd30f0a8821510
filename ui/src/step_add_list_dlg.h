// "Boot Step - Add": chooses the action of a new step from the actions that
// the loaded step plug-ins offer. The chosen action is kept between uses.
#pragma once

#include <QDialog>

#include "cl/cl_string.h"
#include "cl/cl_string_array.h"

class QListWidget;
class QPushButton;

class CZVUSBStepAddListDlg : public QDialog {
    Q_OBJECT

public:
    explicit CZVUSBStepAddListDlg(QWidget* parent = nullptr);

    // Replaces the action names shown at the next showing.
    void SetActionList(const I_CLStringArray& names);
    const C_CLString& GetChosenAction() const { return m_chosen; }

    QListWidget& ActionList() { return *m_list; }
    QPushButton& AddButton() { return *m_add; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillActionList();
    void OnSelChange(int index);

    C_CLStringArray m_names;
    C_CLString m_chosen;    // empty at construction, not cleared between uses
    QListWidget* m_list;    // 1044
    QPushButton* m_add;     // 1 "Add"
    QPushButton* m_cancel;  // 2
};
