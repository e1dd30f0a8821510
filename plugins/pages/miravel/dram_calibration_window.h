// The window of the DRAM calibration page (template 4000).
#pragma once

#include <page_window.h>

class C_DRAMCalibrationDlg;
class CListCtrlEx;
class QCheckBox;
class QComboBox;
class QLabel;
struct S_StoredDram;

class CDRAMCalibrationWindow final : public CPageWindow {
public:
    static constexpr int kTypeId = 2000;
    static constexpr int kSetCountId = 2003;
    static constexpr int kListId = 4000;
    static constexpr int kDisableId = 4001;
    static constexpr int kSizeId = 4002;
    static constexpr int kSizeLabelId = 4003;
    static constexpr int kMbLabelId = 4004;
    static constexpr unsigned kSpeedAddress = 0x12345678;

    explicit CDRAMCalibrationWindow(C_DRAMCalibrationDlg* page);

    void StoreControls() override;
    // The controls from the configuration and the kept selections.
    void FillControls();
    // The controls from the given record's data; a fresh fill when the data
    // is not this page's.
    void RestoreControls();

    CListCtrlEx* List() const { return m_list; }
    // The Value cell of set `set`'s speed row; empty when not shown.
    QString SpeedText(int set) const;
    // Shown instead of the choices when the configuration cannot be read.
    QLabel* Problem() const { return m_problem; }

private:
    C_DRAMCalibrationDlg* DramPage() const;
    void BuildTemplate();
    bool LoadConfig();
    void ShowChoices(const S_StoredDram* stored);
    void FillSizes(const S_StoredDram* stored);
    void FillList(int sets, const S_StoredDram* stored);
    void EnableStep(bool disabled);
    void OnDisable();
    void OnSelection(QComboBox* box, int index);

    QComboBox* m_type = nullptr;
    QComboBox* m_setCount = nullptr;
    QComboBox* m_size = nullptr;
    CListCtrlEx* m_list = nullptr;
    QCheckBox* m_disable = nullptr;
    QLabel* m_problem = nullptr;
    bool m_loaded = false;
    bool m_filling = false;
    bool m_columnsMade = false;
};
