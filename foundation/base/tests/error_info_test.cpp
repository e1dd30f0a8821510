/*
 * Tests the error items a thread keeps, the object that reads them through an interface, and the
 * text lookup for result codes. The fixture clears the calling thread's items around its tests,
 * while the plain tests set up what they need themselves. Values go in through the setters or the
 * two report functions and come back through the getters, with helper threads to show that each
 * thread has its own set. The ErrorText tests also register formatters that nothing here removes,
 * so the one that expects no formatter has to run before any registration in the process.
 */
#include "base/error_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/formatters.h"
#include "os/last_error.h"
#include "os/program_folder.h"
#include "test_folder.h"

namespace {
constexpr GUID kClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The item as one comparable string. Any status but S_OK reads as "(unset)", not just a missing
// item.
std::string Description() {
    char buffer[256];
    unsigned length = sizeof buffer;
    return ZVX_GetErrorDescription(buffer, &length) == S_OK ? std::string(buffer) : std::string("(unset)");
}

std::string Source() {
    char buffer[256];
    unsigned length = sizeof buffer;
    return ZVX_GetErrorSource(buffer, &length) == S_OK ? std::string(buffer) : std::string("(unset)");
}

// The calling thread's error items: each test starts without any and puts
// them back so.
class ErrorContext : public ::testing::Test {
protected:
    void SetUp() override { ZVX_ClearErrorContext(); }
    void TearDown() override { ZVX_ClearErrorContext(); }
};
using ErrorInfoObject = ErrorContext;

TEST_F(ErrorContext, ItemsStartUnsetAndClearWithEmptyValues) {
    // Starts at a value that is neither unset nor expected, so the comparison below shows that the
    // getter wrote it.
    HRESULT code = 1;
    GUID id;
    char buffer[8];
    unsigned length = sizeof buffer;
    EXPECT_EQ(ZVX_GetErrorCode(&code), ZVX_E_ITEM_NOT_SET);
    EXPECT_EQ(ZVX_GetErrorClassID(&id), ZVX_E_ITEM_NOT_SET);
    EXPECT_EQ(ZVX_GetErrorDetail(buffer, &length), ZVX_E_ITEM_NOT_SET);

    ZVX_SetErrorCode(E_INVALIDARG);
    ASSERT_EQ(ZVX_GetErrorCode(&code), S_OK);
    EXPECT_EQ(code, E_INVALIDARG);
    // Zero doubles as "no code": storing it clears the item, so a code of S_OK cannot be kept.
    ZVX_SetErrorCode(0);
    EXPECT_EQ(ZVX_GetErrorCode(&code), ZVX_E_ITEM_NOT_SET);

    ZVX_SetErrorSource("archive");
    EXPECT_EQ(Source(), "archive");
    ZVX_SetErrorSource("");
    EXPECT_EQ(Source(), "(unset)");

    ZVX_SetErrorClassID(&kClass);
    ASSERT_EQ(ZVX_GetErrorClassID(&id), S_OK);
    EXPECT_EQ(id, kClass);
    // Null is the clearing value here, as 0 is for the code and the empty text for the source.
    ZVX_SetErrorClassID(nullptr);
    EXPECT_EQ(ZVX_GetErrorClassID(&id), ZVX_E_ITEM_NOT_SET);

    // Both items are unset at this point, so E_INVALIDARG rather than ZVX_E_ITEM_NOT_SET shows
    // that the pointer is checked before the item.
    EXPECT_EQ(ZVX_GetErrorCode(nullptr), E_INVALIDARG);
    EXPECT_EQ(ZVX_GetErrorDescription(buffer, nullptr), E_INVALIDARG);
}

TEST_F(ErrorContext, MakingTheContextKeepsTheLastError) {
    // A new thread has not used its error items yet, so this call has to make the context, and
    // whatever that involves must not disturb the 1234 set before it.
    std::thread([] {
        os::SetLastError(1234);
        ASSERT_NE(ZVX_GetErrorContext(), nullptr);
        EXPECT_EQ(os::GetLastError(), 1234u);
    }).join();
}

TEST_F(ErrorContext, EachThreadSeesOnlyItsOwnItems) {
    // Reported before the other thread starts, so a store shared between threads would show up as
    // "main description" in otherBefore.
    ReportErrorInfo("main description", "main", nullptr, E_ACCESSDENIED, &kClass);
    std::string otherBefore, otherAfter;
    HRESULT otherCode = 0;
    std::thread other([&] {
        otherBefore = Description();
        ReportErrorInfo("other description", "other", "detail", E_OUTOFMEMORY, nullptr);
        otherAfter = Description();
        ZVX_GetErrorCode(&otherCode);
    });
    // The join also orders the other thread's writes to the captured variables before the reads
    // below.
    other.join();
    EXPECT_EQ(otherBefore, "(unset)");
    EXPECT_EQ(otherAfter, "other description");
    EXPECT_EQ(otherCode, E_OUTOFMEMORY);
    EXPECT_EQ(Description(), "main description");
    HRESULT code = 0;
    ZVX_GetErrorCode(&code);
    EXPECT_EQ(code, E_ACCESSDENIED);
}

// The callers set a stale detail first, so finding it unset here proves that ReportError clears
// the old items before it stores the new ones.
void ExpectReported(const char* description, const char* source) {
    EXPECT_EQ(Description(), description);
    EXPECT_EQ(Source(), source);
    char buffer[8];
    unsigned length = sizeof buffer;
    EXPECT_EQ(ZVX_GetErrorDetail(buffer, &length), ZVX_E_ITEM_NOT_SET);  // cleared first
}

// The line ends go after formatting, however many there are: "several ends 7\r\n\n\r\n" becomes
// "several ends 7". A null source and an empty one both leave the source unset.
TEST(ReportError, ClearsSetsSourceAndDropsLineEnds) {
    ZVX_SetErrorDetail("stale");
    ReportError("xml", "bad line %d\r\n", 7);
    ExpectReported("bad line 7", "xml");
    ZVX_SetErrorDetail("stale");
    ReportError(nullptr, "several ends %d\r\n\n\r\n", 7);
    ExpectReported("several ends 7", "(unset)");
    ZVX_SetErrorDetail("stale");
    ReportError("", "none %s", "at all");
    ExpectReported("none at all", "(unset)");
}

TEST_F(ErrorInfoObject, ReadsTheCallingThreadsContext) {
    IZVErrorInfo* info = ZVX_GetErrorInfoObject();
    void* out = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_IZVErrorInfo, &out), S_OK);
    // The object answers with its own address, so no separate object stands behind the interface.
    EXPECT_EQ(out, info);
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(info->QueryInterface(kClass, &out), E_NOINTERFACE);
    // A refused interface must also null the pointer, which still holds the result of the query
    // before.
    EXPECT_EQ(out, nullptr);
    // Both calls answer 1: the object does not count references, and a Release does not end its
    // life.
    EXPECT_EQ(info->AddRef(), 1u);
    EXPECT_EQ(info->Release(), 1u);

    ReportError("src", "%s", "twelve chars");
    unsigned length = 0;
    // A null buffer asks for the size only: 12 characters and the terminator make 13.
    ASSERT_EQ(info->GetDescription(nullptr, &length), S_OK);
    EXPECT_EQ(length, 13u);  // with its terminator
    char small[5];
    length = sizeof small;
    // Five bytes take four characters and the terminator. The cut text is usable, but the status
    // still reports that it is not whole.
    EXPECT_EQ(info->GetDescription(small, &length), ZVX_E_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "twel");
    // The same pointer finds nothing on a new thread, so the object holds no items itself and
    // looks them up for whichever thread calls.
    std::thread([info] {
        unsigned n = 0;
        EXPECT_EQ(info->GetDescription(nullptr, &n), ZVX_E_ITEM_NOT_SET);
    }).join();
}

