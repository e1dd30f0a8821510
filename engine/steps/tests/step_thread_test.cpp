/*
 * Exercises C_ZVUSBStepThread by running short scripts against fakes for the core, the step
 * manager, the channel and the display. A run sets the device, attaches the display, binds the
 * fakes and starts the thread; the thread then fetches records from the core, hands them to the
 * manager and reports texts to the display. The steps run on that other thread, so exit codes and
 * recorded data are read after Join, which is what makes the unlocked reads correct. The last test
 * swaps the fake manager for the real one with plug-ins, and a few tests check text helpers and
 * plain accessors without a run.
 */
#include <cl/cl_string_array.h>
#include <cl/cl_time.h>
#include <gtest/gtest.h>
#include <os/local_time.h>
#include <stepcontract/step_codes.h>
#include <steps/step_thread.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "step_test_support.h"

namespace {

// Scripts are written as brace lists, so the field order matters: {"jump", "", 0, 0, 9} sets
// disabled 0, continueDoStep 0 and length 9. Reordering the fields would silently change the
// meaning of the scripts.
struct ScriptStep {
    std::string action;
    std::string alias;
    std::uint32_t disabled = 0;
    std::uint32_t continueDoStep = 0;
    std::uint32_t length = 0;
};

// The tool core's side: the script and the reports of the end of in-system
// programming. available < the script's size makes GetStep fail from there.
class FakeCore final : public I_ZVUSBStepContainCallBack {
public:
    int GetStepCount() override { return static_cast<int>(script.size()); }
    // Returns 1 with a filled record or 0 when the index is refused. The upper check uses
    // available and not the script's size, so with the default of 1000 the caller must itself stay
    // below GetStepCount().
    int GetStep(int index, S_USBSTEPCONTAIN* step) override {
        if (index < 0 || index >= available) return 0;
        // Clearing the whole record first means that fields the script doesn't set reach the step
        // as zero and not as leftovers of the previous fetch.
        std::memset(step, 0, sizeof *step);
        const ScriptStep& s = script[static_cast<std::size_t>(index)];
        std::snprintf(step->ActionName, sizeof step->ActionName, "%s", s.action.c_str());
        std::snprintf(step->AliasName, sizeof step->AliasName, "%s", s.alias.c_str());
        step->Disabled = s.disabled;
        step->ContinueDoStep = s.continueDoStep;
        step->Length = s.length;
        return 1;
    }
    // The 5 differs from the 0 that the thread answers without a core, so a test can tell a
    // forwarded call from the thread's own answer.
    int NotifyThreadInWaitingConnect(std::uint16_t, std::uint16_t, eDeviceStatus) override { return 5; }
    int SetISPModeFinish() override { return ++ispFinished; }

    std::vector<ScriptStep> script;
    int available = 1000;
    int ispFinished = 0;
};

// Runs each step by its action name: "ok", "fail" (5), "forced" (4100),
// "jump" (State 2), "jumponce", "cancel" and "cancelfail" (the operator stops
// while the step runs), "gone" (the step clears the alive flag, then fails).
class FakeManager final : public I_ZVUSBStepManager {
public:
    int Release() override { return 0; }
    int LoadStepLibraries(I_CLStringArray*) override { return 1; }
    int GetActionList(I_CLStringArray*) override { return 1; }
    // Runs on the step thread. The action name selects the outcome: the return value is the step's
    // result, while jumps, cancels and the alive flag are signalled through status or the thread
    // object before returning.
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*,
                    S_USBSTEPSTATUS* status) override {
        // Recorded before onStep runs, so a hook can tell from ran.size() which step it is in; the
        // second executed step sees 2.
        ran.push_back(status->StepIndex);
        stepTexts.push_back(status->StepText);
        if (onStep) onStep();
        const std::string action = step->ActionName;
        auto* thread = static_cast<C_ZVUSBStepThread*>(status->piThread);
        if (action == "fail") return 5;
        if (action == "forced") return kStepForcedQuit;
        // jumps is incremented only for "jumponce", because the && skips it for other actions. The
        // first pass jumps and later passes succeed normally, which keeps a backward jump from
        // looping forever. The target isn't set here: it is the record's Length.
        if (action == "jump" || (action == "jumponce" && jumps++ == 0)) status->State = kStepStateJump;
        // The cancel is raised while the step is still running. "cancel" then falls through to
        // return 0 and "cancelfail" returns 5, which separates a stop after success from a stop
        // during a failure.
        if (action == "cancel" || action == "cancelfail") thread->SetCancel();
        if (action == "cancelfail") return 5;
        if (action == "gone") {
            thread->SetThreadAlive(0);
            return 5;
        }
        return 0;
    }
    int CreateNewStepUI(std::uint32_t, const char*, QWidget**) override { return 0; }
    int CreateStepUI(S_USBSTEPCONTAIN*, QWidget**) override { return 0; }
    int GetStepSetting(const char*, S_USBSTEPCONTAIN*) override { return 0; }
    int SetToolInfo(std::uint32_t, std::uint16_t) override { return 1; }
    int CheckStep(S_USBSTEPCONTAIN*, I_CLString*) override { return 0; }

