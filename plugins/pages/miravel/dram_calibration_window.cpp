/*
 * Builds the page's controls, fills them from the configuration file or from a stored step, and
 * hands the choices back to the record. Both fills end in ShowChoices, which clears and refills
 * the boxes and the list. A new type or set count runs the whole fill again, so an edited file
 * takes effect then. The selections live in the page, where a refill and StoreControls find them,
 * while the speeds live in the list's cells. m_loaded tells whether the last fill had a readable
 * file, and nothing is packed without one.
 */
#include "dram_calibration_window.h"

#include <list_ctrl_ex.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <algorithm>
#include <vector>

#include "ansi_text.h"
#include "dialog_units.h"
#include "dram_calibration_page.h"

namespace {

// Serves as both the row's text and the key SpeedText searches by, so writer and reader have to
// share it.
QString SpeedLabel(int set) {
    return QString::asprintf("Set%d Speed", set);
}

// Brings a kept index into the box's range: index 2 in a box of two items selects item 1. An empty
// box is left alone, as std::clamp needs an upper bound that is not below the lower one.
void SelectClamped(QComboBox* box, int index) {
    if (box->count() > 0) box->setCurrentIndex(std::clamp(index, 0, box->count() - 1));
}

}  // namespace

CDRAMCalibrationWindow::CDRAMCalibrationWindow(C_DRAMCalibrationDlg* page) : CPageWindow(page) {
    BuildTemplate();
    // The controls have to exist before either fill runs, hence BuildTemplate first.
    if (page->m_recordGiven)
        RestoreControls();
    else
        FillControls();
}

C_DRAMCalibrationDlg* CDRAMCalibrationWindow::DramPage() const {
    return static_cast<C_DRAMCalibrationDlg*>(Page());
}

