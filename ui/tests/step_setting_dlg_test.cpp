// The step settings dialog against a recording step callback: the calls each
// operator action makes, in order, and what the dialog shows afterwards.
#include "step_setting_dlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <memory>

#include "recording_prompts.h"
#include "recording_step_callback.h"
#include "step_list_edit.h"
#include "widget_test_support.h"

namespace {

using Calls = std::vector<std::string>;

struct S_Fixture {
    S_Fixture() {
        dialog = std::make_unique<CZVUSBSTepSettingDlg>(prompts);
        // The callback and the path have to be set before OnInitDialog, which already asks the
        // callback for the steps and the CPU types. The calls of the opening are cleared last, so
        // a test sees only those it causes.
        dialog->SetStepUICallBack(&callback);
        dialog->SetScriptPath("/work/conf/Script/a.conf");
        dialog->OnInitDialog();
        dialog->show();
        callback.ClearCalls();
    }
    // Focus changes need the window active.
    bool Activate() {
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
    void Click(int row) {
        CListEditBox& list = dialog->StepList();
        // Item rectangles are in viewport coordinates, so the click goes to the viewport and not
        // to the list itself.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    }
    // Runs the add-step dialog: the row chosen (none for -1), then "Add" or
    // "Cancel".
    void NewStep(int row, bool add = true) {
        // The command runs the add dialog modally, so trigger() does not return before that dialog
        // closes. The work is therefore queued first and runs inside the dialog's own event loop;
        // placed after trigger() it would never be reached.
        QTimer::singleShot(0, [this, row, add] {
            CZVUSBStepAddListDlg& adder = dialog->AddStepDialog();
            if (row >= 0) {
                QListWidget& list = adder.ActionList();
                QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                                  list.visualItemRect(list.item(row)).center());
            }
            if (add)
                adder.AddButton().click();
            else
                adder.reject();
        });
        dialog->Command(kCommandNewStep)->trigger();
    }
    void ChangeCPUType(int index) {
        dialog->CPUTypeCombo().setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit dialog->CPUTypeCombo().activated(index);
    }
    // Buttons are found by object name, "IDC_1" for id 1. The ids used below are 1 for save, 2 for
    // cancel, 1040 for open and 1059 for save as.
    void Press(int id) { dialog->findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id))->click(); }
    // An empty title means that no page is shown. A widget counts as visible only if its window
    // is, which is one reason why the constructor shows the dialog.
    QString PageTitle() { return dialog->Tabs().isVisible() ? dialog->Tabs().tabText(0) : QString(); }

    C_RecordingPrompts prompts;
    C_RecordingStepCallBack callback;
    // Declared last so that it is destroyed first: the dialog works with the prompts and the
    // callback above, which must outlive it.
    std::unique_ptr<CZVUSBSTepSettingDlg> dialog;
};

// One operator action. Before brings the dialog into its starting state, and its calls are not
// counted; Act makes the calls that Expected lists in order; Check looks at the result and may be
// empty.
struct S_ActionCase {
    const char* Name;
    std::function<void(S_Fixture&)> Before;
    std::function<void(S_Fixture&)> Act;
    Calls Expected;
    std::function<void(S_Fixture&)> Check;
};

