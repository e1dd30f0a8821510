// The step settings dialog on the real tool core and step plug-ins, in a
// copy of the program folder, driven through the main window's callback.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "core_harness.h"
#include "device/usb_library_loader.h"
#include "download_harness.h"
#include "fabrino_dlg.h"
#include "os/path.h"
#include "os/program_folder.h"
#include "recording_prompts.h"
#include "step_list_edit.h"
#include "step_setting_dlg.h"
#include "stepbase/tlv_data.h"
#include "widget_test_support.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that a comparison sees the bytes as stored. A file that can't be opened gives
// an empty string, which shows up in the test as a text not found.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The DRAM calibration page as the operator sees it, by its control ids.
struct DramPage {
    // The page may be null, as when no step page is hosted. Box() and List() then answer null and
    // Shown() is false, so a test can build this first and assert afterwards.
    explicit DramPage(QWidget* page) : page(page) {}
    // Controls are found by object name: Box(2000) looks for a combo box named IDC_2000 anywhere
    // below the page. A missing name or a control of another class gives null.
    QComboBox* Box(int id) const {
        return page ? page->findChild<QComboBox*>(QStringLiteral("IDC_%1").arg(id)) : nullptr;
    }
    QComboBox* Type() const { return Box(2000); }
    QComboBox* Sets() const { return Box(2003); }
    QComboBox* Size() const { return Box(4002); }
    QTableWidget* List() const {
        return page ? page->findChild<QTableWidget*>(QStringLiteral("IDC_4000")) : nullptr;
    }
    // To be asserted before the other methods are used: SpeedRow(), Speed() and ChooseSpeed()
    // dereference List() without a check of their own.
    bool Shown() const { return Type() && Sets() && Size() && List(); }
    // The row is searched by the label in column 0, so other rows may stand between the sets. Sets
    // count from 0: the first one is "Set0 Speed".
    int SpeedRow(int set) const {
        const QString label = QStringLiteral("Set%1 Speed").arg(set);
        for (int row = 0; row < List()->rowCount(); ++row)
            if (List()->item(row, 0) && List()->item(row, 0)->text() == label) return row;
        // No row has this label. Callers must test for -1 before they use the row.
        return -1;
    }
    // The value is in column 2. A missing row or cell gives an empty string, so an expectation on
    // the speed fails with a message instead of crashing the test.
    QString Speed(int set) const {
        const int row = SpeedRow(set);
        return row >= 0 && List()->item(row, 2) ? List()->item(row, 2)->text() : QString();
    }
    // The gtest ASSERT macros need a function returning void, and a failed one leaves just this
    // function; the calling test runs on. Choosing the entry that is already current emits no
    // change signal, as the index stays the same.
    static void Choose(QComboBox* box, const QString& text) {
        const int at = box->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        box->setCurrentIndex(at);
    }
    // A click on the set's Value cell opens its drop-down list; the choice
    // goes into the cell.
    void ChooseSpeed(int set, const QString& text) const {
        const int row = SpeedRow(set);
        ASSERT_GE(row, 0) << set;
        // Column 2 is the Value cell, the same one that Speed() reads back.
        QTableWidgetItem* cell = List()->item(row, 2);
        // The cell must be scrolled into view first: the click goes to a point in the viewport,
        // and a row outside it would have its rectangle outside too, so the click would miss.
        List()->scrollToItem(cell);
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(cell).center());
        QComboBox* drop = List()->findChild<QComboBox*>(QStringLiteral("IDC_110"));
        // Existence alone doesn't prove that the click worked, since a list that is hidden would
        // also be found by its name.
        ASSERT_TRUE(drop && drop->isVisible()) << set;
        Choose(drop, text);
    }

    QWidget* page;
};

// One set of choices in two forms: the texts picked on the page and the numbers expected in the
// saved record. The size text is read as hexadecimal digits, so "200" goes with 0x200, while
// speeds are plain decimal. There must be one speed for each set, so sets "3" needs three entries
// in speeds.
struct DramChoices {
    const char* type;
    std::uint32_t typeIndex;
    const char* sets;
    const char* size;
    std::uint32_t sizeMb;
    std::vector<std::uint32_t> speeds;
};

