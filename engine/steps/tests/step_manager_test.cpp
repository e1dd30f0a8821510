/*
 * Runs the step manager through I_ZVUSBStepManager against built plug-ins copied into a temporary
 * program folder. The tests place their plug-ins first, then call LoadStepLibraries through Load,
 * and only then ask for actions, checks, windows or runs. An answer that comes from a plug-in
 * starts with "Name#serial", which shows both which library answered and whether the same object
 * answered twice. During a run the plug-in object reports its calls to a FakeProgress, so the call
 * order can be compared as a list of texts.
 */
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <stepcontract/step_codes.h>
#include <steps/step_manager.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>

#include "step_test_support.h"

namespace {

using namespace steptest;

// The manager is given back through its own Release; the default deleter of unique_ptr would call
// delete on the interface pointer instead.
struct ReleaseManager {
    void operator()(I_ZVUSBStepManager* manager) const { manager->Release(); }
};
using ManagerPtr = std::unique_ptr<I_ZVUSBStepManager, ReleaseManager>;

class StepManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        I_ZVUSBStepManager* manager = nullptr;
        // A fatal failure in SetUp keeps the test body from running, so the tests use manager_
        // without checking it.
        ASSERT_EQ(CreateUSBStepManager(&manager), 1);
        ASSERT_NE(manager, nullptr);
        manager_.reset(manager);
    }

    // Loading gives 1 even when an entry is refused or its library cannot be used, so a test
    // learns what was loaded from Actions(). An empty vector hands over a list without entries,
    // not a null pointer.
    void Load(const std::vector<std::string>& entries) {
        C_CLStringArray list;
        for (const std::string& entry : entries) list.Add(entry.c_str());
        ASSERT_EQ(manager_->LoadStepLibraries(&list), 1);
    }

    // The names come loader by loader, and a name offered by two plug-ins appears twice. Comparing
    // the whole list therefore checks the load order as well.
    std::vector<std::string> Actions() {
        C_CLStringArray names;
        EXPECT_EQ(manager_->GetActionList(&names), 1);
        std::vector<std::string> actions;
        for (int i = 0; i < names.GetCount(); ++i) actions.emplace_back(names.GetAt(i));
        return actions;
    }

    // The check's message names the plug-in object that answered.
    std::string CheckAnswer(const char* action, int* code = nullptr) {
        // An action that nobody offers gives a text too, "Action 'alpha' not found!", so a caller
        // must look at the content and not just for an empty string.
        S_USBSTEPCONTAIN step = Step(action);
        C_CLString message;
        const int result = manager_->CheckStep(&step, &message);
        if (code) *code = result;
        return message.GetString();
    }

    // The step is taken by value so that a caller can pass the result of Step() directly, while
    // ExecuteStep still gets an address that is valid for the whole call.
    int Run(S_USBSTEPCONTAIN step, FakeProgress* progress, S_USBSTEPSTATUS* status) {
        return manager_->ExecuteStep(&step, nullptr, progress, status);
    }

    // Members are destroyed in reverse order: the manager is released first, while thread_ and the
    // plug-in files still exist, and folder_ removes the files last. Keep manager_ at the end.
    TempProgramFolder folder_;
    FakeThread thread_;
    ManagerPtr manager_;
};

using Names = std::vector<std::string>;

TEST_F(StepManagerTest, EmptyListLoadsTheStepFolderInNameOrderAndSkipsWhatIsNoPlugin) {
    // Name order, not build or creation order, decides who is loaded first.
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/B_Alpha.so");
    folder_.AddPlugin("BetaSteps", "Program/StepDll/A_Beta.so");
    folder_.AddFile("Program/StepDll/C_NotAPlugin.so", "not a library");
    folder_.AddPlugin("FactoryFails", "Program/StepDll/D_Fails.so");
    folder_.AddPlugin("FactoryGivesNull", "Program/StepDll/E_Null.so");
    folder_.AddPlugin("FactoryThrows", "Program/StepDll/F_Throws.so");
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/Sub/AlphaSteps.so");  // subfolders are not walked
    folder_.AddPlugin("BetaSteps", "Program/StepDll/G_Beta.txt");          // only ".so" files are plug-ins

    Load({});
    // A_Beta.so sorts before B_Alpha.so, so the names of BetaSteps lead although it was added
    // second. C_ to F_ add no names, yet do not stop the load of the others.
    EXPECT_EQ(Actions(), (Names{"Beta", "Shared", "Alpha", "Shared"}));
    // rfind with position 0 can only match at the start, which makes this a test for a prefix.
    EXPECT_EQ(CheckAnswer("Shared").rfind("BetaSteps#", 0), 0u);
    EXPECT_EQ(CheckAnswer("Alpha").rfind("AlphaSteps#", 0), 0u);
}

