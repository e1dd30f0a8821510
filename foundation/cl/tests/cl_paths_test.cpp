/*
 * Tests the path helpers: sorting paths into relative and absolute, shortening and splitting them,
 * reading numbers, and looking up or creating folders on disk. The text-only cases are tables that
 * need no setup. The PathFolder tests run inside a temporary folder made current, because some
 * cases pass relative paths, and they compare what the functions did with what std::filesystem
 * sees.
 */
#include "cl/cl_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/path.h"
#include "os/program_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(Paths, IsRelativePath) {
    // A backslash in third place makes a path absolute even without a colon: ab\c gives 0, while
    // a\b and abc\d give 1. A leading dot outweighs that, as .:\x shows. Forward slashes do not
    // count, so /tmp/x is relative.
    const struct {
        const char* path;
        int relative;
    } cases[] = {
        {"", 0},       {"C:\\x", 0}, {"\\x", 0},   {"\\\\server\\a", 0}, {"ab\\c", 0},
        {"x", 1},      {"a.bin", 1}, {"..\\x", 1}, {".\\x", 1},          {"a\\b", 1},
        {"abc\\d", 1}, {"C:x", 1},   {".:\\x", 1}, {"/tmp/x", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRelativePath(c.path), c.relative) << c.path;
}

TEST(Paths, GetRelativePath) {
    // Results come back in lower case with backslashes. From C:\Proj\Conf\Script to
    // C:\Proj\Bin\a.bin the shared part is C:\Proj, so two folders are climbed: ..\..\bin\a.bin.
    // Without allow_up, or on another drive, the full path is returned. Whole folder names are
    // compared, so Proj is no prefix of Project.
    const struct {
        const char* base;
        const char* path;
        int allow_up;
        const char* result;
    } cases[] = {
        {"C:\\Proj\\Conf", "C:\\Proj\\Conf\\Img\\a.bin", 0, ".\\img\\a.bin"},
        {"C:\\Proj\\Conf\\", "C:/Proj/Conf/Img/a.bin", 0, ".\\img\\a.bin"},
        {"C:\\Proj\\Conf", "C:\\Proj\\Bin\\a.bin", 1, "..\\bin\\a.bin"},
        {"C:\\Proj\\Conf\\Script", "C:\\Proj\\Bin\\a.bin", 1, "..\\..\\bin\\a.bin"},
        {"C:\\Proj\\Conf", "C:\\Proj\\Bin\\a.bin", 0, "c:\\proj\\bin\\a.bin"},
        {"C:\\A", "D:\\A\\x.bin", 0, "d:\\a\\x.bin"},
        {"C:\\A", "D:\\A\\x.bin", 1, "d:\\a\\x.bin"},
        {"C:\\A", "C:\\A", 0, "c:\\a"},
        {"C:\\A", "C:\\A", 1, "..\\a"},
        {"C:\\Proj", "C:\\Project\\a.bin", 1, "..\\project\\a.bin"},
        {"C:\\A", "Name.BIN", 0, "name.bin"},
        {"C:\\A", "", 1, ""},
        {"C:\\A", nullptr, 1, ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the rows with an empty result prove that the old text is
        // overwritten.
        C_CLString out("stale");
        EXPECT_EQ(GetRelativePath(&out, c.base, c.path, c.allow_up), 1);
        EXPECT_EQ(out, c.result) << c.base << " | " << (c.path ? c.path : "null") << " | " << c.allow_up;
    }
}

TEST(Paths, StringToNumber) {
    // The limit is the longest text accepted: "12" passes with 2 and gives -1 with 1. Null gives
    // -1 too, but text without a number gives 0. Hex digits fill all 32 bits, so 0XfFfFfFfF is -1
    // by value, and a caller cannot tell that from a failure.
    const struct {
        const char* text;
        unsigned limit;
        int number;
    } cases[] = {
        {" 0x1F ", 32, 31},
        {"12", 1, -1},
        {"12", 2, 12},
        {nullptr, 32, -1},
        {"\t-7 ", 8, -7},
        {"0XfFfFfFfF", 10, -1},
        {"0x80000000", 10, static_cast<int>(0x80000000u)},
        {"", 4, 0},
        {"abc", 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToNumber(c.text, c.limit), c.number) << (c.text ? c.text : "null");
}

TEST(Paths, ExtractFileTitle) {
    const struct {
        const char* path;
        const char* title;
        const char* with_extension;
    } cases[] = {
        {"C:\\dir\\name.ext", "name", "name.ext"},
        {"name", "name", "name"},
        {"a.b.c", "a.b", "a.b.c"},
        {"C:\\dir.v2\\name", "name", "name"},  // a dot in a folder starts no extension
        {"C:\\dir\\", "", ""},
    };
    for (const auto& c : cases) {
        C_CLString title, with_extension;
        EXPECT_EQ(ExtractFileTitle(c.path, &title, 0), 1);
        EXPECT_EQ(ExtractFileTitle(c.path, &with_extension, 1), 1);
        EXPECT_EQ(title, c.title) << c.path;
        EXPECT_EQ(with_extension, c.with_extension) << c.path;
    }
    C_CLString path("a/b");
    EXPECT_EQ(ToBackslash(&path), 1);
    EXPECT_EQ(path, "a\\b");
}

// A temporary folder, made current while the test runs, named in stored form.
class PathFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cl_paths_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Must be read before the current folder changes, or TearDown could not go back.
        previous_ = fs::current_path();
        fs::current_path(root_);
        fs::create_directories(root_ + "/Conf/Script");
        std::ofstream(root_ + "/Conf/Script/Main.xml") << "x";
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so the process does not stay in a current folder
        // that is gone.
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    std::string Stored(const std::string& rest = "") const { return os::ToStoredPath(root_) + rest; }

    std::string root_;
    fs::path previous_;
};

TEST_F(PathFolder, CurrentFolderEndsWithABackslash) {
    C_CLString current;
    EXPECT_EQ(GetCurrentDir(&current), 1);
    EXPECT_EQ(current, Stored("\\"));
    EXPECT_EQ(IsRelativePath(current), 0) << "the stored form of an OS path is absolute";
}

TEST_F(PathFolder, IsPathExistTellsFilesFromFolders) {
    const struct {
        // A std::string rather than a pointer, because Stored returns a temporary whose text would
        // be gone after the table is built.
        std::string path;
        int folder;
        int exists;
    } cases[] = {
        {"conf\\script\\main.xml", 0, 1},  // relative, found without case
        {"Conf\\Script\\Main.xml", 1, 0},
        {"Conf\\Script", 1, 1},
        {"Conf\\Script", 0, 0},
        {Stored("\\Conf\\Script\\Main.xml"), 0, 1},
        {Stored("\\Conf"), 1, 1},
        {"Conf\\Missing.xml", 0, 0},
        {"", 1, 0},
    };
    // The folder flag names the kind wanted, so an existing file asked for as a folder gives 0,
    // and the other way round.
    for (const auto& c : cases) EXPECT_EQ(IsPathExist(c.path.c_str(), c.folder), c.exists) << c.path;
    EXPECT_TRUE(IsDirectory(Stored("\\conf\\SCRIPT").c_str()));
    EXPECT_FALSE(IsDirectory(Stored("\\Conf\\Script\\Main.xml").c_str()));
    EXPECT_FALSE(IsDirectory(nullptr));
}

TEST_F(PathFolder, CreateDirectoryTreeMakesMissingParents) {
    const std::string deep = Stored("\\Conf\\New\\Deeper\\Deepest");
    EXPECT_EQ(CreateDirectoryTree(deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(root_ + "/Conf/New/Deeper/Deepest"));
    EXPECT_EQ(CreateDirectoryTree(deep.c_str()), 0) << "an existing folder";
    EXPECT_EQ(CreateDirectoryTree("Rel\\Sub\\"), 0) << "relative, with a trailing backslash";
    EXPECT_TRUE(fs::is_directory(root_ + "/Rel/Sub"));

    EXPECT_EQ(CreateDirectoryTree(Stored("\\Conf\\Script\\Main.xml\\Sub").c_str()), -1)
        << "a file in the way";
    // Gives 1 for the very path that just made CreateDirectoryTree give -1, so this return value
    // says nothing about success.
    EXPECT_EQ(MakeDirectory(Stored("\\Conf\\Script\\Main.xml\\Sub").c_str()), 1) << "the result is ignored";
}

TEST_F(PathFolder, LongPathsFailInsteadOfBeingCut) {
    // 259 characters fit; 260 do not, and nothing of the path is made.
    const std::string base = Stored("\\");
    const std::string fits = base + std::string(kCLMaxPath - 1 - base.size(), 'f');
    const std::string too_long = base + "x\\" + std::string(kCLMaxPath - base.size() - 2, 'l');
    ASSERT_EQ(fits.size(), kCLMaxPath - 1);
    ASSERT_EQ(too_long.size(), kCLMaxPath);
    EXPECT_EQ(CreateDirectoryTree(fits.c_str()), 0);
    EXPECT_EQ(CreateDirectoryTree(too_long.c_str()), -1);
    EXPECT_FALSE(fs::exists(root_ + "/x"));
    EXPECT_FALSE(DeleteFolderTree(too_long.c_str(), 1));

    os::SetProgramPathOverride(root_ + "/Fabrino");
    char out[kCLMaxPath];
    // The name takes 260 - base - 4 characters and ".ext" the other 4, so with the base the path
    // has exactly 260, one more than fits.
    EXPECT_EQ(
        GetModuleRelativePath(out, nullptr, std::string(kCLMaxPath - base.size() - 4, 'n').c_str(), "ext"),
        0);
    // On failure the buffer holds an empty text, not a cut path.
    EXPECT_STREQ(out, "");
    os::SetProgramPathOverride("");
}

TEST_F(PathFolder, ModuleRelativePathJoinsFolderNameAndExtension) {
    // The override names a program file; the results use only its folder, so "Fabrino" does not
    // appear in them.
    os::SetProgramPathOverride(root_ + "/Fabrino");
    // The dot before the extension is optional: "ini" and ".ini" give the same path. An empty or
    // null extension adds no dot.
    const struct {
        const char* name;
        const char* extension;
        std::string result;
    } cases[] = {
        {"log", "", Stored("\\log")},
        {"log", nullptr, Stored("\\log")},
        {"Tool", "ini", Stored("\\Tool.ini")},
        {"Tool", ".ini", Stored("\\Tool.ini")},
    };
    for (const auto& c : cases) {
        char out[kCLMaxPath];
        EXPECT_EQ(GetModuleRelativePath(out, nullptr, c.name, c.extension), 1);
        EXPECT_EQ(out, c.result);
    }
    os::SetProgramPathOverride("");
}

}  // namespace
