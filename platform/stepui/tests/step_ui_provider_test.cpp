/*
 * Loads the provider library by path and drives its step objects through the exported factory and
 * the I_ZVStepUI interface. Objects from Make are listed and released in TearDown, while the
 * library is still loaded; the factory test and the worker thread release their own. A record goes
 * in through SetSettings, or is built by SetStepAction and SetDefaults, may be edited in a window,
 * and comes out through GetSettings. The window tests need the Qt application first and delete the
 * window themselves.
 */
#include <stepcontract/step_data.h>
#include <stepcontract/step_ui.h>
#include <stepui/memory_type_codes.h>

#include <cstring>
#include <thread>

#include "library_fixture.h"

#ifdef STEPUI_WITH_WINDOWS
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#endif

namespace {

class StepUIProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_ = library_.Find<CreateStepUIInterFaceFunction>(kStepUIFactoryExport);
        ASSERT_NE(create_, nullptr) << "cannot load " << STEPUI_PROVIDER_PATH;
    }

    // Owned by the test; released at the end.
    I_ZVStepUI* Make(int uiKind) {
        I_ZVStepUI* ui = nullptr;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. A failed creation therefore puts a null in the list, which TearDown skips.
        EXPECT_NE(create_(uiKind, &ui), 0);
        EXPECT_NE(ui, nullptr);
        made_.push_back(ui);
        return ui;
    }

    void TearDown() override {
        for (I_ZVStepUI* ui : made_)
            if (ui) ui->Release();
    }

    LoadedLibrary library_{STEPUI_PROVIDER_PATH};
    CreateStepUIInterFaceFunction create_ = nullptr;
    std::vector<I_ZVStepUI*> made_;
};

// A read step with a value in each group of fields. It starts zeroed so that whole records can be
// compared byte by byte. LengthText and Length agree (0x200 is 512), and DataLength already covers
// the used words, so GetSettings has no reason to raise it.
S_USBSTEPCONTAIN ReadRecord() {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    step.Index = 4;
    std::strcpy(step.ActionName, "Read");
    std::strcpy(step.AliasName, "Read boot area \xE9");  // an accented letter of the ANSI page
    step.ChipType = 3;
    step.CPUTypeCode = kCPUTypeCodeTorvik;
    step.ContinueDoStep = 1;
    std::strcpy(step.LengthText, "0x200");
    step.Length = 0x200;
    std::strcpy(step.CodeFile, "Log\\out.bin");
    SetStepDataWord(step, kStepDataStartAddress, 0x1000);
    SetStepDataWord(step, kStepDataUnitsPerTransfer, 8);
    SetStepDataWord(step, kStepDataAppendHubPort, 1);
    step.DataLength = kStepDataUsedLength;
    return step;
}

TEST_F(StepUIProviderTest, MakesObjectsOnlyForTheKnownKinds) {
    const struct {
        int kind;
        bool made;
    } cases[] = {{kStepUIWrite, true},
                 {kStepUIRead, true},
                 {kStepUICommand, true},
                 {kStepUIHost, true},
                 {kStepUIQuellanWrite, true},
                 {0, false},
                 {4, false},
                 {12, false},
                 {-1, false}};
    for (const auto& c : cases) {
        // The factory nulls the pointer before it checks the kind, so this junk value never
        // reaches the Release below.
        I_ZVStepUI* ui = reinterpret_cast<I_ZVStepUI*>(&ui);  // must be overwritten
        const int result = create_(c.kind, &ui);
        EXPECT_EQ(result != 0, c.made) << "kind " << c.kind;
        EXPECT_EQ(ui != nullptr, c.made) << "kind " << c.kind;
        if (ui) ui->Release();
    }
    EXPECT_EQ(create_(kStepUIWrite, nullptr), 0);
}

