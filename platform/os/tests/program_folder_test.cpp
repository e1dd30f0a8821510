/*
 * Checks that the program's path and folder follow the running executable or the override, and
 * that an address can be traced to its module.
 */
#include "os/program_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramFolder, IsTheRunningProgramsFolderUnlessOverridden) {
    const std::string path = os::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("os_tests"), std::string::npos);
    // The folder keeps its trailing slash, hence the + 1.
    EXPECT_EQ(os::ProgramFolder(), path.substr(0, path.rfind('/') + 1));

    os::SetProgramPathOverride("/opt/line/Fabrino");
    EXPECT_EQ(os::ProgramPath(), "/opt/line/Fabrino");
    EXPECT_EQ(os::ProgramFolder(), "/opt/line/");
    os::SetProgramPathOverride("");
    EXPECT_EQ(os::ProgramPath(), path);
}

TEST(ProgramFolder, AnAddressInTheProgramBelongsToTheProgram) {
    // Static, so it lies in the program's image and not on the stack.
    static int in_program = 0;
    EXPECT_EQ(os::ModulePath(&in_program), os::ProgramPath());
    EXPECT_EQ(os::ModulePath(nullptr), "");
}

}  // namespace
