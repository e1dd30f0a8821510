// The user procedures' data text, read and written without any window.
#include "user_procedures.h"

#include <gtest/gtest.h>
#include <os/debug_output.h>

#include <cstring>
#include <string>

namespace {

// DataLength takes the full text size even if the copy is cut to the field. The bytes after the
// text are zero.
S_USBSTEPCONTAIN WithData(const std::string& text) {
    S_USBSTEPCONTAIN record{};
    std::memcpy(record.BinaryData, text.data(), std::min(text.size(), sizeof record.BinaryData));
    record.DataLength = static_cast<std::uint32_t>(text.size());
    return record;
}

// The length must come from DataLength, because the data has no terminating zero.
std::string DataOf(const S_USBSTEPCONTAIN& record) {
    return std::string(reinterpret_cast<const char*>(record.BinaryData), record.DataLength);
}

tagUserProcedure Procedure(std::uint32_t index, const char* text) {
    tagUserProcedure procedure{};
    procedure.Index = index;
    SetProcedureText(&procedure, text);
    return procedure;
}

// The returned count comes from the first eight digits and may exceed the procedures found. With
// "a missing $", 3 is returned but only "Erase" is kept, since the second text is never closed.
// With "an index cut short", only four of the eight index digits remain after the first "$".
TEST(UserProcedures, TheDataTextIsReadAsCountThenIndexTextPairs) {
    const std::string seventy(70, 'x');
    const struct {
        const char* name;
        std::string data;
        std::uint32_t count;
        std::vector<std::pair<std::uint32_t, std::string>> procedures;
    } cases[] = {
        {"the example", "0000000200000001Erase$00000020Boot$", 2, {{1, "Erase"}, {0x20, "Boot"}}},
        {"none", "00000000", 0, {}},
        {"shorter than a count", "0000002", 0, {}},
        {"a text of 70 characters keeps 63",
         "0000000100000005" + seventy + "$",
         1,
         {{5, seventy.substr(0, 63)}}},
        {"a missing $ ends the reading", "0000000300000001Erase$00000002Boot", 3, {{1, "Erase"}}},
        {"an index cut short", "00000002000000AAx$0001", 2, {{0xAA, "x"}}},
        {"a count above 30 is 30", "FFFFFFFF00000001Erase$00000020Boot$", 30, {{1, "Erase"}, {0x20, "Boot"}}},
        {"lower-case digits", "00000001000000ffa$", 1, {{0xFF, "a"}}},
        {"4,096 bytes without $", "00000001" + std::string(4088, '7'), 1, {}},
    };
    for (const auto& c : cases) {
        // The old entry shows that reading replaces the list, even when no procedure is found.
        std::vector<tagUserProcedure> procedures{Procedure(9, "old")};
        EXPECT_EQ(DataToProcedures(WithData(c.data), &procedures), c.count) << c.name;
        // Stops the test on a wrong size, because the loop below uses the same position in both
        // lists.
        ASSERT_EQ(procedures.size(), c.procedures.size()) << c.name;
        for (std::size_t i = 0; i < procedures.size(); ++i) {
            EXPECT_EQ(procedures[i].Index, c.procedures[i].first) << c.name;
            EXPECT_EQ(std::string(procedures[i].Text), c.procedures[i].second) << c.name;
        }
    }
}

TEST(UserProcedures, TheReadingIsFramedInTheDebuggerOutput) {
    std::string output;
    const os::DebugSink previous = os::ExchangeDebugSink([&](std::string_view text) { output += text; });
    std::vector<tagUserProcedure> procedures;
    DataToProcedures(WithData("00000000"), &procedures);
    // The earlier sink is put back before the check, as the lambda refers to the local output and
    // must not outlive it.
    os::ExchangeDebugSink(previous);
    EXPECT_EQ(output, "Begin ConvertBinaryDataToUIParam\r\nEnd ConvertBinaryDataToUIParam\r\n");
}

TEST(UserProcedures, ReadingStaysWithinDataLength) {
    S_USBSTEPCONTAIN record = WithData("0000000200000001Erase$00000020Boot$");
    // 8 digits of count, 8 of index, 5 letters and the "$" make 22. The count still says 2, but
    // the second index lies beyond the length.
    record.DataLength = 22;  // the first procedure only
    std::vector<tagUserProcedure> procedures;
    EXPECT_EQ(DataToProcedures(record, &procedures), 2u);
    EXPECT_EQ(procedures.size(), 1u);
    record.DataLength = 0xFFFFFFFF;  // never past the field
    EXPECT_EQ(DataToProcedures(record, &procedures), 2u);
    EXPECT_EQ(procedures.size(), 2u);
}

TEST(UserProcedures, ProceduresAreWrittenWithoutATerminatingZero) {
    S_USBSTEPCONTAIN record{};
    // The filler makes any byte written past the end visible: position 35 must still be 'z', not
    // zero.
    std::memset(record.BinaryData, 'z', sizeof record.BinaryData);
    ProceduresToData({Procedure(1, "Erase"), Procedure(0x20, "Boot")}, &record);
    EXPECT_EQ(DataOf(record), "0000000200000001Erase$00000020Boot$");
    EXPECT_EQ(record.DataLength, 35u) << "8 + 14 + 13 characters";
    EXPECT_EQ(record.BinaryData[35], 'z');
    // A shorter text over a longer one must also shrink DataLength, or the old procedures would
    // remain part of the data.
    ProceduresToData({}, &record);
    EXPECT_EQ(DataOf(record), "00000000");
    EXPECT_EQ(record.DataLength, 8u);
}

// 7 stands for the row number and is used only when no digit is read, as with "zz" or a bare "0x".
// "12g4" stops at the g and gives 0x12, and nine F digits stay at the largest value. In the last
// case the characters read are all zeros, so the result is a real 0 and not the row number.
TEST(UserProcedures, AnIndexAsTypedIsHexadecimalOrTheRowNumber) {
    const struct {
        const char* text;
        std::uint32_t index;
    } cases[] = {
        {"1A", 26},
        {"0x1a", 26},
        {"0X1A", 26},
        {"0x00000020", 0x20},
        {"zz", 7},
        {"", 7},
        {"0x", 7},
        {"12g4", 0x12},
        {"FFFFFFFFF", 0xFFFFFFFF},
        {"0000000000000001F", 0},  // only 15 characters are read
    };
    for (const auto& c : cases) EXPECT_EQ(ReadProcedureIndex(c.text, 7), c.index) << c.text;
}

// Of 70 letters 63 remain, as the last byte of the field is kept for the terminating zero.
TEST(UserProcedures, ATextIsCutTo63BytesOnWholeCharacters) {
    EXPECT_EQ(std::strlen(Procedure(0, std::string(70, 'a').c_str()).Text), 63u);
    EXPECT_STREQ(Procedure(0, "Erase").Text, "Erase");
}

}  // namespace
