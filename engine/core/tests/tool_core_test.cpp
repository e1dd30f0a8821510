// The tool core over fakes: construction and its error boxes, the script and
// plug-in operations, the CPU type list, the refusals while a download runs,
// and a release in the middle of a run.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>

#include "core_test_support.h"

namespace {

using coretest::CoreFixture;
using runfake::ScriptStep;
using Shown = devicetest::RecordingMessageBox::Shown;

class ToolCoreTest : public CoreFixture {};

// Copies the array into a vector, so that one comparison covers count, order and text together.
std::vector<std::string> Texts(const I_CLStringArray& array) {
    std::vector<std::string> texts;
    for (int i = 0; i < array.GetCount(); ++i) texts.emplace_back(array.GetAt(i));
    return texts;
}

TEST_F(ToolCoreTest, ConstructionReadsTheSettingsLoadsThePlugInsAndOpensItsLog) {
    MakeCore(4);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(steps->loads, 1);
    EXPECT_EQ(core->GetStepCount(), 1);
    EXPECT_EQ(core->PortStatusList().GetCount(), 4);  // the enabled ports of the settings
    EXPECT_TRUE(std::filesystem::exists(folder.Path("log/UsbToolCore.log")));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("log/UsbStepContainer.log")));
    EXPECT_EQ(std::filesystem::current_path(), folder.Root());
    C_CLString type;
    core->GetCPUType(&type);
    EXPECT_EQ(type, "Sarnel");
}

TEST_F(ToolCoreTest, UnreadableSettingsAndAnUnusableLogFolderAreReportedAndTheCoreGoesOn) {
    // A regular file takes the name of the log folder, so nothing can be created below it and each
    // of the three logs fails to open.
    configtest::WriteBytes(folder.Path("log"), "a file where the log folder belongs");
    StartCore();
    const std::string settings = folder.StoredRoot() + "conf\\USBTool.conf";
    // The boxes come in the order of construction: the device list's log, the step container's
    // log, the settings, and last the core's own log. Comparing the whole vector also catches a
    // box too many.
    EXPECT_EQ(boxes.shown,
              (std::vector<Shown>{{"Failed to open log file", "UsbToolDevList error"},
                                  {"Failed to open log file", "UsbStepContainer error"},
                                  {"Failed to parse script file!!(\"" + settings + "\")", "Fabrino"},
                                  {"Failed to open log file", "UsbToolCore error"}}));
    EXPECT_EQ(core->GetStepCount(), 0);
    EXPECT_EQ(steps->loads, 1);  // every plug-in of the step folder
    int failing = -1;
    C_CLString message;
    // With no steps nothing can fail, so the empty script passes.
    EXPECT_EQ(core->CheckScript(&failing, &message), 1);
}

// The steps have the indexes 0 to 5. CheckScript goes past the warning at 2 and stops at 4, so the
// second Bad at 5 is not the one reported.
TEST_F(ToolCoreTest, CheckScriptPassesWarningsAndStopsAtTheFirstError) {
    MakeCore(4, {ScriptStep("Ok"), ScriptStep("Ok"), ScriptStep("Warn"), ScriptStep("Ok"), ScriptStep("Bad"),
                 ScriptStep("Bad")});
    steps->CheckCode("Warn", kCheckToolVersionWarning);
    steps->CheckCode("Bad", 5);
    int failing = -1;
    C_CLString message;
    EXPECT_EQ(core->CheckScript(&failing, &message), 0);
    EXPECT_EQ(failing, 4);
    EXPECT_EQ(message, "checked Bad");
    // CheckStep hands back the code of a single step, so a warning that CheckScript lets pass is
    // still visible here.
    EXPECT_EQ(core->CheckStep(2, &message), kCheckToolVersionWarning);
    // Six steps make 5 the last valid index; 6 and -1 are the nearest values outside.
    EXPECT_EQ(core->CheckStep(6, &message), kCheckIndexOutOfRange);
    EXPECT_EQ(core->CheckStep(-1, &message), kCheckIndexOutOfRange);

    steps->CheckCode("Bad", 0x3001);  // both bits of 0x3000: a warning too
    // Set back from 4, so that the check below shows a passing script leaves the index unwritten.
    failing = -1;
    EXPECT_EQ(core->CheckScript(&failing, &message), 1);
    EXPECT_EQ(failing, -1);
}