// Test names and failure lines show the choices, never the record's bytes.
void PrintTo(const DramChoices& choices, std::ostream* out) {
    *out << choices.type << ", " << choices.sets << " sets, size " << choices.size;
}

// The step record's data as the script stores it: each set's record of
// type, item count, speed, size and unused items, little-endian, in hex.
std::string StoredWords(const DramChoices& choices) {
    std::string hex;
    const auto add = [&hex](std::uint32_t word) {
        // Eight hex digits and the terminating zero.
        char bytes[9];
        // The lowest byte comes first: a speed of 533 is 0x215 and becomes "15020000", a size of
        // 0x200 becomes "00020000".
        std::snprintf(bytes, sizeof bytes, "%02X%02X%02X%02X", word & 0xFF, (word >> 8) & 0xFF,
                      (word >> 16) & 0xFF, word >> 24);
        hex += bytes;
    };
    for (std::uint32_t speed : choices.speeds) {
        for (std::uint32_t word :
             {kDramSetTypeBase + choices.typeIndex, kDramSetItemCount, speed, choices.sizeMb})
            add(word);
        // Speed and size are items 0 and 1, so the filling starts at 2. Each set thus takes
        // kDramSetItemCount words after its type and count words.
        for (std::uint32_t item = 2; item < kDramSetItemCount; ++item) add(kDramSetUnusedItem);
    }
    // The attribute name and both quotes belong to the search text, so a match means the whole
    // data is equal: a record with a further set or item would not be found.
    return "BinaryData=\"" + hex + "\"";
}

