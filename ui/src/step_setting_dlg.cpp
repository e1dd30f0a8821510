/*
 * Lets the operator build a download script as an ordered list of steps, each with a settings page
 * obtained through m_callback. A row of m_stepList, an element of m_entries and a step of the
 * engine share one index, so adding, deleting and moving a step touch all three. m_currentStep
 * names the step that CommitCurrentStep writes back, -1 for none. Selecting a row runs
 * OnStepSelChange and ShowStepPage, which commits the old step, deletes its page and hosts the new
 * one. m_callback must be set before OnInitDialog, which uses it unchecked.
 */
#include "step_setting_dlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolBar>

#include "ansi_text.h"
#include "cl/cl_string_array.h"
#include "dialog_units.h"
#include "step_list_edit.h"
#include "stepcontract/step_record.h"
#include "ui_prompts.h"

namespace {

constexpr int kStepItemHeight = 18;
constexpr int kPageTitleSize = 128;
constexpr int kCPUTypeTextSize = 260;
const QColor kSelectedFrame(0, 0, 168);
constexpr const char* kStepUICaption = "Step UI";
constexpr const char* kStepUIFailed = "Create Step UI failed!";
constexpr const char* kSaveCaption = "Save Script File";

// The step list's items carry no text: the dialog draws them from its entries.
class C_StepItemDelegate final : public QStyledItemDelegate {
public:
    C_StepItemDelegate(const CZVUSBSTepSettingDlg& dialog, QObject* parent)
        : QStyledItemDelegate(parent), m_dialog(dialog) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        m_dialog.DrawStepItem(*painter, option, index.row());
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {0, kStepItemHeight};
    }

private:
    const CZVUSBSTepSettingDlg& m_dialog;
};

// Tool bar pictures, 16 x 15 pixels.
QIcon ToolBarIcon(int command) {
    QPixmap image(16, 15);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (command) {
        case kCommandNewStep: {  // a document with a star
            painter.setPen(QPen(QColor(64, 64, 64), 1));
            painter.setBrush(Qt::white);
            painter.drawPolygon(QPolygonF({QPointF(2.5, 1.5), QPointF(9.5, 1.5), QPointF(12.5, 4.5),
                                           QPointF(12.5, 13.5), QPointF(2.5, 13.5)}));
            painter.setPen(QPen(QColor(230, 170, 0), 1.5));
            const QPointF centre(11.5, 4);
            for (int i = 0; i < 4; ++i) {
                const QPointF arm(i % 2 ? 3.5 : 0, i % 2 ? 0 : 3.5);
                painter.drawLine(centre - arm, centre + arm);
            }
            break;
        }
        case kCommandDeleteStep:  // a red cross
            painter.setPen(QPen(QColor(210, 20, 20), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(3.5, 3), QPointF(12.5, 12));
            painter.drawLine(QPointF(12.5, 3), QPointF(3.5, 12));
            break;
        case kCommandMoveUp:
        case kCommandMoveDown: {  // an arrow
            const bool up = command == kCommandMoveUp;
            // The up arrow's points serve both directions, mirrored in the 15 pixel height: the
            // tip at 1.5 stays there for up and becomes 15 - 1.5 = 13.5 for down.
            const auto y = [up](double v) { return up ? v : 15 - v; };
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(20, 90, 200));
            painter.drawPolygon(QPolygonF({QPointF(8, y(1.5)), QPointF(14, y(7.5)), QPointF(10.5, y(7.5)),
                                           QPointF(10.5, y(13.5)), QPointF(5.5, y(13.5)),
                                           QPointF(5.5, y(7.5)), QPointF(2, y(7.5))}));
            break;
        }
        default:
            break;
    }
    return QIcon(image);
}

}  // namespace

