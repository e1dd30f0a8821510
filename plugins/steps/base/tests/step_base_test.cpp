/*
 * Exercises the step base against real shared libraries in a throwaway program folder, and the
 * temp file helper on its own. The fixture copies the built test libraries into StepDll, points
 * the program path there and creates a step; the tests then load providers, pages and sibling
 * steps through it. The provider's call log shows which calls arrived and in what order. The step
 * has to be released before the folder goes, and a test that releases it early must put a new one
 * in its place.
 */
#include <gtest/gtest.h>
#include <os/debug_output.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <stepbase/step_base.h>
#include <stepbase/temp_file.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Overrides nothing, so the calls made on it reach the base's own code.
class TestStep final : public C_ZVUSBStepBase {};

// A program folder whose StepDll holds the test provider under the names
// of the step UI provider and the default page library, and the siblings.
class StepBaseTest : public ::testing::Test {
protected:
    StepBaseTest() {
        // mkdtemp writes the final name over the six X's, so it needs a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "stepbase-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "StepDll");
        const fs::path built = TEST_PLUGIN_DIR;
        // The files end in .so although the tests ask for .dll names with backslashes; the loads
        // succeed only if the step base maps one form to the other.
        fs::copy_file(built / "TestProvider.so", root_ / "StepDll/ZADaziRIVuruduru.so");
        fs::copy_file(built / "TestProvider.so", root_ / "StepDll/Pagewell.so");
        fs::copy_file(built / "Sibling.so", root_ / "StepDll/Sibling.so");
        fs::copy_file(built / "FailingSibling.so", root_ / "StepDll/FailingSibling.so");
        // The override names a program file, which need not exist; the folder around it is what
        // counts as the program folder.
        os::SetProgramPathOverride((root_ / "Fabrino").string());
        step_ = new TestStep;
    }
    ~StepBaseTest() override {
        // The step goes first, while its libraries are still on disk and the override still holds.
        step_->Release();
        os::SetProgramPathOverride("");
        // With an error code remove_all reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string Folder() const { return root_.string() + "/"; }

    fs::path root_;
    TestStep* step_;
};

// Units are bytes divided by 512, rounded up: 512 gives 1, 513 gives 2. The largest size guards
// the rounding, since adding 511 to 0xFFFFFFFF in 32 bits wraps to 510 and would give 0 units
// where 0x800000 are due. The address step depends on the memory type and not on the size: types
// 3, 5, 6 and 14 step by 512, while 0, 4 and 13 step by 1.
TEST_F(StepBaseTest, ComputeBlocksCountsUnitsAndPicksTheAddressStep) {
    const struct {
        std::uint32_t bytes, memoryType, units, addressStep;
    } cases[] = {
        {0, 0, 0, 1},
        {1, 0, 1, 1},
        {512, 13, 1, 1},
        {513, 14, 2, 512},
        {1024, 3, 2, 512},
        {1025, 5, 3, 512},
        {0xFFFFFFFF, 6, 0x800000, 512},
        {4096, 4, 8, 1},
    };
    for (const auto& c : cases) {
        std::uint32_t units = 0, perBlock = 0, step = 0;
        EXPECT_EQ(step_->ComputeBlocks(c.bytes, c.memoryType, 48, &units, &perBlock, &step), 1);
        EXPECT_EQ(units, c.units) << c.bytes;
        // The requested 48 comes back unchanged, even for 0 bytes or a single unit.
        EXPECT_EQ(perBlock, 48u);
        EXPECT_EQ(step, c.addressStep) << c.memoryType;
    }
    EXPECT_EQ(step_->GetSectorSize(), 512);
}

TEST_F(StepBaseTest, WithoutAProviderTheSettingsOperationsAnswerZero) {
    S_USBSTEPCONTAIN record = {};
    QWidget* window = nullptr;
    // No provider has been loaded yet, so these calls must answer 0 without reaching for one.
    EXPECT_EQ(step_->CreateStepUI(&record, &window), 0);
    EXPECT_EQ(step_->GetStepSetting(&record), 0);
    EXPECT_EQ(step_->CreateNewStepUI(6, "Write", &window), 0);
    EXPECT_EQ(step_->GetMemoryTypeCode(3), 0);
    // The plain answers of the base.
    EXPECT_EQ(step_->ExecuteStep(&record, nullptr, nullptr), 0);
    EXPECT_EQ(step_->CheckStep(&record, nullptr), 0);
    EXPECT_EQ(step_->SetStepName(nullptr), 0);
    EXPECT_EQ(step_->SetStepName("Step 1 [Write] (1f)"), 1);
    EXPECT_EQ(step_->SetCurrentThreadStatus(nullptr), 0);
}

TEST_F(StepBaseTest, TheStepUIProviderIsCalledInItsOrder) {
    ASSERT_EQ(step_->LoadStepUIProvider(kStepUIWrite), 1);
    S_USBSTEPCONTAIN record = {};
    record.ChipType = 14;
    QWidget* window = nullptr;
    // Logs SetStepAction, SetDefaults and CreateUI, in that order: a new step starts from the
    // defaults.
    EXPECT_EQ(step_->CreateNewStepUI(6, "Write", &window), 1);
    // With a record, SetSettings(14) comes before CreateUI; with a null record, as in the next
    // call, only CreateUI is made.
    EXPECT_EQ(step_->CreateStepUI(&record, &window), 1);
    EXPECT_EQ(step_->CreateStepUI(nullptr, &window), 1);
    EXPECT_EQ(step_->GetStepSetting(&record), 1);
    EXPECT_EQ(record.ChipType, 77u);
    EXPECT_EQ(step_->GetMemoryTypeCode(3), 0x43);
    // The page library shares the provider's handle: nothing more is loaded.
    EXPECT_EQ(step_->LoadUIProvider(), 1);

    // The test's own handle on the file the step has loaded, so both see the same log. It also
    // keeps the library in memory once the step lets go of it; without it the second use of calls
    // would jump into unloaded code.
    os::LibraryHandle provider = os::LoadLibrary(Folder() + "StepDll/ZADaziRIVuruduru.so");
    auto calls = os::FindFunction<const char* (*)()>(provider, "TestProviderCalls");
    EXPECT_STREQ(calls(),
                 "Create(1);SetStepAction(6,Write);SetDefaults;CreateUI;SetSettings(14);CreateUI;CreateUI;"
                 "GetSettings;");
    step_->Release();
    // The fixture's destructor releases step_, so it needs a live step again.
    step_ = new TestStep;
    EXPECT_STREQ(calls(),
                 "Create(1);SetStepAction(6,Write);SetDefaults;CreateUI;SetSettings(14);CreateUI;CreateUI;"
                 "GetSettings;Release;");
    os::FreeLibrary(provider);
}

TEST_F(StepBaseTest, AFailedProviderLeavesNothingLoaded) {
    EXPECT_EQ(step_->LoadStepUIProvider(99), 0);
    // Nothing is held: the page library is still loaded and asked.
    EXPECT_EQ(step_->SetUIProvider("StepDll\\Missing.dll", "CreateTestPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 0);
    EXPECT_EQ(step_->SetUIProvider(nullptr, "CreateFailingPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 0);
    EXPECT_EQ(step_->SetUIProvider(nullptr, "NoSuchExport"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 0);
    // After three failed loads a good export still works, so none of them left anything behind
    // that blocks a new try.
    EXPECT_EQ(step_->SetUIProvider(nullptr, "CreateTestPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 1);
}

TEST_F(StepBaseTest, PageLibrariesComeFromInsideTheProgramFolderOnly) {
    // Two nulls select the defaults, the library in StepDll and its export name. The stored path
    // keeps the backslash and .dll.
    EXPECT_EQ(step_->SetUIProvider(nullptr, nullptr), 1);
    EXPECT_EQ(std::string(step_->PageLibraryPath()), Folder() + "StepDll\\Pagewell.dll");
    EXPECT_STREQ(step_->PageExportName(), "CreateStepUIInterFace");

    // What counts is where the path ends up. Going up and back into StepDll is accepted, while a
    // path that starts in the program folder and climbs out of it is refused.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {Folder() + "StepDll/Pagewell.so", true},
        {"StepDll\\Pagewell.dll", true},
        {"StepDll\\..\\StepDll\\Pagewell.dll", true},
        {"..\\Program\\StepDll\\Pagewell.dll", false},
        {Folder() + "StepDll/../../elsewhere/Pagewell.so", false},
        {"/usr/lib/Pagewell.so", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string resolved;
        EXPECT_EQ(ProgramLibraryPath(c.path.c_str(), &resolved), c.inside) << c.path;
    }
    // A path that does not fit its field is refused, not cut.
    std::string tooLong = "StepDll\\" + std::string(250, 'a') + ".dll";
    // The name has 8 + 250 + 4 = 262 characters. The setter still answers 1, and the load is what
    // fails.
    EXPECT_EQ(step_->SetUIProvider(tooLong.c_str(), "CreateTestPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 0);
    EXPECT_EQ(step_->SetUIProvider("/usr/lib/Pagewell.so", "CreateTestPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 0);
    EXPECT_EQ(step_->SetUIProvider((Folder() + "StepDll/Pagewell.dll").c_str(), "CreateTestPage"), 1);
    EXPECT_EQ(step_->LoadUIProvider(), 1);
}

TEST_F(StepBaseTest, LoadsSiblingStepsByNameFromTheStepFolder) {
    I_ZVUSBStep* sibling = nullptr;
    os::Library* module = nullptr;
    ASSERT_EQ(step_->LoadStep("Sibling.dll", &sibling, &module), 1);
    ASSERT_NE(sibling, nullptr);
    // The base answers 0 here, so a 7 proves that the sibling's own override ran.
    EXPECT_EQ(sibling->ExecuteStep(nullptr, nullptr, nullptr), 7);
    // Released before its module is freed, because the code of Release lives in that module.
    sibling->Release();
    os::FreeLibrary(module);
    for (const char* name :
         {"FailingSibling.dll", "Missing.dll", "..\\StepDll\\Sibling.dll", "\\tmp\\Sibling.dll"}) {
        // Both outputs start as non-null junk, so the checks show that a failed load clears them.
        // The third name leads back to a library that exists, so it is refused for its folder part
        // and not for a missing file.
        sibling = reinterpret_cast<I_ZVUSBStep*>(1);
        module = reinterpret_cast<os::Library*>(1);
        EXPECT_EQ(step_->LoadStep(name, &sibling, &module), 0) << name;
        EXPECT_EQ(sibling, nullptr);
        EXPECT_EQ(module, nullptr);
    }
}

TEST_F(StepBaseTest, SetCurrentThreadStatusTracesTheThread) {
    os::DebugCapture capture;
    // An invented address with no object behind it: the call may print the pointer but must not
    // follow it.
    auto* thread = reinterpret_cast<I_ZVUSBStepThread*>(0x12345678);
    EXPECT_EQ(step_->SetCurrentThreadStatus(thread), 1);
    ASSERT_EQ(capture.Texts().size(), 1u);
    // Finding the text at position 0 makes this a prefix test. The thread number and the step's
    // address vary from run to run, so only the fixed parts are compared.
    EXPECT_EQ(capture.Texts()[0].rfind("[SetCurrentThreadStatus(0x", 0), 0u);
    EXPECT_NE(capture.Texts()[0].find("]: piThread 0x12345678, StepBase pointer 0x"), std::string::npos);
}

TEST(TempFiles, FreeNamesInAPrivateFolder) {
    char first[kTempPathSize];
    ASSERT_EQ(CreateTempFile(first, "image.bin"), 1);
    fs::path folder = fs::path(first).parent_path();
    struct stat info;
    // lstat looks at the folder entry itself; stat would follow a link and report on its target.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(first).filename(), "image.bin");
    EXPECT_EQ(fs::file_size(first), 0u);
    // Taken names gain _1, then _2 after the name as it stands.
    char second[kTempPathSize], third[kTempPathSize];
    ASSERT_EQ(CreateTempFile(second, "image.bin"), 1);
    ASSERT_EQ(CreateTempFile(third, "image.bin"), 1);
    EXPECT_EQ(fs::path(second).filename(), "image.bin_1");
    // The suffix is added to the name tried last, not to the one asked for: image.bin, then
    // image.bin_1, then image.bin_1_2.
    EXPECT_EQ(fs::path(third).filename(), "image.bin_1_2");
    // A link planted under a free name is never followed.
    fs::path outside = fs::temp_directory_path() / "stepbase-outside-target";
    // Clears a leftover from an earlier run, which would make the check below fail for the wrong
    // reason.
    fs::remove(outside);
    // The link points at nothing, so a test that follows links would call the name free, and
    // opening it would create the outside file.
    fs::create_symlink(outside, folder / "planted.bin");
    char planted[kTempPathSize];
    EXPECT_EQ(CreateTempFile(planted, "planted.bin"), 1);
    EXPECT_EQ(fs::path(planted).filename(), "planted.bin_1");
    EXPECT_FALSE(fs::exists(outside));
    fs::remove(planted);
    for (const char* bad : {"", "a/b", "a\\b", "..", "."}) {
        // Starts non-empty to show that a refused name also clears the output.
        char path[kTempPathSize] = "x";
        EXPECT_EQ(CreateTempFile(path, bad), 0) << bad;
        EXPECT_STREQ(path, "");
    }
    char longPath[kTempPathSize];
    // The name alone fills the whole buffer, with no room left for the folder or the ending zero.
    EXPECT_EQ(CreateTempFile(longPath, std::string(kTempPathSize, 'n').c_str()), 0);
    // Files left behind would hold these names and shift the suffixes if a later run used the same
    // folder.
    for (const char* path : {first, second, third}) fs::remove(path);
    fs::remove(folder / "planted.bin");
}

}  // namespace
