/*
 * Checks the helpers that read, write and copy step records, and those that take apart the codes
 * carried beside them. The copy tests fill whole records with one byte value, so that each byte of
 * the result shows which record it came from. The other tests are tables or single values that fix
 * byte order, offsets and bit tests, on which separately built plug-ins have to agree.
 */
#include <gtest/gtest.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_option.h>
#include <stepcontract/step_record.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

S_USBSTEPCONTAIN FilledRecord(std::uint8_t fill) {
    S_USBSTEPCONTAIN step;
    std::memset(&step, fill, sizeof step);
    return step;
}

struct CopyCase {
    std::uint32_t dataLength;
    std::size_t copiedBytes;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << "DataLength " << c.dataLength;
}

class CopyStepParamTest : public ::testing::TestWithParam<CopyCase> {};

// Source and target are filled with different bytes, 0x5A and 0xC3, so a byte copied beyond the
// limit shows just as clearly as one left out.
TEST_P(CopyStepParamTest, CopiesHeaderAndDataLengthBytesAndKeepsTheRest) {
    S_USBSTEPCONTAIN source = FilledRecord(0x5A);
    source.Index = 7;
    std::strcpy(source.ActionName, "Write");
    std::strcpy(source.CodeFile, "image.bin");
    source.DataLength = GetParam().dataLength;
    S_USBSTEPCONTAIN target = FilledRecord(0xC3);

    ASSERT_EQ(CopyStepParam(&target, &source), 1);

    EXPECT_EQ(std::memcmp(&target, &source, kStepRecordHeaderSize), 0);
    const std::size_t copied = GetParam().copiedBytes;
    // Data bytes below the limit come from the source and the rest keep the target's fill. With
    // DataLength 16, bytes 0 to 15 are 0x5A and byte 16 is still 0xC3.
    for (std::size_t i = 0; i < kStepBinaryDataSize; ++i)
        ASSERT_EQ(target.BinaryData[i], i < copied ? 0x5A : 0xC3) << "byte " << i;
}

// The last two cases claim more than the 4,096 bytes BinaryData holds; the copy stops there
// instead of running past the record.
INSTANTIATE_TEST_SUITE_P(DataLengths, CopyStepParamTest,
                         ::testing::Values(CopyCase{0, 0}, CopyCase{16, 16}, CopyCase{4096, 4096},
                                           CopyCase{4097, 4096}, CopyCase{0xFFFFFFFF, 4096}),
                         [](const auto& info) {
                             return "DataLength" + std::to_string(info.param.dataLength);
                         });

TEST(CopyStepParam, RefusesNullRecordsAndCopiesOntoItself) {
    S_USBSTEPCONTAIN step = FilledRecord(1);
    EXPECT_EQ(CopyStepParam(nullptr, &step), 0);
    EXPECT_EQ(CopyStepParam(&step, nullptr), 0);
    EXPECT_EQ(CopyStepParam(&step, &step), 1);
    EXPECT_EQ(step.BinaryData[4095], 1);
}

// A name that is not known, or a null pointer, gives 6. Case is ignored but blanks are not:
// "Torvik " with its trailing space is unknown.
TEST(CPUTypeCodeFromName, ComparesWithoutCase) {
    const struct {
        const char* name;
        std::uint32_t code;
    } cases[] = {{"Sarnel", 8}, {"DUNVEK", 9}, {"Torvik", 10}, {"torvik", 10},
                 {"", 6},       {nullptr, 6},  {"Quellan", 6}, {"Torvik ", 6}};
    for (const auto& c : cases)
        EXPECT_EQ(CPUTypeCodeFromName(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST(StepData, WordsAreLittleEndianAtTheirOffsets) {
    S_USBSTEPCONTAIN step = FilledRecord(0);
    // The lowest byte goes first: 0x11223344 puts 0x44 at offset 48 and 0x11 at offset 51.
    SetStepDataWord(step, kStepDataUnitsPerTransfer, 0x11223344);
    EXPECT_EQ(step.BinaryData[48], 0x44);
    EXPECT_EQ(step.BinaryData[51], 0x11);
    EXPECT_EQ(GetStepDataWord(step, kStepDataUnitsPerTransfer), 0x11223344u);
    SetStepDataWord(step, kStepDataAppendHubPort, 1);
    EXPECT_EQ(GetStepDataWord(step, kStepDataAppendHubPort), 1u);
    // The word takes four bytes, and all of them have to lie within the used length.
    EXPECT_LE(kStepDataAppendHubPort + 4, kStepDataUsedLength);
}

// The write and verify tags of one boot row carry the same command word and differ in verifyOnly;
// the last tag yields neither.
TEST(StepOption, TagsTakenApart) {
    const struct {
        std::uint32_t tag;
        bool verifyOnly;
        std::uint16_t command;
    } cases[] = {{kOptionBootHeaderWrite, false, 0xF810}, {kOptionBootHeaderVerify, true, 0xF810},
                 {kOptionBootLoaderWrite, false, 0xF812}, {kOptionBootLoaderVerify, true, 0xF812},
                 {kOptionDramParameters, false, 0xF820},  {0x0000FF00, false, 0}};
    for (const auto& c : cases) {
        const StepOption option = ParseStepOption(MakeStepOptionTag(c.tag).bytes);
        EXPECT_EQ(option.verifyOnly, c.verifyOnly) << std::hex << c.tag;
        EXPECT_EQ(option.commandWord, c.command) << std::hex << c.tag;
    }
}

// A test for any bit of 0x3000 would wrongly accept 0x1000 and 0x2000; both bits have to be set,
// as in 0x3104.
TEST(CheckCodes, WarningsNeedBothBitsOf0x3000) {
    EXPECT_TRUE(IsCheckWarning(0x3000));
    EXPECT_TRUE(IsCheckWarning(0x3104));
    EXPECT_FALSE(IsCheckWarning(0x1000));
    EXPECT_FALSE(IsCheckWarning(0x2000));
    EXPECT_FALSE(IsCheckWarning(kCheckActionNotFound));
    EXPECT_FALSE(IsCheckWarning(kCheckPassed));
}

}  // namespace