TEST_F(StepUIProviderTest, MemoryTypeCodesComeFromTheOneTable) {
    for (int kind : {kStepUIWrite, kStepUIRead, kStepUIQuellanWrite}) {
        I_ZVStepUI* ui = Make(kind);
        for (const stepui::MemoryTypeCode& entry : stepui::kMemoryTypeCodes)
            EXPECT_EQ(ui->GetMemoryTypeCode(entry.memoryType), entry.code) << "type " << entry.memoryType;
        EXPECT_EQ(ui->GetMemoryTypeCode(16), stepui::kUnknownMemoryTypeCode);
        EXPECT_EQ(ui->GetMemoryTypeCode(0xFFFFFFFF), stepui::kUnknownMemoryTypeCode);
    }
    // Distinct codes, so that a device can tell every area apart.
    for (const auto& a : stepui::kMemoryTypeCodes) {
        // Entries are told apart by address, so an entry is not compared with itself even though
        // both loops walk the same table.
        for (const auto& b : stepui::kMemoryTypeCodes) {
            if (&a != &b) {
                EXPECT_NE(a.code, b.code);
            }
        }
    }
}

TEST_F(StepUIProviderTest, ExistingStepComesBackWithEveryFieldTheStepsRead) {
    I_ZVStepUI* ui = Make(kStepUIRead);
    S_USBSTEPCONTAIN step = ReadRecord();
    // 16 bytes take in the start address word but not the units word. The object's record was
    // zeroed when it was made, so units read back as 0 although the step holds 8, and GetSettings
    // raises the length to kStepDataUsedLength.
    step.DataLength = 16;  // shorter than the fields the read step reads
    ASSERT_EQ(ui->SetSettings(&step), 1);

    S_USBSTEPCONTAIN out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(ui->GetSettings(&out), 1);
    EXPECT_EQ(out.DataLength, kStepDataUsedLength);
    // Stops before DataLength, which GetSettings has just raised and which therefore differs from
    // the step's 16.
    EXPECT_EQ(std::memcmp(&out, &step, offsetof(S_USBSTEPCONTAIN, DataLength)), 0);
    EXPECT_EQ(GetStepDataWord(out, kStepDataStartAddress), 0x1000u);
    EXPECT_EQ(GetStepDataWord(out, kStepDataUnitsPerTransfer), 0u);  // beyond the 16 bytes given
    EXPECT_EQ(out.BinaryData[kStepDataUsedLength], 0xEE);            // the rest is left alone

    // A longer block stays whole.
    step.DataLength = 4096;
    // The last byte of the 4096, so a block cut short at any point would miss it.
    step.BinaryData[4095] = 0x77;
    ui->SetSettings(&step);
    ui->GetSettings(&out);
    EXPECT_EQ(out.DataLength, 4096u);
    EXPECT_EQ(out.BinaryData[4095], 0x77);
}

// SetBootStep and SetStepAction come before SetDefaults on purpose: the defaults depend on the
// boot flag and wipe the record except for the CPU type and action name. A command step gets 128
// units as a boot row and 0 otherwise; the read and host kinds leave the verify options hidden.
TEST_F(StepUIProviderTest, NewStepStartsFromTheActionAndTheDefaults) {
    const struct {
        int kind;
        bool bootStep;
        std::uint32_t unitsPerTransfer;
        std::uint32_t showsVerify;
    } cases[] = {{kStepUIWrite, false, 128, 1},  {kStepUIRead, false, 128, 0},
                 {kStepUICommand, true, 128, 1}, {kStepUICommand, false, 0, 1},
                 {kStepUIHost, false, 0, 0},     {kStepUIQuellanWrite, false, 128, 1}};
    for (const auto& c : cases) {
        I_ZVStepUI* ui = Make(c.kind);
        ui->SetBootStep(c.bootStep);
        ASSERT_EQ(ui->SetStepAction(kCPUTypeCodeDunvek, "Some Action"), 1);
        ASSERT_EQ(ui->SetDefaults(), 1);
        S_USBSTEPCONTAIN out;
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(ui->GetSettings(&out), 1);
        EXPECT_STREQ(out.ActionName, "Some Action");
        EXPECT_EQ(out.CPUTypeCode, kCPUTypeCodeDunvek);
        EXPECT_STREQ(out.AliasName, "");
        EXPECT_STREQ(out.LengthText, "0");
        EXPECT_EQ(out.Length, 0u);
        EXPECT_EQ(GetStepDataWord(out, kStepDataUnitsPerTransfer), c.unitsPerTransfer) << "kind " << c.kind;
        EXPECT_EQ(out.ReadBackShowOption, c.showsVerify) << "kind " << c.kind;
        EXPECT_EQ(out.DataLength, kStepDataUsedLength);
    }
}

