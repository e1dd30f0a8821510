// The settings page libraries of the program folder, bound through the step
// base: the page contract, the record defaults and templates of all three,
// then what each page shows and writes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <cstring>
#include <filesystem>
#include <string>

#include "dialog_units.h"
#include "page_host.h"
#include "widget_test_support.h"

namespace {

// The page libraries are looked up relative to the program's path. The override points it into the
// build's program folder for the length of each test, as the test program itself lies elsewhere.
class SettingsPages : public ::testing::Test {
protected:
    SettingsPages() { os::SetProgramPathOverride(std::string(FABRINO_DIST_DIR) + "/Fabrino"); }
    ~SettingsPages() override { os::SetProgramPathOverride(""); }
};

// The data is not read as a C string: DataLength alone says where it ends.
std::string DataOf(const S_USBSTEPCONTAIN& record) {
    return std::string(reinterpret_cast<const char*>(record.BinaryData), record.DataLength);
}

// Finds a control by its object name, so id 4001 becomes "IDC_4001". The result is null when there
// is no such child or when it is not of type T, and callers test it where that matters.
template <class T>
T* Control(QWidget* window, int id) {
    return window->findChild<T*>(QStringLiteral("IDC_%1").arg(id));
}

// A page's window made parentless by CreateUI, deleted by the test as the
// host would.
struct S_PageWindow {
    // The window is shown and activated because focus and keyboard events need an active window.
    // Whether that worked is kept in `active` rather than checked here, so only the tests that
    // depend on it have to require it.
    explicit S_PageWindow(I_ZVUSBFabToolPlugInUI* page) {
        QWidget* made = nullptr;
        result = page->CreateUI(&made);
        window = made;
        if (made != nullptr) {
            made->show();
            made->activateWindow();
            active = QTest::qWaitForWindowActive(made);
        }
    }
    // The QPointer is null if the window has already been destroyed, and deleting null does
    // nothing.
    ~S_PageWindow() { delete window.data(); }
    int result = 0;
    bool active = false;
    QPointer<QWidget> window;
};

// The record the page hands back; its data length agrees with the record's.
S_USBSTEPCONTAIN PageSettings(I_ZVUSBFabToolPlugInUI* page) {
    S_USBSTEPCONTAIN record;
    // Starts at -1 so that a page which never writes the length is caught: converted to unsigned
    // it becomes 4294967295, which is no real data length.
    int length = -1;
    // EXPECT is used instead of ASSERT because ASSERT can only stand in functions that return
    // nothing.
    EXPECT_EQ(page->GetSettings(&record, &length), 1);
    EXPECT_EQ(std::uint32_t(length), record.DataLength);
    return record;
}

// What a page adds to the defaults once its window exists. The procedure page writes "00000000", a
// count of zero in eight digits; the jump page writes no data but puts "0" into the length text.
struct S_LibraryCase {
    const char* library;
    // What the page's window writes without a record given.
    std::string data;
    const char* lengthText;
};

const S_LibraryCase kLibraries[] = {
    {"Ombrel", "00000000", ""},
    {"Venmir", "", "0"},
};

TEST_F(SettingsPages, EachLibraryKeepsThePageContract) {
    for (const S_LibraryCase& c : kLibraries) {
        SCOPED_TRACE(c.library);
        S_USBSTEPCONTAIN defaults;
        // These defaults are compared as they are in the first block, then adjusted in the second
        // to what the page's window adds.
        SetPageRecordDefaults(&defaults);
        {
            // Released without CreateUI: no window is ever made.
            PageStepPtr step = BindPageLibrary(c.library);
            ASSERT_NE(step, nullptr);
            // Counting all widgets before and after shows that asking for the settings does not
            // quietly create a window.
            const int before = int(QApplication::allWidgets().size());
            S_USBSTEPCONTAIN record;
            int length = -1;
            EXPECT_EQ(step->Page()->GetSettings(&record, &length), 1);
            // Compares whole records byte by byte, so a difference in any field is found,
            // including fields this test does not name.
            EXPECT_EQ(std::memcmp(&record, &defaults, sizeof record), 0);
            EXPECT_EQ(length, 0);
            EXPECT_EQ(int(QApplication::allWidgets().size()), before);
            // A null record and a null window slot are refused with 0 instead of being written
            // through.
            EXPECT_EQ(step->Page()->GetSettings(nullptr, &length), 0);
            EXPECT_EQ(step->Page()->CreateUI(nullptr), 0);
        }
        {
            // Without SetSettings: the defaults, the title and the page's data.
            PageStepPtr step = BindPageLibrary(c.library);
            I_ZVUSBFabToolPlugInUI* page = step->Page();
            EXPECT_EQ(page->SetTitle("Jump Here"), 1);
            S_USBSTEPCONTAIN shorter;
            // Marks the refused record: had the page taken it over despite its size, Disabled
            // would come back as 1 below.
            shorter.Disabled = 1;
            EXPECT_EQ(page->SetSettings(&shorter, int(sizeof shorter) - 1), 0) << "a short record is refused";
            EXPECT_EQ(page->SetSettings(nullptr, int(sizeof shorter)), 0);
            S_PageWindow window(page);
            ASSERT_EQ(window.result, 1);
            EXPECT_EQ(window.window->windowTitle(), "Jump Here");
            // The window has no parent, so a host is free to place it where it wants.
            EXPECT_EQ(window.window->parent(), nullptr);
            S_USBSTEPCONTAIN record;
            int length = -1;
            EXPECT_EQ(page->GetSettings(&record, &length), 1);
            EXPECT_STREQ(record.ActionName, "Jump Here");
            EXPECT_EQ(DataOf(record), c.data);
            EXPECT_EQ(length, int(c.data.size()));
            EXPECT_EQ(record.Disabled, 0u);
            // The title, the data, its length and the length text are the fields allowed to differ
            // from the defaults. Once they are copied over, the comparison of the whole record
            // proves that nothing else was changed.
            std::memcpy(defaults.ActionName, record.ActionName, sizeof record.ActionName);
            std::memcpy(defaults.BinaryData, record.BinaryData, record.DataLength);
            defaults.DataLength = record.DataLength;
            std::strcpy(defaults.LengthText, c.lengthText);
            EXPECT_EQ(std::memcmp(&record, &defaults, sizeof record), 0);
        }
        {
            // Hosted in the step settings dialog; its picture is an artefact.
            PageStepPtr step = BindPageLibrary(c.library);
            step->Page()->SetTitle(c.library);
            S_HostedPage host(step->Page(), c.library);
            ASSERT_TRUE(host.hosted);
            EXPECT_EQ(host.dialog.Tabs().tabText(0), c.library);
            // QTabWidget keeps its pages in an inner stacked widget, so the tabs are the page's
            // grandparent and not its parent.
            EXPECT_EQ(host.dialog.CurrentPage()->parentWidget()->parentWidget(), &host.dialog.Tabs());
            // Lets the event loop handle pending layout and paint events before the picture is
            // taken.
            QTest::qWait(1);
            SaveArtefact(host.dialog, std::string("settings_page_") + c.library);
        }
    }
}

// The three page libraries with their exports.
struct S_PageLibrary {
    // The export's name goes with the library, since one of the three has a different one.
    const char* library;
    const char* exportName;
};
const S_PageLibrary kPageLibraries[] = {
    {"Ombrel", "CreateTorvikStepUIInterFace"},
    {"Venmir", "CreateTorvikStepUIInterFace"},
    {"Miravel", "CreateDRAMCalibrationUIInterFace"},
};

TEST_F(SettingsPages, ANewPageHandsBackTheRecordDefaults) {
    // The expected record is written out by hand and not taken from SetPageRecordDefaults, so the
    // test does not depend on that helper being right.
    S_USBSTEPCONTAIN expected;
    std::memset(&expected, 0, sizeof expected);
    expected.ActionType = 1;
    expected.ChipType = 3;
    expected.CPUTypeCode = 6;
    expected.ReadBackShowOption = 1;
    expected.CheckSumShowOption = 1;
    for (const S_PageLibrary& c : kPageLibraries) {
        SCOPED_TRACE(c.library);
        PageStepPtr step = BindPageLibrary(c.library, c.exportName);
        ASSERT_NE(step, nullptr);
        S_USBSTEPCONTAIN record;
        // Filled with a pattern that is not zero, so any byte the page fails to write shows up in
        // the comparison.
        std::memset(&record, 0xA5, sizeof record);
        int length = -1;
        ASSERT_EQ(step->Page()->GetSettings(&record, &length), 1);
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << "every other field 0";
        // The comparison above says only that something differs; these checks name the field.
        EXPECT_EQ(record.ActionType, 1u);
        EXPECT_EQ(record.ChipType, 3u);
        EXPECT_EQ(record.CPUTypeCode, 6u);
        EXPECT_EQ(record.ReadBackShowOption, 1u);
        EXPECT_EQ(record.CheckSumShowOption, 1u);
        EXPECT_EQ(length, 0);
    }
}

// The program folder is the current one, as in the program: the DRAM page
// reads its file from there.
struct S_InProgramFolder {
    // The old folder is remembered before the change and restored by the destructor, so a test
    // that returns early through an ASSERT does not leave the process in another folder.
    S_InProgramFolder() : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(FABRINO_DIST_DIR);
    }
    ~S_InProgramFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// Each page's template: its size, its controls' texts and places (dialog
// units of its font) and its table's column headers.
TEST_F(SettingsPages, EachPageShowsItsTemplate) {
    // A page without a table leaves its headers null, which ends the header loop below before it
    // asks for a table.
    const struct {
        const char* library;
        int width, height;
        const char* headers[3];
    } windows[] = {
        {"Ombrel", 331, 203, {"Procedure", "User Define Index", "User Define String"}},
        {"Venmir", 316, 180, {}},
        {"Miravel", 342, 203, {"Register Index", "Address", "Value"}},
    };
    // A closed drop-down list is one line (12) tall; the template's height
    // also holds its dropped list.
    const struct {
        // A label without an id is found by its text, so that text must be unique on its page.
        const char* library;
        int id;            // 0: a static text without one
        const char* text;  // null: a control without text
        int x, y, width, height;
    } controls[] = {
        {"Ombrel", 0, "Procedure Nums", 10, 12, 54, 12},
        {"Ombrel", 2003, nullptr, 68, 12, 68, 12},
        {"Ombrel", 4000, nullptr, 10, 29, 311, 162},
        {"Ombrel", 4001, "Disable this Step", 147, 13, 67, 10},
        {"Venmir", 6001, "Jump To Step Number:", 21, 20, 75, 8},
        {"Venmir", 6000, nullptr, 99, 17, 40, 14},
        {"Venmir", 4001, "Disable this Step", 14, 156, 67, 10},
        {"Miravel", 0, "DRAM Type", 11, 10, 47, 12},
        {"Miravel", 2000, nullptr, 69, 10, 68, 12},
        {"Miravel", 0, "DRAM Set Nums", 11, 27, 54, 12},
        {"Miravel", 2003, nullptr, 69, 27, 68, 12},
        {"Miravel", 4003, "DRAM Size:", 143, 12, 36, 8},
        {"Miravel", 4002, nullptr, 180, 10, 48, 12},
        {"Miravel", 4004, "(MB)", 232, 12, 16, 8},
        {"Miravel", 4000, nullptr, 14, 46, 311, 132},
        {"Miravel", 4001, "Disable this Step", 16, 182, 67, 10},
    };
    // Set before any page is created, and kept until all of them are gone.
    const S_InProgramFolder inProgramFolder;
    for (const S_PageLibrary& library : kPageLibraries) {
        SCOPED_TRACE(library.library);
        PageStepPtr step = BindPageLibrary(library.library, library.exportName);
        ASSERT_NE(step, nullptr);
        S_PageWindow window(step->Page());
        ASSERT_NE(window.window, nullptr);
        // Dialog units depend on the font, so the expected pixels are computed from the window's
        // own font. The numbers in the tables hold whatever font the machine supplies.
        const C_DialogUnits units(window.window->font());
        for (const auto& w : windows) {
            if (std::strcmp(w.library, library.library) != 0) continue;
            EXPECT_EQ(window.window->size(), QSize(units.X(w.width), units.Y(w.height)));
            auto table = window.window->findChild<QTableWidget*>();
            for (int c = 0; c < 3 && w.headers[c] != nullptr; ++c) {
                ASSERT_NE(table, nullptr);
                ASSERT_EQ(table->columnCount(), 3);
                EXPECT_EQ(table->horizontalHeaderItem(c)->text(), w.headers[c]);
            }
        }
        for (const auto& c : controls) {
            if (std::strcmp(c.library, library.library) != 0) continue;
            SCOPED_TRACE(c.text != nullptr ? c.text : std::to_string(c.id));
            QWidget* control = nullptr;
            // A control with an id is found by its object name, whatever its class; without an id
            // the labels are searched for the expected text.
            if (c.id != 0) {
                control = Control<QWidget>(window.window, c.id);
            } else {
                for (QLabel* label : window.window->findChildren<QLabel*>())
                    if (label->text() == c.text) control = label;
            }
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), units.Rect(c.x, c.y, c.width, c.height));
            if (c.text == nullptr) continue;
            // Labels and buttons have no common base class with a text() function, so the two are
            // tried in turn; another kind of control with an expected text is an error in the
            // table.
            if (auto label = qobject_cast<QLabel*>(control))
                EXPECT_EQ(label->text(), c.text);
            else if (auto button = qobject_cast<QAbstractButton*>(control))
                EXPECT_EQ(button->text(), c.text);
            else
                ADD_FAILURE() << "no text";
        }
    }
}