TEST_F(ToolCoreTest, StepListsShowTheAliasElseTheActionAndNewStepsAreAppended) {
    S_USBSTEPCONTAIN disabled = ScriptStep("Read", 0, "Read back");
    disabled.Disabled = 1;
    MakeCore(4, {ScriptStep("Write"), disabled});
    ASSERT_EQ(core->AddStep(0, "Erase"), 1);  // the index is not used
    // A refused action must not leave an entry behind: the list below has three names, not four.
    EXPECT_EQ(core->AddStep(0, "Unknown"), 0);
    C_CLStringArray names;
    core->GetStepNameList(&names);
    EXPECT_EQ(Texts(names), (std::vector<std::string>{"Write", "Read back", "Erase"}));

    C_CLElementArray<tagStepUIInfo> infos;
    core->GetStepInfoList(&infos);
    ASSERT_EQ(infos.GetCount(), 3);
    tagStepUIInfo info;
    infos.GetAt(1, &info);
    EXPECT_EQ(info.Disabled, 1u);
    EXPECT_EQ(info.Name, "Read back");

    // MoveStep exchanges the two steps and does not shift those between. First, Read back, Erase
    // becomes Erase, Read back, First, so deleting index 1 takes out Read back. A shifting move
    // would have left Read back and First.
    ASSERT_EQ(core->UpdateStep(0, "First"), 1);
    ASSERT_EQ(core->MoveStep(0, 2), 1);
    ASSERT_EQ(core->DeleteStep(1), 1);
    // Emptied first, so that names from the earlier call cannot mix into the result.
    names.RemoveAll();
    core->GetStepNameList(&names);
    EXPECT_EQ(Texts(names), (std::vector<std::string>{"Erase", "First"}));
    EXPECT_EQ(core->UpdateStep(7, "nothing"), 0);
}

TEST_F(ToolCoreTest, TheCpuTypesAreTheChipInformationFilesInNameOrder) {
    MakeCore();
    // The files are made out of name order, and A_B shows that an underscore inside a type name
    // survives.
    configtest::WriteChipInfo(folder, "Dunvek", "x");
    configtest::WriteChipInfo(folder, "A_B", "x");
    configtest::WriteBytes(folder.Path("conf/Body/notes.txt"), "x");
    // A directory with the right name ending must not be taken for a type, just as notes.txt is
    // not.
    std::filesystem::create_directories(folder.Path("conf/Body/Folder_ChipInfo.conf"));
    C_CLStringArray types;
    EXPECT_EQ(core->GetCPUTypeList(&types), 1);
    EXPECT_EQ(Texts(types), (std::vector<std::string>{"A_B", "Dunvek", "Sarnel"}));
}

TEST_F(ToolCoreTest, ScriptsAndCpuTypesReloadThePlugIns) {
    MakeCore();
    EXPECT_EQ(core->SetToolVersion(0x01000203), 1);
    EXPECT_EQ(steps->toolVersion, 0x01000203u);
    EXPECT_EQ(steps->toolId, 0x0A51);

    // The load count is 1 from construction. A script that cannot be opened leaves the plug-ins
    // alone, while each successful open or change of type below adds one load.
    EXPECT_EQ(core->OpenScriptFile("missing.conf"), 0);
    EXPECT_EQ(steps->loads, 1);
    WriteScript({ScriptStep("Write"), ScriptStep("Read")});
    EXPECT_EQ(core->OpenScriptFile("test.conf"), 1);
    EXPECT_EQ(steps->loads, 2);
    EXPECT_EQ(core->GetStepCount(), 2);

    configtest::WriteChipInfo(folder, "Dunvek", coretest::ChipInfo("Dunvek", "0x0A52"));
    EXPECT_EQ(core->SetCPUType("Dunvek"), 1);
    EXPECT_EQ(steps->loads, 3);
    // Reading the saved settings again goes back to the saved type's plug-ins.
    EXPECT_EQ(core->ReloadToolSetting(), 1);
    EXPECT_EQ(steps->loads, 4);
    // The type in use already matches the saved one, so this reading causes no further load.
    EXPECT_EQ(core->ReloadToolSetting(), 1);
    EXPECT_EQ(steps->loads, 4);
    EXPECT_EQ(core->SetCPUType("Dunvek"), 1);
    // Success is 0 here, unlike the other calls, where it is 1. With Dunvek saved, the next reload
    // finds the type unchanged, so the count of 5 comes from SetCPUType alone.
    EXPECT_EQ(core->SaveScriptFile(nullptr), 0);
    EXPECT_EQ(core->ReloadToolSetting(), 1);
    EXPECT_EQ(steps->loads, 5);
    C_CLString type;
    core->GetCPUType(&type);
    EXPECT_EQ(type, "Dunvek");
}

