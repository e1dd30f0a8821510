// The window of the user-procedure page (template 5000): the procedure
// count, the table of procedures and "Disable this Step".
#pragma once

#include <page_window.h>

class C_TorvikCheckStatusDlg;
class CListCtrlEx;
class QCheckBox;
class QComboBox;

class CCheckStatusWindow final : public CPageWindow {
public:
    static constexpr int kTableId = 4000;
    static constexpr int kCountId = 2003;
    static constexpr int kDisableId = 4001;

    explicit CCheckStatusWindow(C_TorvikCheckStatusDlg* page);

    void StoreControls() override;
    void ShowUserProc(int count);
    void ReadTable();

private:
    void BuildTemplate();
    void InitControls();
    void OnCountChange(int sel);
    void OnDisable();
    C_TorvikCheckStatusDlg* PageState() const;

    QComboBox* m_count = nullptr;
    CListCtrlEx* m_table = nullptr;
    QCheckBox* m_disable = nullptr;
};