TEST_F(StepManagerTest, ListedPluginsLoadInListOrderAndTheFirstAnswersSharedActions) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    folder_.AddPlugin("BetaSteps", "Program/StepDll/BetaSteps.so");
    folder_.AddPlugin("FactoryThrows", "Program/StepDll/FactoryThrows.so");
    // The first list mixes both kinds of slash. The second puts a throwing factory and a missing
    // file between two good entries, so the last entry is reached only if failures are passed
    // over.
    const struct {
        std::vector<std::string> list;
        Names actions;
        const char* sharedBy;
    } cases[] = {
        {{"StepDll/AlphaSteps", "StepDll\\BetaSteps"}, {"Alpha", "Shared", "Beta", "Shared"}, "AlphaSteps#"},
        {{"StepDll/BetaSteps", "StepDll/FactoryThrows", "StepDll/Missing", "StepDll/AlphaSteps"},
         {"Beta", "Shared", "Alpha", "Shared"},
         "BetaSteps#"},
    };
    // One manager takes both lists in turn; names left over from the first load would make the
    // second comparison fail.
    for (const auto& c : cases) {
        Load(c.list);
        EXPECT_EQ(Actions(), c.actions);
        EXPECT_EQ(CheckAnswer("Shared").rfind(c.sharedBy, 0), 0u);
    }
}

TEST_F(StepManagerTest, FileNamesAreFoundWithoutCaseActionNamesOnlyWithCase) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    // Both the folder part and the file part differ in case from StepDll/AlphaSteps.so, and the
    // entry carries no ".so".
    Load({"stepdll/ALPHASTEPS"});
    ASSERT_EQ(Actions(), (Names{"Alpha", "Shared"}));

    int code = 0;
    EXPECT_EQ(CheckAnswer("alpha", &code), "Action 'alpha' not found!");
    EXPECT_EQ(code, 4354);
    FakeProgress progress;
    S_USBSTEPSTATUS status = Status(&thread_);
    // An unknown action has two codes: a check gives 4354, a run gives 4097.
    EXPECT_EQ(Run(Step("ALPHA"), &progress, &status), 4097);
    // No reported call means the run was turned down before any plug-in object was involved.
    EXPECT_TRUE(progress.Calls().empty());
    QWidget* window = nullptr;
    EXPECT_EQ(manager_->CreateNewStepUI(kCPUTypeCodeTorvik, "alpha", &window), 0);
    S_USBSTEPCONTAIN step = Step("alpha");
    EXPECT_EQ(manager_->CreateStepUI(&step, &window), 0);
    EXPECT_EQ(manager_->GetStepSetting("alpha", &step), 0);
    EXPECT_EQ(window, nullptr);
}

TEST_F(StepManagerTest, EntriesThatLeaveTheProgramFolderAreRefused) {
    folder_.AddPlugin("AlphaSteps", "Outside/AlphaSteps.so");
    folder_.AddPlugin("BetaSteps", "Program/StepDll/BetaSteps.so");
    const std::string outside = (folder_.Root() / "Outside" / "AlphaSteps").string();
    // What counts is where the path ends up, not whether it contains "..":
    // StepDll/../StepDll/BetaSteps stays inside and loads, while StepDll/../../Outside/AlphaSteps
    // climbs one level too far. An empty entry loads nothing, unlike an empty list, which loads
    // the whole folder.
    const struct {
        std::string entry;
        bool loads;
    } cases[] = {
        {"../Outside/AlphaSteps", false},
        {"StepDll/../../Outside/AlphaSteps", false},
        {"..\\Outside\\AlphaSteps", false},
        {outside, false},
        {"\\Outside\\AlphaSteps", false},
        {"C:\\Outside\\AlphaSteps", false},
        {"", false},
        {"StepDll/../StepDll/BetaSteps", true},
        {"./StepDll/BetaSteps", true},
    };
    for (const auto& c : cases) {
        Load({c.entry});
        EXPECT_EQ(Actions().empty(), !c.loads) << c.entry;
    }
}