TEST_F(ToolCoreTest, TheScriptStaysAsItIsWhileADownloadRuns) {
    MakeCore(1);
    runfake::Gate gate;
    // Declared after the gate and so destroyed before it, while the gate that the step refers to
    // still exists.
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    // The step blocks at the gate, which keeps the download running for as long as the calls below
    // need.
    step = [&](runfake::StepRun& run) { return gate.Wait(run.thread()) ? 0 : 1; };
    Plug({1});
    core->EnumerateDevices();
    ASSERT_EQ(core->StartDownload(1), 1);
    // Without this wait the refusals could be tried before the step has reached the gate.
    gate.AwaitWaiting(1);

    EXPECT_EQ(core->OpenScriptFile("test.conf"), 0);
    EXPECT_EQ(core->SaveScriptFile(nullptr), kConfigSaveFailed);
    EXPECT_EQ(core->AddStep(0, "Write"), 0);
    EXPECT_EQ(core->DeleteStep(0), 0);
    EXPECT_EQ(core->MoveStep(0, 0), 0);
    EXPECT_EQ(core->UpdateStep(0, "x"), 0);
    // Sarnel is the type already in use, and even that is refused.
    EXPECT_EQ(core->SetCPUType("Sarnel"), 0);
    EXPECT_EQ(core->ClearSteps(), 0);
    EXPECT_EQ(core->ReloadToolSetting(), 0);
    // Reading stays allowed during the run; the path, step count and load count show that the
    // refused calls changed nothing.
    C_CLString path;
    EXPECT_EQ(core->GetScriptFilePath(&path), 1);
    EXPECT_NE(path.find("test.conf"), std::string::npos);
    EXPECT_EQ(core->GetStepCount(), 1);
    EXPECT_EQ(steps->loads, 1);

    gate.Open();
    core->StopDownload();
    // The run may outlast the call to StopDownload, and edits are accepted again only after it has
    // ended, so the test polls before it adds a step.
    coretest::Await([&] { return core->IsDownloading() == 0; });
    EXPECT_EQ(core->AddStep(0, "Write"), 1);
    EXPECT_EQ(core->GetStepCount(), 2);
}

TEST_F(ToolCoreTest, ReleaseMidRunEndsTheThreadsBeforeTheChannelsAndTheDeviceManager) {
    MakeCore(2);
    runfake::Gate gate;  // never opened
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    step = [&](runfake::StepRun& run) {
        // As the gate never opens, this wait can end only through the thread it is given, once the
        // release stops it.
        gate.Wait(run.thread());
        // No longer shown: the UI's callback was detached first.
        run.progress->ShowMessage("ending", kMessageNormal, kSinkAll);
        const std::uint8_t block[16] = {};
        // The channel is used after the release has begun, so it has to stay alive until this
        // thread has ended.
        return run.channel->SendCommand(block, kDirectionOut, nullptr, 0, 1, 0);
    };
    Plug({1, 2});
    core->EnumerateDevices();
    core->StartDownload(1);
    gate.AwaitWaiting(2);
    ReleaseCore();

    const std::vector<std::string> events = journal->Events();
    const auto closed = std::find(events.begin(), events.end(), "close devices");
    // Stops the test here if the event is missing, since closed + 1 would then lie past the end.
    ASSERT_NE(closed, events.end());
    std::vector<std::string> after(closed + 1, events.end());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.back(), "release device manager");
    // The order of the two channel releases is not fixed, so they are sorted. The device manager's
    // release stays out of the sort, because it has to be last.
    std::sort(after.begin(), after.end() - 1);
    EXPECT_EQ(after[0], "release channel D1");
    EXPECT_EQ(after[1], "release channel D2");
    for (const std::string& text : ui.Texts()) EXPECT_EQ(text.find("ending"), std::string::npos) << text;
    // The settings were saved on the way out.
    EXPECT_TRUE(std::filesystem::exists(folder.Path("conf/USBTool.conf")));
}

}  // namespace