CZVUSBSTepSettingDlg::CZVUSBSTepSettingDlg(I_UiPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_addDlg(this) {
    BuildTemplate();
    // Key presses go to the widget with the focus, which may lie deep inside a page, so the filter
    // sits on the application and eventFilter picks out this dialog's widgets.
    qApp->installEventFilter(this);
}

CZVUSBSTepSettingDlg::~CZVUSBSTepSettingDlg() {
    qApp->removeEventFilter(this);
    // The pages are deleted here because ClearStepPages needs m_tabs, a child that the base class
    // destructor deletes.
    ClearStepPages();
}

// Template 133.
void CZVUSBSTepSettingDlg::BuildTemplate() {
    setObjectName(QStringLiteral("IDD_133"));
    setWindowTitle(QStringLiteral("Download Step Settings"));
    setFont(DialogFont(9));
    const C_DialogUnits units(font());
    setFixedSize(units.X(466), units.Y(289));

    QLabel* scriptLabel = MakeStatic(this, "&Script File:", units.Rect(9, 10, 39, 8));
    m_scriptEdit = MakeReadOnlyEdit(this, 1039, units.Rect(49, 9, 152, 12));
    auto open = MakeButton(this, 1040, "&Open", units.Rect(207, 7, 32, 14));
    QLabel* cpuLabel = MakeStatic(this, "CP&U Type:", units.Rect(255, 10, 39, 8));
    m_cpuCombo = new QComboBox(this);
    m_cpuCombo->setObjectName(QStringLiteral("IDC_1084"));
    m_cpuCombo->setGeometry(units.Rect(295, 8, 152, 12));
    m_cpuCombo->setMaxVisibleItems(6);
    // A mnemonic of a static text moves the focus to the control after it.
    scriptLabel->setBuddy(m_scriptEdit);
    cpuLabel->setBuddy(m_cpuCombo);
    auto line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(units.Rect(7, 29, 451, 1));
    MakeStatic(this, "Download Steps:", units.Rect(9, 37, 59, 8));
    m_stepList = new CListEditBox(this);
    m_stepList->setObjectName(QStringLiteral("IDC_1023"));
    m_stepList->setGeometry(units.Rect(9, 51, 95, 211));
    m_stepList->setItemDelegate(new C_StepItemDelegate(*this, m_stepList));
    m_stepList->setUniformItemSizes(true);
    m_stepList->RenameEntry = [this](const C_CLString& text) { return RenameStepEntry(text); };
    auto save = MakeButton(this, 1, "&Save", units.Rect(331, 267, 50, 14));
    auto cancel = MakeButton(this, 2, "Cancel", units.Rect(398, 267, 50, 14));
    auto saveAs = MakeButton(this, 1059, "Save &As...", units.Rect(261, 267, 50, 14));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("IDC_1003"));
    m_tabs->setGeometry(units.Rect(114, 37, 334, 225));
    m_tabs->hide();
    m_toolBar = new QToolBar(this);

    connect(m_stepList, &CListEditBox::SelChange, this, &CZVUSBSTepSettingDlg::OnStepSelChange);
    // activated reports the operator's choices only, so filling the combo and SelectCPUType's
    // setCurrentIndex do not bring up the question in OnCPUTypeChange.
    connect(m_cpuCombo, &QComboBox::activated, this, &CZVUSBSTepSettingDlg::OnCPUTypeChange);
    connect(open, &QPushButton::clicked, this, &CZVUSBSTepSettingDlg::OnOpen);
    connect(save, &QPushButton::clicked, this, &CZVUSBSTepSettingDlg::OnSave);
    connect(saveAs, &QPushButton::clicked, this, &CZVUSBSTepSettingDlg::OnSaveAs);
    connect(cancel, &QPushButton::clicked, this, &CZVUSBSTepSettingDlg::reject);
}