TEST(StepSettings, EachActionMakesItsCallsInOrder) {
    const auto nothing = [](S_Fixture&) {};
    // The row is captured by value, because the returned function runs long after this call has
    // ended.
    const auto select = [](int row) { return [row](S_Fixture& f) { f.Click(row); }; };
    const auto command = [](int id) { return [id](S_Fixture& f) { f.dialog->Command(id)->trigger(); }; };
    const S_ActionCase cases[] = {
        {"select a step",
         nothing,
         select(1),
         {"GetStepInfoList", "CreateStepUI(1)"},
         [](S_Fixture& f) {
             // At the start the first step is highlighted but no step is current, so a click on it
             // in the next case still creates its page.
             EXPECT_EQ(f.dialog->CurrentStep(), 1);
             EXPECT_EQ(f.PageTitle(), "Write");
         }},
        {"select the item selected at the start",
         nothing,
         select(0),
         {"GetStepInfoList", "CreateStepUI(0)"},
         nullptr},
        {"select another: the shown page is committed first",
         select(1),
         select(2),
         {"UpdateStep(1,null)", "GetStepInfoList", "GetStepInfoList", "CreateStepUI(2)"},
         [](S_Fixture& f) { EXPECT_EQ(f.callback.LivePages(), 1) << "the page of the step left is gone"; }},
        {"new step",
         select(1),
         [](S_Fixture& f) { f.NewStep(2); },
         {"GetStepActionList", "UpdateStep(1,null)", "GetStepInfoList", "CreateNewStepUI(10,Verify)",
          "AddStep(3,Verify)"},
         [](S_Fixture& f) {
             // The new step goes to the end, index 3 after three steps, although step 1 was
             // selected. The page of step 1 is committed before the new page is created.
             EXPECT_EQ(f.dialog->CurrentStep(), 3);
             EXPECT_EQ(f.dialog->StepList().Selection(), 3);
             EXPECT_EQ(f.PageTitle(), "Verify");
         }},
        {"new step, Add with nothing chosen the first time",
         nothing,
         [](S_Fixture& f) { f.NewStep(-1); },
         {"GetStepActionList", "CreateNewStepUI(10,)"},
         [](S_Fixture& f) {
             // With no choice made, the empty action name still goes to the callback, which
             // creates no page. The dialog then reports the failure and leaves the list at three
             // entries.
             EXPECT_EQ(f.prompts.Texts(), Calls{"Create Step UI failed!"});
             EXPECT_EQ(f.prompts.Boxes[0].Caption, "Step UI");
             EXPECT_EQ(f.dialog->CurrentStep(), -1);
             EXPECT_EQ(f.dialog->Entries().GetCount(), 3);
         }},
        {"new step cancelled",
         nothing,
         [](S_Fixture& f) { f.NewStep(1, false); },
         {"GetStepActionList"},
         nullptr},
        {"delete: the step that moved in is shown",
         select(1),
         command(kCommandDeleteStep),
         {"DeleteStep(1)", "GetStepInfoList", "CreateStepUI(1)"},
         [](S_Fixture& f) {
             // The former step 2 now has index 1, so the same index is shown again with another
             // page. The page of the deleted step is not committed first: there is no UpdateStep
             // call.
             EXPECT_EQ(f.PageTitle(), "Verify");
             EXPECT_EQ(f.dialog->StepList().Selection(), 1);
             EXPECT_EQ(f.dialog->StepList().count(), 2);
         }},
        {"delete the last step",
         select(2),
         command(kCommandDeleteStep),
         {"DeleteStep(2)"},
         [](S_Fixture& f) {
             // Nothing moves into the place of the last step, so no page is created and the tab
             // control is hidden.
             EXPECT_EQ(f.dialog->CurrentStep(), -1);
             EXPECT_FALSE(f.dialog->Tabs().isVisible());
         }},
        {"move up on the first step", select(0), command(kCommandMoveUp), {}, nullptr},
        {"move down on the last step", select(2), command(kCommandMoveDown), {}, nullptr},
        {"move up",
         select(1),
         command(kCommandMoveUp),
         {"MoveStep(0,1)"},
         [](S_Fixture& f) {
             // MoveStep takes the new place first and the old one second: up from 1 is (0,1), down
             // from 1 is (2,1). The page is neither committed nor created again; only the index of
             // the current step changes.
             EXPECT_EQ(f.dialog->CurrentStep(), 0);
             EXPECT_EQ(f.dialog->StepList().Selection(), 0);
             EXPECT_EQ(f.PageTitle(), "Write") << "the moved step's page stays";
         }},
        {"move down",
         select(1),
         command(kCommandMoveDown),
         {"MoveStep(2,1)"},
         [](S_Fixture& f) { EXPECT_EQ(f.dialog->CurrentStep(), 2); }},
        {"CPU type change, Yes",
         [](S_Fixture& f) { f.Click(1), f.prompts.Answers = {PromptAnswer::Yes}; },
         [](S_Fixture& f) { f.ChangeCPUType(0); },
         {"ClearSteps", "SetCPUType(Sarnel)"},
         [](S_Fixture& f) {
             // The steps are cleared before the new type is set, and the page shown goes without a
             // commit, since its step is deleted anyway.
             EXPECT_EQ(f.prompts.Texts(),
                       Calls{"Are you sure to change cpu type? it will delete current step list,"});
             EXPECT_EQ(f.prompts.Boxes[0].Caption, "Warning");
             EXPECT_EQ(f.prompts.Boxes[0].Icon, PromptIcon::None) << "the question has no icon";
             EXPECT_EQ(f.dialog->StepList().count(), 0);
             EXPECT_EQ(f.dialog->CurrentCPUType(), 0);
             EXPECT_EQ(f.callback.LivePages(), 0);
         }},
        {"CPU type change, No keeps the steps",
         select(1),
         [](S_Fixture& f) { f.ChangeCPUType(0); },
         {"SetCPUType(Sarnel)"},
         [](S_Fixture& f) {
             // No refuses only the deletion: SetCPUType is still called. The list keeps its three
             // steps but loses its selection, and the page is dropped without an UpdateStep call.
             EXPECT_EQ(f.dialog->StepList().count(), 3);
             EXPECT_EQ(f.dialog->StepList().Selection(), -1);
             EXPECT_EQ(f.dialog->CurrentStep(), -1);
             EXPECT_EQ(f.callback.LivePages(), 0);
         }},
        {"the CPU type already set", nothing, [](S_Fixture& f) { f.ChangeCPUType(1); }, {}, nullptr},
        {"open",
         [](S_Fixture& f) { f.Click(1), f.prompts.ChosenFile = "/work/b.conf"; },
         [](S_Fixture& f) { f.Press(1040); },
         {"OpenScriptFile(/work/b.conf)", "GetStepInfoList"},
         [](S_Fixture& f) {
             EXPECT_EQ(f.dialog->ScriptEdit().text(), "/work/b.conf");
             // The single step comes from the newly opened script. The page of the old script goes
             // without a commit, and no step is current until the operator selects one.
             EXPECT_EQ(f.dialog->StepList().count(), 1);
             EXPECT_EQ(f.dialog->CurrentStep(), -1);
             EXPECT_EQ(f.callback.LivePages(), 0);
             ASSERT_EQ(f.prompts.FileRequests.size(), 1u);
             EXPECT_EQ(f.prompts.FileRequests[0].Filter, "Script File (*.conf *.CONF)");
             EXPECT_EQ(f.prompts.FileRequests[0].Title, "Select Script File");
             EXPECT_EQ(f.prompts.FileRequests[0].InitialFile, "/work/conf/Script/a.conf");
         }},
        {"open failing",
         [](S_Fixture& f) { f.Click(1), f.prompts.ChosenFile = "/work/b.conf", f.callback.OpenResult = 0; },
         [](S_Fixture& f) { f.Press(1040); },
         {"OpenScriptFile(/work/b.conf)"},
         [](S_Fixture& f) {
             // The path field and the list change only after the callback has opened the file, so
             // a failure leaves the old script in place.
             EXPECT_EQ(f.prompts.Texts(), Calls{"Open script file \"/work/b.conf\" failed!"});
             EXPECT_EQ(f.prompts.Boxes[0].Caption, "Open Script File");
             EXPECT_EQ(f.dialog->StepList().count(), 3);
             EXPECT_EQ(f.dialog->ScriptEdit().text(), "/work/conf/Script/a.conf");
         }},
        {"open cancelled", nothing, [](S_Fixture& f) { f.Press(1040); }, {}, nullptr},
        {"save",
         select(1),
         [](S_Fixture& f) { f.Press(1); },
         {"UpdateStep(1,null)", "GetStepInfoList", "CheckScript", "SaveScriptFile(null)", "GetCPUType"},
         [](S_Fixture& f) {
             // A plain save passes null as the file, whereas save as passes the chosen path. In
             // both, the page is committed before the check, so that the check sees the latest
             // edits.
             EXPECT_EQ(f.dialog->result(), QDialog::Accepted);
             EXPECT_EQ(f.callback.LivePages(), 0);
         }},
        {"save with a failing check",
         [](S_Fixture& f) {
             // The step number is counted from 0 and the message from 1, so both mean the third
             // step.
             f.Click(1), f.callback.FailingStep = 2, f.callback.CheckMessage = "Step 3: no image";
         },
         [](S_Fixture& f) { f.Press(1); },
         {"UpdateStep(1,null)", "GetStepInfoList", "CheckScript", "UpdateStep(1,null)", "GetStepInfoList",
          "GetStepInfoList", "CreateStepUI(2)"},
         [](S_Fixture& f) {
             EXPECT_EQ(f.prompts.Texts(), Calls{"Step 3: no image"});
             EXPECT_EQ(f.prompts.Boxes[0].Caption, "Save Script File");
             // Selecting the failing step is an ordinary change of selection, so it commits the
             // page of step 1 again. That is why UpdateStep(1,null) appears twice in the calls.
             EXPECT_EQ(f.dialog->StepList().Selection(), 2);
             EXPECT_EQ(f.PageTitle(), "Verify");
             EXPECT_TRUE(f.dialog->isVisible());
         }},
        {"save with a failing write",
         [](S_Fixture& f) { f.Click(1), f.callback.SaveResult = 5; },
         [](S_Fixture& f) { f.Press(1); },
         {"UpdateStep(1,null)", "GetStepInfoList", "CheckScript", "SaveScriptFile(null)"},
         [](S_Fixture& f) {
             // The two results run opposite ways: a save fails here with the nonzero 5, while an
             // open fails with 0.
             EXPECT_EQ(f.prompts.Texts(), Calls{"Save script file \"/work/conf/Script/a.conf\" failed!"});
             EXPECT_EQ(f.prompts.Boxes[0].Caption, "Save Script File");
             EXPECT_TRUE(f.dialog->isVisible());
             EXPECT_EQ(f.PageTitle(), "Write") << "the edits stay";
         }},
        {"save as",
         [](S_Fixture& f) { f.Click(1), f.prompts.SaveFile = "/work/c.conf"; },
         [](S_Fixture& f) { f.Press(1059); },
         {"UpdateStep(1,null)", "GetStepInfoList", "CheckScript", "SaveScriptFile(/work/c.conf)",
          "GetCPUType"},
         [](S_Fixture& f) { EXPECT_EQ(f.dialog->result(), QDialog::Accepted); }},
        {"save as cancelled",
         select(1),
         [](S_Fixture& f) { f.Press(1059); },
         {"UpdateStep(1,null)", "GetStepInfoList", "CheckScript"},
         [](S_Fixture& f) {
             // The page has been committed and the script checked although no file is written in
             // the end, so this cancel does not take the edits back from the engine.
             EXPECT_TRUE(f.dialog->isVisible());
             ASSERT_EQ(f.prompts.SaveRequests.size(), 1u);
             EXPECT_EQ(f.prompts.SaveRequests[0].Filter, "Script File (*.conf *.CONF)");
         }},
        {"cancel: the pages go before the reload",
         select(1),
         [](S_Fixture& f) { f.Press(2); },
         {"ReloadToolSetting", "GetCPUType"},
         [](S_Fixture& f) {
             // The order of pages and reload does not show in the list of calls, so the callback
             // notes how many pages are alive at the moment of the reload. There is no UpdateStep
             // either: the edits on the page are given up.
             EXPECT_EQ(f.callback.PagesAliveAtReload, 0);
             EXPECT_EQ(f.dialog->result(), QDialog::Rejected);
         }},
    };
    for (const S_ActionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new dialog and callback for each case, so no case depends on what an earlier one left
        // behind.
        S_Fixture f;
        c.Before(f);
        // Drops the calls that Before made, for instance those of selecting step 1.
        f.callback.ClearCalls();
        c.Act(f);
        EXPECT_EQ(f.callback.Calls, c.Expected);
        if (c.Check) c.Check(f);
    }
}

