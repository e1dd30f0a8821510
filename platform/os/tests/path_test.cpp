/*
 * Checks both directions between stored paths (backslashes, ANSI text) and file system paths
 * (slashes, UTF-8). The fixture builds a new folder under /tmp for each of its tests, and stored
 * paths are resolved against what is really on disk there. The current folder and the code page
 * belong to the whole process, so the tests that change them put them back.
 */
#include "os/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "os/code_page.h"

namespace {

namespace fs = std::filesystem;

// A small program folder with mixed-case names.
class PathTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/os_path_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/Conf/Script");
        fs::create_directories(root_ + "/Conf/Body");
        fs::create_directories(root_ + "/log");
        // The two names differ only in case. For \Dup neither is exact, and DUP wins because
        // capitals sort before small letters.
        fs::create_directories(root_ + "/dup");
        fs::create_directories(root_ + "/DUP");
        Touch("/Conf/Script/Main.xml");
        Touch("/Conf/Body/X_ChipInfo.conf");
        // C3 A9 is the UTF-8 form of the letter that code page 1252 stores as E9.
        Touch("/Caf\xC3\xA9.txt");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Touch(const std::string& name) { std::ofstream(root_ + name) << "x"; }

    // The root in stored form (backslashes).
    std::string Stored(const std::string& rest) const {
        // Only the root's separators are turned; the rest is appended as written, so a case can
        // mix both kinds.
        std::string stored = root_;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        return stored + rest;
    }

    std::string root_;
};

TEST_F(PathTree, StoredPathsFindTheirFilesWhateverTheirCase) {
    const struct {
        const char* stored;
        const char* found;
    } cases[] = {
        {"\\Conf\\Script\\Main.xml", "/Conf/Script/Main.xml"},
        {"\\conf\\script\\main.XML", "/Conf/Script/Main.xml"},
        {"\\CONF\\Body\\x_chipinfo.CONF", "/Conf/Body/X_ChipInfo.conf"},
        {"\\Log\\Hub1_Port2.log", "/log/Hub1_Port2.log"},     // new file in a folder found without case
        {"\\conf\\NewDir\\new.txt", "/Conf/NewDir/new.txt"},  // missing folder kept as written
        {"\\conf\\..\\CONF\\Script\\", "/Conf/../Conf/Script/"},
        {"\\Dup", "/DUP"},                                           // two candidates: the smallest name
        {"\\dup", "/dup"},                                           // exact wins
        {"\\caf\xE9.TXT", "/Caf\xC3\xA9.txt"},                       // ANSI text becomes UTF-8 first
        {"\\Conf/Script\\Main.xml", "/Conf/Script/Main.xml"},        // mixed separators
        {"\\conf\\script\\main.xml\\x", "/Conf/Script/Main.xml/x"},  // a file is no folder
        {"\\Nowhere\\conf", "/Nowhere/conf"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::ToOsPath(Stored(c.stored)), root_ + c.found) << c.stored;
}

TEST_F(PathTree, RelativePathsAreLookedUpFromTheCurrentFolder) {
    // Kept so the process can leave the folder before TearDown deletes it.
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    // A relative path stays relative; the current folder is not put in front.
    EXPECT_EQ(os::ToOsPath("conf\\script\\MAIN.xml"), "Conf/Script/Main.xml");
    EXPECT_EQ(os::ToOsPath(".\\LOG"), "./log");
    EXPECT_EQ(os::ToOsPath(""), "");
    fs::current_path(before);
}

TEST(Path, StoredFormOfOsPaths) {
    EXPECT_EQ(os::ToStoredPath("/tmp/a/b/"), "\\tmp\\a\\b\\");
    EXPECT_EQ(os::ToStoredPath("Caf\xC3\xA9/x"), "Caf\xE9\\x");
    EXPECT_EQ(os::ToOsPath("\\nowhere_\xE9\\x"), "/nowhere_\xC3\xA9/x");

    ASSERT_TRUE(os::SetAnsiCodePage(936));
    // E4 B8 AD in UTF-8 is the character that page 936 stores as D6 D0.
    EXPECT_EQ(os::ToStoredPath("/\xE4\xB8\xAD"), "\\\xD6\xD0");
    EXPECT_EQ(os::ToOsPath("\\nowhere\\\xD6\xD0"), "/nowhere/\xE4\xB8\xAD");
    // The E9 cases in this file need page 1252.
    ASSERT_TRUE(os::SetAnsiCodePage(1252));
}

}  // namespace