int CZVUSBSTepSettingDlg::OnInitDialog() {
    // A later DoModal skips the set-up: the combo and the tool bar would otherwise get their items
    // twice.
    if (m_initialised) return 1;
    m_initialised = true;
    // The entries come first, as FillStepList makes one row for each; the combo is filled before
    // exec shows the dialog, because showEvent looks the CPU type up in it.
    ReloadStepInfoList();
    FillStepList();
    CreateStepToolBar();
    FillCPUTypeCombo();
    return 1;
}

int CZVUSBSTepSettingDlg::DoModal() {
    OnInitDialog();
    return exec();
}

QString CZVUSBSTepSettingDlg::ToolTipText(int command) {
    switch (command) {
        case kCommandNewStep:
            return QStringLiteral("New Step");
        case kCommandDeleteStep:
            return QStringLiteral("Delete the Selected Step");
        case kCommandMoveUp:
            return QStringLiteral("Move Up the Selected Step");
        case kCommandMoveDown:
            return QStringLiteral("Move Down the Selected Step");
        default:
            return {};
    }
}

QAction* CZVUSBSTepSettingDlg::Command(int command) const {
    // Finds the action by the object name given in CreateStepToolBar; null before that has run or
    // for an unknown command.
    return m_toolBar->findChild<QAction*>(QStringLiteral("ID_%1").arg(command));
}

void CZVUSBSTepSettingDlg::CreateStepToolBar() {
    m_toolBar->setObjectName(QStringLiteral("IDR_136"));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_toolBar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    const struct {
        int Command;
        void (CZVUSBSTepSettingDlg::*Handler)();
    } buttons[] = {{kCommandNewStep, &CZVUSBSTepSettingDlg::OnNewStep},
                   {kCommandDeleteStep, &CZVUSBSTepSettingDlg::OnDeleteStep},
                   {0, nullptr},
                   {kCommandMoveUp, &CZVUSBSTepSettingDlg::OnMoveUp},
                   {kCommandMoveDown, &CZVUSBSTepSettingDlg::OnMoveDown}};
    for (const auto& button : buttons) {
        if (button.Command == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_toolBar->addAction(ToolBarIcon(button.Command), ToolTipText(button.Command));
        action->setObjectName(QStringLiteral("ID_%1").arg(button.Command));
        action->setToolTip(ToolTipText(button.Command));
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, button.Handler);
    }
    const QRect list = m_stepList->geometry();
    // QRect::bottom is the last pixel row inside the list, so the first + 1 leaves it and the
    // second keeps a gap: a list of 200 pixels from y 50 ends at 249 and the tool bar starts at
    // 251.
    m_toolBar->setGeometry(list.left(), list.bottom() + 1 + 1, list.width(), 30);
    m_toolBar->show();
}

void CZVUSBSTepSettingDlg::FillCPUTypeCombo() {
    m_cpuTypeNames.RemoveAll();
    m_callback->GetCPUTypeList(&m_cpuTypeNames);
    for (int i = 0; i < m_cpuTypeNames.GetCount(); ++i)
        m_cpuCombo->addItem(FromAnsi(m_cpuTypeNames.GetAt(i)));
}

// ---- window events

void CZVUSBSTepSettingDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OnShownOrHidden();
}

void CZVUSBSTepSettingDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    OnShownOrHidden();
}

void CZVUSBSTepSettingDlg::OnShownOrHidden() {
    if (m_callback == nullptr) return;
    SetScriptPathText(m_scriptPath.c_str());
    m_callback->GetCPUType(&m_cpuTypeName);
    m_currentCPUType = SelectCPUType(m_cpuTypeName.c_str());
}

// Enter and Esc anywhere in the dialog, its pages too, only move the focus
// to the step list (which ends a rename); the dialog stays open.
bool CZVUSBSTepSettingDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
    auto widget = static_cast<QWidget*>(watched);
    // isAncestorOf is false across windows, so the add dialog, a window of its own though a child
    // here, keeps its normal Enter and Esc.
    if (widget != this && !isAncestorOf(widget)) return false;
    m_stepList->setFocus();
    // The event stops here, so QDialog does not turn Enter into a button click or Esc into reject.
    return true;
}

