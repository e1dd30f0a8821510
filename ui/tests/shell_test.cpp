// The application shell: version texts, running a helper to its end, the
// rights check through LRunas, one program per program folder, the command
// line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTimer>
#include <filesystem>
#include <fstream>

#include "instance_lock.h"
#include "lrunas_binding.h"
#include "os/debug_output.h"
#include "os/program_folder.h"
#include "program_options.h"
#include "recording_prompts.h"
#include "run_process.h"
#include "version_text.h"

namespace {

namespace fs = std::filesystem;

// Pairs a version text with the number it must pack into: one byte for a part, the first part in
// the highest byte.
struct VersionCase {
    const char* text;
    std::uint32_t number;
};

// GoogleTest finds this overload through the namespace of VersionCase, so the two must stay
// together. Without it a failure would show the raw bytes of the struct, which hold a pointer and
// differ between runs.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class VersionTextToNumberTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTextToNumberTable, TakesUpToFourBytesMostSignificantFirst) {
    EXPECT_EQ(VersionTextToNumber(GetParam().text), GetParam().number) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionTextToNumberTable,
    ::testing::Values(VersionCase{"0.9.9.19", 0x00090913}, VersionCase{"1.2.3", 0x01020300},
                      VersionCase{"1.2.3.4.5", 0x01020304}, VersionCase{"", 0}, VersionCase{"7", 0x07000000},
                      VersionCase{"256.257.-1.x", 0x0001FF00}, VersionCase{"1..3", 0x01000300},
                      VersionCase{"99999999999999999999.1", 0xFF010000}));

TEST(VersionText, DropsAFourthPartOfZero) {
    EXPECT_EQ(FormatProductVersion({{1, 2, 3, 0}}), "1.2.3");
    EXPECT_EQ(FormatProductVersion({{0, 9, 9, 19}}), "0.9.9.19");
    C_CLString text;
    EXPECT_EQ(GetProductVersionText(&text), 1);
    EXPECT_EQ(text, FormatProductVersion(ProgramProductVersion()));
    // A zero here would mean that the program's own version text is empty or cannot be read back
    // as numbers.
    EXPECT_NE(VersionTextToNumber(text.c_str()), 0u);
}

// Gives each test a new folder and takes it away afterwards, together with the program path
// override that tests point into it.
class TempFolder : public ::testing::Test {
protected:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "fabrino-ui-XXXXXX").string();
        // mkdtemp writes the final name over the six X's, so it needs the string's own writable
        // buffer. The folder member is set only once the directory exists.
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
    }
    ~TempFolder() override {
        os::SetProgramPathOverride("");
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the whole test program.
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

using RunProcess = TempFolder;

TEST_F(RunProcess, DrainsAChildWritingOneMegabyteWhileEventsRun) {
    int ticks = 0;
    QTimer timer;
    // The ticks come from this thread's event loop, so they can only rise during the call below if
    // that call keeps processing events. A plain blocking wait would leave the count at 0.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    EXPECT_EQ(RunProcessAndWait({TEST_CHILD, "write", "1048576"}, ""), 1);
    // The child cannot end before both of its megabytes were read.
    EXPECT_GT(ticks, 0) << "the window's events ran while the child ran";
}

TEST_F(RunProcess, RunsInTheWorkingFolderGiven) {
    // The child gets a relative name, so the file lands in the folder only if the child really ran
    // there.
    EXPECT_EQ(RunProcessAndWait({TEST_CHILD, "touch", "made-here"}, folder.string()), 1);
    EXPECT_TRUE(fs::exists(folder / "made-here"));
}

TEST_F(RunProcess, FailsAtOnceForAMissingOrUnsearchedProgram) {
    EXPECT_EQ(RunProcessAndWait({(folder / "missing").string()}, ""), 0);
    // A shell is normally found through PATH, so the 0 shows that a bare name is not looked up.
    EXPECT_EQ(RunProcessAndWait({"sh", "-c", "exit 0"}, ""), 0) << "no search path";
    EXPECT_EQ(RunProcessAndWait({}, ""), 0);
}

TEST_F(RunProcess, TheAbsentUpdaterLetsTheStartUpGoOn) {
    // Only the folder part of this path counts here: no file named Fabrino is ever made in it.
    os::SetProgramPathOverride((folder / "Fabrino").string());
    EXPECT_EQ(LaunchOnlineUpdater("1.0.0", kUpdaterAtStartUp), 0);
}

TEST_F(RunProcess, TheUpdaterGetsItsArgumentsInTheProgramFolder) {
    // A stand-in updater that writes its arguments to a file.
    const fs::path updater = folder / kOnlineUpdaterFile;
    // The script writes to a relative path, which also checks the working folder. printf repeats
    // its format for each argument, so each one ends with a bar. The unnamed stream closes at the
    // end of this statement; a script still open for writing could not be executed.
    std::ofstream(updater) << "#!/bin/sh\nprintf '%s|' \"$@\" > arguments\n";
    fs::permissions(updater, fs::perms::owner_all);
    os::SetProgramPathOverride((folder / "Fabrino").string());
    EXPECT_EQ(LaunchOnlineUpdater("1.2.3", kUpdaterFromMenu), 1);
    // Reading straight away works only because the launch returns after the updater has ended.
    std::ifstream in(folder / "arguments");
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "Fabrino|1.2.3|0|");
}