TEST_F(StepManagerTest, NothingIsLoadedFromTheCurrentFolder) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    folder_.AddPlugin("BetaSteps", "Work/StepDll/BetaSteps.so");
    // The current folder belongs to the whole process, so the results are collected first and
    // compared only after it has been put back.
    const auto previous = fs::current_path();
    fs::current_path(folder_.Root() / "Work");
    Load({});
    const Names all = Actions();
    // Work/StepDll/BetaSteps.so would match this entry if it were resolved against the current
    // folder; the program folder has no such file.
    Load({"StepDll/BetaSteps"});
    const Names listed = Actions();
    fs::current_path(previous);
    EXPECT_EQ(all, (Names{"Alpha", "Shared"}));
    EXPECT_TRUE(listed.empty());
}

TEST_F(StepManagerTest, ARunUsesAFreshObjectWithTheFixedCallOrder) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    Load({});
    // Set once, before any run, and still the first call that each run's new object reports.
    manager_->SetToolInfo(0x01020304, 7);
    const std::string kept = CheckAnswer("Alpha");

    std::set<std::string> reporters;
    for (int run = 0; run < 2; ++run) {
        FakeProgress progress;
        S_USBSTEPSTATUS status = Status(&thread_);
        // The command "state:2" sets the state that the plug-in reports, and the length 0x55 comes
        // back as the run's result.
        EXPECT_EQ(Run(Step("Alpha", "state:2", 0x55), &progress, &status), 0x55);
        // The values come from the fakes: 0x1234 is FakeThread's id, and (2,3,5,1) are hub, port,
        // step count and step index from Status().
        EXPECT_EQ(progress.Calls(), (Names{"SetToolInfo(0x1020304,7)", "SetStepName(Step 2 [Alpha] (1234))",
                                           "SetCurrentThreadStatus(0x1234)", "SetStepLocation(2,3,5,1)",
                                           "ExecuteStep(Alpha)", "GetStepState", "Release"}));
        EXPECT_TRUE(progress.Shown().empty());
        EXPECT_EQ(status.State, 2);
        reporters.insert(progress.Reporter());
    }
    EXPECT_EQ(reporters.size(), 2u);  // a new object for every run
    // The text up to the first blank is "AlphaSteps#serial", the same form that Reporter() gives,
    // so the kept object can be looked up among the run objects.
    EXPECT_EQ(reporters.count(kept.substr(0, kept.find(' '))), 0u);
    EXPECT_EQ(CheckAnswer("Alpha"), kept);  // the kept object is the same one throughout
}

TEST_F(StepManagerTest, ExceptionsInARunBecomeInternalErrorsAndTheObjectIsReleased) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    Load({});
    // An exception with an empty text is shown like one that is no std::exception, since there is
    // nothing to quote.
    const struct {
        const char* command;
        const char* shown;
    } cases[] = {
        {"throw-std:disk gone", "Unexpected error: disk gone"},
        {"throw-std:", "Unexpected asynchronous error"},
        {"throw-int", "Unexpected asynchronous error"},
        {"state-throw", "Unexpected error: state"},  // after ExecuteStep returned 0
    };
    for (const auto& c : cases) {
        FakeProgress progress;
        S_USBSTEPSTATUS status = Status(&thread_);
        EXPECT_EQ(Run(Step("Alpha", c.command), &progress, &status), 4096) << c.command;
        const auto shown = progress.Shown();
        ASSERT_EQ(shown.size(), 1u) << c.command;
        EXPECT_EQ(shown[0].text, c.shown);
        EXPECT_EQ(shown[0].level, kMessageNormal);
        EXPECT_EQ(shown[0].sinks, kSinkAll);
        EXPECT_EQ(progress.Calls().back(), "Release") << c.command;
    }
}

