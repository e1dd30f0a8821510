#include <gtest/gtest.h>

#include "base/error_info.h"
#include "base/formatters.h"

namespace {
int Formatter(HRESULT, char* buffer, int size) {
    std::snprintf(buffer, static_cast<std::size_t>(size), "registered");
    return 10;
}

// The test program's folder holds zvmsg.so.
TEST(ErrorTextWithZvmsg, TheMessageLibraryAnswersAndTheFormattersAreSkipped) {
    ASSERT_NE(LoadZvmsg(), nullptr);
    EXPECT_EQ(LoadZvmsg(), LoadZvmsg());
    RegisterFormatter(Formatter);
    char buffer[64];
    EXPECT_GT(GetErrorText(MakeResult(0xA001051B), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "End of file.");
    // zvmsg knows no such code: the formatters are still skipped, the system answers.
    EXPECT_GT(GetErrorText(E_ACCESSDENIED, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Access is denied.");
    EXPECT_EQ(GetErrorText(MakeResult(0xA0FF0FFF), buffer, sizeof buffer), 0);
}
}  // namespace

// The test program exports its own formatter, which is asked before zvmsg.
extern "C" __attribute__((visibility("default"))) int ZVFormatError(HRESULT code, char* buffer, int size) {
    if (code != 0x4242) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size), "own module");
    return 10;
}

namespace {
TEST(ErrorTextWithZvmsg, TheModulesOwnFormatterComesFirst) {
    char buffer[64];
    EXPECT_EQ(GetErrorText(0x4242, buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "own module");
    EXPECT_GT(GetErrorText(MakeResult(0xA001051B), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "End of file.");
}
}  // namespace