// The add dialog keeps its selection between two runs. The first run adds Write as step 3; the
// second chooses nothing, yet commits step 3 and adds Write again as step 4, which makes 3 + 1 + 1
// = 5 entries.
TEST(StepSettings, AddWithNothingChosenTakesThePreviousChoice) {
    S_Fixture f;
    f.NewStep(1);
    f.callback.ClearCalls();
    f.NewStep(-1);
    EXPECT_EQ(f.callback.Calls, (Calls{"GetStepActionList", "UpdateStep(3,null)", "GetStepInfoList",
                                       "CreateNewStepUI(10,Write)", "AddStep(4,Write)"}));
    EXPECT_EQ(f.dialog->Entries().GetCount(), 5);
}

TEST(StepSettings, InitialisationFillsTheListTheCPUTypesAndThePath) {
    // Built by hand, since S_Fixture clears the very calls that are compared here.
    C_RecordingPrompts prompts;
    C_RecordingStepCallBack callback;
    CZVUSBSTepSettingDlg dialog(prompts);
    dialog.SetStepUICallBack(&callback);
    dialog.SetScriptPath("/work/conf/Script/a.conf");
    dialog.OnInitDialog();
    dialog.show();
    EXPECT_EQ(callback.Calls, (Calls{"GetStepInfoList", "GetCPUTypeList", "GetCPUType"}));
    EXPECT_EQ(dialog.windowTitle(), "Download Step Settings");
    EXPECT_EQ(dialog.StepList().count(), 3);
    EXPECT_EQ(dialog.StepList().Selection(), 0);
    // The first step is highlighted, but its page is not created until it is clicked.
    EXPECT_EQ(dialog.CurrentStep(), -1);
    EXPECT_EQ(dialog.CPUTypeCombo().count(), 2);
    EXPECT_EQ(dialog.CPUTypeCombo().currentText(), "Torvik");
    EXPECT_EQ(dialog.CurrentCPUType(), 1);
    EXPECT_EQ(dialog.ScriptEdit().text(), "/work/conf/Script/a.conf");
    EXPECT_FALSE(dialog.Tabs().isVisible());

    const int ids[] = {kCommandNewStep, kCommandDeleteStep, kCommandMoveUp, kCommandMoveDown};
    const char* tips[] = {"New Step", "Delete the Selected Step", "Move Up the Selected Step",
                          "Move Down the Selected Step"};
    // The two arrays run in parallel: tips[i] belongs to ids[i].
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(dialog.Command(ids[i]), nullptr);
        EXPECT_EQ(dialog.Command(ids[i])->toolTip(), tips[i]);
        EXPECT_TRUE(dialog.Command(ids[i])->isEnabled());
    }
    EXPECT_TRUE(CZVUSBSTepSettingDlg::ToolTipText(1).isEmpty());
    const QRect list = dialog.StepList().geometry();
    // QRect::bottom() is the last row inside the rectangle, so + 2 leaves one row free. A list
    // with top 10 and height 100 ends at row 109, and the tool bar starts at 111.
    EXPECT_EQ(dialog.ToolBar().geometry(), QRect(list.left(), list.bottom() + 2, list.width(), 30));
}

