/*
 * Checks the name mapping by itself, then loading, symbol lookup and the reported errors with a
 * test module. The module's folder comes from OS_TEST_MODULE_DIR and is put into stored form, so
 * that a load passes through the mapping, the slash change and the search without case.
 */
#include "os/dynamic_library.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/last_error.h"
#include "os/program_folder.h"

namespace {

TEST(DynamicLibrary, MapsStoredNamesToSharedObjects) {
    // The ending matches in any case but only at the very end and with its dot, so "name.dll.bak"
    // and "dll" stay as they are.
    const struct {
        const char* stored;
        const char* mapped;
    } cases[] = {
        {"ZelvoUSBLibEx.dll", "ZelvoUSBLibEx.so"},
        {"StepDll\\Scrivo.DLL", "StepDll/Scrivo.so"},
        {"C:\\Tools\\Cryptane.Dll", "C:/Tools/Cryptane.so"},
        {"Pagewell.so", "Pagewell.so"},
        {"dll", "dll"},
        {".dll", ".so"},
        {"name.dll.bak", "name.dll.bak"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(os::MapLibraryName(c.stored), c.mapped) << c.stored;
}

// The stored form of the test module's folder: backslashes, and a name whose
// case differs from the file's.
std::string StoredModulePath(const char* name) {
    std::string folder = OS_TEST_MODULE_DIR;
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder + "\\" + name;
}

TEST(DynamicLibrary, LoadsByStoredPathAndFindsExports) {
    // The name becomes ostestmodule.so, which the search without case then finds as
    // OsTestModule.so.
    os::LibraryHandle library = os::LoadLibrary(StoredModulePath("ostestmodule.DLL"));
    ASSERT_NE(library, nullptr) << os::LibraryErrorText();
    auto answer = os::FindFunction<int (*)()>(library, "OsTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(os::ModulePath(reinterpret_cast<const void*>(answer)),
              std::string(OS_TEST_MODULE_DIR) + "/OsTestModule.so");

    EXPECT_EQ(os::FindSymbol(library, "NoSuchExport"), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorProcNotFound);
    EXPECT_TRUE(os::FreeLibrary(library));
}

TEST(DynamicLibrary, RefusesRelativeAndMissingLibrariesWithAReason) {
    EXPECT_EQ(os::LoadLibrary("OsTestModule.dll"), nullptr) << "no search path is ever used";
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidParameter);

    // An absolute path gets as far as dlopen, so the code differs from that of the relative name
    // above.
    EXPECT_EQ(os::LoadLibrary(StoredModulePath("Missing.dll")), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorModNotFound);
    EXPECT_NE(std::string(os::LibraryErrorText()), "");

    EXPECT_FALSE(os::FreeLibrary(nullptr));
    EXPECT_EQ(os::FindSymbol(nullptr, "x"), nullptr);
}

}  // namespace
