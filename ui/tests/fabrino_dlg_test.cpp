// The main window against a recording fake core: its start-up order, the
// checks at start, stop, device notices and the timer, the exit question,
// and the order of its shutdown.
#include "fabrino_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_tool_core.h"
#include "os/path.h"
#include "os/program_folder.h"
#include "recording_prompts.h"
#include "step_log.h"
#include "step_setting_dlg.h"
#include "stop_dialog.h"
#include "version_text.h"
#include "widget_test_support.h"

namespace {

namespace fs = std::filesystem;

// Device notices fired by the test, on a thread of their own as the USB
// library fires them.
class C_FakeNotices final : public I_DeviceNoticeSource {
public:
    // Keeps the handler for Fire and reports success as 1 or failure as 0. Started is set in both
    // cases, so it tells only that the window called Start, not that the library came up.
    int Start(Handler handler) override {
        m_handler = std::move(handler);
        Started = true;
        return LibraryProblem.empty() ? 1 : 0;
    }
    std::string Problem() override { return LibraryProblem; }
    void Stop() override {
        m_handler = nullptr;
        Stopped = true;
    }
    // Runs the handler on a second thread and joins it, so the handler has returned when Fire
    // does. Work that the window posts to its own thread is still waiting then, which is why the
    // tests call processEvents right afterwards. Start must have set the handler before, and Stop
    // takes it away again.
    void Fire(int eventCode, const char* name) {
        std::thread([&] { m_handler(eventCode, DiskNotice(name)); }).join();
    }
    bool Started = false;
    bool Stopped = false;
    std::string LibraryProblem;  // set: the library's settings are unusable

private:
    Handler m_handler;
};

// Gives the position counted from the start of the record, also when the search begins at a later
// one. A call that is not found gives calls.size(), which is past every real index: as the left
// side of EXPECT_LT it fails the check, as the right side it does not, so a call that must be
// present is also counted where that matters. The start position must not exceed calls.size().
std::size_t IndexOf(const std::vector<std::string>& calls, const std::string& call, std::size_t from = 0) {
    return std::size_t(std::find(calls.begin() + long(from), calls.end(), call) - calls.begin());
}

// A script the start can read; its steps come from the fake core.
constexpr const char* kScript = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<sample>\n</sample>\n";

// Each test gets a fresh fixture with its own temporary folder, a fake core, recorded prompts and
// fake notices. The window is built by Make or Open and not by the constructor, so a test can
// first prepare devices, options and files that the start-up reads.
class MainWindow : public ::testing::Test {
protected:
    MainWindow() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer that belongs
        // to this test. Its result is the same buffer, and folder is set only when the directory
        // was created.
        std::string pattern = (fs::temp_directory_path() / "fabrino-main-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
        // Moves the program's place into the temporary folder before any window exists, so that
        // the log files land there and tests do not share them.
        os::SetProgramPathOverride((folder / "Fabrino").string());
        scriptFile = folder / "conf" / "Script" / "sample.conf";
        // The core holds the path in its stored form, while scriptFile keeps the native one for
        // file access. Checks on box texts and dialogs therefore compare with core.ScriptPath.
        core.ScriptPath = os::ToStoredPath(scriptFile.string());
        WriteScript(kScript);
    }
    ~MainWindow() override {
        // The window goes first: its shutdown still calls the core and may need the program
        // folder, so the path override and the directory are removed only afterwards.
        dialog.reset();
        os::SetProgramPathOverride("");
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Builds the window without bringing it up. The factory hands out the address of the fixture's
    // own core, so the fixture keeps the ownership and the record can still be read after the
    // window has released the core.
    CFabrinoDlg& Make() {
        S_FabrinoDlgParts parts;
        parts.MakeToolCore = [this] {
            // Looks at the log folder at the moment the window asks for its core, which is the
            // only time that shows whether emptying came first. The directory test stands on the
            // left because is_empty throws for a path that does not exist.
            madeWithEmptyLog = fs::is_directory(folder / "log") && fs::is_empty(folder / "log");
            return &core;
        };
        parts.DeviceNotices = &notices;
        // Polls every millisecond, so tests that follow a stop to its end do not wait for the
        // normal interval.
        parts.StopPollMs = 1;
        dialog = std::make_unique<CFabrinoDlg>(prompts, parts);
        return *dialog;
    }
    // Made, brought up and shown, with the refresh it posts when shown done.
    CFabrinoDlg& Open() {
        // The start itself enumerates and reads ports, so tests that count calls clear the record
        // after this returns.
        Make();
        dialog->OnInitDialog();
        dialog->show();
        QCoreApplication::processEvents();
        return *dialog;
    }
    // Controls are found by object name, for example 1085 becomes "IDC_1085". An id without such a
    // button gives null, and the callers use the result directly.
    QPushButton* Button(int id) { return dialog->findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id)); }
    QString EditText(int id) {
        return dialog->findChild<QLineEdit*>(QStringLiteral("IDC_%1").arg(id))->text();
    }
    // Reads the file afresh at each call, so a test sees what was written up to then. A file that
    // cannot be opened gives an empty text, in which every find returns npos.
    std::string GlobalLog() {
        std::ifstream in(folder / "log" / kGlobalLogName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A script the start can read; its steps come from the fake core.
    static constexpr const char* kScript =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<sample>\n</sample>\n";
    // The stream is a temporary that closes at the end of its statement, so the whole text is on
    // disk before the next step reads it. An existing script is replaced.
    void WriteScript(const char* text) {
        fs::create_directories(scriptFile.parent_path());
        std::ofstream(scriptFile, std::ios::trunc) << text;
    }
    // Brings an opened window into a run and then empties the boxes and the call record, so the
    // counts in a test begin with the run. Without steps there is no warning or error from the
    // core to answer on the way.
    void StartRun() {
        core.Steps.clear();
        Button(1085)->click();
        // A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(dialog->IsDownloadingRun());
        prompts.Boxes.clear();
        core.ClearCalls();
    }
    // Ports 1 and 2 of hub 1 enabled, devices on 1, 2 and (not enabled) 3.
    void ThreeDevices() {
        core.SetPortStatus(1, 1, eDeviceStatus_Ready);
        core.SetPortStatus(1, 2, eDeviceStatus_Ready);
        core.AddDevice("SN1", 1, 1);
        core.AddDevice("SN2", 1, 2);
        core.AddDevice("SN3", 1, 3);
    }

    fs::path folder;
    fs::path scriptFile;
    C_FakeToolCore core;
    C_RecordingPrompts prompts;
    C_FakeNotices notices;
    // Declared after the core, the prompts and the notices, so it would also be destroyed before
    // them: the window holds pointers or references to all three.
    std::unique_ptr<CFabrinoDlg> dialog;
    bool madeWithEmptyLog = false;
};

// Follows the start in two halves, OnInitDialog and then show, because each has its own calls to
// the core. The first half is compared as a whole list, so an extra call fails as well as a lost
// or swapped one.
TEST_F(MainWindow, ComesUpInOrder) {
    // Leaves both a subfolder and a file behind, so the log folder counts as empty only if
    // directories are removed too.
    fs::create_directories(folder / "log" / "old");
    std::ofstream(folder / "log" / "UsbToolCore.log") << "a run before";
    ThreeDevices();
    Make();
    EXPECT_TRUE(core.Calls().empty()) << "no core before the window is brought up";
    dialog->OnInitDialog();

    EXPECT_TRUE(madeWithEmptyLog) << "\"log\" is emptied before the core opens its logs";
    const std::vector<std::string> calls = core.Calls();
    // The expected number is computed with the same two functions as the program's version text,
    // so the test needs no change when the version does. It is written as eight upper-case
    // hexadecimal digits with leading zeros.
    const std::string version = "SetToolVersion(0x" + [] {
        char text[16];
        C_CLString versionText;
        GetProductVersionText(&versionText);
        std::snprintf(text, sizeof text, "%08X", VersionTextToNumber(versionText.c_str()));
        return std::string(text);
    }() + ")";
    const std::vector<std::string> expected = {version,
                                               "SetDefaultDeviceStatus(0)",
                                               "GetScriptFilePath",
                                               "EnumerateDevices",
                                               "GetAvailableDeviceList",
                                               "GetAvailableDeviceList",
                                               "GetUSBPortTree",
                                               "SetDeviceListProgressCallBack"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(notices.Started);
    // The window has several interface bases, and a pointer to one of them may differ in address
    // from the window's own pointer. The cast gives the address of the right base for the
    // comparison.
    EXPECT_EQ(core.Progress, static_cast<I_ZVUSBDeviceListProgressCallBack*>(dialog.get()));
    EXPECT_EQ(dialog->PortMapDialog().DeviceListCallBack(),
              static_cast<I_ZVUSBToolDeviceListCallBack*>(dialog.get()));
    C_CLString versionText;
    GetProductVersionText(&versionText);
    EXPECT_EQ(dialog->windowTitle().toStdString(),
              std::string("Fabrino for Quellor v") + versionText.c_str());
    EXPECT_EQ(EditText(1094).toStdString(), "sample.conf");
    EXPECT_NE(GlobalLog().find("-- EnumDevice Start Time: "), std::string::npos);
    // The log numbers devices from 0, so the third one added, SN3 on hub 1 port 3, is device2.
    EXPECT_NE(GlobalLog().find("device2: SN3, 1,3("), std::string::npos);

    // Shown: the port checks come from the core's port status list.
    core.ClearCalls();
    dialog->show();
    QCoreApplication::processEvents();
    const std::vector<std::string> shown = core.Calls();
    // The status list has to be read before ports are enabled, since it decides which rows are
    // checked. Ports 1 and 2 come from that list, and port 3 follows as the newly added device.
    EXPECT_LT(IndexOf(shown, "GetPortStatusList"), IndexOf(shown, "EnablePort(1,1,1)"));
    EXPECT_LT(IndexOf(shown, "EnablePort(1,2,1)"), IndexOf(shown, "EnablePort(1,3,1)"));
    EXPECT_TRUE(prompts.Boxes.empty()) << "the prompt option is off: SN3 on port 3 is added unasked";
    EXPECT_EQ(EditText(1051).toStdString(), "3");
    EXPECT_EQ(dialog->DeviceList().GetItemCount(), 3);
    // The window grows by one row height for each row, here three rows above the initial height.
    EXPECT_EQ(dialog->height(), dialog->InitialHeight() + 3 * kDeviceRowHeight);
    SaveArtefact(*dialog, "main_window");
}

// One press of the start button: what the core's step check and the user answer, what the script
// file holds, and which boxes must appear in order.
struct CheckCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<S_FakeStepCheck> steps;
    std::deque<PromptAnswer> answers;
    const char* script;  // null: no script file
    bool starts;
    // The expected texts, with "<script>" in place of the script's path.
    std::vector<std::string> boxes;
};

// Found by GoogleTest through the namespace of the type, so a failure prints the case's name
// instead of the raw bytes of the structure.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class StartChecks : public MainWindow, public ::testing::WithParamInterface<CheckCase> {};

// The window is opened with a good script and the case is set up only afterwards. The outcome
// therefore shows that the checks are made when the button is pressed, not with what was read at
// the start.
TEST_P(StartChecks, DecideWhetherTheDownloadStarts) {
    const CheckCase& c = GetParam();
    Open();
    if (c.script != nullptr)
        WriteScript(c.script);
    else
        fs::remove(scriptFile);
    core.Steps = c.steps;
    prompts.Answers = c.answers;
    core.ClearCalls();
    Button(1085)->click();

    std::vector<std::string> boxes = prompts.Texts();
    for (std::string& box : boxes) {
        // The temporary folder has another name in each run, so the path is replaced by a fixed
        // word before the texts are compared with the table.
        const std::size_t at = box.find(core.ScriptPath);
        if (at != std::string::npos) box.replace(at, core.ScriptPath.size(), "<script>");
    }
    EXPECT_EQ(boxes, c.boxes);
    // The button starts with flag 1. Device notices during a run use flag 0, so the two kinds of
    // start can be counted apart.
    EXPECT_EQ(core.Count("StartDownload(1)"), c.starts ? 1 : 0);
    EXPECT_EQ(dialog->IsDownloadingRun(), c.starts);
    EXPECT_EQ(Button(1085)->text().toStdString(), c.starts ? "Stop &Download" : "Start &Download");
    // The four other buttons are locked for as long as the run lasts. Button 1085 stays enabled
    // because it is also the way to stop.
    for (int id : {1016, 1106, 1119, 1087}) EXPECT_EQ(Button(id)->isEnabled(), !c.starts) << id;
    EXPECT_TRUE(Button(1085)->isEnabled());
}

// A step code of 0 passes silently. 0x3001 has both bits of 0x3000 set and leads to a question,
// where Yes goes on to the next step and No ends the start. 0x1102 and 0x1000 have only one of
// these bits, so they count as errors: their text is shown with "!!" and nothing starts. The three
// script cases have a clean step, so only the file can stop them.
INSTANTIATE_TEST_SUITE_P(
    Table, StartChecks,
    ::testing::Values(
        CheckCase{"CleanSteps", {{0, ""}, {0, ""}}, {}, kScript, true, {}},
        CheckCase{"WarningYes",
                  {{0x3001, "Tool version differs"}, {0, ""}},
                  {PromptAnswer::Yes},
                  kScript,
                  true,
                  {"Tool version differs.\nDo you want to continue anyway?"}},
        CheckCase{"WarningNo",
                  {{0x3001, "Tool version differs"}, {0, ""}},
                  {PromptAnswer::No},
                  kScript,
                  false,
                  {"Tool version differs.\nDo you want to continue anyway?"}},
        CheckCase{"ErrorStops",
                  {{0, ""}, {0x1102, "Image file is missing"}, {0, ""}},
                  {},
                  kScript,
                  false,
                  {"Image file is missing!!"}},
        CheckCase{"OneBitOfTheWarningIsAnError", {{0x1000, "Odd"}}, {}, kScript, false, {"Odd!!"}},
        CheckCase{"MissingScriptStops",
                  {{0, ""}},
                  {},
                  nullptr,
                  false,
                  {"Script file \"<script>\" is not existed!!"}},
        CheckCase{"UnreadableScriptStops",
                  {{0, ""}},
                  {},
                  "<sample>\n\t<Step>\n\t\tIndex=\"0",
                  false,
                  {"Script file \"<script>\" cannot be read: the file breaks the script syntax or "
                   "ends too early!!"}},
        CheckCase{"EmptyScriptStops",
                  {{0, ""}},
                  {},
                  "",
                  false,
                  {"Script file \"<script>\" cannot be read: the file is empty!!"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The fake returns 0 from Start, and the window puts its own words in front of the text from
// Problem. The exact list also shows that the box appears once, although the window is both
// brought up and shown.
TEST_F(MainWindow, AnUnusableDeviceLibraryIsShownInABox) {
    notices.LibraryProblem = "the library's settings are unusable: conf/ZelvoUSBLibEx.conf: line 3: no '='";
    Open();
    ASSERT_EQ(prompts.Texts(),
              std::vector<std::string>{"The USB device library cannot start: the library's "
                                       "settings are unusable: conf/ZelvoUSBLibEx.conf: line 3: "
                                       "no '='"});
    EXPECT_EQ(prompts.Boxes[0].Icon, PromptIcon::Error);
}

TEST_F(MainWindow, TheMissingScriptBoxIsAnError) {
    fs::remove(scriptFile);
    Open();
    Button(1085)->click();
    // The boxes are not cleared after Open, so a count of one also shows that opening the window
    // without a script raises no box; the file is missed only at the press.
    ASSERT_EQ(prompts.Boxes.size(), 1u);
    EXPECT_EQ(prompts.Boxes[0].Icon, PromptIcon::Error);
    EXPECT_EQ(prompts.Boxes[0].Caption, "Fabrino");
}

// Goes through the stop twice: No must leave the run untouched, Yes must tell the core at once and
// then wait on another thread until the core reports the end.
TEST_F(MainWindow, StopAsksThenWaitsWithDotsUntilTheRunHasEnded) {
    Open();
    StartRun();
    prompts.Answers = {PromptAnswer::No};
    Button(1085)->click();
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"Are you sure to stop download?"}));
    EXPECT_EQ(core.Count("StopDownload"), 0);
    EXPECT_FALSE(dialog->IsStopping());

    // The spies are attached before the press, so the first text is caught too.
    QSignalSpy texts(dialog.get(), &CFabrinoDlg::StopTextChanged);
    QSignalSpy finished(dialog.get(), &CFabrinoDlg::StopFinished);
    // The core says "still downloading" seven times and then no longer, which makes eight
    // questions and seven texts.
    core.DownloadingAnswers = 7;
    prompts.Answers = {PromptAnswer::Yes};
    Button(1085)->click();
    EXPECT_EQ(core.Count("StopDownload"), 1);
    EXPECT_TRUE(WaitFor([&] { return finished.count() == 1; }));

    std::vector<std::string> seen;
    for (const QList<QVariant>& text : texts) seen.push_back(text.at(0).toString().toStdString());
    const std::string base = "Stopping download, please wait";
    // The dots grow with each poll from none to five, and the seventh text starts again with one
    // dot, not with none.
    EXPECT_EQ(seen, (std::vector<std::string>{base, base + ".", base + "..", base + "...", base + "....",
                                              base + ".....", base + "."}));
    EXPECT_FALSE(dialog->IsDownloadingRun());
    EXPECT_FALSE(dialog->IsStopping());
    EXPECT_EQ(dialog->StopDialog(), nullptr);
    EXPECT_EQ(Button(1085)->text(), "Start &Download");
    for (int id : {1016, 1106, 1119, 1087}) EXPECT_TRUE(Button(id)->isEnabled()) << id;
    // The exact list also shows that StopDownload was called on the window's own thread, since it
    // would otherwise appear here.
    EXPECT_EQ(core.CallsOffThread(), std::vector<std::string>(8, "IsDownloading"))
        << "the stop thread only asks IsDownloading";
}

TEST_F(MainWindow, ASecondPressWhileStoppingDoesNothing) {
    Open();
    StartRun();
    // A count this large keeps the run going for the whole test, so the second press surely falls
    // into the stopping phase.
    core.DownloadingAnswers = 1 << 30;
    prompts.Answers = {PromptAnswer::Yes};
    Button(1085)->click();
    ASSERT_TRUE(dialog->IsStopping());
    ASSERT_NE(dialog->StopDialog(), nullptr);
    SaveArtefact(*dialog->StopDialog(), "main_window_stopping");
    Button(1085)->click();
    // StartRun emptied the boxes, so the one text is the question of the first press.
    EXPECT_EQ(prompts.Texts().size(), 1u) << "no second question";
    EXPECT_EQ(core.Count("StopDownload"), 1);

    QSignalSpy finished(dialog.get(), &CFabrinoDlg::StopFinished);
    // From now on the core reports that the run has ended, which lets the stop thread finish
    // before the test does.
    core.DownloadingAnswers = 0;
    EXPECT_TRUE(WaitFor([&] { return finished.count() == 1; }));
}

TEST_F(MainWindow, AnArrivalDuringARunEnumeratesAddsTheDeviceAndStartsItWithFlag0) {
    ThreeDevices();
    Open();
    StartRun();
    // SN4 is added after the window opened, so only a new enumeration during the notice can find
    // it.
    core.AddDevice("SN4", 2, 1);
    notices.Fire(kDbtDeviceArrival, "SN4");
    QCoreApplication::processEvents();
    const std::vector<std::string> calls = core.Calls();
    EXPECT_TRUE(core.CallsOffThread().empty()) << "the notice was handled on the window's thread";
    // The device must be in the list before its port can be enabled, and its port must be enabled
    // before the start with flag 0 can reach it.
    EXPECT_LT(IndexOf(calls, "EnumerateDevices"), IndexOf(calls, "EnablePort(2,1,1)"));
    EXPECT_LT(IndexOf(calls, "EnablePort(2,1,1)"), IndexOf(calls, "StartDownload(0)"));
    EXPECT_EQ(core.Count("StartDownload(0)"), 1);
    EXPECT_TRUE(prompts.Boxes.empty());
    // Three rows from the start, where SN3 was added unasked, and one for SN4.
    EXPECT_EQ(dialog->DeviceList().GetItemCount(), 4);
    EXPECT_NE(GlobalLog().find(
                  "Begin Enum(IsDownLoading): GUID {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}, DevName SN4"),
              std::string::npos);
}

TEST_F(MainWindow, WithThePromptOptionAnArrivalDuringARunAddsNoDevice) {
    ThreeDevices();
    core.PromptForAddDevice = 1;
    Open();
    // Opening already asked about SN3, which is connected to a port that is not enabled.
    prompts.Boxes.clear();
    StartRun();
    notices.Fire(kDbtDeviceArrival, "SN3");
    QCoreApplication::processEvents();
    EXPECT_EQ(core.Count("EnablePort(1,3,1)"), 0);
    // The run is still told to take up devices, even though no port was added for the one that
    // arrived.
    EXPECT_EQ(core.Count("StartDownload(0)"), 1);
    EXPECT_GE(core.Count("EnumerateDevices"), 1);
    EXPECT_TRUE(prompts.Boxes.empty()) << "no device is offered during a run";
}

// The prompt option is off here, so an arrival would be free to add devices unasked; a removal
// must not enable a port but still passes the start on to the core.
TEST_F(MainWindow, ARemovalDuringARunStartsWithFlag0WithoutAdding) {
    ThreeDevices();
    Open();
    StartRun();
    notices.Fire(kDbtDeviceRemoveComplete, "SN2");
    QCoreApplication::processEvents();
    EXPECT_EQ(core.Count("StartDownload(0)"), 1);
    EXPECT_EQ(core.Count("EnablePort(1,3,1)"), 0);
}

TEST_F(MainWindow, AnArrivalWhenIdleRereadsThePortsOffersTheDeviceAndEnumeratesTwice) {
    ThreeDevices();
    core.PromptForAddDevice = 1;
    core.AddDevice("<b>SN4</b>", 2, 1);
    prompts.Answers = {PromptAnswer::No, PromptAnswer::No};  // while shown
    Open();
    prompts.Boxes.clear();
    core.ClearCalls();
    // Both devices were refused while the window was shown and are offered again now: a No is not
    // remembered. The notice names only SN3, yet SN4 is offered too, because the offers follow the
    // enumerated list and not the name in the notice. The tags in SN4's name must reach the box as
    // plain characters.
    prompts.Answers = {PromptAnswer::Yes, PromptAnswer::No};
    notices.Fire(kDbtDeviceArrival, "SN3");
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.Texts(),
              (std::vector<std::string>{
                  "Do you want to add device \"SN3\" on Hub1 Port3 to download list?",
                  "Do you want to add device \"<b>SN4</b>\" on Hub2 Port1 to download list?"}));
    const std::vector<std::string> calls = core.Calls();
    EXPECT_LT(IndexOf(calls, "GetPortStatusList"), IndexOf(calls, "EnablePort(1,3,1)"));
    EXPECT_EQ(core.Count("EnablePort(2,1,1)"), 0);
    EXPECT_EQ(core.Count("EnumerateDevices"), 2);
    EXPECT_EQ(core.Count("StartDownload(0)"), 0);
    // Ports 1 and 2 from the start and port 3, which was accepted; the refused device gets no row.
    EXPECT_EQ(dialog->DeviceList().GetItemCount(), 3);
}

TEST_F(MainWindow, DevNodesChangedWithoutARecordOnlyRefreshesThePortTree) {
    Open();
    core.ClearCalls();
    // A change of the device nodes carries no record, so null is a normal input for this event.
    EXPECT_EQ(dialog->OnDevChange(kDbtDevNodesChanged, nullptr), 1);
    EXPECT_EQ(core.Calls(), (std::vector<std::string>{"GetUSBPortTree"}));
    EXPECT_NE(GlobalLog().find("(Not DBT_DeviceInterface - DBT_DEVNODES_CHANGED)"), std::string::npos);

    core.ClearCalls();
    // Without an interface record, or with a record of another device type, arrival and removal
    // return 0 and the core is not called. An event the window does not handle returns 1, also
    // without a call.
    EXPECT_EQ(dialog->OnDevChange(kDbtDeviceArrival, nullptr), 0) << "an arrival of another kind";
    S_DeviceInterfaceNotice volume = DiskNotice("x");
    volume.DeviceType = 2;
    EXPECT_EQ(dialog->OnDevChange(kDbtDeviceRemoveComplete, &volume), 0);
    EXPECT_EQ(dialog->OnDevChange(0x18, nullptr), 1);
    EXPECT_TRUE(core.Calls().empty());
    EXPECT_NE(GlobalLog().find("OnDevChange return directly Time: "), std::string::npos);
}

// A message box runs its own event loop, so a second notice can come in while the first one still
// waits for an answer. The test makes that call itself from inside the box.
TEST_F(MainWindow, ANoticeArrivingWhileOneIsHandledIsLoggedAndHandled) {
    ThreeDevices();
    core.PromptForAddDevice = 1;
    Open();
    core.ClearCalls();
    bool nested = false;
    prompts.WhileShown = [&](const std::string&) {
        // The inner notice may open a box of its own, which would call this function again; the
        // flag limits it to one nested notice.
        if (nested) return;
        nested = true;
        const S_DeviceInterfaceNotice notice = DiskNotice("SN2");
        dialog->OnDevChange(kDbtDeviceRemoveComplete, &notice);  // dispatched while the box is open
    };
    notices.Fire(kDbtDeviceArrival, "SN3");
    QCoreApplication::processEvents();
    EXPECT_TRUE(nested);
    EXPECT_NE(GlobalLog().find("ReEntry Event!"), std::string::npos);
    EXPECT_NE(GlobalLog().find("DEVICEREMOVECOMPLETE Time(OnDevChange_Interface)"), std::string::npos);
    EXPECT_EQ(core.Count("GetPortStatusList"), 2) << "both notices were handled";
}

// The first tick finds all drivers ready and only writes to the log. The second finds one that is
// not, and goes through the same path as a real arrival, with a made-up device name.
TEST_F(MainWindow, TheTimerRunsTheArrivalPathWhileADriverIsNotReady) {
    Open();
    core.ClearCalls();
    dialog->OnTimer(kTimerDriverReady);
    EXPECT_NE(GlobalLog().find("All ready!!(!_IsAnyDevDriverNotReady)("), std::string::npos);
    EXPECT_EQ(core.Count("GetPortStatusList"), 0);

    core.DriverNotReady = 1;
    core.ClearCalls();
    dialog->OnTimer(kTimerDriverReady);
    const std::string log = GlobalLog();
    EXPECT_NE(log.find(std::string(
                           "_IsAnyDevDriverNotReady: GUID {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}, DevName ") +
                       kDriverReadyNoticeName + "("),
              std::string::npos);
    // The last 32 characters are checked: "forDriverReady" has 14 and is filled up with 18
    // question marks.
    EXPECT_EQ(std::string(kDriverReadyNoticeName).substr(std::strlen(kDriverReadyNoticeName) - 32),
              "forDriverReady" + std::string(18, '?'));
    EXPECT_NE(log.find("DEVICEARRIVAL Time(OnDevChange_Interface)"), std::string::npos);
    EXPECT_EQ(core.Count("GetPortStatusList"), 1) << "the idle arrival path ran";

    // Another timer id does nothing.
    core.ClearCalls();
    dialog->OnTimer(7);
    EXPECT_TRUE(core.Calls().empty());
}

// The box asking about SN3 keeps the first tick busy, and a second tick is fired from inside it.
// That one is logged and returns before it asks the core, so the driver question is counted once.
TEST_F(MainWindow, ATimerTickWhileTheDriverReadyPathRunsDoesNotRunItTwice) {
    ThreeDevices();
    core.PromptForAddDevice = 1;
    Open();
    core.DriverNotReady = 1;
    core.ClearCalls();
    prompts.WhileShown = [&](const std::string&) { dialog->OnTimer(kTimerDriverReady); };
    dialog->OnTimer(kTimerDriverReady);
    prompts.WhileShown = nullptr;
    EXPECT_NE(GlobalLog().find("ReEntry Timer!("), std::string::npos);
    EXPECT_EQ(core.Count("IsAnyDevDriverNotReady"), 1);
}

// Closing the window and rejecting the dialog lead to the same question. No leaves the window
// open, Yes hides it with the result Rejected.
TEST_F(MainWindow, TheExitQuestionDecides) {
    Open();
    StartRun();  // the question does not look at the run
    prompts.Answers = {PromptAnswer::No};
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"Are you sure to exit ?"}));
    EXPECT_EQ(prompts.Boxes[0].Buttons, PromptButtons::YesNo);
    prompts.Answers = {PromptAnswer::Yes};
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// Destroys the window in the middle of a stop, the hardest moment: the stop thread is polling the
// core, and the core can still report progress to the rows.
TEST_F(MainWindow, ShutdownEndsTheStopThreadThenReleasesTheCoreBeforeTheDeviceList) {
    ThreeDevices();
    Open();
    StartRun();
    core.DownloadingAnswers = 1 << 30;
    prompts.Answers = {PromptAnswer::Yes};
    Button(1085)->click();
    ASSERT_TRUE(dialog->IsStopping());
    // Waits for the first poll, so the stop thread is really at work when the window goes away.
    ASSERT_TRUE(WaitFor([&] { return core.Count("IsDownloading") > 0; }));

    // Kept here because the shutdown sets the core's callback to null before it calls Release.
    I_ZVUSBDeviceListProgressCallBack* progress = core.Progress;
    bool reported = false;
    core.OnRelease = [&] {
        // A step thread's last report while the core stops its run: the
        // rows must still be there.
        const S_DeviceProgressInfo info{1, 0, 1, 1};
        reported = progress->UpdateDeviceProgress("SN1", &info, "Canceled by user!", 1) == 1;
    };
    core.ClearCalls();
    dialog.reset();
    const std::vector<std::string> calls = core.Calls();
    EXPECT_TRUE(notices.Stopped);
    ASSERT_FALSE(calls.empty());
    // Release must be the very last call. A stop thread that was still running would add another
    // IsDownloading after it.
    EXPECT_EQ(calls.back(), "Release");
    EXPECT_EQ(calls[calls.size() - 2], "SetDeviceListProgressCallBack(null)");
    EXPECT_TRUE(reported);
    EXPECT_TRUE(core.Released);
}