TEST_F(StepManagerTest, NullStatusRecordIsAnInternalError) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    Load({});
    FakeProgress progress;
    EXPECT_EQ(Run(Step("Alpha"), &progress, nullptr), 4096);
    ASSERT_EQ(progress.Shown().size(), 1u);
    EXPECT_EQ(progress.Shown()[0].text, "Invalid pointer to psStepStatus!!");
    EXPECT_TRUE(progress.Calls().empty());  // no plug-in was asked
    // Without a progress sink there is nowhere to show the message, and the code alone must carry
    // the error.
    EXPECT_EQ(Run(Step("Alpha"), nullptr, nullptr), 4096);
}

TEST_F(StepManagerTest, ChecksAndSettingsGoToTheKeptObject) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    Load({});
    // Called after the load, so the tool info must also reach an object that already exists.
    manager_->SetToolInfo(0x0A000001, 3);
    int code = -1;
    EXPECT_NE(CheckAnswer("Alpha", &code).find("checked with 0xa000001/3"), std::string::npos);
    EXPECT_EQ(code, 0);
    S_USBSTEPCONTAIN warned = Step("Alpha", "", 0x3000);
    C_CLString message;
    EXPECT_EQ(manager_->CheckStep(&warned, &message), 0x3000);  // the plug-in's code, unchanged

    // 1 whenever the action is offered, whatever the plug-in answered.
    QWidget* window = nullptr;
    EXPECT_EQ(manager_->CreateNewStepUI(kCPUTypeCodeTorvik, "Alpha", &window), 1);
    EXPECT_NE(window, nullptr);
    window = nullptr;
    S_USBSTEPCONTAIN step = Step("Shared");
    EXPECT_EQ(manager_->CreateStepUI(&step, &window), 1);
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(manager_->GetStepSetting("Alpha", &step), 1);
    // Step() left CodeFile empty, so this text can only have been filled in by GetStepSetting.
    EXPECT_STREQ(step.CodeFile, "AlphaSteps");

    // A window operation that throws gives 0.
    EXPECT_EQ(manager_->CreateNewStepUI(0xDEAD, "Alpha", &window), 0);
    S_USBSTEPCONTAIN throwing = Step("Alpha", "throw");
    EXPECT_EQ(manager_->CreateStepUI(&throwing, &window), 0);
}

TEST_F(StepManagerTest, AReloadReplacesEveryLoader) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    folder_.AddPlugin("BetaSteps", "Program/StepDll/BetaSteps.so");
    Load({"StepDll/AlphaSteps"});
    Load({"StepDll/BetaSteps"});
    EXPECT_EQ(Actions(), (Names{"Beta", "Shared"}));
    FakeProgress progress;
    S_USBSTEPSTATUS status = Status(&thread_);
    // 4097 is the code for an unknown action: the first load's plug-in is gone for runs too, not
    // just from the list of names.
    EXPECT_EQ(Run(Step("Alpha"), &progress, &status), 4097);
    EXPECT_EQ(Run(Step("Beta"), &progress, &status), 0);
}

TEST_F(StepManagerTest, StepThreadsRunAtTheSameTimeOnObjectsOfTheirOwn) {
    folder_.AddPlugin("AlphaSteps", "Program/StepDll/AlphaSteps.so");
    Load({});
    constexpr int kThreads = 8;
    constexpr int kRuns = 25;
    std::vector<std::unique_ptr<FakeProgress>> sinks;
    // FakeProgress holds a mutex and cannot be moved, so the vector keeps pointers.
    for (int t = 0; t < kThreads; ++t) sinks.push_back(std::make_unique<FakeProgress>());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int run = 0; run < kRuns; ++run) {
                S_USBSTEPSTATUS status = Status(&thread_);
                // Each thread has its own length, 100 to 107, and expects it back; a step record
                // mixed up between threads would show as a wrong result.
                EXPECT_EQ(Run(Step("Alpha", "", 100 + t), sinks[t].get(), &status), 100 + t);
            }
        });
    }
    // The sinks are read without a lock, so all writers must have ended first.
    for (std::thread& thread : threads) thread.join();
    for (const auto& sink : sinks) {
        const Names calls = sink->Calls();
        // One Release per run gives 25 for each sink, which shows that no object was leaked or
        // released twice.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Release"), kRuns);
    }
}

}  // namespace