TEST(StepSettings, TheStepListIsDrawnFromTheEntries) {
    S_Fixture f;
    f.Click(1);
    // Lets the event loop run, so that pending layout and paint events are handled before the
    // picture is taken.
    QTest::qWait(1);
    const QImage image = SaveArtefact(*f.dialog, "step_settings");
    // The picture covers the whole dialog, so the item's rectangle is moved from viewport to
    // dialog coordinates before pixels are counted in it.
    const QRect item = f.dialog->StepList()
                           .visualItemRect(f.dialog->StepList().item(1))
                           .translated(f.dialog->StepList().viewport()->mapTo(f.dialog.get(), QPoint(0, 0)));
    // The top and bottom lines alone give 2 * width, so passing also needs the sides. A one pixel
    // frame of 100 by 20 has 200 + 36 = 236 pixels, more than the 200 asked for.
    EXPECT_GT(CountPixels(image, item, Exactly(QColor(0, 0, 168))), 2 * item.width())
        << "the selected item's frame";
    const QRect tool = f.dialog->ToolBar().geometry();
    EXPECT_GT(
        CountPixels(image, tool, [](QColor c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60; }),
        10)
        << "the red cross of Delete";

    // The hosted page fills the tab control, without a frame of its own.
    QWidget* page = f.dialog->CurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isWindow());
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(f.dialog->Tabs().isAncestorOf(page));
}