TEST_F(MainWindow, OpenChoosesAScriptAndDoubleClickAsksForTheTrack) {
    ThreeDevices();
    Open();
    prompts.ChosenFile = os::ToStoredPath((folder / "conf" / "Script" / "other.CONF").string());
    // Copied before the press, since opening a script may change the core's path; the file dialog
    // must begin at the old one.
    const std::string before = core.ScriptPath;
    core.ClearCalls();
    Button(1106)->click();
    ASSERT_EQ(prompts.FileRequests.size(), 1u);
    EXPECT_EQ(prompts.FileRequests[0].Filter, "Script File (*.conf *.CONF)");
    EXPECT_EQ(prompts.FileRequests[0].Title, "Select Script File");
    EXPECT_EQ(prompts.FileRequests[0].InitialFile, before);
    EXPECT_EQ(core.Count("OpenScriptFile(" + prompts.ChosenFile + ")"), 1);
    EXPECT_EQ(EditText(1094).toStdString(), "other.CONF");

    core.ClearCalls();
    bool opened = false;
    AnswerNextModal<CZVUSBStepLog>([&](CZVUSBStepLog*) { opened = true; });
    // The core has no track text yet: it is asked, but no view opens.
    dialog->OnListDoubleClick(0);
    EXPECT_EQ(core.Count("GetTrackInfo(SN1)"), 1);
    EXPECT_FALSE(opened) << "no track: no view";
    QTest::qWait(1);

    core.Track = "-- track --";
    core.ClearCalls();
    QString shown;
    AnswerNextModal<CZVUSBStepLog>([&](CZVUSBStepLog* view) {
        ASSERT_NE(view, nullptr);
        shown = view->Edit().toPlainText();
    });
    dialog->OnListDoubleClick(0);
    EXPECT_EQ(core.Count("GetTrackInfo(SN1)"), 1);
    EXPECT_EQ(shown, "-- track --");
    core.ClearCalls();
    // Checking port 5 creates a fourth row, index 3, that has no device. Neither that row nor
    // index -1 may ask for a track, not even with an empty serial number.
    dialog->DeviceList().SetRowChecked(1, 5, 1);
    dialog->EnumDevice(0);
    dialog->OnListDoubleClick(3);  // port 5: no device
    dialog->OnListDoubleClick(-1);
    EXPECT_EQ(core.Count("GetTrackInfo(SN1)") + core.Count("GetTrackInfo()"), 0);
}