void CDRAMCalibrationWindow::BuildTemplate() {
    setWindowTitle(QStringLiteral("DRam Calibration Setting"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    resize(units.X(342), units.Y(203));
    // The names are how a control is found by its number, as in findChild with "IDC_2000".
    const auto named = [](QWidget* widget, int id) {
        widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
    };
    MakeStatic(this, "DRAM Type", units.Rect(11, 10, 47, 12));
    m_type = new QComboBox(this);
    named(m_type, kTypeId);
    m_type->setGeometry(units.Rect(69, 10, 68, 12));
    MakeStatic(this, "DRAM Set Nums", units.Rect(11, 27, 54, 12));
    m_setCount = new QComboBox(this);
    named(m_setCount, kSetCountId);
    m_setCount->setGeometry(units.Rect(69, 27, 68, 12));
    named(MakeStatic(this, "DRAM Size:", units.Rect(143, 12, 36, 8)), kSizeLabelId);
    m_size = new QComboBox(this);
    named(m_size, kSizeId);
    m_size->setGeometry(units.Rect(180, 10, 48, 12));
    named(MakeStatic(this, "(MB)", units.Rect(232, 12, 16, 8)), kMbLabelId);
    m_list = new CListCtrlEx(this);
    named(m_list, kListId);
    m_list->setGeometry(units.Rect(14, 46, 311, 132));
    // Lies over the list's area, since one of the two is hidden: ShowChoices hides the list when
    // the file could not be read, and LoadConfig then shows this text.
    m_problem = MakeStatic(this, "", units.Rect(20, 52, 300, 40));
    m_problem->setWordWrap(true);
    m_problem->hide();
    m_disable = new QCheckBox(QStringLiteral("Disable this Step"), this);
    named(m_disable, kDisableId);
    m_disable->setGeometry(units.Rect(16, 182, 67, 10));
    // Connected before the first fill, so filling the boxes raises this signal too; m_filling
    // makes OnSelection ignore it.
    for (QComboBox* box : {m_type, m_setCount, m_size})
        connect(box, &QComboBox::currentIndexChanged, this,
                [this, box](int index) { OnSelection(box, index); });
    connect(m_disable, &QCheckBox::clicked, this, [this] { OnDisable(); });
}

// Reads the file anew at each call. After a failure m_config may hold a mix of old and new values,
// so m_loaded has to be checked before its lists are used.
bool CDRAMCalibrationWindow::LoadConfig() {
    C_DRAMCalibrationDlg* page = DramPage();
    if (page->m_config.Load(page->m_configPath.c_str())) {
        m_loaded = true;
        m_problem->hide();
        return true;
    }
    m_problem->setText(QStringLiteral("Cannot read %1: %2")
                           .arg(FromAnsi(page->m_configPath), FromAnsi(page->m_config.Reason())));
    m_loaded = false;
    m_problem->show();
    m_problem->raise();
    return false;
}

void CDRAMCalibrationWindow::FillControls() {
    if (DramPage() == nullptr) return;
    LoadConfig();
    ShowChoices(nullptr);
}

void CDRAMCalibrationWindow::RestoreControls() {
    C_DRAMCalibrationDlg* page = DramPage();
    if (page == nullptr) return;
    S_StoredDram stored;
    // The file is loaded first because ReadStoredDram checks the data against the types it lists.
    // If either step fails, the page shows a fresh fill with the kept selections.
    if (!LoadConfig() || !ReadStoredDram(page->Record(), page->m_config, &stored)) {
        ShowChoices(nullptr);
        return;
    }
    page->m_typeSelection = stored.typeIndex;
    // The box counts from 1 and its index from 0, so three stored sets select index 2. The size
    // index is set later, in FillSizes, once the items are known.
    page->m_setCountSelection = static_cast<int>(stored.frequencies.size()) - 1;
    page->m_restoredSets = static_cast<int>(stored.frequencies.size());
    ShowChoices(&stored);
}

void CDRAMCalibrationWindow::ShowChoices(const S_StoredDram* stored) {
    C_DRAMCalibrationDlg* page = DramPage();
    const C_ConfigParser& config = page->m_config;
    m_filling = true;
    m_type->clear();
    m_setCount->clear();
    m_size->clear();
    m_list->DeleteAllItems();
    // These cells are kept by row number, so they have to go together with the rows.
    m_list->m_editableCells.clear();
    m_list->m_comboCells.clear();
    m_list->setVisible(m_loaded);
    if (m_loaded) {
        for (int i = 0; i < config.DRAMTypeNum; ++i) m_type->addItem(FromAnsi(config.DRAMTypes[i].name));
        SelectClamped(m_type, page->m_typeSelection);
        // A stored step may have more sets than the file offers, and all of them have to show.
        // With a maximum of 4 and 6 stored sets the box offers 6; a maximum of 255 is cut to 39,
        // the most the record holds.
        int sets = std::max<int>(config.MaximumSetNum, stored ? int(stored->frequencies.size()) : 0);
        sets = std::min(sets, kMaxDramSets);
        for (int i = 1; i <= sets; ++i) m_setCount->addItem(QString::number(i));
        SelectClamped(m_setCount, page->m_setCountSelection);
        FillSizes(stored);
        // The clamped indexes go back to the page, so a selection kept from a longer list does not
        // outlive it. An empty box reports -1, which is kept as 0.
        page->m_typeSelection = std::max(0, m_type->currentIndex());
        page->m_setCountSelection = std::max(0, m_setCount->currentIndex());
        page->m_sizeSelection = std::max(0, m_size->currentIndex());
        FillList(sets, stored);
    }
    m_filling = false;
    m_disable->setChecked(page->Record().Disabled != 0);
    // setChecked does not emit clicked, so OnDisable does not run and the controls have to be
    // enabled or greyed here.
    EnableStep(page->Record().Disabled != 0);
    ShowTitle();
}

void CDRAMCalibrationWindow::FillSizes(const S_StoredDram* stored) {
    C_DRAMCalibrationDlg* page = DramPage();
    std::vector<std::uint32_t> sizes;
    for (const std::string& text : page->m_config.DRamSizes) {
        std::uint32_t size = 0;
        // Shown, it would pack as another size than it says.
        if (!ReadDramSize(text, &size)) {
            const QString line = QStringLiteral(
                "%1: DRamSize item \"%2\" is not a hexadecimal number of at most 8 digits; left out");
            qWarning().noquote() << line.arg(FromAnsi(page->m_configPath), FromAnsi(text));
            continue;
        }
        m_size->addItem(FromAnsi(text));
        sizes.push_back(size);
    }
    if (stored != nullptr) {
        // Compared as numbers, so a stored 0x80 matches an item written "80" or "0x80". With items
        // 20, 40, 80 and a stored 0x1000, "1000" is appended, and the distance to the end, 3, is
        // just its index.
        const auto found = std::find(sizes.begin(), sizes.end(), stored->sizeMb);
        if (found == sizes.end()) m_size->addItem(QString::asprintf("%X", stored->sizeMb));
        page->m_sizeSelection = static_cast<int>(found - sizes.begin());
    }
    SelectClamped(m_size, page->m_sizeSelection);
}

void CDRAMCalibrationWindow::FillList(int sets, const S_StoredDram* stored) {
    const C_ConfigParser& config = DramPage()->m_config;
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setShowGrid(true);
    // A refill removes rows and keeps the columns, so they are made once. Each is a third of the
    // width less one pixel: at 300 pixels they take 3 * 99 = 297 and fit without sideways
    // scrolling.
    if (!m_columnsMade) {
        const int width = m_list->ClientWidth() / 3 - 1;
        m_list->InsertColumn(0, QStringLiteral("Register Index"), width);
        m_list->InsertColumn(1, QStringLiteral("Address"), width);
        m_list->InsertColumn(2, QStringLiteral("Value"), width);
        m_columnsMade = true;
    }
    QStringList frequencies;
    const S_DramTypeConfig& type = config.DRAMTypes[std::max(0, m_type->currentIndex())];
    for (const std::string& frequency : type.frequencies) frequencies << FromAnsi(frequency);
    // Each set's rows go in at the top, so the last set shows first.
    for (int set = sets - 1; set >= 0; --set) {
        // Rows are appended while the set number counts down, so row numbers already noted for the
        // cells stay right. With 4 sets of 3 registers, Set3's speed is row 0 and Set0's is row 9.
        const int first = m_list->GetItemCount();
        QStringList choices = frequencies;
        QString shown = choices.value(0);
        if (stored != nullptr && set < int(stored->frequencies.size())) {
            // A stored frequency the type does not list, such as 123 beside 400 and 333, joins
            // this set's choices so that it can be shown and packed again.
            shown = QString::number(stored->frequencies[std::size_t(set)]);
            if (!choices.contains(shown, Qt::CaseInsensitive)) choices << shown;
        }
        const int speed = m_list->InsertItem(first, SpeedLabel(set));
        m_list->SetItemText(speed, 1, QString::asprintf("0x%08x", kSpeedAddress));
        m_list->SetItemText(speed, 2, shown);
        m_list->m_editableCells.push_back({.row = speed, .column = 1});
        m_list->m_comboCells.push_back({.row = speed, .column = 2, .choices = choices.join(QChar('$'))});
        // Starts at 1 because the speed row takes the place of register 0; with one register a set
        // has its speed row alone.
        for (int c = 1; c < config.RegisterNum; ++c) {
            const int row = m_list->InsertItem(first + c, QString::asprintf("Register%d", c));
            const QString address = FromAnsi(config.Registers[c].address);
            m_list->SetItemText(row, 1, address);
            m_list->SetItemText(row, 2, address);
            m_list->m_editableCells.push_back({.row = row, .column = 1});
            m_list->m_editableCells.push_back({.row = row, .column = 2});
        }
    }
}

QString CDRAMCalibrationWindow::SpeedText(int set) const {
    const QString label = SpeedLabel(set);
    // Searches by label, so callers need not know how the rows are ordered. The whole text has to
    // match, or "Set1" would also find "Set11".
    for (int row = 0; row < m_list->GetItemCount(); ++row)
        if (m_list->GetItemText(row, 0) == label) return m_list->GetItemText(row, 2);
    return {};
}

void CDRAMCalibrationWindow::EnableStep(bool disabled) {
    // The check box is not among them, so the step can be enabled again.
    for (QWidget* control : std::initializer_list<QWidget*>{m_list, m_type, m_setCount, m_size})
        control->setEnabled(!disabled);
}

void CDRAMCalibrationWindow::OnDisable() {
    // The window works on after its page is released; only the record goes.
    const bool checked = m_disable->isChecked();
    if (DramPage() != nullptr) DramPage()->Record().Disabled = checked ? 1 : 0;
    EnableStep(checked);
}

void CDRAMCalibrationWindow::OnSelection(QComboBox* box, int index) {
    C_DRAMCalibrationDlg* page = DramPage();
    if (m_filling || page == nullptr || index < 0) return;
    // No other control depends on the size, so its index is just kept. A type or set count changes
    // what the list shows and leads to a refill, which replaces speeds typed before it.
    if (box == m_size) {
        page->m_sizeSelection = index;
        return;
    }
    (box == m_type ? page->m_typeSelection : page->m_setCountSelection) = index;
    FillControls();
}

void CDRAMCalibrationWindow::StoreControls() {
    C_DRAMCalibrationDlg* page = DramPage();
    if (page == nullptr) return;
    // Has to come before SpeedText reads the cells below.
    m_list->CommitOpenBoxes();
    page->Record().Disabled = m_disable->isChecked() ? 1 : 0;
    // Controls never filled (the file was unreadable when they were to be)
    // hold no choices, and without the file they cannot be checked: either
    // way the data stays.
    if (!m_loaded || !page->m_config.Load(page->m_configPath.c_str())) return;
    S_DramChoices choices;
    choices.typeIndex = page->m_typeSelection;
    choices.sizeText = ToAnsi(m_size->currentText());
    // The list shows all the sets offered, but those up to the selected count are packed: index 2
    // takes sets 0, 1 and 2.
    for (int set = 0; set <= page->m_setCountSelection; ++set)
        choices.frequencyTexts.push_back(ToAnsi(SpeedText(set)));
    // A refused pack leaves the data as it was, for example when the size box is empty because no
    // item of the file was a size.
    PackDramChoices(choices, &page->Record());
    ShowTitle();
}