    std::vector<int> ran;
    std::vector<std::string> stepTexts;
    std::function<void()> onStep;
    int jumps = 0;
};

class FakeChannel final : public I_ZVUSBCommandInterface {
public:
    int Release() override { return 0; }
    int SendCommand(const std::uint8_t*, int, void*, std::uint32_t, int, int) override { return 0; }
    int GetLastCommand(std::uint16_t*) override { return 0; }
    int GetLastErrorCode(std::uint32_t*) override { return 0; }
    // Hands out the preset code whatever happened before, so a test chooses the sense text by
    // setting sense before the run.
    int GetSenseCode(std::uint32_t* code) override {
        *code = sense;
        return senseResult;
    }
    int GetDeviceName(I_CLString*) override { return 1; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return 0; }
    int LockDevice() override { return 0; }
    int UnlockDevice() override { return 0; }

    std::uint32_t sense = 0;
    int senseResult = 0;
};

struct Shown {
    std::string text;
    int result;
};

class FakeUi final : public I_ZVUSBDeviceListProgressCallBack {
public:
    int UpdateDeviceProgress(const char*, const S_DeviceProgressInfo*, const char* text,
                             int result) override {
        // Reports arrive from the step thread, so appending is guarded.
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back({text, result});
        return 1;
    }
    int UpdatePortProgress(eDeviceStatus, std::uint16_t, std::uint16_t, const S_DeviceProgressInfo*,
                           const char*, int) override {
        return 1;
    }
    // Matches text as a substring, which lets tests leave out variable parts such as thread ids. A
    // negative result means that the result code isn't compared. It takes no lock, so call it once
    // the run has been joined.
    bool Has(const std::string& part, int result = -1) const {
        for (const Shown& s : shown)
            if (s.text.find(part) != std::string::npos && (result < 0 || s.result == result)) return true;
        return false;
    }

    std::mutex mutex;
    std::vector<Shown> shown;
};

class StepThreadTest : public ::testing::Test {
protected:
    // The set-up has to be complete before Start, because the thread uses the core, the manager
    // and the display as soon as it runs.
    StepThreadTest() {
        thread_.SetDevice(0x1A, 0x0B, "Disk_ZV20260001");
        thread_.Progress().AttachDevice(&ui_, "Disk_ZV20260001");
        thread_.Bind(&channel_, &core_, &manager_);
    }

    // Joins before reading the exit code, so the code is final and the fakes are no longer being
    // written to when the caller inspects them.
    std::uint32_t Run() {
        EXPECT_TRUE(thread_.Start());
        EXPECT_TRUE(thread_.GetThreadHandle()->Join(os::kInfinite));
        return *thread_.GetThreadHandle()->ExitCode();
    }

    FakeCore core_;
    FakeManager manager_;
    FakeChannel channel_;
    FakeUi ui_;
    // Declared last so that it is destroyed first: it holds pointers to the four fakes above,
    // which must outlive it.
    C_ZVUSBStepThread thread_;
};