// Each test gets its own program folder, tool core and main window, with a script of one write
// step loaded. Tests open the dialog with OpenSettings() or OpenScript() and let go of it before
// the fixture ends, because it holds a plain pointer to the window as its callback.
class StepSettingsProgram : public ::testing::Test {
protected:
    StepSettingsProgram()
        : previous(fs::current_path()),
          // Below this program's folder, which the plug-ins take as theirs:
          // the DRAM step finds its page there.
          folder(FABRINO_DIST_DIR, download::SimulatedDevices(1, false), os::ProgramFolder()),
          root(folder.Root()) {
        // The files must be in place before the window is initialised further down. Write() needs
        // root, which is set by then from the folder.
        Write("conf/USBTool.conf", download::ToolSettingsText("one.conf", 1, 1));
        // Two CPU types are set up with the same three plug-ins: the script uses Sarnel, and
        // Torvik is there to switch to.
        for (const char* type : {"Sarnel", "Torvik"})
            Write(std::string("conf/Body/") + type + "_ChipInfo.conf",
                  download::ChipInfoText(type, {"StepDll\\Scrivo", "StepDll\\Lectrin", "StepDll\\Tessivo"}));
        // The images the script check looks for.
        Write("image.bin", std::string(4096, 'i'));
        // Named by the test that edits a step, so that its script also passes the check.
        Write("edited.bin", std::string(4096, 'e'));
        // The single step here is why the tests find one row at first and two after AddStep().
        download::WriteScriptFile(root / "conf/Script/one.conf", "Sarnel",
                                  {download::WriteStep("image.bin", 0, 0, 64, true, false)});
        // Both paths are process-wide settings, so they are made before the window and its core
        // exist. The program path override is taken back in the destructor.
        os::SetProgramPathOverride((root / "Fabrino").string());
        C_USBLibraryLoader::Instance().SetUSBLibraryPath((root / "ZelvoUSBLibEx.so").c_str());
        // Made before the window and dropped after it, so the boxes stay in place for the window's
        // whole life.
        boxes = std::make_unique<C_EngineMessageBoxes>(prompts);
        S_FabrinoDlgParts parts;
        parts.MakeToolCore = [] {
            I_ZVUSBToolCore* core = nullptr;
            CreateUSBToolCore(&core);
            return core;
        };
        // The window keeps to the same prompts object as the dialogs, so one place holds the
        // prepared answers and the texts shown.
        window = std::make_unique<CFabrinoDlg>(prompts, parts);
        window->OnInitDialog();
    }
    ~StepSettingsProgram() override {
        // The window goes first, while the message boxes, the path override and the current folder
        // are still as it knew them. The members would be destroyed only after this body, which is
        // too late for that order. The current folder is also left before the folder member itself
        // is destroyed.
        window.reset();
        boxes.reset();
        os::SetProgramPathOverride("");
        fs::current_path(previous);  // the core made the program folder current
    }
    // The path is relative to the program folder. Missing parent folders are created, and an
    // existing file is replaced.
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    std::unique_ptr<CZVUSBSTepSettingDlg> OpenSettings() {
        // The callback and the script path are handed over before OnInitDialog(), so that it finds
        // both set. The path is that of the script the core has loaded at this moment.
        auto settings = std::make_unique<CZVUSBSTepSettingDlg>(prompts, window.get());
        settings->SetStepUICallBack(window.get());
        C_CLString path;
        window->ToolCore()->GetScriptFilePath(&path);
        settings->SetScriptPath(path.c_str());
        settings->OnInitDialog();
        // The dialog must be visible for the mouse clicks on its list, and SaveAs() takes its
        // disappearance as the sign of success.
        settings->show();
        return settings;
    }
    // The row must exist, as item() gives null beyond the end. Tests therefore assert the count
    // first. A real mouse click is used, so the selection runs through the list's own event
    // handling.
    static void Click(CZVUSBSTepSettingDlg& settings, int row) {
        CListEditBox& list = settings.StepList();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    }
    // The button must exist. The click has no effect on a disabled button, so tests check the
    // outcome and not the press.
    static void Press(CZVUSBSTepSettingDlg& settings, int id) {
        settings.findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id))->click();
    }
    // Looked up anew at each call, because the hosted page changes with the selected step. Null
    // means no page or a page without this field.
    static QLineEdit* CodeFile(CZVUSBSTepSettingDlg& settings) {
        return settings.CurrentPage()
                   ? settings.CurrentPage()->findChild<QLineEdit*>(QStringLiteral("CodeFile"))
                   : nullptr;
    }
    // The new step of the action, chosen in the add dialog.
    static void AddStep(CZVUSBSTepSettingDlg& settings, const char* action) {
        // Queued before the action is triggered, because trigger() returns only when the add
        // dialog is finished. The timer fires in the event loop that runs meanwhile and operates
        // the dialog from inside.
        QTimer::singleShot(0, [&settings, action] {
            CZVUSBStepAddListDlg& adder = settings.AddStepDialog();
            // The match is exact, so an action whose name merely contains the text is not taken,
            // and the assertion after it demands a single hit.
            const QList<QListWidgetItem*> found =
                adder.ActionList().findItems(QString::fromLatin1(action), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << action;
            found.first()->setSelected(true);
            adder.AddButton().click();
        });
        settings.Command(kCommandNewStep)->trigger();
    }
    // Takes the pointer by reference because it destroys the dialog after a successful save.
    // Callers must then open a new one, and any page pointers they hold are dead.
    void SaveAs(std::unique_ptr<CZVUSBSTepSettingDlg>& settings, const fs::path& path) {
        fs::create_directories(path.parent_path());
        // The answer to the file prompt has to be there before the button is pressed, in the
        // stored form of the path.
        prompts.SaveFile = os::ToStoredPath(path.string());
        Press(*settings, 1059);
        // A dialog still open means the save was refused. The last prompt text is then the likely
        // reason, so it is added to the failure.
        ASSERT_FALSE(settings->isVisible()) << (prompts.Texts().empty() ? "" : prompts.Texts().back());
        settings.reset();
    }
    // The dialog first opens on the core's current script and then loads the given one through its
    // open button, with the chosen file prepared beforehand.
    std::unique_ptr<CZVUSBSTepSettingDlg> OpenScript(const fs::path& path) {
        auto settings = OpenSettings();
        prompts.ChosenFile = os::ToStoredPath(path.string());
        Press(*settings, 1040);
        return settings;
    }

    // The order of these members matters: root is taken from folder, and boxes and window use
    // prompts. Members are destroyed from last to first, so prompts outlives its users.
    fs::path previous;
    download::RunFolder folder;
    fs::path root;
    C_RecordingPrompts prompts;
    std::unique_ptr<C_EngineMessageBoxes> boxes;
    std::unique_ptr<CFabrinoDlg> window;
};