TEST_F(StepUIProviderTest, WorkerThreadsMakeAndReleaseObjectsWithoutWindows) {
    // Step objects are made on step threads; nothing there may touch Qt.
    S_USBSTEPCONTAIN step = ReadRecord();
    // Captures by reference, so the join below must come before the step and the library go away.
    std::thread worker([&] {
        for (int kind : {kStepUIWrite, kStepUIRead, kStepUICommand, kStepUIHost, kStepUIQuellanWrite}) {
            I_ZVStepUI* ui = nullptr;
            ASSERT_EQ(create_(kind, &ui), 1);
            ui->SetSettings(&step);
            // The code lookup ignores the kind, so even the host and command objects must answer
            // for type 3.
            EXPECT_EQ(ui->GetMemoryTypeCode(step.ChipType), stepui::MemoryTypeToCode(3));
            ui->Release();
        }
    });
    worker.join();
}

#ifdef STEPUI_WITH_WINDOWS

// Finds a control by object name and type together, so one with the right name but another type
// also counts as missing.
template <typename Control>
Control* Field(QWidget* window, const char* name) {
    auto control = window->findChild<Control*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
}

TEST_F(StepUIProviderTest, ReadWindowRoundTrip) {
    TestApplication();
    I_ZVStepUI* ui = Make(kStepUIRead);
    const S_USBSTEPCONTAIN step = ReadRecord();
    ASSERT_EQ(ui->SetSettings(&step), 1);
    QWidget* window = nullptr;
    ASSERT_EQ(ui->CreateUI(&window), 1);
    ASSERT_NE(window, nullptr);
    // Without a parent no other widget deletes the window, so the test has to.
    EXPECT_EQ(window->parent(), nullptr);
    EXPECT_EQ(window->windowTitle(), "Read");

    auto code = Field<QLineEdit>(window, "CodeFile");
    auto length = Field<QLineEdit>(window, "LengthText");
    auto address = Field<QLineEdit>(window, "StartAddress");
    auto units = Field<QLineEdit>(window, "UnitsPerTransfer");
    auto memory = Field<QComboBox>(window, "ChipType");
    auto append = Field<QCheckBox>(window, "AppendHubPort");
    EXPECT_EQ(Field<QLineEdit>(window, "AliasName")->text(), QString::fromUtf8("Read boot area \u00E9"));
    EXPECT_EQ(code->text(), "Log\\out.bin");
    EXPECT_EQ(length->text(), "0x200");
    // The address is shown as eight hexadecimal digits whatever its size: 0x1000 becomes
    // 0x00001000.
    EXPECT_EQ(address->text(), "0x00001000");
    EXPECT_EQ(units->text(), "8");
    // The memory type is the item's data, not its position in the list, which is why the edit
    // below looks up 14 with findData.
    EXPECT_EQ(memory->currentData().toUInt(), 3u);
    EXPECT_TRUE(append->isChecked());
    EXPECT_EQ(window->findChild<QCheckBox*>("ReadBackVerify"), nullptr);  // the read step has no verify

    // Unchanged, the window gives back what it was given.
    S_USBSTEPCONTAIN out;
    // Zeroed like the step itself, so bytes past DataLength, which GetSettings does not write,
    // still compare equal.
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(ui->GetSettings(&out), 1);
    EXPECT_EQ(std::memcmp(&out, &step, sizeof out), 0);

    code->setText("Log\\second.bin");
    // Without a 0x prefix the text is decimal, so Length must become 1000 and not 4096; the spaces
    // don't count towards the number but stay in the text.
    length->setText(" 1000 ");
    address->setText("0x2000");
    units->setText("16");
    memory->setCurrentIndex(memory->findData(14u));
    append->setChecked(false);
    ASSERT_EQ(ui->GetSettings(&out), 1);
    EXPECT_STREQ(out.CodeFile, "Log\\second.bin");
    EXPECT_STREQ(out.LengthText, " 1000 ");  // kept as written, like the script keeps it
    EXPECT_EQ(out.Length, 1000u);
    EXPECT_EQ(GetStepDataWord(out, kStepDataStartAddress), 0x2000u);
    EXPECT_EQ(GetStepDataWord(out, kStepDataUnitsPerTransfer), 16u);
    EXPECT_EQ(GetStepDataWord(out, kStepDataAppendHubPort), 0u);
    EXPECT_EQ(out.ChipType, 14u);
    // Index, ContinueDoStep and ActionName have no control in the window, so they must come
    // through the edits unchanged.
    EXPECT_EQ(out.Index, step.Index);
    EXPECT_EQ(out.ContinueDoStep, 1u);
    EXPECT_STREQ(out.ActionName, "Read");

    // The window belongs to its caller; once it is gone the last values stay.
    delete window;
    S_USBSTEPCONTAIN again;
    std::memset(&again, 0, sizeof again);
    // The object still holds its link to the deleted window and calls Store on it again; that must
    // leave the record as the previous GetSettings filled it.
    ASSERT_EQ(ui->GetSettings(&again), 1);
    EXPECT_EQ(std::memcmp(&again, &out, sizeof out), 0);
}