// One row of the table: a script, then what the run must leave behind. ran holds zero-based step
// indexes in execution order, and ispFinished is the number of SetISPModeFinish calls. sense comes
// last with a default, so rows that don't care about it can omit it.
struct Scenario {
    const char* name;
    std::vector<ScriptStep> script;
    std::uint32_t exitCode;
    std::vector<int> ran;
    int ispFinished;
    std::vector<const char*> shown;     // texts that appear
    std::vector<const char*> notShown;  // texts that do not
    std::uint32_t sense = 0;
};

TEST(StepThreadScenarios, RunsScriptsAsTheScenariosSay) {
    // Length is a one-based jump target. In a three-step script, Length 1 at index 1 gives the
    // order 0, 1, 0, 1, 2; Length 9 lies past the end and completes the run; Length 0 would mean
    // index -1 and ends with 4096. A failure or a cancel adds one to ispFinished, and so does a
    // successful step whose alias is SetDevIspModFinish in any letter case. A failed step with
    // that alias still counts once, not twice. A cleared alive flag ends the run with the step's
    // code and no such call.
    const Scenario scenarios[] = {
        {"all steps succeed",
         {{"ok", ""}, {"ok", "Second"}, {"ok", ""}},
         0,
         {0, 1, 2},
         0,
         {"Step 2 [Second] (", "Download Completed!"},
         {"Has error!"}},
        {"a disabled step is reported, not run",
         {{"ok", ""}, {"cancel", "", 1}, {"ok", ""}},
         0,
         {0, 2},
         0,
         {"Step 2 [cancel] (", "Step 2 Disable", "Download Completed!"},
         {"Canceled by user!"}},
        {"a failure ends the run with its sense text",
         {{"ok", ""}, {"fail", ""}, {"ok", ""}},
         5,
         {0, 1},
         1,
         {"Has error! Set device plug status as unlock!(0x", ", 26/11, ",
          "SenseErr: Code:0x0f0084, Write Protect\r\n"},
         {"Download Completed!"},
         0xF0084},
        {"a sense code outside the table shows no text",
         {{"fail", ""}},
         5,
         {0},
         1,
         {"Has error!"},
         {"SenseErr"},
         0xF0089},
        {"ContinueDoStep goes on after a failure",
         {{"ok", ""}, {"fail", "", 0, 1}, {"ok", ""}},
         0,
         {0, 1, 2},
         1,
         {"Has error!", "Download Completed!"},
         {}},
        {"a failed last step with ContinueDoStep ends with its code",
         {{"ok", ""}, {"fail", "", 0, 1}},
         5,
         {0, 1},
         1,
         {"Has error!"},
         {"Download Completed!"}},
        {"4100 asks for a power cycle, without a sense text",
         {{"forced", ""}},
         4100,
         {0},
         1,
         {"We are sorry to force quitting the download job!\nPlease power on/off device on hub1a/portb and "
          "restart "
          "download code again!"},
         {"SenseErr"},
         0xF0084},
        {"a cancel ends the run after a successful step",
         {{"ok", ""}, {"ok", ""}, {"cancel", ""}, {"ok", ""}, {"ok", ""}},
         4098,
         {0, 1, 2},
         1,
         {"Canceled by user!"},
         {"Download Completed!"}},
        {"a cancel during a failed step takes the failure path",
         {{"ok", ""}, {"cancelfail", ""}, {"ok", ""}},
         5,
         {0, 1},
         1,
         {"Has error!"},
         {"Canceled by user!"}},
        {"a jump to step 1 starts again",
         {{"ok", ""}, {"jumponce", "", 0, 0, 1}, {"ok", ""}},
         0,
         {0, 1, 0, 1, 2},
         0,
         {"Download Completed!"},
         {}},
        {"a jump to the last step",
         {{"ok", ""}, {"jump", "", 0, 0, 3}, {"ok", ""}, {"ok", ""}},
         0,
         {0, 1, 2, 3},
         0,
         {},
         {}},
        {"a jump beyond the script completes it",
         {{"ok", ""}, {"jump", "", 0, 0, 9}, {"ok", ""}},
         0,
         {0, 1},
         0,
         {"Download Completed!"},
         {}},
        {"a jump before the first step is an internal error",
         {{"ok", ""}, {"jump", "", 0, 0, 0}},
         4096,
         {0, 1},
         0,
         {"Internal Error!!!"},
         {"Download Completed!"}},
        {"the end of programming in any case",
         {{"ok", ""}, {"ok", "setDEVispModFINISH"}},
         0,
         {0, 1},
         1,
         {"Download Completed!"},
         {}},
        {"the end of programming alias on a failed run", {{"fail", "SetDevIspModFinish"}}, 5, {0}, 1, {}, {}},
        {"a step that clears the alive flag ends the run at once",
         {{"ok", ""}, {"gone", ""}, {"ok", ""}},
         5,
         {0, 1},
         0,
         {},
         {"Has error!", "Download Completed!"}},
        {"an empty script completes", {}, 0, {}, 0, {"Download Completed!"}, {}},
    };
    // Each row gets new fakes and a new thread, so counters such as jumps and ispFinished start at
    // zero. The fakes are declared before the thread and so outlive it.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        FakeCore core;
        FakeManager manager;
        FakeChannel channel;
        FakeUi ui;
        core.script = s.script;
        channel.sense = s.sense;
        C_ZVUSBStepThread thread;
        thread.SetDevice(0x1A, 0x0B, "Disk_ZV20260001");
        thread.Progress().AttachDevice(&ui, "Disk_ZV20260001");
        thread.Bind(&channel, &core, &manager);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.GetThreadHandle()->Join(os::kInfinite));
        EXPECT_EQ(*thread.GetThreadHandle()->ExitCode(), s.exitCode);
        EXPECT_EQ(manager.ran, s.ran);
        EXPECT_EQ(core.ispFinished, s.ispFinished);
        for (const char* text : s.shown) EXPECT_TRUE(ui.Has(text)) << text;
        for (const char* text : s.notShown) EXPECT_FALSE(ui.Has(text)) << text;
    }
}