// A plug-in page is still hosted when the CPU type changes and the dialog is
// cancelled: the reload of Cancel unloads that page's code.
TEST_F(StepSettingsProgram, CancelAfterACPUTypeChangeWithAPageHosted) {
    auto settings = OpenSettings();
    ASSERT_EQ(settings->StepList().count(), 1);
    Click(*settings, 0);
    ASSERT_NE(CodeFile(*settings), nullptr) << ::testing::PrintToString(prompts.Texts());
    EXPECT_EQ(CodeFile(*settings)->text(), "image.bin");

    // Prepared before the type is switched, so the answer is waiting when a prompt comes up.
    prompts.Answers = {PromptAnswer::No};
    const int torvik = settings->CPUTypeCombo().findText(QStringLiteral("Torvik"));
    ASSERT_GE(torvik, 0);
    settings->CPUTypeCombo().setCurrentIndex(torvik);
    // Qt emits activated() just for a choice by the user, not for setCurrentIndex(), so the test
    // emits it itself.
    emit settings->CPUTypeCombo().activated(torvik);
    EXPECT_EQ(settings->CurrentCPUType(), torvik);
    Click(*settings, 0);
    ASSERT_NE(settings->CurrentPage(), nullptr) << "a page of the plug-ins loaded for the new type";
    // Pressed while the page is hosted. The dialog object lives on, so the next line can check
    // that it has let go of the page.
    Press(*settings, 2);
    EXPECT_EQ(settings->CurrentPage(), nullptr);
    settings.reset();

    C_CLString type;
    // Asked of the core and not of the dialog, which is already gone.
    window->ToolCore()->GetCPUType(&type);
    EXPECT_EQ(type, "Sarnel") << "the saved settings read again";
}

TEST_F(StepSettingsProgram, AStepAddedEditedAndSavedAsReadsBackTheSame) {
    auto settings = OpenSettings();
    AddStep(*settings, "Write");
    ASSERT_EQ(settings->StepList().count(), 2);
    ASSERT_NE(CodeFile(*settings), nullptr);
    CodeFile(*settings)->setText(QStringLiteral("edited.bin"));
    // Lets pending events run, so that the artefact shows the edited page.
    QTest::qWait(1);
    SaveArtefact(*settings, "step_settings_real_page");

    const fs::path two = root / "conf/Script/two.conf";
    SaveAs(settings, two);
    const std::string saved = ReadText(two);
    EXPECT_NE(saved.find("edited.bin"), std::string::npos);

    settings = OpenScript(two);
    ASSERT_EQ(settings->StepList().count(), 2);
    // Row 1 is the added step; row 0 is still the one with image.bin.
    Click(*settings, 1);
    ASSERT_NE(CodeFile(*settings), nullptr);
    EXPECT_EQ(CodeFile(*settings)->text(), "edited.bin");
    // The same name in another folder: the root element is named after it.
    const fs::path again = root / "copy/two.conf";
    SaveAs(settings, again);
    // Nothing was edited since the script was opened, so loading and saving must give back the
    // file byte for byte.
    EXPECT_EQ(ReadText(again), saved);
}

// The DRAM page of a new step: the operator's choices are packed into the
// saved script, and the page shows them again once the script is reopened.
class DramStepSettingsProgram : public StepSettingsProgram,
                                public ::testing::WithParamInterface<DramChoices> {};