TEST_F(SettingsPages, TheExportGivenNoSlotMakesNothing) {
    for (const S_LibraryCase& c : kLibraries) {
        os::LibraryHandle library = os::LoadLibrary(os::ProgramFolder() + "StepDll/" + c.library + ".so");
        ASSERT_NE(library, nullptr) << c.library;
        auto create = os::FindFunction<CreatePageInterFaceFunction>(library, "CreateTorvikStepUIInterFace");
        ASSERT_NE(create, nullptr);
        // A null slot must give 0 and not a crash, since there is nowhere to put the new page.
        EXPECT_EQ(create(nullptr), 0) << c.library;
        // `create` points into the library, so it must not be called after this.
        os::FreeLibrary(library);
    }
}

// ---- the user-procedure page

struct S_OmbrelPage {
    // Opens the procedure page the way a host does: settings first, then the window, which shows
    // what the record holds at that moment. With no data and not disabled, SetSettings is left out
    // and the page behaves as for a new step.
    explicit S_OmbrelPage(const std::string& data = "", std::uint32_t disabled = 0)
        : step(BindPageLibrary("Ombrel")) {
        if (!data.empty() || disabled) {
            S_USBSTEPCONTAIN record;
            SetPageRecordDefaults(&record);
            std::memcpy(record.BinaryData, data.data(), data.size());
            record.DataLength = std::uint32_t(data.size());
            record.Disabled = disabled;
            step->Page()->SetSettings(&record, sizeof record);
        }
        window = std::make_unique<S_PageWindow>(step->Page());
        // The controls belong to the window. Once `window` is reset these pointers dangle, and a
        // test has to look the controls up again in a new window.
        table = Control<QTableWidget>(window->window, 4000);
        count = Control<QComboBox>(window->window, 2003);
        disable = Control<QCheckBox>(window->window, 4001);
    }
    QString Cell(int row, int column) const {
        // A cell without an item reads as empty text.
        const QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QString();
    }
    // Mouse events for cells go to the table's viewport, and visualRect gives the cell's place in
    // the same coordinates. The row has to be scrolled into view for the click to land on it.
    void Click(int row, int column) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(row, column)).center());
    }
    S_USBSTEPCONTAIN Settings() { return PageSettings(step->Page()); }
    // Declared before the window on purpose: members are destroyed in reverse order, so the window
    // goes while the page and its library are still held.
    PageStepPtr step;
    std::unique_ptr<S_PageWindow> window;
    QTableWidget* table;
    QComboBox* count;
    QCheckBox* disable;
};