// Follows three steps in one run: a failure and a forced quit, both let through by ContinueDoStep,
// then a cancel in the last step. The exit code 4098 shows that a cancel wins over completion even
// when no step is left.
TEST_F(StepThreadTest, StatusTextsAndResultCodesOfTheReports) {
    core_.script = {{"fail", "", 0, 1}, {"forced", "", 0, 1}, {"cancel", "Last"}};
    channel_.sense = 0xF0080;
    EXPECT_EQ(Run(), 4098u);
    char expected[64];
    // The step number is the index plus one, and the alias replaces the action name when there is
    // one. The thread id is printed in hex and is known only after the start, so the text is built
    // here.
    std::snprintf(expected, sizeof expected, "Step 3 [Last] (%x)", thread_.GetThreadId());
    ASSERT_EQ(manager_.stepTexts.size(), 3u);
    EXPECT_EQ(manager_.stepTexts[2], expected);
    EXPECT_TRUE(ui_.Has(expected, kReportNormal));
    EXPECT_TRUE(ui_.Has("SenseErr: Code:0x0f0080, NVRAM Phy Initi Fail", kReportFailed));
    EXPECT_TRUE(ui_.Has("We are sorry to force quitting", kReportFailed));
    EXPECT_TRUE(ui_.Has("Canceled by user!", kReportFailed));
    // Both failures and the cancel told the core.
    EXPECT_EQ(core_.ispFinished, 3);
}

TEST_F(StepThreadTest, TheOperatorsStopIsSeenWhenTheRunningStepReturns) {
    core_.script = {{"ok", ""}, {"ok", ""}, {"ok", ""}};
    std::promise<void> running, stopped;
    std::future<void> stoppedSeen = stopped.get_future();
    manager_.onStep = [&] {
        // Only the second step takes part in the handshake. Calling set_value again in another
        // step would throw, as a promise can be fulfilled once.
        if (manager_.ran.size() != 2) return;
        running.set_value();
        stoppedSeen.wait();  // the step is not interrupted by the stop
    };
    ASSERT_TRUE(thread_.Start());
    // Waiting here guarantees that the second step is in progress when the cancel is set. The step
    // is released only afterwards, so the outcome doesn't depend on timing: step 1 finishes, and
    // step 2 never starts.
    running.get_future().wait();
    thread_.SetCancel();
    stopped.set_value();
    ASSERT_TRUE(thread_.GetThreadHandle()->Join(os::kInfinite));
    EXPECT_EQ(*thread_.GetThreadHandle()->ExitCode(), 4098u);
    EXPECT_EQ(manager_.ran, (std::vector<int>{0, 1}));
    EXPECT_EQ(core_.ispFinished, 1);
}