// ---- steps

int CZVUSBSTepSettingDlg::ReloadStepInfoList() {
    // Refreshes the entries only: the number of rows stays, so a caller that expects another count
    // must run FillStepList next. The repaint is needed because the rows draw their text from
    // m_entries.
    m_entries.RemoveAll();
    m_callback->GetStepInfoList(&m_entries);
    m_stepList->viewport()->update();
    return 1;
}

int CZVUSBSTepSettingDlg::FillStepList() {
    m_stepList->clear();
    for (int i = 0; i < m_entries.GetCount(); ++i) m_stepList->addItem(QString());
    // Selects the first row without a notice, so no page opens and m_currentStep is left to the
    // caller; an empty list gets no selection.
    m_stepList->SelectItem(0);
    return 1;
}

void CZVUSBSTepSettingDlg::DrawStepItem(QPainter& painter, const QStyleOptionViewItem& option,
                                        int index) const {
    if (index < 0 || index >= m_entries.GetCount()) return;
    tagStepUIInfo entry;
    m_entries.GetAt(index, &entry);
    // Numbers count from 1: index 0 with the name Erase gives "1: Erase". asprintf reads %s as
    // UTF-8, hence the conversion.
    const QString text = QString::asprintf("%d: %s", index + 1, qUtf8Printable(FromAnsi(entry.Name)));
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = m_stepList->palette();

    painter.save();
    QFont font = m_stepList->font();
    if (selected) font.setWeight(QFont::Bold);
    painter.setFont(font);
    QColor background = palette.color(QPalette::Base);
    QColor foreground = palette.color(QPalette::Text);
    if (selected) {
        background = palette.color(QPalette::Highlight);
        foreground = palette.color(QPalette::HighlightedText);
    } else if (entry.Disabled) {
        foreground = palette.color(QPalette::Disabled, QPalette::Text);
    }
    const QRect item = option.rect;
    painter.fillRect(item, background);
    QRect textArea = item;
    textArea.setLeft(item.left() + 4);
    painter.setPen(foreground);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, textArea.width()));
    if (selected) {
        painter.setPen(kSelectedFrame);
        painter.setBrush(Qt::NoBrush);
        // An outline drawn with a one pixel pen covers one pixel more than its rectangle each way;
        // unadjusted, its right and bottom edges would fall outside the item.
        painter.drawRect(item.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void CZVUSBSTepSettingDlg::SetScriptPathText(const char* path) {
    // OnShownOrHidden passes the buffer of m_scriptPath itself, so the text is copied before that
    // member is assigned.
    const C_CLString kept = path ? path : "";
    m_scriptPath = kept;
    m_scriptEdit->setText(FromAnsi(kept));
    m_scriptEdit->end(false);
}

int CZVUSBSTepSettingDlg::SelectCPUType(const char* name) {
    // Every text begins with the empty text: an empty type matches nothing.
    if (name == nullptr || *name == '\0') return -1;
    // Ignores case and takes the first item that begins with the name: "ab1" selects "AB100" if no
    // earlier item matches.
    const int index = m_cpuCombo->findText(FromAnsi(name), Qt::MatchStartsWith);
    if (index < 0) return -1;
    m_cpuCombo->setCurrentIndex(index);
    return index;
}

// ---- pages

int CZVUSBSTepSettingDlg::ClearStepPages() {
    while (m_tabs->count() > 0) {
        // removeTab takes the page out without deleting it and the next one moves to index 0, so
        // the loop deletes index 0 until none is left.
        QWidget* page = m_tabs->widget(0);
        m_tabs->removeTab(0);
        delete page;
    }
    m_page = nullptr;
    m_tabs->hide();
    return 1;
}

int CZVUSBSTepSettingDlg::AddPageWindow(QWidget* page, int image) {
    (void)image;  // the tab control has no image list
    if (page == nullptr) return 0;
    const QString title = page->windowTitle().left(kPageTitleSize);
    // A child window now: no frame, caption, menu or sizing of its own.
    page->setWindowFlags(Qt::Widget);
    if (m_tabs->addTab(page, title) < 0) return 0;
    return 1;
}

int CZVUSBSTepSettingDlg::HostPageWindow(QWidget* page) {
    // Owns the page from here on: it becomes a child of the dialog and is deleted if no tab can be
    // made, so callers must not use it after a 0.
    if (page == nullptr) return 0;
    page->setParent(this);
    if (!AddPageWindow(page, 0)) {
        delete page;
        return 0;
    }
    m_page = page;
    if (m_tabs->count() > 0) {
        m_tabs->setCurrentIndex(0);
        ShowPage(0);
        m_tabs->show();
    }
    return 1;
}

// The tab widget lays its pages out in its display area.
void CZVUSBSTepSettingDlg::ShowPage(int tab) {
    m_selectedTab = tab;
    m_tabs->setCurrentIndex(tab);
    m_stepList->setFocus();
}

int CZVUSBSTepSettingDlg::CommitCurrentStep() {
    // No current step counts as success, so that SaveChecked can go on without an open page;
    // otherwise the result is UpdateStep's, and 0 stops the saving.
    if (m_currentStep < 0 || m_currentStep >= m_stepList->count()) return 1;
    int result;
    if (m_stepList->HasPendingName()) {
        // Taking the name also forgets it, so it goes to the engine once; the other branch passes
        // null because no new name is pending.
        const C_CLString name = m_stepList->TakePendingName();
        result = m_callback->UpdateStep(m_currentStep, name.c_str());
    } else {
        result = m_callback->UpdateStep(m_currentStep, nullptr);
    }
    ReloadStepInfoList();
    return result;
}

void CZVUSBSTepSettingDlg::ShowStepUIFailed() {
    // With -1 a click on the same row differs from the current step and tries again.
    m_currentStep = -1;
    m_prompts.MessageBox(kStepUIFailed, kStepUICaption, PromptIcon::Error, PromptButtons::Ok);
}

int CZVUSBSTepSettingDlg::ShowStepPage(int index) {
    // The commit must precede the clearing, while the page of the step being left still exists.
    CommitCurrentStep();
    ClearStepPages();
    ReloadStepInfoList();
    QWidget* page = nullptr;
    if (m_callback->CreateStepUI(index, &page) && HostPageWindow(page)) {
        m_currentStep = index;
        return 1;
    }
    ShowStepUIFailed();
    return 0;
}

int CZVUSBSTepSettingDlg::CreatePageForNewStep(const char* action) {
    CommitCurrentStep();
    ClearStepPages();
    const std::string cpuType = ToAnsi(m_cpuCombo->currentText()).substr(0, kCPUTypeTextSize - 1);
    QWidget* page = nullptr;
    // On success m_currentStep still names the former step; OnNewStep must call AppendStepEntry
    // next to move it to the new one.
    if (m_callback->CreateNewStepUI(CPUTypeCodeFromName(cpuType.c_str()), action, &page) &&
        HostPageWindow(page))
        return 1;
    ShowStepUIFailed();
    return 0;
}

// ---- commands

void CZVUSBSTepSettingDlg::OnStepSelChange() {
    const int sel = m_stepList->Selection();
    // A click on the row already selected arrives here too. After OnOpen row 0 is selected but
    // m_currentStep is -1, so that click opens its page, while a click on the current step does
    // not build its page again.
    if (sel != m_currentStep && sel >= 0 && sel <= m_entries.GetCount()) ShowStepPage(sel);
    if (sel >= 0 && sel < m_stepList->count())
        m_stepList->viewport()->update(m_stepList->visualItemRect(m_stepList->item(sel)));
}

void CZVUSBSTepSettingDlg::OnNewStep() {
    C_CLStringArray actions;
    m_callback->GetStepActionList(&actions);
    m_addDlg.SetActionList(actions);
    if (m_addDlg.exec() != QDialog::Accepted) return;
    const C_CLString action = m_addDlg.GetChosenAction();
    // The row and the engine's step are added only once the page exists, so a page that fails adds
    // neither.
    if (CreatePageForNewStep(action.c_str()) == 1) AppendStepEntry(action.c_str());
}

void CZVUSBSTepSettingDlg::AppendStepEntry(const char* action) {
    // The new step goes to the end: with three steps n is 3, the same index in m_entries, the list
    // and the engine.
    const int n = m_stepList->count();
    tagStepUIInfo entry;
    entry.Disabled = 1;
    entry.Name = action;
    m_entries.InsertAt(n, entry, 1);
    m_stepList->addItem(QString());
    // SelectItem sends no notice, so OnStepSelChange does not replace the page just hosted by
    // CreatePageForNewStep.
    m_stepList->SelectItem(n);
    m_currentStep = n;
    m_callback->AddStep(n, action);
}

void CZVUSBSTepSettingDlg::OnDeleteStep() {
    const int sel = m_stepList->Selection();
    if (sel < 0 || sel >= m_stepList->count()) return;
    m_callback->DeleteStep(sel);
    m_entries.RemoveAt(sel);
    // Without this the commit in ShowStepPage would write to the step that moved up into the
    // deleted one's index.
    if (sel == m_currentStep) m_currentStep = -1;
    FillStepList();
    ClearStepPages();
    // The following step now has this index: of three steps, deleting 1 opens the former 2, while
    // deleting 2, the last, leaves no page open.
    if (sel < m_stepList->count()) {
        ShowStepPage(sel);
        m_stepList->SelectItem(sel);
    }
}

void CZVUSBSTepSettingDlg::SwapEntries(int a, int b) {
    tagStepUIInfo first;
    tagStepUIInfo second;
    // Both are read before either is removed. Each removal is followed at once by an insertion at
    // the same index, so the other index stays valid and a may lie before or after b: X, Y becomes
    // Y, Y and then Y, X.
    m_entries.GetAt(a, &first);
    m_entries.GetAt(b, &second);
    m_entries.RemoveAt(a);
    m_entries.InsertAt(a, second, 1);
    m_entries.RemoveAt(b);
    m_entries.InsertAt(b, first, 1);
}

void CZVUSBSTepSettingDlg::OnMoveUp() {
    const int a = m_stepList->Selection();
    if (a <= 0 || a >= m_stepList->count()) return;
    // With row 2 selected, steps 1 and 2 change places. FillStepList selects row 0, so the moved
    // step is selected after it, and m_currentStep follows so that a later commit writes to the
    // new index.
    m_callback->MoveStep(a - 1, a);
    SwapEntries(a - 1, a);
    FillStepList();
    m_stepList->SelectItem(a - 1);
    m_currentStep = a - 1;
}

void CZVUSBSTepSettingDlg::OnMoveDown() {
    const int a = m_stepList->Selection();
    // The last row has no step below it; with an empty list the selection is -1 and stops here
    // too.
    if (a < 0 || a >= m_stepList->count() - 1) return;
    m_callback->MoveStep(a + 1, a);
    SwapEntries(a + 1, a);
    FillStepList();
    m_stepList->SelectItem(a + 1);
    m_currentStep = a + 1;
}

int CZVUSBSTepSettingDlg::RenameStepEntry(const C_CLString& text) {
    const int sel = m_stepList->Selection();
    if (text.empty() || sel < 0 || sel >= m_entries.GetCount()) return 0;
    tagStepUIInfo entry;
    m_entries.GetAt(sel, &entry);
    // Changes the shown name only; the engine gets the text as the pending name at the next
    // commit. A change of case alone leaves the entry as it is, yet still goes to the engine.
    if (!CLTextEqualsNoCase(entry.Name.c_str(), text.c_str())) {
        entry.Name = text;
        m_entries.RemoveAt(sel);
        m_entries.InsertAt(sel, entry, 1);
    }
    return 1;
}

void CZVUSBSTepSettingDlg::OnCPUTypeChange(int sel) {
    if (sel == m_currentCPUType || sel < 0) return;
    if (m_prompts.MessageBox("Are you sure to change cpu type? it will delete current step list,", "Warning",
                             PromptIcon::None, PromptButtons::YesNo) == PromptAnswer::Yes) {
        m_callback->ClearSteps();
        m_entries.RemoveAll();
        m_stepList->clear();
    }
    ClearStepPages();
    m_currentStep = -1;
    m_stepList->SelectItem(-1);
    // If the engine refuses the type, m_currentCPUType keeps the old index and picking this item
    // again counts as a change.
    if (m_callback->SetCPUType(ToAnsi(m_cpuCombo->currentText()).c_str())) m_currentCPUType = sel;
}

int CZVUSBSTepSettingDlg::ChooseScriptFile(std::string* path, bool open) {
    S_OpenFileRequest request;
    request.DefaultExtension = "conf";
    request.InitialFile = m_scriptPath;
    // Names on Linux keep their case: both spellings are scripts.
    request.Filter = "Script File (*.conf *.CONF)";
    request.Title = "Select Script File";
    const bool chosen =
        open ? m_prompts.GetOpenFileName(request, path) : m_prompts.GetSaveFileName(request, path);
    return chosen ? 1 : 0;
}

void CZVUSBSTepSettingDlg::OnOpen() {
    std::string path;
    if (!ChooseScriptFile(&path, true)) return;
    ClearStepPages();
    if (m_callback->OpenScriptFile(path.c_str())) {
        ReloadStepInfoList();
        FillStepList();
        SetScriptPathText(path.c_str());
        m_currentStep = -1;
        return;
    }
    const C_CLString text = CLFormatText("Open script file \"%s\" failed!", path.c_str());
    m_prompts.MessageBox(text.c_str(), "Open Script File", PromptIcon::Error, PromptButtons::Ok);
}

void CZVUSBSTepSettingDlg::OnSave() {
    SaveChecked(false);
}

void CZVUSBSTepSettingDlg::OnSaveAs() {
    SaveChecked(true);
}

void CZVUSBSTepSettingDlg::SaveChecked(bool choosePath) {
    if (CommitCurrentStep() == 0) return;
    int failing = 0;
    C_CLString message;
    message.reserve(kCPUTypeTextSize);
    if (m_callback->CheckScript(&failing, &message) == 0) {
        // SelectItem alone opens no page, so ShowStepPage is called for the failing step, and the
        // message comes up after it.
        m_stepList->SelectItem(failing);
        ShowStepPage(failing);
        m_prompts.MessageBox(message.c_str(), kSaveCaption, PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    std::string path;
    if (choosePath && !ChooseScriptFile(&path, false)) return;
    // The writing's result is looked at: a script that was not written keeps
    // the dialog open, with the operator's edits.
    if (m_callback->SaveScriptFile(choosePath ? path.c_str() : nullptr) != 0) {
        const C_CLString text =
            CLFormatText("Save script file \"%s\" failed!", choosePath ? path.c_str() : m_scriptPath.c_str());
        m_prompts.MessageBox(text.c_str(), kSaveCaption, PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    accept();
    ClearStepPages();
}

void CZVUSBSTepSettingDlg::reject() {
    // The pages go first: the reload may unload the plug-in that made them.
    ClearStepPages();
    // Runs before the dialog hides, because hideEvent reads the CPU type from the engine again.
    m_callback->ReloadToolSetting();
    QDialog::reject();
}