// The format is a count of eight digits, then for each procedure an index of eight hexadecimal
// digits and a text closed by `$`. Here that is 00000002, then 00000001 with "Erase" and 00000020
// with "Boot".
const char kSampleProcedures[] = "0000000200000001Erase$00000020Boot$";

TEST_F(SettingsPages, OmbrelShowsTheProceduresAndKeepsThemWhenTheCountRises) {
    S_OmbrelPage f(kSampleProcedures);
    ASSERT_NE(f.table, nullptr);
    ASSERT_NE(f.count, nullptr);
    // The list offers 0 to 30, so an entry's position in it equals the number of procedures it
    // stands for.
    EXPECT_EQ(f.count->count(), 31);
    EXPECT_EQ(f.count->currentText(), "2");
    EXPECT_EQ(f.table->columnCount(), 3);
    EXPECT_EQ(f.table->horizontalHeaderItem(2)->text(), "User Define String");
    ASSERT_EQ(f.table->rowCount(), 2);
    EXPECT_EQ(f.Cell(1, 1), "0x00000020");
    EXPECT_EQ(f.Cell(1, 2), "Boot");

    // Typed before the count changes: the text must survive although the table is filled again for
    // four rows.
    f.table->item(0, 2)->setText("Program");
    f.count->setCurrentIndex(4);
    ASSERT_EQ(f.table->rowCount(), 4);
    // The old rows keep their values, the edited one included. New rows get their own row number
    // as index and the text "Erase", so row 2 gets 0x00000002.
    const char* rows[][3] = {{"UserProc0", "0x00000001", "Program"},
                             {"UserProc1", "0x00000020", "Boot"},
                             {"UserProc2", "0x00000002", "Erase"},
                             {"UserProc3", "0x00000003", "Erase"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f.Cell(r, c), rows[r][c]) << r << "," << c;
    EXPECT_EQ(DataOf(f.Settings()), "0000000400000001Program$00000020Boot$00000002Erase$00000003Erase$");
}

TEST_F(SettingsPages, OmbrelReadsTheTableBackAsTyped) {
    S_OmbrelPage f(kSampleProcedures);
    // The index is read as hexadecimal with or without 0x and in either case of letters, so "1A"
    // and "0x1a" both become 0000001A.
    f.table->item(0, 1)->setText("1A");
    f.table->item(1, 1)->setText("0x1a");
    // Of the 70 characters 63 are kept, and the closing `$` follows them.
    f.table->item(1, 2)->setText(QString(70, QLatin1Char('t')));
    EXPECT_EQ(DataOf(f.Settings()), "000000020000001AErase$0000001A" + std::string(63, 't') + "$");
    f.table->item(0, 1)->setText("none");
    // Skips the eight digits of the count and takes the first procedure's index. "none" is not a
    // number, so the row number 0 is written in its place.
    EXPECT_EQ(DataOf(f.Settings()).substr(8, 8), "00000000") << "the row number";

    f.count->setCurrentIndex(0);
    EXPECT_EQ(f.table->rowCount(), 0);
    const S_USBSTEPCONTAIN record = f.Settings();
    // Without procedures the count is still written, so the data is eight characters long and not
    // empty.
    EXPECT_EQ(DataOf(record), "00000000");
    EXPECT_EQ(record.DataLength, 8u);
}

TEST_F(SettingsPages, OmbrelRefusesADollarInAProcedureText) {
    S_OmbrelPage f(kSampleProcedures);
    ASSERT_TRUE(f.window->active);
    // Later steps rely on the focus moving, which does not work in a window that is not active.
    f.Click(0, 2);
    // A click on a text cell opens an edit box as a child of the table, under the object name
    // IDC_100.
    auto box = f.table->findChild<QLineEdit*>(QStringLiteral("IDC_100"));
    ASSERT_NE(box, nullptr);
    // Sent key by key, as an operator types: the `$` is refused while the letters around it pass.
    // A `$` inside the text would end the procedure early when the data is read. The typed text
    // replaces "Erase" and is not added to it.
    QTest::keyClicks(box, "A$B");
    // Taking the focus from the box is what writes its text into the cell.
    f.table->setFocus();
    EXPECT_EQ(f.Cell(0, 2), "AB");
    EXPECT_EQ(DataOf(f.Settings()), "0000000200000001AB$00000020Boot$");
}

TEST_F(SettingsPages, OmbrelAnOpenBoxIsCommittedWhenTheCountChanges) {
    S_OmbrelPage f(kSampleProcedures);
    ASSERT_TRUE(f.window->active);
    f.Click(1, 2);
    auto box = f.table->findChild<QLineEdit*>(QStringLiteral("IDC_100"));
    ASSERT_NE(box, nullptr);
    box->setText("Typed");
    // The focus never leaves the box here, so the page itself has to store the text before it
    // fills the rows again; "Typed" would be lost otherwise.
    f.count->setCurrentIndex(3);  // as the wheel turns it, the box still open
    ASSERT_EQ(f.table->rowCount(), 3);
    EXPECT_EQ(f.Cell(1, 2), "Typed");
    // The box must also close, because the row it covered has been filled again.
    EXPECT_FALSE(box->isVisible());
}

TEST_F(SettingsPages, OmbrelRowsFilledAgainLeaveTheFocusInTheCount) {
    S_OmbrelPage f;
    ASSERT_TRUE(f.window->active);
    f.count->setCurrentIndex(30);
    // Item views lay out their rows later, from the event loop; forcing it now gives the scroll
    // bar a range to move in.
    f.table->doItemsLayout();  // the scroll bar's range follows the rows
    // The operator scrolls to the last procedure, then goes back to the count.
    f.table->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    // The table must really be scrolled, or fewer rows would not make it scroll back and the test
    // would prove nothing.
    ASSERT_GT(f.table->verticalScrollBar()->value(), 0);
    f.count->setFocus();
    // The count goes from 30 to 29 and then 28. The key is sent to whichever widget has the focus,
    // so if the table took it after the first step, the second key would miss the count and its
    // text would stay at 29.
    for (const char* count : {"29", "28"}) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // where the keyboard goes
        f.table->doItemsLayout();  // the rows' layout, which scrolls back into range
        EXPECT_EQ(f.count->currentText(), count);
        EXPECT_TRUE(f.count->hasFocus());
    }
    EXPECT_EQ(f.table->rowCount(), 28);
}

