/*
 * Tests the path, temporary file, attribute, position, text conversion and object identity helpers
 * against the real file system. Composed temporary paths come back with backslashes, while the
 * tests hand the system ordinary slash paths. The two temporary path tests depend on TMPDIR, which
 * belongs to the whole process, so each sets or unsets it before it calls. Tests that create files
 * do so in a TestFolder of their own.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "os/code_page.h"
#include "os/last_error.h"
#include "test_folder.h"

namespace {
TEST(Files, FolderOfPath) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // Either separator counts, and the last one in the text decides: "a\b/c" is cut at the slash
    // and keeps its backslash. The separator itself is dropped, so "\file" gives the empty text,
    // just as a path without a folder does.
    const Case cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir"},
        {"/tmp/a/b", "/tmp/a"},
        {"a\\b/c", "a\\b"},
        {"file.txt", ""},
        {"\\file", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetFolderOfPath(c.path), c.folder) << (c.path ? c.path : "(null)");
}

TEST(Files, TempFolderDropsTrailingSeparators) {
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_STREQ(GetTempFolder(), "\\var\\tmp");
    EXPECT_STREQ(GetTempFolder("sub"), "\\var\\tmp\\sub");
    unsetenv("TMPDIR");
    // Without TMPDIR the folder falls back to \tmp.
    EXPECT_STREQ(GetTempFolder(), "\\tmp");
}

TEST(Files, TempFilePathsAreNewGuids) {
    unsetenv("TMPDIR");
    std::string a(MakeTempFilePath().GetString());
    std::string b(MakeTempFilePath("x").GetString());
    const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.temp)");
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\\tmp\\)" + std::string(R"(\{.*)")))) << a;
    // The prefix "\tmp\" is 5 characters long and "\tmp\x\" 7, so the rest is the bare file name.
    // These offsets hold only with TMPDIR unset.
    EXPECT_TRUE(std::regex_match(a.substr(5), guid)) << a;
    EXPECT_TRUE(std::regex_match(b.substr(7), guid)) << b;
    EXPECT_EQ(b.substr(0, 7), "\\tmp\\x\\");
    EXPECT_NE(a.substr(5), b.substr(7));
}

TEST(Files, ModuleFolderIsTheProgramFolder) {
    CXString program = GetModuleFileNameString(nullptr);
    // A null module stands for the running program, so this relies on the name of the test
    // executable.
    EXPECT_NE(std::string(program.GetString()).find("fabrino_base_tests"), std::string::npos);
    EXPECT_STREQ(GetModuleFolder(nullptr), GetFolderOfPath(program));
}

TEST(Files, PathExistsAndReadOnlyAttribute) {
    TestFolder folder;
    std::string file = folder.File("a.txt");
    EXPECT_FALSE(PathExists(file.c_str()));
    EXPECT_FALSE(PathExists(""));
    // The second argument lists attributes to remove, the third those to add. A missing file makes
    // the call fail.
    EXPECT_FALSE(ChangeFileAttributes(file.c_str(), 0, FILE_ATTRIBUTE_READONLY));
    std::ofstream(file) << "x";
    EXPECT_TRUE(PathExists(file.c_str()));

    ASSERT_TRUE(ChangeFileAttributes(file.c_str(), 0, FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Read-only takes the write bit from owner, group and others alike.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(ChangeFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Removing read-only must give at least the owner the write bit back. The hidden flag in the
    // same call does not make it fail.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(Files, PositionsAndSizes) {
    TestFolder folder;
    int fd = open(folder.File("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    std::uint64_t value = 0;
    ASSERT_TRUE(GetFileSize64(fd, &value));
    EXPECT_EQ(value, 10u);
    // Origin 2 is the end of the file: 10 - 4 = 6. Origin 3 below does not exist and is refused.
    ASSERT_TRUE(SetFilePosition64(fd, -4, 2));
    ASSERT_TRUE(GetFilePosition64(fd, &value));
    EXPECT_EQ(value, 6u);
    EXPECT_FALSE(SetFilePosition64(fd, 0, 3));
    close(fd);
    os::SetLastError(0);
    EXPECT_FALSE(GetFileSize64(-1, &value));
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
    EXPECT_FALSE(GetFilePosition64(fd, nullptr));
}

TEST(Files, WideAndNarrowTexts) {
    char16_t wide[8];
    // The count leaves out the terminator: four characters, with byte E9 becoming U+00E9.
    EXPECT_EQ(ToWide(wide, "caf\xE9", 8, os::kCodePage1252), 4);
    EXPECT_EQ(wide[3], u'\u00E9');
    EXPECT_EQ(ToWide(wide, "too long text", 8, os::kCodePage1252), 0);  // does not fit: the empty text
    EXPECT_EQ(wide[0], u'\0');
    char narrow[8];
    // U+4E2D has no place in code page 1252 and becomes '?', which still counts as one of the five
    // characters.
    EXPECT_EQ(ToNarrow(narrow, u"caf\u00E9\u4E2D", 8, os::kCodePage1252), 5);
    EXPECT_STREQ(narrow, "caf\xE9?");
    // Ten characters do not fit in eight, and the result is the empty text, not a cut one.
    EXPECT_EQ(ToNarrow(narrow, u"0123456789", 8, os::kCodePage1252), 0);
    EXPECT_STREQ(narrow, "");
}

// Answers a query for IUnknown with a chosen object, or with itself when given null. It lives on
// the stack, so its reference counts do nothing.
class FakeObject : public IUnknown {
public:
    explicit FakeObject(IUnknown* identity) : m_identity(identity ? identity : this) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        *out = iid == IID_IUnknown ? m_identity : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

private:
    IUnknown* m_identity;
};

TEST(Files, SameObjectByIdentity) {
    FakeObject a(nullptr);
    FakeObject b(&a);  // another face of a
    FakeObject c(nullptr);
    EXPECT_TRUE(IsSameObject(nullptr, nullptr));
    EXPECT_FALSE(IsSameObject(&a, nullptr));
    // The two addresses differ, but both objects give a as their IUnknown, and that is what is
    // compared.
    EXPECT_TRUE(IsSameObject(&a, &b));
    EXPECT_FALSE(IsSameObject(&a, &c));
}
}  // namespace