TEST_F(StepThreadTest, AStepThatCannotBeFetchedEndsTheRun) {
    core_.script = {{"ok", ""}, {"ok", ""}, {"ok", ""}};
    // The count still says three steps while index 1 can't be fetched, so the run stops with 4096
    // after step 0 instead of completing.
    core_.available = 1;
    EXPECT_EQ(Run(), 4096u);
    EXPECT_EQ(manager_.ran, std::vector<int>{0});
    EXPECT_TRUE(ui_.Has("Internal Error!!!", kMessageError));
    EXPECT_FALSE(ui_.Has("Download Completed!"));
}

TEST_F(StepThreadTest, OnlyTheThreadItWasStartedOnRunsTheSteps) {
    core_.script = {{"ok", ""}};
    // Called directly, the routine runs on a thread other than the recorded one.
    EXPECT_EQ(ThreadExecuteSteps(&thread_), 4096u);
    EXPECT_TRUE(manager_.ran.empty());
    EXPECT_TRUE(ui_.Has("[ThreadExecuteSteps]: Thread ID error(c"));
}

TEST_F(StepThreadTest, TimeStampsShowTheElapsedTimes) {
    os::SystemTime start{2026, 12, 3, 16, 10, 0, 0, 0};
    os::FixedLocalTime clock(start);
    core_.script = {{"ok", "First"}};
    // The download started 25 hours and 5 seconds before the step ends.
    thread_.SetTimeStamps(1, 1, 1, C_CLTime(start).GetTime64() - 90000);
    // Moving the clock inside the step makes the step and the whole run last exactly 65 seconds,
    // shown as 00:01:05. The download began 90000 seconds before that, so its total is 90065
    // seconds, or 25:01:05, shown as 01:01:05 once the whole day is dropped.
    manager_.onStep = [&clock] { clock.Set({2026, 12, 3, 16, 10, 1, 5, 0}); };
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(ui_.Has("Begin All Step Time : "));
    EXPECT_TRUE(ui_.Has("Begin Action Name [First] Step Time : "));
    EXPECT_TRUE(ui_.Has("End Action Name [First] Step Time : "));
    EXPECT_TRUE(ui_.Has("Action Name [First] Step Elaps Time : 00:01:05:000\r\n"));
    EXPECT_TRUE(ui_.Has("Execute All Step Total Slaps Time : 00:01:05:000\r\n"));
    EXPECT_TRUE(ui_.Has("Finished Download Total Slaps Time : 01:01:05:000\r\n"));
}