TEST_F(MainWindow, ADoubleClickBelowTheRowsAsksForNoTrack) {
    ThreeDevices();
    Open();
    core.Track = "-- track --";
    CDeviceListCtrl& list = dialog->DeviceList();
    // Row 0 is made the current one, so a handler that took the current row instead of the row
    // under the pointer would ask for SN1.
    list.SetCurrentItem(0);
    core.ClearCalls();
    bool opened = false;
    AnswerNextModal<CZVUSBStepLog>([&](CZVUSBStepLog* view) { opened = view != nullptr; });
    // With three rows the point lies three pixels below the end of the last row.
    QTest::mouseDClick(&list, Qt::LeftButton, {}, QPoint(50, list.GetItemCount() * kDeviceRowHeight + 3));
    QTest::qWait(1);
    EXPECT_EQ(core.Count("GetTrackInfo(SN1)"), 0);
    EXPECT_FALSE(opened);
}

// Where the focus is when a run starts, and where it must be afterwards.
struct FocusCase {
    const char* name;
    int focused;     // the control with the focus when Start is pressed
    bool selectAll;  // its text selected
    int focusedAfter;
};

void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << c.name;
}

class StartFocus : public MainWindow, public ::testing::WithParamInterface<FocusCase> {};

// Starting disables some buttons, and Qt moves the focus on when its holder is disabled. A line
// edit that gets the focus this way, as if by the Tab key, selects its whole text, so both the
// focus and the selections are checked.
TEST_P(StartFocus, NoTextIsLeftSelectedAndTheFocusStaysOnAnEnabledControl) {
    const FocusCase& c = GetParam();
    Open();
    dialog->activateWindow();
    // Focus is given reliably only in an active window, so the test waits for it before it sets
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QWidget* focused = dialog->findChild<QWidget*>(QStringLiteral("IDC_%1").arg(c.focused));
    focused->setFocus();
    // For a button the cast gives null and nothing is selected.
    if (auto edit = qobject_cast<QLineEdit*>(focused); edit && c.selectAll) edit->selectAll();
    core.Steps.clear();
    Button(1085)->click();
    ASSERT_TRUE(dialog->IsDownloadingRun());
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        EXPECT_FALSE(edit->hasSelectedText()) << edit->objectName().toStdString();
    ASSERT_NE(dialog->focusWidget(), nullptr);
    EXPECT_EQ(dialog->focusWidget()->objectName(), QStringLiteral("IDC_%1").arg(c.focusedAfter));
    EXPECT_TRUE(dialog->focusWidget()->isEnabled());
    SaveArtefact(*dialog, std::string("main_started_") + c.name);
}