TEST_F(StepUIProviderTest, CommandWindowsDifferForBootAndAreaRows) {
    TestApplication();
    for (int boot : {1, 0}) {
        I_ZVStepUI* ui = Make(kStepUICommand);
        // Must come before CreateUI, which picks the window's fields by the boot flag at the
        // moment it is called.
        ui->SetBootStep(boot);
        ui->SetStepAction(kCPUTypeCodeTorvik, boot ? "BootLoader Write" : "App Area Format");
        ui->SetDefaults();
        QWidget* window = nullptr;
        ASSERT_EQ(ui->CreateUI(&window), 1);
        EXPECT_EQ(window->windowTitle(), boot ? "BootLoader Write" : "App Area Format");
        EXPECT_NE(window->findChild<QLineEdit*>("AliasName"), nullptr);
        EXPECT_EQ(window->findChild<QLineEdit*>("CodeFile") != nullptr, boot == 1);
        // SetDefaults turns the check sum option on for both rows, so its absence from the area
        // row comes from the field list and not from the show flag.
        EXPECT_EQ(window->findChild<QCheckBox*>("CheckSumVerify") != nullptr, boot == 1);
        delete window;
    }
}

TEST_F(StepUIProviderTest, VerifyOptionsFollowTheirShowAndDisableFlags) {
    TestApplication();
    I_ZVStepUI* ui = Make(kStepUIWrite);
    S_USBSTEPCONTAIN step = ReadRecord();
    std::strcpy(step.ActionName, "Write");
    step.ChipType = 99;  // not in the table: kept as it is
    step.ReadBackVerify = 1;
    step.ReadBackShowOption = 1;
    step.ReadBackDisableVerifyOption = 1;
    step.CheckSumShowOption = 0;
    // The record is set directly because SetDefaults would turn both show options on for a write
    // step.
    ui->SetSettings(&step);
    QWidget* window = nullptr;
    ASSERT_EQ(ui->CreateUI(&window), 1);
    // A child widget reports itself visible only once its window is shown; without this the read
    // back check would fail.
    window->show();
    auto readBack = Field<QCheckBox>(window, "ReadBackVerify");
    auto checkSum = Field<QCheckBox>(window, "CheckSumVerify");
    EXPECT_TRUE(readBack->isVisible());
    EXPECT_FALSE(readBack->isEnabled());
    EXPECT_TRUE(readBack->isChecked());
    // Hidden, yet still present: a show flag of 0 hides the control, while a field outside the
    // kind's list has no control at all.
    EXPECT_FALSE(checkSum->isVisible());
    S_USBSTEPCONTAIN out;
    ui->GetSettings(&out);
    EXPECT_EQ(out.ChipType, 99u);
    // A disabled box can't be changed by the user, but its checked state must still be stored.
    EXPECT_EQ(out.ReadBackVerify, 1u);
    delete window;
}

#endif  // STEPUI_WITH_WINDOWS

}  // namespace