TEST_P(DramStepSettingsProgram, ChosenAndSavedAsShowsTheSameChoicesAgain) {
    const DramChoices& choice = GetParam();
    auto settings = OpenSettings();
    AddStep(*settings, "DRam Calibration");
    ASSERT_EQ(settings->StepList().count(), 2) << ::testing::PrintToString(prompts.Texts());
    // Holds a plain pointer to the hosted page, good until SaveAs() destroys the dialog. The
    // reopened script therefore gets a DramPage of its own.
    DramPage page(settings->CurrentPage());
    ASSERT_TRUE(page.Shown());
    DramPage::Choose(page.Type(), QString::fromLatin1(choice.type));
    // Chosen before the speeds, since ChooseSpeed() needs the row of each set to be in the list.
    DramPage::Choose(page.Sets(), QString::fromLatin1(choice.sets));
    DramPage::Choose(page.Size(), QString::fromLatin1(choice.size));
    for (std::size_t set = 0; set < choice.speeds.size(); ++set)
        page.ChooseSpeed(int(set), QString::number(choice.speeds[set]));
    QTest::qWait(1);
    SaveArtefact(*settings, std::string("step_settings_dram_page_") + choice.type);

    const fs::path saved = root / "conf/Script/dram.conf";
    SaveAs(settings, saved);
    // For DDR3 the speeds 533, 400 and 333 must appear as "15020000", "90010000" and "4D010000",
    // each in the record of its own set and in this order.
    EXPECT_NE(ReadText(saved).find(StoredWords(choice)), std::string::npos) << ReadText(saved);

    settings = OpenScript(saved);
    ASSERT_EQ(settings->StepList().count(), 2);
    Click(*settings, 1);
    DramPage again(settings->CurrentPage());
    ASSERT_TRUE(again.Shown()) << ::testing::PrintToString(prompts.Texts());
    EXPECT_EQ(again.Type()->currentText(), choice.type);
    EXPECT_EQ(again.Sets()->currentText(), choice.sets);
    EXPECT_EQ(again.Size()->currentText(), choice.size);
    // Each set is compared by its number, so speeds swapped between sets are noticed. The cases
    // use different speeds within a script for that reason to hold.
    for (std::size_t set = 0; set < choice.speeds.size(); ++set)
        EXPECT_EQ(again.Speed(int(set)), QString::number(choice.speeds[set])) << set;
    QTest::qWait(1);
    SaveArtefact(*settings, std::string("step_settings_dram_page_reopened_") + choice.type);
}

// The cases differ in type, number of sets, size and speeds, so a value that is fixed or left over
// from the page's start can't satisfy both.
INSTANTIATE_TEST_SUITE_P(Choices, DramStepSettingsProgram,
                         ::testing::Values(DramChoices{.type = "DDR3",
                                                       .typeIndex = 1,
                                                       .sets = "3",
                                                       .size = "200",
                                                       .sizeMb = 0x200,
                                                       .speeds = {533, 400, 333}},
                                           DramChoices{.type = "LPDDR2",
                                                       .typeIndex = 2,
                                                       .sets = "2",
                                                       .size = "40",
                                                       .sizeMb = 0x40,
                                                       .speeds = {200, 333}}),
                         [](const ::testing::TestParamInfo<DramChoices>& info) {
                             // The type becomes part of the test name, where gtest takes only
                             // letters, digits and underscores and wants no duplicates. A second
                             // case of the same type would need another name.
                             return std::string(info.param.type);
                         });

// The shipped sample script's DRAM step shows as shipped, and saving it
// again stores the same data.
TEST_F(StepSettingsProgram, TheSampleScriptsDramStepShowsAsShipped) {
    // This script comes with the program folder; the fixture writes just one.conf.
    const fs::path sample = root / "conf/Script/sample.conf";
    // The images its write steps name, which the check before saving looks for.
    fs::copy(fs::path(FABRINO_DIST_DIR) / "images", root / "images", fs::copy_options::recursive);
    auto settings = OpenScript(sample);
    ASSERT_GE(settings->StepList().count(), 1);
    Click(*settings, 0);
    DramPage page(settings->CurrentPage());
    ASSERT_TRUE(page.Shown()) << ::testing::PrintToString(prompts.Texts());
    EXPECT_EQ(page.Type()->currentText(), "DDR2");
    EXPECT_EQ(page.Sets()->currentText(), "1");
    EXPECT_EQ(page.Size()->currentText(), "80");
    EXPECT_EQ(page.Speed(0), "400");
    QTest::qWait(1);
    SaveArtefact(*settings, "step_settings_dram_page_sample");

    const DramChoices shipped{
        .type = "DDR2", .typeIndex = 0, .sets = "1", .size = "80", .sizeMb = 0x80, .speeds = {400}};
    // Checked on the untouched file first. Without it, a failure on the copy could not be told
    // from wrong expectations. Here 0x80 is stored as "80000000" and 400 as "90010000".
    ASSERT_NE(ReadText(sample).find(StoredWords(shipped)), std::string::npos);
    const fs::path copy = root / "copy/sample.conf";
    SaveAs(settings, copy);
    // Looks for the DRAM record alone, so other parts of the script may be written differently.
    EXPECT_NE(ReadText(copy).find(StoredWords(shipped)), std::string::npos) << ReadText(copy);
}

}  // namespace