TEST_F(SettingsPages, OmbrelTheColumnsStayWholeWhenTheRowsNeedAScrollBar) {
    // Eight rows still fit into the table and nine do not, so the cases stand on both sides of
    // that limit and at its far ends.
    const struct {
        int rows;
        bool scrollBar;
    } cases[] = {{2, false}, {8, false}, {9, true}, {30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        S_OmbrelPage f;
        f.count->setCurrentIndex(c.rows);
        // The rows' layout, then the scroll bars shown or hidden (queued).
        f.table->doItemsLayout();
        // The wait covers both outcomes: it ends as soon as the bar's visibility is the expected
        // one and fails after the time-out.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return f.table->verticalScrollBar()->isVisible() == c.scrollBar; }));
        EXPECT_FALSE(f.table->horizontalScrollBar()->isVisible());
        // A vertical scroll bar narrows the viewport; the three columns together must still fit
        // into what remains.
        EXPECT_LE(f.table->horizontalHeader()->length(), f.table->viewport()->width());
    }
}

TEST_F(SettingsPages, OmbrelTheCheckBoxGreysTheTableAndTheCount) {
    S_OmbrelPage f(kSampleProcedures);
    ASSERT_NE(f.disable, nullptr);
    EXPECT_FALSE(f.disable->isChecked());
    // click() acts like the operator's click, so the page's own reaction runs along with the
    // change of the check mark.
    f.disable->click();
    EXPECT_FALSE(f.table->isEnabled());
    EXPECT_FALSE(f.count->isEnabled());
    EXPECT_EQ(f.Settings().Disabled, 1u);
    f.disable->click();
    EXPECT_TRUE(f.table->isEnabled());
    EXPECT_EQ(f.Settings().Disabled, 0u);

    // A record that arrives disabled must grey the table from the start, without any click.
    S_OmbrelPage given(kSampleProcedures, 1);
    EXPECT_TRUE(given.disable->isChecked());
    EXPECT_FALSE(given.table->isEnabled());
}

TEST_F(SettingsPages, OmbrelAfterItsWindowIsDestroyedANewWindowShowsTheDefaults) {
    S_OmbrelPage f(kSampleProcedures, 1);
    ASSERT_EQ(f.table->rowCount(), 2);
    // From here on the page has no window, so the settings can come only from its record, and
    // f.table, f.count and f.disable must no longer be used.
    f.window.reset();
    S_USBSTEPCONTAIN record = f.Settings();
    EXPECT_EQ(record.Disabled, 0u) << "read from the record only";
    EXPECT_EQ(record.DataLength, 0u);
    // The same page can make a second window. It starts from the defaults, with count 0 and no
    // rows, and not from the two procedures given to the first.
    S_PageWindow again(f.step->Page());
    EXPECT_EQ(Control<QComboBox>(again.window, 2003)->currentText(), "0");
    EXPECT_EQ(Control<QTableWidget>(again.window, 4000)->rowCount(), 0);
    EXPECT_FALSE(Control<QCheckBox>(again.window, 4001)->isChecked());
}

TEST_F(SettingsPages, APageReleasedBeforeItsWindowLeavesTheWindowUsable) {
    const struct {
        const char* library;
        int greyed[2];  // what "Disable this Step" greys
    } cases[] = {{"Ombrel", {4000, 2003}}, {"Venmir", {6000, 6001}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        PageStepPtr step = BindPageLibrary(c.library);
        auto window = std::make_unique<S_PageWindow>(step->Page());
        // Keeps the code loaded.
        auto library = os::LoadLibrary(os::ProgramFolder() + "StepDll/" + c.library + ".so");
        // The page goes first and its window stays. The handlers of the check box are code in the
        // library, which the additional load above keeps in memory.
        step.reset();
        auto disable = Control<QCheckBox>(window->window, 4001);
        // The first click sets the check mark and the second clears it. The controls must follow
        // both times, which they can do only if the handler does not need the released page.
        for (const bool checked : {true, false}) {
            disable->click();
            EXPECT_EQ(disable->isChecked(), checked);
            for (int id : c.greyed)
                EXPECT_EQ(Control<QWidget>(window->window, id)->isEnabled(), !checked) << id;
        }
        // The window is destroyed before the library is freed, as its destruction may still run
        // code from there.
        window.reset();
        os::FreeLibrary(library);
    }
}

// ---- the boot-mode jump page

struct S_VenmirPage {
    // As on the procedure page, a given record is set before the window is created, because the
    // window takes its contents from it. Without one the page shows a new step.
    explicit S_VenmirPage(const S_USBSTEPCONTAIN* given = nullptr) : step(BindPageLibrary("Venmir")) {
        if (given != nullptr) step->Page()->SetSettings(given, sizeof *given);
        window = std::make_unique<S_PageWindow>(step->Page());
        edit = Control<QLineEdit>(window->window, 6000);
        label = Control<QLabel>(window->window, 6001);
        disable = Control<QCheckBox>(window->window, 4001);
    }
    S_USBSTEPCONTAIN Settings() { return PageSettings(step->Page()); }
    // Held before the window in declaration order, so it is destroyed after it.
    PageStepPtr step;
    std::unique_ptr<S_PageWindow> window;
    QLineEdit* edit;
    QLabel* label;
    QCheckBox* disable;
};

TEST_F(SettingsPages, VenmirReadsTheStepNumberAsTyped) {
    S_VenmirPage f;
    ASSERT_NE(f.edit, nullptr);
    // 0x or 0X selects hexadecimal, so "0x1A" gives 26 and "0X1f" gives 31. A leading zero does
    // not mean octal: "012" is 12. Text that is no number, empty text and "-5" give 0, and a
    // number too large for 32 bits stops at 0xFFFFFFFF.
    const struct {
        const char* text;
        std::uint32_t length;
    } cases[] = {
        {"0x1A", 26}, {"12", 12},   {"012", 12}, {"abc", 0},
        {"", 0},      {"0X1f", 31}, {"-5", 0},   {"12345678901234567890", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        f.edit->setText(c.text);
        const S_USBSTEPCONTAIN record = f.Settings();
        EXPECT_EQ(record.Length, c.length) << c.text;
        // The text is stored as typed next to the number, also where it could not be read, so
        // "abc" comes back as "abc" with the length 0.
        EXPECT_STREQ(record.LengthText, c.text);
    }
}

TEST_F(SettingsPages, VenmirShowsZeroForANewStepAndTheRecordGiven) {
    {
        S_VenmirPage f;
        EXPECT_EQ(f.edit->text(), "0");
        EXPECT_FALSE(f.disable->isChecked());
        EXPECT_TRUE(f.edit->isEnabled());
    }
    S_USBSTEPCONTAIN given;
    SetPageRecordDefaults(&given);
    // Text and number agree in value but look different, so the check below can tell that the edit
    // shows the text "0x03" and not a 3 made from the number.
    std::strcpy(given.LengthText, "0x03");
    given.Length = 3;
    given.Disabled = 1;
    std::strcpy(given.ActionName, "Jump");
    S_VenmirPage f(&given);
    EXPECT_EQ(f.edit->text(), "0x03");
    EXPECT_TRUE(f.disable->isChecked());
    EXPECT_FALSE(f.edit->isEnabled());
    EXPECT_FALSE(f.label->isEnabled());
    // The record's action name becomes the window's title when SetTitle is not called.
    EXPECT_EQ(f.window->window->windowTitle(), "Jump");

    // The window gone, the given record is forgotten.
    f.window.reset();
    // Had the record been kept, Disabled would still be 1 here.
    EXPECT_EQ(f.Settings().Disabled, 0u);
    // The new window shows "0" again, as for a new step, and not "0x03".
    S_PageWindow again(f.step->Page());
    EXPECT_EQ(Control<QLineEdit>(again.window, 6000)->text(), "0");
}

TEST_F(SettingsPages, VenmirTheCheckBoxGreysTheLabelAndTheEdit) {
    S_VenmirPage f;
    // The label is greyed together with the edit, and the state goes into the record as 1; the
    // second click must undo all three.
    f.disable->click();
    EXPECT_FALSE(f.label->isEnabled());
    EXPECT_FALSE(f.edit->isEnabled());
    EXPECT_EQ(f.Settings().Disabled, 1u);
    f.disable->click();
    EXPECT_TRUE(f.label->isEnabled());
    EXPECT_TRUE(f.edit->isEnabled());
    EXPECT_EQ(f.Settings().Disabled, 0u);
}

}  // namespace