TEST(StepSettings, EnterAndEscMoveTheFocusToTheListAndKeepTheDialogOpen) {
    S_Fixture f;
    ASSERT_TRUE(f.Activate());
    f.Click(1);
    // The page owns this field as its Qt parent and deletes it along with itself.
    auto pageEdit = new QLineEdit(f.dialog->CurrentPage());
    pageEdit->show();
    // Return is the main key and Enter the one on the number pad; Qt reports them as different
    // keys.
    for (int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) {
        // Needed in each round, because the key before has moved the focus to the list.
        pageEdit->setFocus();
        QTest::keyClick(pageEdit, Qt::Key(key));
        // A plain QDialog closes on Esc and presses its default button on Enter, so this holds
        // only while the dialog handles these keys itself.
        EXPECT_TRUE(f.dialog->isVisible());
        EXPECT_TRUE(f.dialog->StepList().hasFocus());
    }
    // Cancelling makes this call, so a count of 0 shows that Esc did not take that path.
    EXPECT_EQ(f.callback.Count("ReloadToolSetting"), 0);
}

// Renames end with Enter, Esc or a focus loss; the new name reaches the
// engine as the step's alias at the next commit.
TEST(StepSettings, RenameEndsByEnterEscAndFocusLoss) {
    // Shown and Alias can differ. Esc keeps the typed name just as Enter does. An empty text
    // leaves the old name and hands over no alias, recorded as "null". Typing "WRITE" over "Write"
    // leaves the entry as it was, yet the engine still gets "WRITE".
    const struct {
        const char* Name;
        const char* Typed;
        std::function<void(S_Fixture&, QLineEdit&)> End;
        const char* Shown;  // the entry's name afterwards
        const char* Alias;  // what the next commit hands the engine
    } cases[] = {
        {"Enter", "Burn", [](S_Fixture&, QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Return); }, "Burn",
         "Burn"},
        {"Esc", "Burn", [](S_Fixture&, QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Escape); }, "Burn",
         "Burn"},
        {"focus loss", "Burn", [](S_Fixture& f, QLineEdit&) { f.dialog->CPUTypeCombo().setFocus(); }, "Burn",
         "Burn"},
        {"an empty name keeps the old one", "",
         [](S_Fixture&, QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Return); }, "Write", "null"},
        {"the same name in other case", "WRITE",
         [](S_Fixture&, QLineEdit& e) { QTest::keyClick(&e, Qt::Key_Return); }, "Write", "WRITE"},
        {"a second double click ends the rename", "Burn",
         [](S_Fixture& f, QLineEdit&) { f.dialog->StepList().BeginRename(); }, "Burn", "Burn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        S_Fixture f;
        // Without an active window the focus loss case would have no focus to lose.
        ASSERT_TRUE(f.Activate());
        f.Click(1);
        CListEditBox& list = f.dialog->StepList();
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(1)).center());
        ASSERT_NE(list.Edit(), nullptr);
        // This reference is for use up to the end of the rename only; after that the list has no
        // edit field any more.
        QLineEdit& edit = *list.Edit();
        // The field opens empty instead of holding the old name, so the typed keys make up the
        // whole new name.
        EXPECT_TRUE(edit.text().isEmpty());
        EXPECT_EQ(edit.geometry().left(), list.visualItemRect(list.item(1)).left() + 18);
        QTest::keyClicks(&edit, c.Typed);
        c.End(f, edit);
        EXPECT_EQ(list.Edit(), nullptr);
        EXPECT_TRUE(f.dialog->isVisible());
        tagStepUIInfo entry;
        // The entry carries the new name at once, while the engine hears of it only at the commit
        // below.
        f.dialog->Entries().GetAt(1, &entry);
        EXPECT_EQ(entry.Name, c.Shown);

        f.callback.ClearCalls();
        // Selecting another step commits step 1, and that commit takes the waiting name along as
        // its alias.
        f.Click(2);
        ASSERT_FALSE(f.callback.Calls.empty());
        EXPECT_EQ(f.callback.Calls[0], std::string("UpdateStep(1,") + c.Alias + ")");
        // The commit uses the name up; if it stayed pending, a later commit could hand it over
        // again.
        EXPECT_EQ(list.HasPendingName(), 0);
    }
}

TEST(StepSettings, TheAddDialogListsTheActionsAndKeepsItsChoice) {
    CZVUSBStepAddListDlg adder;
    C_CLStringArray names;
    names.Add("Erase");
    names.Add("Write");
    adder.SetActionList(names);
    adder.show();
    EXPECT_EQ(adder.windowTitle(), "Boot Step - Add");
    ASSERT_EQ(adder.ActionList().count(), 2);
    EXPECT_EQ(adder.ActionList().item(1)->text(), "Write");
    EXPECT_TRUE(adder.GetChosenAction().empty());
    adder.ActionList().setFocus();
    EXPECT_TRUE(adder.GetChosenAction().empty()) << "the focus chooses nothing";
    // Selecting the item is what counts as a choice; the list having the focus, as above, does
    // not.
    adder.ActionList().item(1)->setSelected(true);
    EXPECT_EQ(adder.GetChosenAction(), "Write");
    adder.hide();
    adder.show();
    // The choice outlives closing and reopening, which is what lets a later Add with nothing
    // clicked repeat the previous action.
    EXPECT_EQ(adder.GetChosenAction(), "Write");
    SaveArtefact(adder, "boot_step_add");
}

}  // namespace
