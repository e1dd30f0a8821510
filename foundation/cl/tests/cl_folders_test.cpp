/*
 * Tests listing, walking and deleting folders on a real temporary tree, which the fixture builds
 * before each test and removes after it. The functions under test get stored-form paths with
 * backslashes, while std::filesystem checks the disk through the native paths. The folder beside
 * the tree holds a file that must survive each deletion, which shows whether a link was followed.
 */
#include "cl/cl_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "os/path.h"

namespace {

namespace fs = std::filesystem;

// A temporary tree:  tree/{a.bin, B.txt, sub/{c.bin, deep/d.bin}, null -> /dev/null}
// and, beside it, outside/{keep.bin} that links inside the tree point at.
class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/cl_folders_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/tree/sub/deep");
        fs::create_directories(root_ + "/outside");
        for (const char* file :
             {"/tree/a.bin", "/tree/B.txt", "/tree/sub/c.bin", "/tree/sub/deep/d.bin", "/outside/keep.bin"}) {
            // The unnamed stream is closed at the end of the statement, so the byte is on file
            // before the next step.
            std::ofstream(root_ + file) << "x";
        }
        // Making a real device node needs special rights; a link does not. The listing is expected
        // to report the kind of the link's target.
        fs::create_symlink("/dev/null", root_ + "/tree/null");
    }
    // remove_all deletes a link itself, not its target, so /dev/null is left alone.
    void TearDown() override { fs::remove_all(root_); }

    // Only the root is converted, so the rest must already be written with backslashes and start
    // with one.
    std::string Stored(const std::string& rest) const { return os::ToStoredPath(root_) + rest; }

    std::string root_;
};

TEST_F(FolderTree, ReadFolderListsEveryEntryWithItsKind) {
    S_CLFolderReader* reader = OpenFolder(Stored("\\tree").c_str());
    ASSERT_NE(reader, nullptr);
    // A map, because a folder lists its entries in no fixed order.
    std::map<std::string, int> kinds;
    while (const S_CLFolderEntry* entry = ReadFolder(reader)) {
        EXPECT_EQ(entry->length, static_cast<int>(std::string(entry->name).size()));
        kinds[entry->name] = entry->kind;
    }
    EXPECT_EQ(ReadFolder(reader), nullptr) << "stays at the end";
    EXPECT_EQ(CloseFolder(reader), 0);
    EXPECT_EQ(kinds, (std::map<std::string, int>{{".", kCLEntryFolder},
                                                 {"..", kCLEntryFolder},
                                                 {"a.bin", kCLEntryFile},
                                                 {"B.txt", kCLEntryFile},
                                                 {"sub", kCLEntryFolder},
                                                 {"null", kCLEntryDevice}}));
}

TEST_F(FolderTree, OpenFolderFailuresSetTheErrorNumber) {
    // The cases point into the tail of this run of x, which gives relative names of an exact
    // length. With kCLMaxPath at 260, 257 characters are refused as too long, while 256 pass that
    // check and fail once the current folder is put in front.
    const std::string long_path = Stored("\\") + std::string(kCLMaxPath, 'x');
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {nullptr, ENOENT},
        {long_path.c_str() + long_path.size() - (kCLMaxPath - 3), ENAMETOOLONG},
        {long_path.c_str() + long_path.size() - (kCLMaxPath - 4),
         ENOMEM},  // fits, but not with the current folder
    };
    for (const auto& c : cases) {
        // Cleared so that the error of the case before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(OpenFolder(c.path), nullptr);
        EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
    }
    const std::string missing = Stored("\\missing");
    errno = 0;
    EXPECT_EQ(OpenFolder(missing.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(CloseFolder(nullptr), -1);
}

TEST_F(FolderTree, FindNextFileNameWalksTheFilesOnce) {
    C_CLString folder(Stored("\\tree").c_str());
    folder.ReplaceChar('\\', '/');  // the iterator stores it with backslashes
    ASSERT_TRUE(OpenFindFolder(folder));
    std::set<std::string> names;
    C_CLString name;
    while (FindNextFileName(&name)) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{Stored("\\tree\\a.bin"), Stored("\\tree\\B.txt")}))
        << "folders, devices, . and .. are skipped";
    EXPECT_FALSE(FindNextFileName(&name)) << "a second walk needs OpenFindFolder again";

    // Only one of the two files is fetched, so the next OpenFindFolder meets an unfinished walk.
    // No name from that walk may turn up among those of sub.
    ASSERT_TRUE(OpenFindFolder(folder));
    EXPECT_TRUE(FindNextFileName(&name));
    ASSERT_TRUE(OpenFindFolder(Stored("\\tree\\sub").c_str())) << "reopening closes the earlier walk";
    EXPECT_TRUE(FindNextFileName(&name));
    EXPECT_EQ(name, Stored("\\tree\\sub\\c.bin"));
    EXPECT_FALSE(FindNextFileName(&name));
    // A failed open leaves no walk to continue, so the next call must fail as well.
    EXPECT_FALSE(OpenFindFolder(Stored("\\missing").c_str()));
    EXPECT_FALSE(FindNextFileName(&name));
}

TEST_F(FolderTree, DeletingATreeRemovesLinksButNotWhatTheyPointAt) {
    // One link lies a level down and the other at the top, so both the recursion and the first
    // level have to deal with links.
    fs::create_directory_symlink(root_ + "/outside", root_ + "/tree/sub/to_outside");
    fs::create_symlink(root_ + "/outside/keep.bin", root_ + "/tree/to_file");

    EXPECT_FALSE(DeleteFolderContents(Stored("\\tree").c_str())) << "the folder itself is still there";
    EXPECT_TRUE(fs::is_directory(root_ + "/tree"));
    EXPECT_TRUE(fs::is_empty(root_ + "/tree"));
    EXPECT_TRUE(fs::exists(root_ + "/outside/keep.bin"));

    // The call above emptied the tree, so it needs new content before the whole of it is deleted.
    fs::create_directories(root_ + "/tree/again/more");
    fs::create_directory_symlink(root_ + "/outside", root_ + "/tree/again/link");
    EXPECT_TRUE(DeleteFolderTree(Stored("\\tree").c_str(), 1));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/tree")));
    EXPECT_TRUE(fs::exists(root_ + "/outside/keep.bin"));
    EXPECT_TRUE(DeleteFolderTree(Stored("\\tree").c_str(), 1)) << "a missing folder is no folder";
}

TEST_F(FolderTree, DeletingALinkToAFolderRemovesOnlyTheLink) {
    fs::create_directory_symlink(root_ + "/outside", root_ + "/link");
    EXPECT_FALSE(DeleteFolderContents(Stored("\\link").c_str())) << "never walked into";
    EXPECT_TRUE(fs::exists(root_ + "/outside/keep.bin"));
    EXPECT_TRUE(DeleteFolderTree(Stored("\\link").c_str(), 1));
    // symlink_status looks at the link itself; a plain exists follows it and would report the
    // state of the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/link")));
    EXPECT_TRUE(fs::exists(root_ + "/outside/keep.bin"));
}

}  // namespace