// Returns 0 for a code it does not know, which passes the question on, and otherwise the text
// length without the terminator.
int FormatterA(HRESULT code, char* buffer, int size) {
    if (code != 0x1234) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size), "from A");
    return 6;
}

// Shares 0x1234 with FormatterA so that the order of asking shows, and alone knows 0x99.
int FormatterB(HRESULT code, char* buffer, int size) {
    if (code != 0x1234 && code != 0x99) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size), "from B");
    return 6;
}

TEST(ErrorText, WithoutTheMessageLibraryTheFormattersThenTheSystemAnswer) {
    char buffer[128];
    EXPECT_EQ(CallFormatters(0x1234, buffer, sizeof buffer), 0);  // no formatter yet
    // With no answer the buffer is emptied, not left as it was.
    EXPECT_STREQ(buffer, "");
    EXPECT_GT(GetErrorText(E_INVALIDARG, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "The parameter is incorrect.");

    RegisterFormatter(FormatterA);
    RegisterFormatter(FormatterB);
    // Both formatters know this code, and the one registered first wins.
    EXPECT_EQ(GetErrorText(0x1234, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "from A");
    // FormatterA returns 0 here, so the search goes on to FormatterB.
    EXPECT_EQ(GetErrorText(0x99, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "from B");
    EXPECT_STREQ(GetErrorTextString(0x1234), "from A");
}

TEST(ErrorText, NoTextAndBadBuffers) {
    char buffer[16] = "stale";
    EXPECT_EQ(GetErrorText(MakeResult(0xA0FF0FFF), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Reset first, so the error read below can only come from the call with the null buffer.
    os::SetLastError(0);
    EXPECT_EQ(GetErrorText(E_INVALIDARG, nullptr, 10), 0);
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
    EXPECT_EQ(GetErrorText(E_INVALIDARG, buffer, 0), 0);
    // A short buffer gets the cut text.
    EXPECT_EQ(GetErrorText(E_INVALIDARG, buffer, 8), 7);
    // Eight bytes hold seven characters and the terminator, and the result counts the seven.
    EXPECT_STREQ(buffer, "The par");
}

TEST(ErrorText, AFailedLoadOfTheMessageLibraryIsNotRepeated) {
    TestFolder folder;
    // Points the program folder at an empty one, so the library cannot be found there.
    os::SetProgramPathOverride(folder.File("Fabrino"));
    EXPECT_EQ(LoadZvmsg(), nullptr);
    std::filesystem::copy_file(ZVMSG_LIBRARY, folder.File("zvmsg.so"));
    // The file is in place now, yet the answer stays null: the failure is remembered and the
    // folder is not searched again.
    EXPECT_EQ(LoadZvmsg(), nullptr);
    char buffer[64];
    GetErrorText(MakeResult(0xA001051B), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    os::SetProgramPathOverride("");
}
}  // namespace
