/*
 * Runs a table of stored library paths through StaysBelowFolder, which accepts relative paths that
 * end below the folder, with either kind of slash.
 */
#include <gtest/gtest.h>
#include <stepcontract/library_path.h>

namespace {

// A ".." may undo a folder already entered, as in StepDll\..\Lectrin, but StepDll\.. ends on the
// folder itself and is refused.
TEST(StaysBelowFolder, RefusesWhatLeavesTheFolder) {
    const struct {
        const char* stored;
        bool below;
    } cases[] = {
        {"StepDll\\Scrivo.dll", true},
        {"StepDll/Scrivo", true},
        {"Scrivo.dll", true},
        {".\\StepDll\\Scrivo.dll", true},
        {"StepDll\\..\\Lectrin", true},
        {"a\\\\b", true},
        {"", false},
        {".", false},
        {"StepDll\\..", false},
        {"..\\Scrivo.dll", false},
        {"StepDll/../../x.so", false},
        {"\\StepDll\\x", false},
        {"/usr/lib/x.so", false},
        {"C:\\StepDll\\x.dll", false},
        {"\\\\server\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(StaysBelowFolder(c.stored), c.below) << c.stored;
}

}  // namespace