// The shell's branches with an LRunas of the test's: the library is put in a
// program folder of the test's own.
class Runas : public TempFolder {
protected:
    // Must run before a CLRunas is constructed, since the constructor already looks for the
    // library in the program folder. The copy is named LRunas.so whatever the source is called,
    // and copying throws if that name is already taken.
    void Install(const char* library) {
        fs::copy_file(library, folder / "LRunas.so");
        os::SetProgramPathOverride((folder / "Fabrino").string());
    }
    void Configure(int admin, int runasResult) {
        // RTLD_NOLOAD gives a handle only to a library that is already loaded, so a CLRunas must
        // exist by now. The settings then reach the very copy it uses. The assertion leaves only
        // this helper, not the calling test.
        void* module = ::dlopen((folder / "LRunas.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        reinterpret_cast<void (*)(int, int)>(::dlsym(module, "TestLRunas_Set"))(admin, runasResult);
        calls = reinterpret_cast<decltype(calls)>(::dlsym(module, "TestLRunas_Calls"));
        ::dlclose(module);
    }
    // Points into the loaded library. Configure gives back its own handle, so the pointer is good
    // only while the test's CLRunas keeps the library loaded.
    int (*calls)(const char**, const char**, const int**) = nullptr;
    C_RecordingPrompts prompts;
};

TEST_F(Runas, AnAdministratorGoesOn) {
    Install(TEST_LRUNAS);
    CLRunas runas;
    Configure(1, 1);
    int end = -1;
    EXPECT_TRUE(runas.ElevateIfNotAdmin(0, prompts, &end));
    const char* program;
    const char* line;
    const int* arguments;
    // Only the count matters here; with no start recorded, the three pointers are not read.
    EXPECT_EQ(calls(&program, &line, &arguments), 0);
    EXPECT_TRUE(prompts.Boxes.empty());
}

TEST_F(Runas, AnotherUserStartsTheProgramAgainOnceAndEndsWithTheCodeGiven) {
    Install(TEST_LRUNAS);
    CLRunas runas;
    Configure(0, 1);
    int end = -1;
    EXPECT_FALSE(runas.ElevateIfNotAdmin(0, prompts, &end));
    EXPECT_EQ(end, 0);
    const char* program;
    const char* line;
    const int* arguments;
    // Asserted, because the recorded values below are read through these pointers and mean
    // something only after a start.
    ASSERT_EQ(calls(&program, &line, &arguments), 1);
    EXPECT_EQ(std::string(program), os::ProgramPath());
    EXPECT_EQ(std::string(line), ProcessCommandLine());
    EXPECT_EQ(std::vector<int>(arguments, arguments + 5), (std::vector<int>{0, 0, 1, 1, 0}));
    EXPECT_TRUE(prompts.Boxes.empty());

    // The mutex went with the attempt: a later start tries again.
    EXPECT_FALSE(runas.ElevateIfNotAdmin(0, prompts, &end));
    // Had the mutex stayed, the second attempt would have taken itself for the restarted copy: a
    // message box and a count still at 1.
    EXPECT_EQ(calls(&program, &line, &arguments), 2);
}

TEST_F(Runas, TheCopyThatStillLacksTheRightsSaysSo) {
    Install(TEST_LRUNAS);
    CLRunas runas;
    Configure(0, 1);
    bool existed = false;
    // The variable must live until the end of the test. While it holds the name, the check finds
    // the mutex present and treats this process as the copy that was already started again.
    auto earlier = os::NamedMutex::Create(kLRunasMutexName, &existed);  // the instance that started us
    int end = -1;
    EXPECT_FALSE(runas.ElevateIfNotAdmin(0, prompts, &end));
    EXPECT_EQ(end, 0);
    ASSERT_EQ(prompts.Boxes.size(), 1u);
    EXPECT_EQ(prompts.Boxes[0].Text,
              "Elevate privileges as administrator failed, can not execute the programme!");
    EXPECT_EQ(prompts.Boxes[0].Caption, "Elevate privileges failed...");
    EXPECT_EQ(prompts.Boxes[0].Icon, PromptIcon::Warning);
    const char* program;
    const char* line;
    const int* arguments;
    // No further start is made, which keeps a user without the rights from restarting the program
    // in an endless chain.
    EXPECT_EQ(calls(&program, &line, &arguments), 0);
}

TEST_F(Runas, AFailedStartIsTracedAndEndsWithTheCodeGiven) {
    Install(TEST_LRUNAS);
    CLRunas runas;
    Configure(0, 0);
    os::DebugCapture capture;
    int end = -1;
    // The 7 differs from the codes 0 and 1 seen in the other tests, so it can only have come from
    // the argument.
    EXPECT_FALSE(runas.ElevateIfNotAdmin(7, prompts, &end));
    EXPECT_EQ(end, 7);
    EXPECT_EQ(capture.Texts(),
              (std::vector<std::string>{"Call LRunas failed, can't elevat privilege to run!"}));
}

TEST_F(Runas, AMissingLibraryOrEntryPointEndsWithOneAndAReason) {
    for (const char* library : {"", TEST_LRUNAS_BARE}) {
        SCOPED_TRACE(library);
        // Clears the copy of an earlier round, as Install cannot overwrite one. Removing a file
        // that is not there is no error.
        fs::remove(folder / "LRunas.so");
        if (*library) Install(library);
        // Install sets this too, but the round without a library skips Install.
        os::SetProgramPathOverride((folder / "Fabrino").string());
        // The capture has to start before the CLRunas is constructed, because a failed load is
        // traced by the constructor.
        os::DebugCapture capture;
        CLRunas runas;
        if (!*library) {
            EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Load LRunas.dll failed"}));
        }
        ::testing::internal::CaptureStderr();
        int end = -1;
        EXPECT_FALSE(runas.ElevateIfNotAdmin(0, prompts, &end));
        const std::string reason = ::testing::internal::GetCapturedStderr();
        // The code given was 0, so the 1 marks a check that could not be made, as opposed to a
        // start that failed.
        EXPECT_EQ(end, 1);
        EXPECT_NE(reason.find("cannot check the operator's rights"), std::string::npos) << reason;
        EXPECT_NE(reason.find("LRunas.so"), std::string::npos) << reason;
    }
}

TEST_F(Runas, TheProgramFolderHoldsTheShippedLibrary) {
    // This library gets no Configure call: the test takes its own answer about the rights as it
    // is.
    Install(SHIPPED_LRUNAS);
    CLRunas runas;
    int end = -1;
    EXPECT_TRUE(runas.ElevateIfNotAdmin(0, prompts, &end));
}

using InstanceLock = TempFolder;

TEST_F(InstanceLock, OneProgramPerProgramFolder) {
    const std::string programFolder = folder.string() + "/";
    C_InstanceLock first;
    std::string reason;
    ASSERT_TRUE(first.Acquire(programFolder, &reason)) << reason;
    C_InstanceLock second;
    // Both locks are in one process, so a lock that the system grants per process would not refuse
    // the second. The first must stay in scope until here.
    EXPECT_FALSE(second.Acquire(programFolder, &reason));
    EXPECT_NE(reason.find("already running"), std::string::npos) << reason;

    fs::create_directory(folder / "other");
    C_InstanceLock elsewhere;
    // A lock on a folder does not cover the folders inside it.
    EXPECT_TRUE(elsewhere.Acquire(programFolder + "other/", &reason)) << reason;
}

TEST_F(InstanceLock, AFolderWithoutRoomForTheLockIsRefusedWithAReason) {
    std::string reason;
    C_InstanceLock lock;
    EXPECT_FALSE(lock.Acquire((folder / "missing").string() + "/", &reason));
    EXPECT_NE(reason.find("cannot lock"), std::string::npos) << reason;
}

TEST(ProgramOptions, QtsOwnOptionsAreLeftOutBeforeQtStarts) {
    // "-platform" and "-style" take the next word with them, while "-reverse" stands alone and
    // must not swallow "--timeout". The "-style fusion" pair sits between "--timeout" and its 5,
    // which have to be neighbours again afterwards.
    char* argv[] = {
        const_cast<char*>("Fabrino"), const_cast<char*>("-platform"), const_cast<char*>("offscreen"),
        const_cast<char*>("--batch"), const_cast<char*>("-reverse"),  const_cast<char*>("--timeout"),
        const_cast<char*>("-style"),  const_cast<char*>("fusion"),    const_cast<char*>("5")};
    EXPECT_EQ(ProgramArguments(9, argv), (QStringList{"Fabrino", "--batch", "--timeout", "5"}));
    EXPECT_TRUE(HasQtPlatform(9, argv)) << "-platform is a platform, display or not";
}

TEST(ProgramOptions, ReadsTheBatchOptionsAndRefusesOthers) {
    S_ProgramOptions options;
    std::string error;
    ASSERT_TRUE(ParseProgramOptions({"Fabrino", "--batch", "--timeout", "30", "--png", "w.png",
                                     "--screen-png", "s.png", "--answer", "no"},
                                    &options, &error))
        << error;
    EXPECT_TRUE(options.Batch);
    EXPECT_EQ(options.TimeoutSeconds, 30);
    EXPECT_EQ(options.WindowPng, "w.png");
    EXPECT_EQ(options.ScreenPng, "s.png");
    EXPECT_FALSE(options.AnswerYes);
    // In turn: an option without its value, a timeout of 0, an answer that is neither yes nor no,
    // and an unknown option.
    for (const QStringList& bad : {QStringList{"F", "--timeout"}, QStringList{"F", "--timeout", "0"},
                                   QStringList{"F", "--answer", "maybe"}, QStringList{"F", "--frobnicate"}}) {
        S_ProgramOptions ignored;
        EXPECT_FALSE(ParseProgramOptions(bad, &ignored, &error)) << bad.join(' ').toStdString();
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
