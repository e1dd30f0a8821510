// Settings that reach every module through the environment: each case runs in
// a fresh process that inherits the variable, as a plug-in's copy would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "os/code_page.h"
#include "os/debug_output.h"

namespace {

class EnvironmentDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test program afresh for each death test, so the statement
    // reads the variable in a new process and not from a value this one may already hold.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        unsetenv(os::kAnsiCodePageVariable);
        unsetenv(os::kDebugOutputVariable);
    }
};

TEST_F(EnvironmentDeathTest, TheAnsiCodePageComesFromTheEnvironment) {
    // Here 936, 65001 and 1252 come back as given, while 12345, 0 and the trailing letter in 936x
    // fall back to 1252.
    const struct {
        const char* value;
        int page;
    } cases[] = {{"936", 936},   {"65001", 65001}, {"1252", 1252}, {"12345", 1252},
                 {"936x", 1252}, {"0", 1252},      {"", 1252}};
    for (const auto& c : cases) {
        setenv(os::kAnsiCodePageVariable, c.value, 1);
        // The child answers through its exit status: 0 for the expected page, 1 otherwise.
        EXPECT_EXIT(std::exit(os::AnsiCodePage() == static_cast<uint32_t>(c.page) ? 0 : 1),
                    ::testing::ExitedWithCode(0), "")
            << c.value;
    }
}

TEST_F(EnvironmentDeathTest, DebuggerOutputGoesToStandardErrorWhenAsked) {
    setenv(os::kDebugOutputVariable, "stderr", 1);
    // The pattern is matched against the child's standard error; %x prints 0x1a2b as 1a2b.
    EXPECT_EXIT(
        {
            if (!os::DebugOutputOn()) std::exit(1);
            os::DebugPrintf("EXE C_ZVCriSection(%x) lock at %s\r\n ", 0x1a2bu, "t");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "EXE C_ZVCriSection\\(1a2b\\) lock at t");
    // Being set is not enough: yes leaves the output off.
    setenv(os::kDebugOutputVariable, "yes", 1);
    EXPECT_EXIT(std::exit(os::DebugOutputOn() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