TEST(StepThreadTexts, ElapsedTimeDropsWholeDays) {
    // The input is in whole seconds, so the milliseconds stay 000. 3725 is 3600 + 120 + 5; 90000
    // is one day plus 3600, which leaves one hour; a negative span is shown as zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00:00:00:000\r\n"},     {3725, "01:02:05:000\r\n"}, {90000, "01:00:00:000\r\n"},
        {86399, "23:59:59:000\r\n"}, {-5, "00:00:00:000\r\n"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(FormatElapsedTime(seconds), text) << seconds;
}

TEST(StepThreadTexts, SenseTable) {
    EXPECT_STREQ(FindSenseErrorText(0xF0080), "NVRAM Phy Initi Fail");
    EXPECT_STREQ(FindSenseErrorText(0xF0087), "ECC or BCH Error");
    EXPECT_STREQ(FindSenseErrorText(0xFFFFF), "Unknow Error");
    // Codes without an entry give a null pointer, not an empty or general text, so callers must
    // test for it before printing. 0xFFFFF above is an entry of its own and no fallback.
    EXPECT_EQ(FindSenseErrorText(0xF0089), nullptr);
    EXPECT_EQ(FindSenseErrorText(0), nullptr);
}

TEST(StepThreadSetUp, InterfaceAnswers) {
    FakeCore core;
    C_ZVUSBStepThread thread;
    thread.SetDevice(3, 4, "A device name that is far longer than the fifty-one characters of its field");
    thread.SetThreadNumber(7);
    std::uint16_t hub = 0, port = 0;
    char name[kStepThreadDeviceNameSize + 8];
    // Filling the buffer with 'x' ensures that a terminator found at the field's last position was
    // written by the call. The 8 extra bytes leave room beyond the field.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(thread.GetThreadDeviceInfo(&hub, &port, name), 1);
    EXPECT_EQ(hub, 3);
    EXPECT_EQ(port, 4);
    EXPECT_EQ(std::strlen(name), kStepThreadDeviceNameSize - 1);
    int number = 0;
    EXPECT_EQ(thread.GetThreadNumber(&number), 1);
    EXPECT_EQ(number, 7);
    // Without a bound core the thread answers 0 itself; after the Bind below the same call returns
    // the core's 5.
    EXPECT_EQ(thread.NotifyThreadInWaitingConnect(3, 4, eDeviceStatus_ISPBoot), 0);
    thread.Bind(nullptr, &core, nullptr);
    EXPECT_EQ(thread.NotifyThreadInWaitingConnect(3, 4, eDeviceStatus_ISPBoot), 5);
    EXPECT_EQ(thread.IsAlive(), 1);
    EXPECT_EQ(thread.IsCancelled(), 0);
    EXPECT_EQ(thread.IsRebootNotified(), 0);
    thread.SetRebootNotified();
    EXPECT_EQ(thread.IsRebootNotified(), 1);
    // The counter is shared by all threads of the process, so only the difference between two
    // calls is checked, not a fixed first value.
    int first = C_ZVUSBStepThread::NextThreadNumber();
    EXPECT_EQ(C_ZVUSBStepThread::NextThreadNumber(), first + 1);
}

}  // namespace

namespace {

// The same routine over the real step manager and built test plug-ins,
// whose steps return their record's Length.
TEST(StepThreadWithPlugins, RunsThroughTheStepManager) {
    steptest::TempProgramFolder folder;
    folder.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    folder.AddPlugin("BetaSteps", "Program/StepDll/BetaSteps.so");
    I_ZVUSBStepManager* manager = nullptr;
    ASSERT_EQ(CreateUSBStepManager(&manager), 1);
    C_CLStringArray none;
    ASSERT_EQ(manager->LoadStepLibraries(&none), 1);

    FakeCore core;
    // Alpha returns its Length 0 and succeeds, Beta returns 5, and no plug-in supplies Unknown;
    // ContinueDoStep carries the run past both failures. They add two to ispFinished and the alias
    // of the last step adds the third.
    core.script = {
        {"Alpha", ""}, {"Beta", "", 0, 1, 5}, {"Unknown", "", 0, 1}, {"Shared", "SetDevIspModFinish"}};
    FakeChannel channel;
    FakeUi ui;
    {
        C_ZVUSBStepThread thread;
        thread.SetDevice(1, 2, "Disk_ZV20260002");
        thread.Progress().AttachDevice(&ui, "Disk_ZV20260002");
        thread.Bind(&channel, &core, manager);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.GetThreadHandle()->Join(os::kInfinite));
        // Two failures let the run go on; the last step succeeds.
        EXPECT_EQ(*thread.GetThreadHandle()->ExitCode(), 0u);
    }
    EXPECT_EQ(core.ispFinished, 3);
    EXPECT_TRUE(ui.Has("Step 4 [SetDevIspModFinish] ("));
    EXPECT_TRUE(ui.Has("Download Completed!", kReportCompleted));
    // The inner block has already destroyed the thread, which held a pointer to this manager, so
    // the manager can be released now.
    manager->Release();
}

}  // namespace