// Buttons 1016 and 1087 are disabled by the start and hand the focus to 1085, which stays enabled.
// The edit 1094 keeps the focus but loses its selection.
INSTANTIATE_TEST_SUITE_P(Cases, StartFocus,
                         ::testing::Values(FocusCase{"settings", 1016, false, 1085},
                                           FocusCase{"enum", 1087, false, 1085},
                                           FocusCase{"start", 1085, false, 1085},
                                           FocusCase{"script_selected", 1094, true, 1094}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the window as the port map does, through the interface: clear all checks, set the wanted
// ones, then apply. The reset must come first, because setting a port leaves the others as they
// are.
TEST_F(MainWindow, ThePortMapCallbacksReachTheRowsAndTheCore) {
    ThreeDevices();
    Open();
    core.ClearCalls();
    I_ZVUSBToolDeviceListCallBack& callback = *dialog;
    EXPECT_EQ(callback.ResetPortChecks(), 1);
    EXPECT_EQ(callback.SetPortChecked(1, 3, 1), 1);
    EXPECT_EQ(callback.SetPortChecked(1, 4, 1), 1);  // a port without a row gets one
    EXPECT_EQ(callback.OnPortMapApplied(), 1);
    EXPECT_EQ(core.Count("EnablePort(1,3,1)"), 1);
    EXPECT_EQ(core.Count("EnablePort(1,4,1)"), 1);
    EXPECT_EQ(dialog->DeviceList().GetItemCount(), 2) << "ports 1 and 2 unchecked, 3 and 4 checked";
    // Two rows are checked but only one has a device: SN3 is on port 3 and nothing is on port 4.
    EXPECT_EQ(EditText(1051).toStdString(), "1");
}

TEST_F(MainWindow, SettingsRunsTheStepDialogWithTheScriptPathThenEnumerates) {
    Open();
    core.ClearCalls();
    QString shownPath;
    AnswerNextModal<CZVUSBSTepSettingDlg>([&](CZVUSBSTepSettingDlg* settings) {
        ASSERT_NE(settings, nullptr);
        shownPath = settings->ScriptEdit().text();
    });
    Button(1016)->click();
    EXPECT_EQ(shownPath.toStdString(), core.ScriptPath);
    const std::vector<std::string> calls = core.Calls();
    // Cancelling the settings makes the core reload them, so this call marks the end of the dialog
    // in the record. The search for the enumeration begins there, which leaves out any earlier
    // one.
    const std::size_t reload = IndexOf(calls, "ReloadToolSetting");
    ASSERT_LT(reload, calls.size()) << "the dialog was cancelled";
    EXPECT_LT(IndexOf(calls, "GetStepInfoList"), reload);
    EXPECT_LT(reload, IndexOf(calls, "EnumerateDevices", reload)) << "enumerated afterwards";
}

// The core's port tree is built by hand with one hub and three devices in port order, so child 0
// is port 1 and child 2 is port 3. The descriptions match the serial numbers of ThreeDevices.
TEST_F(MainWindow, MapPortShowsTheTopologyAndSetReportsThroughTheWindow) {
    ThreeDevices();
    auto hub = std::make_unique<C_ZVUSBPortNode>();
    hub->Info().HubNumber = 1;
    std::strcpy(hub->Info().HubName, "Root");
    for (int port = 1; port <= 3; ++port) {
        auto child = std::make_unique<C_ZVUSBPortNode>();
        child->Info().IsHub = 0;
        child->Info().VendorId = 0x1234;
        child->Info().ProductId = 0x5678;
        std::snprintf(child->Info().Description, sizeof child->Info().Description, "SN%d", port);
        hub->AdoptChild(std::move(child));
    }
    core.Tree.AddHub(std::move(hub));
    Open();
    core.ClearCalls();
    AnswerNextModal<CZVUSBPortMapprDlg>([&](CZVUSBPortMapprDlg* map) {
        ASSERT_NE(map, nullptr);
        // The tree is filled only some time after the dialog has opened, so its items are read
        // once the hub is there.
        ASSERT_TRUE(WaitFor([&] { return map->Tree().topLevelItemCount() == 1; }));
        QTreeWidgetItem* root = map->Tree().topLevelItem(0);
        EXPECT_EQ(root->checkState(0), Qt::Checked);
        EXPECT_EQ(root->child(0)->checkState(0), Qt::Checked) << "port 1 is enabled";
        EXPECT_EQ(root->child(2)->checkState(0), Qt::Checked) << "port 3 was added at the start";
        root->child(2)->setCheckState(0, Qt::Unchecked);
        map->SetButton().click();
    });
    Button(1119)->click();
    // One box was changed, but the states of the other ports are sent as well: port 3 is switched
    // off and port 1 is enabled again.
    EXPECT_EQ(core.Count("EnablePort(1,3,0)"), 1);
    EXPECT_EQ(core.Count("EnablePort(1,1,1)"), 1);
    EXPECT_GE(core.Count("EnumerateDevices"), 1);
}

}  // namespace
