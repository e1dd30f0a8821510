/*
 * Builds a Qt form from a step record and later copies the controls back into it. Create walks the
 * field list, fills one control per entry and names it with FieldName; Store walks its saved copy
 * of the list and finds each control by that name. The two switches must therefore agree on the
 * control class of each field. The link only watches the window, so Store and SetTitle do nothing
 * before Create has run or after the window is destroyed.
 */
#include "settings_window.h"

#include <cl/cl_paths.h>
#include <stepcontract/step_data.h>
#include <stepui/memory_type_codes.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <string>

#include "ansi_text.h"

namespace stepui {
namespace {

std::uint32_t ParseNumber(const QString& value) {
    const std::string text = value.toStdString();
    // Accepts decimal and 0x hexadecimal, as the script does; no digits is 0.
    return static_cast<std::uint32_t>(StringToNumber(text.c_str(), kStepLengthTextSize - 1));
}

QLineEdit* NumberEdit(const QString& text, QWidget* parent) {
    auto edit = new QLineEdit(text, parent);
    // The same count that ParseNumber passes to StringToNumber, so the box takes no more than the
    // parser is told to read.
    edit->setMaxLength(static_cast<int>(kStepLengthTextSize - 1));
    return edit;
}

// Pads to eight digits: 512 is shown as 0x00000200, which ParseNumber reads back as 512.
QString HexText(std::uint32_t value) {
    return QString::asprintf("0x%08X", value);
}

// Each item carries the memory type as its data, and Store reads that back, so neither the label
// nor the position in the box matters to the record.
void FillMemoryTypes(QComboBox* box, std::uint32_t current) {
    for (const MemoryTypeCode& entry : kMemoryTypeCodes)
        box->addItem(QString::asprintf("%s (%u)", entry.name, entry.memoryType), entry.memoryType);
    int index = box->findData(current);
    // For type 99 findData gives -1; the sixteen table entries hold indexes 0 to 15, so the added
    // item gets 16.
    if (index < 0) {
        // Keep a type the table does not know rather than change the step.
        box->addItem(QString::asprintf("Memory type %u", current), current);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// The last flag is inverted: nonzero greys the box out. A hidden or greyed box still keeps its
// check mark, so Store writes that state back as for the others.
void SetVerifyBox(QCheckBox* box, std::uint32_t checked, std::uint32_t shown, std::uint32_t disabled) {
    box->setChecked(checked != 0);
    box->setVisible(shown != 0);
    box->setEnabled(disabled == 0);
}

}  // namespace

struct SettingsWindowLink::Impl {
    // Becomes null by itself when the widget is destroyed; it does not own the window.
    QPointer<QWidget> window;
    // A copy, because the caller's list may be a temporary, as the default page's PageFields() is.
    std::vector<FieldSpec> fields;

    template <typename Control>
    Control* Find(StepField field) const {
        // Matches class and object name together and gives null when either differs. Store uses
        // the result without a test, so it must ask for the class that Create made.
        return window->findChild<Control*>(FieldName(field));
    }
};

SettingsWindowLink::SettingsWindowLink() = default;
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
SettingsWindowLink::~SettingsWindowLink() = default;

QWidget* SettingsWindowLink::Create(const std::vector<FieldSpec>& fields, const S_USBSTEPCONTAIN& record) {
    auto window = new QWidget;
    auto layout = new QFormLayout(window);
    for (const FieldSpec& spec : fields) {
        // A field without a case below would leave this null for the setObjectName call, so a new
        // StepField value needs its own case here and in Store.
        QWidget* control = nullptr;
        switch (spec.field) {
            case StepField::AliasName:
            case StepField::CodeFile: {
                auto edit = new QLineEdit(window);
                // One less than the record field, leaving room for the closing zero.
                edit->setMaxLength(static_cast<int>(kStepNameSize - 1));
                edit->setText(spec.field == StepField::AliasName
                                  ? FromRecordText(record.AliasName, kStepNameSize)
                                  : FromRecordText(record.CodeFile, kStepNameSize));
                control = edit;
                break;
            }
            case StepField::LengthText: {
                auto edit = new QLineEdit(FromRecordText(record.LengthText, kStepLengthTextSize), window);
                edit->setMaxLength(static_cast<int>(kStepLengthTextSize - 1));
                control = edit;
                break;
            }
            case StepField::StartAddress:
                // Addresses are shown in hexadecimal and unit counts in decimal; ParseNumber takes
                // both forms for either box.
                control = NumberEdit(HexText(GetStepDataWord(record, kStepDataStartAddress)), window);
                break;
            case StepField::UnitsPerTransfer:
                control =
                    NumberEdit(QString::number(GetStepDataWord(record, kStepDataUnitsPerTransfer)), window);
                break;
            case StepField::ChipType: {
                auto box = new QComboBox(window);
                FillMemoryTypes(box, record.ChipType);
                control = box;
                break;
            }
            case StepField::AppendHubPort: {
                auto box = new QCheckBox(window);
                box->setChecked(GetStepDataWord(record, kStepDataAppendHubPort) != 0);
                control = box;
                break;
            }
            case StepField::ReadBackVerify: {
                auto box = new QCheckBox(window);
                SetVerifyBox(box, record.ReadBackVerify, record.ReadBackShowOption,
                             record.ReadBackDisableVerifyOption);
                control = box;
                break;
            }
            case StepField::CheckSumVerify: {
                auto box = new QCheckBox(window);
                SetVerifyBox(box, record.CheckSumVerify, record.CheckSumShowOption,
                             record.CheckSumDisableVerifyOption);
                control = box;
                break;
            }
        }
        // Store finds the control by this name.
        control->setObjectName(FieldName(spec.field));
        layout->addRow(QString::fromUtf8(spec.label), control);
    }
    window->setWindowTitle(FromRecordText(record.ActionName, kStepNameSize));

    // A second call replaces the link: the earlier window lives on, but Store no longer reads it.
    impl_ = std::make_unique<Impl>();
    impl_->window = window;
    impl_->fields = fields;
    return window;
}

void SettingsWindowLink::Store(S_USBSTEPCONTAIN* record) const {
    if (!impl_ || impl_->window.isNull()) return;
    // Only listed fields are written; the rest of the record keeps its values.
    for (const FieldSpec& spec : impl_->fields) {
        switch (spec.field) {
            case StepField::AliasName:
                ToRecordText(impl_->Find<QLineEdit>(spec.field)->text(), record->AliasName, kStepNameSize);
                break;
            case StepField::CodeFile:
                ToRecordText(impl_->Find<QLineEdit>(spec.field)->text(), record->CodeFile, kStepNameSize);
                break;
            case StepField::LengthText:
                ToRecordText(impl_->Find<QLineEdit>(spec.field)->text(), record->LengthText,
                             kStepLengthTextSize);
                // Taken from the text just stored, not from the control, so number and text agree:
                // 0x200 gives a Length of 512.
                record->Length =
                    static_cast<std::uint32_t>(StringToNumber(record->LengthText, kStepLengthTextSize - 1));
                break;
            case StepField::StartAddress:
                SetStepDataWord(*record, kStepDataStartAddress,
                                ParseNumber(impl_->Find<QLineEdit>(spec.field)->text()));
                break;
            case StepField::UnitsPerTransfer:
                SetStepDataWord(*record, kStepDataUnitsPerTransfer,
                                ParseNumber(impl_->Find<QLineEdit>(spec.field)->text()));
                break;
            case StepField::ChipType:
                record->ChipType = impl_->Find<QComboBox>(spec.field)->currentData().toUInt();
                break;
            case StepField::AppendHubPort:
                // Create checks the box for any nonzero word, but a checked box is stored as 1, so
                // a word of 5 comes back as 1.
                SetStepDataWord(*record, kStepDataAppendHubPort,
                                impl_->Find<QCheckBox>(spec.field)->isChecked());
                break;
            case StepField::ReadBackVerify:
                record->ReadBackVerify = impl_->Find<QCheckBox>(spec.field)->isChecked();
                break;
            case StepField::CheckSumVerify:
                record->CheckSumVerify = impl_->Find<QCheckBox>(spec.field)->isChecked();
                break;
        }
    }
}

void SettingsWindowLink::SetTitle(const char* title) {
    // Without a window nothing is lost for the default page: it keeps the title in ActionName,
    // from which Create sets the window title.
    if (impl_ && !impl_->window.isNull()) impl_->window->setWindowTitle(FromRecordText(title, kStepNameSize));
}

}  // namespace stepui
