/*
 * Puts the script parser through its paces against real files in a work folder that each test gets
 * for itself. One group of tests writes script text below conf/Script, opens it and looks at the
 * steps that come back. The other builds steps in memory, saves them, and then compares the bytes
 * on disk or reads them with a second parser, which can know only what the file holds. A script is
 * opened relative to conf\Script but saved relative to the current folder, so the two calls take
 * different names for one file. The last tests cover failed saves, the combined save of settings
 * and script, and the wrapper class that offers the same calls.
 */
#include <cl/cl_string.h>
#include <config/tool_script_file_parser.h>
#include <os/path.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "config_test_support.h"

namespace {

using namespace configtest;

// googletest builds a new fixture object for each test, so no steps, type name or files carry over
// from one test to the next.
class ScriptFileTest : public ::testing::Test {
protected:
    std::string ScriptPath() {
        C_CLString path;
        // A helper that returns a value cannot use ASSERT_EQ, which returns without one. EXPECT_EQ
        // records the failure and lets the helper go on.
        EXPECT_EQ(parser_->GetScriptFilePath(&path), 1);
        return path;
    }
    std::string CPUType() {
        C_CLString name;
        EXPECT_EQ(parser_->GetCPUType(&name), 1);
        return name;
    }
    S_USBSTEPCONTAIN StepAt(int index) {
        S_USBSTEPCONTAIN step;
        // GetStep fills the data block only as far as DataLength. Clearing the record first gives
        // the remaining bytes a known value, which the tests that compare whole records with
        // memcmp rely on.
        std::memset(&step, 0, sizeof step);
        EXPECT_EQ(parser_->GetStep(index, &step), 1);
        return step;
    }
    // A script holding the given lines between its top element's tags.
    void WriteScript(const std::string& name, const std::string& body) {
        // The top element is called Script whatever the file is called. A saved script names it
        // after the file instead, and the parser opens both. Body lines must bring their own line
        // ends.
        WriteBytes(folder_.Path("conf/Script/" + name), "<Script>\r\n" + body + "</Script>\r\n");
    }
    // One step element with the given content, read through a script.
    S_USBSTEPCONTAIN ReadOneStep(const std::string& content) {
        // Each call overwrites one.conf and opens it again with the same parser. The count of 1
        // therefore also shows that opening replaces the earlier steps and does not add to them.
        WriteScript("one.conf", "<Step>\r\n" + content + "</Step>\r\n");
        EXPECT_EQ(parser_->OpenScriptFile("one.conf"), kConfigOk);
        EXPECT_EQ(parser_->GetStepCount(), 1);
        return StepAt(0);
    }

    // Members are built in this order and destroyed in the reverse one, so the folder is there
    // before the parser is made and outlives it.
    WorkFolder folder_;
    ParserPtr parser_ = MakeParser();
};

TEST_F(ScriptFileTest, RelativePathsAreTakenBelowConfScriptAndDotSegmentsDropped) {
    // StoredRoot already ends in a separator, so names are appended to it directly.
    const std::string script = folder_.StoredRoot() + "conf\\Script\\";
    // Names without a leading backslash or drive go below conf\Script, slashes become backslashes
    // and single-dot segments vanish: a/./b/. ends as a\b. Double dots are kept as they stand, and
    // names that begin with a backslash or a drive stay where they point.
    const struct {
        const char* given;
        std::string kept;
    } cases[] = {
        {"x.conf", script + "x.conf"}, {".\\x", script + "x"},       {"..\\x", script + "..\\x"},
        {"a/b", script + "a\\b"},      {"a/./b/.", script + "a\\b"}, {"\\x", "\\x"},
        {"\\a\\.\\b", "\\a\\b"},       {"C:\\x", "C:\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The path is stored before the file is read, so a failed open still leaves the new path
        // behind for GetScriptFilePath.
        EXPECT_EQ(parser_->OpenScriptFile(c.given), kConfigScriptNotLoaded);
        EXPECT_EQ(ScriptPath(), c.kept);
    }
    // An empty or null path has a result code of its own. It also clears the path that the last
    // case of the loop left stored.
    EXPECT_EQ(parser_->OpenScriptFile(""), kConfigEmptyScriptPath);
    EXPECT_EQ(parser_->OpenScriptFile(nullptr), kConfigEmptyScriptPath);
    EXPECT_EQ(ScriptPath(), "");

    // A bare name is read from conf\Script of the current folder.
    WriteScript("x.conf", "<Step>\r\n</Step>\r\n");
    EXPECT_EQ(parser_->OpenScriptFile("x.conf"), kConfigOk);
    EXPECT_EQ(parser_->GetStepCount(), 1);
    // The full path names the same file and must not be put below conf\Script a second time.
    EXPECT_EQ(parser_->OpenScriptFile((script + "x.conf").c_str()), kConfigOk);
}

TEST_F(ScriptFileTest, LengthIsReadFromTheLengthText) {
    // Reading skips blanks, takes 0x or 0X as hexadecimal and stops at the first character that
    // does not fit, so 12ab gives 12 and abc gives 0. A minus sign wraps within 32 bits: -5
    // becomes 4294967296 - 5 = 0xFFFFFFFB.
    const struct {
        const char* text;
        std::uint32_t length;
    } cases[] = {
        {"0x200", 512}, {"0X1f", 31},        {"512", 512}, {" 512 ", 512}, {" 0x10  ", 16},
        {"abc", 0},     {"-5", 0xFFFFFFFBu}, {"12ab", 12}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const S_USBSTEPCONTAIN step = ReadOneStep(std::string("Length=\"") + c.text + "\"\r\n");
        EXPECT_EQ(step.Length, c.length);
        EXPECT_STREQ(step.LengthText, c.text);  // kept as written
    }
}

// Every field set to a value of its own, the words to values whose sign
// shows.
S_USBSTEPCONTAIN FullStep(int n, const std::string& codeFile) {
    // The length text 0x4000 stands for 16384 while Length is set to 5 below. A reader that
    // returned the field and not the text would be noticed.
    S_USBSTEPCONTAIN step = Step(("Action" + std::to_string(n)).c_str(), codeFile.c_str(), "0x4000");
    // A quote would end the text early in the file and a backslash starts an escape there, so this
    // alias survives only if writing escapes them and reading undoes it.
    std::snprintf(step.AliasName, sizeof step.AliasName, "Alias \"%d\" ?\\", n);
    step.Index = 77;
    // With all bits set, this is written as -1 and must come back as the same 32 bits. The values
    // with only the top bit set check the other end of the signed range.
    step.ActionType = 0xFFFFFFFF;
    step.ChipType = 0x80000000u + n;
    step.CPUTypeCode = 3;
    step.Disabled = 1;
    step.ContinueDoStep = 0xFFFFFFFE;
    step.Length = 5;
    step.ReadBackVerify = 1;
    step.CheckSumVerify = 2;
    step.ReadBackShowOption = 3;
    step.CheckSumShowOption = 4;
    step.ReadBackDisableVerifyOption = 5;
    step.CheckSumDisableVerifyOption = 0xFFFFFFFF;
    // Step 0 fills the data block to its last byte, the others use 17 bytes, so both a full and a
    // partly used block make the trip.
    step.DataLength = n == 0 ? kStepBinaryDataSize : 17;
    // The cast keeps the low eight bits: i = 40 with n = 0 gives 280, stored as 24. Adding n makes
    // the data of the steps differ.
    for (std::uint32_t i = 0; i < step.DataLength; ++i)
        step.BinaryData[i] = static_cast<std::uint8_t>(i * 7 + n);
    return step;
}

TEST_F(ScriptFileTest, AScriptWrittenAndReadKeepsEveryFieldButIndexLengthAndCodeFile) {
    // SetCPUType succeeds only if chip information for the name can be read. A document with
    // nothing but its top element is enough.
    WriteChipInfo(folder_, "Torvik", Document({"<Torvik>", "</Torvik>"}));
    ASSERT_EQ(parser_->SetCPUType("Torvik"), 1);
    const std::string below = folder_.StoredRoot() + "Images\\Boot.BIN";
    const std::string codeFiles[] = {below, "", "\\Elsewhere\\X.bin"};
    std::vector<S_USBSTEPCONTAIN> written;
    for (int n = 0; n < 3; ++n) {
        written.push_back(FullStep(n, codeFiles[n]));
        // The pointer is good only until the next push_back, which may move the elements. The
        // parser must have copied the record before this call returns.
        ASSERT_EQ(parser_->AddStep(&written.back()), 1);
    }
    ASSERT_EQ(parser_->SaveScriptFile((folder_.StoredRoot() + "conf\\Script\\round.conf").c_str()),
              kConfigOk);

    // A new parser starts with the type Sarnel and no steps, so whatever it reports below, Torvik
    // included, was read from the file.
    ParserPtr reader = MakeParser();
    ASSERT_EQ(reader->OpenScriptFile("round.conf"), kConfigOk);
    ASSERT_EQ(reader->GetStepCount(), 3);
    const char* readCodeFiles[] = {".\\images\\boot.bin", "", "\\elsewhere\\x.bin"};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        S_USBSTEPCONTAIN read;
        std::memset(&read, 0, sizeof read);
        ASSERT_EQ(reader->GetStep(n, &read), 1);
        EXPECT_EQ(read.Index, static_cast<std::uint32_t>(n));
        EXPECT_EQ(read.Length, 0x4000u);
        EXPECT_STREQ(read.CodeFile, readCodeFiles[n]);
        EXPECT_EQ(read.CPUTypeCode, kCPUTypeCodeTorvik);
        // The fields checked one by one above are taken over from the record read, and memcmp then
        // covers all the others in one go. A field added to the structure is compared without a
        // new line here.
        S_USBSTEPCONTAIN expected = written[static_cast<std::size_t>(n)];
        expected.Index = read.Index;
        expected.Length = read.Length;
        expected.CPUTypeCode = read.CPUTypeCode;
        // The whole array is copied, not just the text, because memcmp also looks at the bytes
        // behind the terminator.
        std::memcpy(expected.CodeFile, read.CodeFile, sizeof read.CodeFile);
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
    }
    C_CLString type;
    reader->GetCPUType(&type);
    EXPECT_EQ(std::string(type), "Torvik");
}

TEST_F(ScriptFileTest, WritesEachStepInItsOrderWithSignedDecimalsAndTheDataLast) {
    // The values are chosen to differ from what gets written: index 9 becomes the position 0,
    // 0xFFFFFFFF becomes -1, and the code file loses its capitals and its forward slash.
    S_USBSTEPCONTAIN step = Step("Write", "Images/A.bin", "0x10");
    step.Index = 9;
    step.ActionType = 0xFFFFFFFF;
    step.ChipType = 7;
    step.ContinueDoStep = 1;
    step.CheckSumVerify = 1;
    step.DataLength = 3;
    step.BinaryData[0] = 0x01;
    step.BinaryData[1] = 0xAB;
    step.BinaryData[2] = 0xFF;
    ASSERT_EQ(parser_->AddStep(&step), 1);
    // Unlike OpenScriptFile, the save takes a relative name from the current folder, so
    // conf\Script has to be spelled out.
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\one.conf"), kConfigOk);
    // The comparison is byte for byte, tabs and line ends included. The top element is the file
    // name without its extension, and Data must follow ReadBack because the reader looks for it
    // from there.
    EXPECT_EQ(ReadBytes(folder_.Path("conf/Script/one.conf")),
              Document({"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
                        "<one>",
                        "\t<CPU>",
                        "\t\tType=\"Sarnel\"",
                        "\t</CPU>",
                        "\t<Step>",
                        "\t\tIndex=\"0\"",
                        "\t\tActionName=\"Write\"",
                        "\t\tAliasName=\"\"",
                        "\t\tActionType=\"-1\"",
                        "\t\tChipType=\"7\"",
                        "\t\tDisabled=\"0\"",
                        "\t\tContinueDoStep=\"1\"",
                        "\t\tLength=\"0x10\"",
                        "\t\tCodeFile=\"images\\\\a.bin\"",
                        "\t\t<CheckSum>",
                        "\t\t\tVerify=\"1\"",
                        "\t\t\tShowOption=\"0\"",
                        "\t\t\tDisableVerifyOption=\"0\"",
                        "\t\t</CheckSum>",
                        "\t\t<ReadBack>",
                        "\t\t\tVerify=\"0\"",
                        "\t\t\tShowOption=\"0\"",
                        "\t\t\tDisableVerifyOption=\"0\"",
                        "\t\t</ReadBack>",
                        "\t\t<Data>",
                        "\t\t\tLength=\"3\"",
                        "\t\t\tBinaryData=\"01ABFF\"",
                        "\t\t</Data>",
                        "\t</Step>",
                        "</one>"}));
}

TEST_F(ScriptFileTest, ACodeFileIsWrittenLowerCasedAndFoundAgain) {
    WriteBytes(folder_.Path("Images/FW.HDB"), "image");
    const std::string given[] = {"Images/FW.HDB", folder_.StoredRoot() + "Images\\FW.HDB"};
    for (const std::string& codeFile : given) {
        S_USBSTEPCONTAIN step = Step("Write", codeFile.c_str());
        ASSERT_EQ(parser_->AddStep(&step), 1);
    }
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\fw.conf"), kConfigOk);
    ASSERT_EQ(parser_->OpenScriptFile("fw.conf"), kConfigOk);
    ASSERT_EQ(parser_->GetStepCount(), 2);
    EXPECT_STREQ(StepAt(0).CodeFile, "images\\fw.hdb");
    EXPECT_STREQ(StepAt(1).CodeFile, ".\\images\\fw.hdb");
    // The file on disk still has its capitals. ToOsPath has to turn the lower-case name with
    // backslashes into one the file system finds, starting from the current folder.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(fs::is_regular_file(os::ToOsPath(StepAt(i).CodeFile))) << i;
}

TEST_F(ScriptFileTest, TheDataBlockIsLookedForAfterTheReadBackOptions) {
    // Both blocks are complete and valid; only their order changes between the reads. The search
    // for the data begins at the read-back element when there is one, so data placed before it is
    // passed over without an error.
    const std::string data = "<Data>\r\nLength=\"2\"\r\nBinaryData=\"A1B2\"\r\n</Data>\r\n";
    const std::string readBack = "<ReadBack>\r\nVerify=\"1\"\r\n</ReadBack>\r\n";

    S_USBSTEPCONTAIN step = ReadOneStep(data + readBack);
    EXPECT_EQ(step.ReadBackVerify, 1u);
    EXPECT_EQ(step.DataLength, 0u);  // the data before the read-back options is lost

    step = ReadOneStep(readBack + data);
    EXPECT_EQ(step.DataLength, 2u);
    EXPECT_EQ(step.BinaryData[0], 0xA1);
    EXPECT_EQ(step.BinaryData[1], 0xB2);

    step = ReadOneStep(data);  // without read-back options: from the start
    EXPECT_EQ(step.DataLength, 2u);
}

TEST_F(ScriptFileTest, BinaryDataStopsAtTheLastWholePairAndAtItsLength) {
    // DataLength reports the bytes really decoded, not the length the file states. With a length
    // of 4 and the digits 0102030, three pairs are read and the last digit is dropped, so the
    // result is 3. An empty length counts as 0, and no byte is taken although pairs are there.
    const struct {
        const char* length;
        const char* hex;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"4", "0102030", {1, 2, 3}},       // an odd digit count
        {"4", "01zz0304", {1}},            // a character that is no digit
        {"4", "01 02", {1}},               // nor is a blank
        {"2", "0a0B0c", {0x0A, 0x0B}},     // no more than the length
        {"0x1000", "FFee", {0xFF, 0xEE}},  // fewer pairs than the length
        {"5000", "10", {0x10}},            // a length above 4,096 is cut
        {"4", "", {}},
        {"", "0102", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const S_USBSTEPCONTAIN step = ReadOneStep(std::string("<Data>\r\nLength=\"") + c.length +
                                                  "\"\r\nBinaryData=\"" + c.hex + "\"\r\n</Data>\r\n");
        // This has to stop the test on a mismatch, since DataLength is the bound used to read the
        // array on the next line.
        ASSERT_EQ(step.DataLength, c.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(step.BinaryData, step.BinaryData + step.DataLength), c.bytes);
    }

    // The whole block, and never beyond it.
    const std::string full(2 * kStepBinaryDataSize + 10, 'C');
    const S_USBSTEPCONTAIN step =
        ReadOneStep("<Data>\r\nLength=\"9999\"\r\nBinaryData=\"" + full + "\"\r\n</Data>\r\n");
    EXPECT_EQ(step.DataLength, kStepBinaryDataSize);
    EXPECT_EQ(step.BinaryData[kStepBinaryDataSize - 1], 0xCC);
}

TEST_F(ScriptFileTest, OverLongTextsAreCutAndStayTerminated) {
    // A thousand characters is more than any of these fields holds. Each keeps its size less one,
    // with the last place left for the terminator; without it the conversions to std::string below
    // would run on into the next field.
    const std::string longText(1000, 'a');
    const S_USBSTEPCONTAIN step =
        ReadOneStep("ActionName=\"" + longText + "\"\r\nAliasName=\"" + longText + "\"\r\nCodeFile=\"" +
                    longText + "\"\r\nLength=\"" + std::string(40, '7') + "\"\r\n");
    EXPECT_EQ(std::string(step.ActionName), std::string(kStepNameSize - 1, 'a'));
    EXPECT_EQ(std::string(step.AliasName), std::string(kStepNameSize - 1, 'a'));
    EXPECT_EQ(std::string(step.CodeFile), std::string(kStepNameSize - 1, 'a'));
    EXPECT_EQ(std::string(step.LengthText), std::string(kStepLengthTextSize - 1, '7'));
}

// An element that bears a value's name is no value.
TEST_F(ScriptFileTest, MissingValuesStayZeroAndNumbersReadInEitherBase) {
    // Index is taken from its text, so 0x10 gives 16 although the step is at position 0. The inner
    // ActionType value belongs to the child element and must not reach the step, and Verify inside
    // CheckSum must leave the read-back field alone.
    const S_USBSTEPCONTAIN step = ReadOneStep(
        "Index=\"0x10\"\r\nChipType=\"-1\"\r\nDisabled=\"\"\r\n<CheckSum>\r\nVerify=\"1\"\r\n"
        "</CheckSum>\r\n<ActionType>\r\nActionType=\"5\"\r\n</ActionType>\r\n");
    S_USBSTEPCONTAIN expected = Step("");
    expected.Index = 16;
    expected.ChipType = 0xFFFFFFFF;
    expected.CheckSumVerify = 1;
    expected.CPUTypeCode = kCPUTypeCodeSarnel;  // the type a parser starts with
    // Comparing the whole record shows that everything not named in the script is zero, the unused
    // data and the ends of the texts included.
    EXPECT_EQ(std::memcmp(&step, &expected, sizeof step), 0);
}

TEST_F(ScriptFileTest, TheCPUTypeComesFromTheScriptAndIsComparedWithoutCase) {
    // The type name is returned just as the script spells it, and only the code in each step
    // ignores case. An empty name is accepted and gives the code for other types. Quellan must
    // stay last, because the check after the loop expects it to be left over.
    const struct {
        const char* type;
        std::uint32_t code;
    } cases[] = {{"torvik", kCPUTypeCodeTorvik},
                 {"DUNVEK", kCPUTypeCodeDunvek},
                 {"Sarnel", kCPUTypeCodeSarnel},
                 {"", kCPUTypeCodeOther},
                 {"Quellan", kCPUTypeCodeOther}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        WriteScript("cpu.conf",
                    std::string("<CPU>\r\nType=\"") + c.type + "\"\r\n</CPU>\r\n<Step>\r\n</Step>\r\n");
        ASSERT_EQ(parser_->OpenScriptFile("cpu.conf"), kConfigOk);  // with no chip information too
        EXPECT_EQ(CPUType(), c.type);
        EXPECT_EQ(StepAt(0).CPUTypeCode, c.code);
    }
    // Without a CPU element the type stays.
    WriteScript("cpu.conf", "<Step>\r\n</Step>\r\n");
    ASSERT_EQ(parser_->OpenScriptFile("cpu.conf"), kConfigOk);
    EXPECT_EQ(CPUType(), "Quellan");
}

TEST_F(ScriptFileTest, StepListOperationsOutsideTheListChangeNothing) {
    for (const char* action : {"A", "B", "C"}) {
        S_USBSTEPCONTAIN step = Step(action);
        step.Index = static_cast<std::uint32_t>(action[0]);
        ASSERT_EQ(parser_->AddStep(&step), 1);
    }
    S_USBSTEPCONTAIN record;
    // The record is filled with a pattern, so anything a refused GetStep wrote into it would show
    // up in the comparison after the loop.
    std::memset(&record, 0xAB, sizeof record);
    const S_USBSTEPCONTAIN untouched = record;
    // Three steps have the positions 0 to 2, so 3 is the first one outside. MoveStep is tried with
    // the bad position on either side, since both have to be checked before anything moves.
    for (int index : {3, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(parser_->GetStep(index, &record), 0);
        EXPECT_EQ(parser_->UpdateStep(index, &untouched), 0);
        EXPECT_EQ(parser_->DeleteStep(index), 0);
        EXPECT_EQ(parser_->MoveStep(0, index), 0);
        EXPECT_EQ(parser_->MoveStep(index, 0), 0);
    }
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
    EXPECT_EQ(parser_->GetStep(0, nullptr), 0);
    EXPECT_EQ(parser_->AddStep(nullptr), 0);
    ASSERT_EQ(parser_->GetStepCount(), 3);
    EXPECT_STREQ(StepAt(0).ActionName, "A");
    EXPECT_STREQ(StepAt(2).ActionName, "C");
}

TEST_F(ScriptFileTest, StepListOperations) {
    for (const char* action : {"A", "B", "C", "D"}) {
        S_USBSTEPCONTAIN step = Step(action);
        // The step number starts out as the code of the letter, 65 for A and 67 for C, so a later
        // check can tell whether it moved with the record or stayed with the position.
        step.Index = static_cast<std::uint32_t>(action[0]);
        step.DataLength = 2;
        step.BinaryData[0] = static_cast<std::uint8_t>(action[0]);
        ASSERT_EQ(parser_->AddStep(&step), 1);
    }
    // The records change places; each position keeps its step number.
    ASSERT_EQ(parser_->MoveStep(0, 2), 1);
    EXPECT_STREQ(StepAt(0).ActionName, "C");
    EXPECT_EQ(StepAt(0).Index, static_cast<std::uint32_t>('A'));
    EXPECT_EQ(StepAt(0).BinaryData[0], 'C');
    EXPECT_STREQ(StepAt(2).ActionName, "A");
    EXPECT_EQ(StepAt(2).Index, static_cast<std::uint32_t>('C'));
    // Exchanging a step with itself counts as success. A result of 0 is kept for positions outside
    // the list.
    ASSERT_EQ(parser_->MoveStep(1, 1), 1);
    EXPECT_STREQ(StepAt(1).ActionName, "B");

    // GetStep copies DataLength bytes and leaves the rest of the caller's block.
    S_USBSTEPCONTAIN out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(parser_->GetStep(1, &out), 1);
    EXPECT_EQ(out.BinaryData[0], 'B');
    EXPECT_EQ(out.BinaryData[2], 0x5A);

    S_USBSTEPCONTAIN replacement = Step("E");
    ASSERT_EQ(parser_->UpdateStep(1, &replacement), 1);
    replacement.ActionName[0] = 'X';  // the parser holds a copy
    EXPECT_STREQ(StepAt(1).ActionName, "E");
    // The list is C E A D at this point. Removing the first closes the gap to E A D, which is why
    // D is now found at position 2.
    ASSERT_EQ(parser_->DeleteStep(0), 1);
    ASSERT_EQ(parser_->GetStepCount(), 3);
    EXPECT_STREQ(StepAt(0).ActionName, "E");
    EXPECT_STREQ(StepAt(2).ActionName, "D");
    ASSERT_EQ(parser_->ClearSteps(), 1);
    EXPECT_EQ(parser_->GetStepCount(), 0);
}

TEST_F(ScriptFileTest, MalformedScriptsLoadNothing) {
    const char* broken[] = {
        "<Script>\r\n<Step>\r\n</Script>\r\n",                          // an element left open
        "<Script>\r\n<Step>\r\nIndex=\"1\r\n</Step>\r\n</Script>\r\n",  // a line end inside a text
        "<Script>\r\n<Step>\r\nIndex=1\r\n</Step>\r\n</Script>\r\n",    // a text without quotes
        "<Script>\r\n<Step/>\r\n</Script>\r\n",                         // an empty-element tag
        "<Script>\r\n\x01\r\n</Script>\r\n",                            // a control character
        "<Script>\r\n</Other>\r\n</Script>\r\n",                        // the wrong closing tag
        "<!-- only a comment -->\r\n",                                  // no top element
        "",                                                             // nothing at all
    };
    // The good script is opened again in every round, so the parser holds one step and the type
    // Dunvek each time. Finding no steps afterwards is then the work of the failed open, which
    // drops the old steps but keeps the type.
    WriteScript("good.conf", "<CPU>\r\nType=\"Dunvek\"\r\n</CPU>\r\n<Step>\r\n</Step>\r\n");
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        ASSERT_EQ(parser_->OpenScriptFile("good.conf"), kConfigOk);
        ASSERT_EQ(parser_->SetCPUType("Torvik"), 0);  // no chip information: the name stays
        WriteBytes(folder_.Path("conf/Script/bad.conf"), text);
        EXPECT_EQ(parser_->OpenScriptFile("bad.conf"), kConfigScriptNotLoaded);
        EXPECT_EQ(parser_->GetStepCount(), 0);
        EXPECT_EQ(CPUType(), "Dunvek");
    }
    EXPECT_EQ(parser_->OpenScriptFile("missing.conf"), kConfigScriptNotLoaded);
    fs::create_directories(folder_.Path("conf/Script/folder.conf"));
    EXPECT_EQ(parser_->OpenScriptFile("folder.conf"), kConfigScriptNotLoaded);
}

TEST_F(ScriptFileTest, ATruncatedScriptLoadsNothing) {
    S_USBSTEPCONTAIN step = FullStep(1, "images\\x.bin");
    ASSERT_EQ(parser_->AddStep(&step), 1);
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\whole.conf"), kConfigOk);
    const std::string whole = ReadBytes(folder_.Path("conf/Script/whole.conf"));
    // The search runs from the end to find the closing tag of the top element. The check that
    // follows keeps the sums below from starting at npos.
    const std::size_t closed = whole.rfind("</whole>");
    ASSERT_NE(closed, std::string::npos);
    // Every cut is tried, from an empty file to one that lacks only the final bracket of the
    // closing tag. Not one of them may load, not even when the step itself is complete.
    for (std::size_t size = 0; size < closed + std::strlen("</whole>"); ++size) {
        WriteBytes(folder_.Path("conf/Script/cut.conf"), whole.substr(0, size));
        ASSERT_EQ(parser_->OpenScriptFile("cut.conf"), kConfigScriptNotLoaded) << size;
    }
    // What comes after the closing tag is not needed: the file loads without the line end behind
    // it.
    WriteBytes(folder_.Path("conf/Script/cut.conf"), whole.substr(0, closed + std::strlen("</whole>")));
    EXPECT_EQ(parser_->OpenScriptFile("cut.conf"), kConfigOk);
    EXPECT_EQ(parser_->GetStepCount(), 1);
}

TEST_F(ScriptFileTest, TenThousandStepsGoThereAndBack) {
    constexpr int kSteps = 10000;
    for (int i = 0; i < kSteps; ++i) {
        // The step's number serves as its length text and as its data, so a step that lands in the
        // wrong place shows in both.
        S_USBSTEPCONTAIN step = Step("Write", "images\\x.bin", std::to_string(i).c_str());
        step.DataLength = 4;
        std::memcpy(step.BinaryData, &i, 4);
        ASSERT_EQ(parser_->AddStep(&step), 1);
    }
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\many.conf"), kConfigOk);
    ParserPtr reader = MakeParser();
    ASSERT_EQ(reader->OpenScriptFile("many.conf"), kConfigOk);
    ASSERT_EQ(reader->GetStepCount(), kSteps);
    for (int i : {0, 1, 4999, kSteps - 1}) {
        S_USBSTEPCONTAIN step;
        // The record needs no clearing here, because GetStep sets every part that is checked; the
        // four data bytes are within DataLength.
        ASSERT_EQ(reader->GetStep(i, &step), 1);
        EXPECT_EQ(step.Index, static_cast<std::uint32_t>(i));
        EXPECT_EQ(step.Length, static_cast<std::uint32_t>(i));
        int data = -1;
        std::memcpy(&data, step.BinaryData, 4);
        EXPECT_EQ(data, i);
    }
}

TEST_F(ScriptFileTest, ASaveWritesANewFileWhereThereIsNone) {
    S_USBSTEPCONTAIN step = Step("Write");
    ASSERT_EQ(parser_->AddStep(&step), 1);
    // A save makes no folders, as the next test shows for conf\Missing, so conf\Script must
    // already stand in the work folder.
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\new.conf"), kConfigOk);
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\new.conf"), kConfigOk);  // again: replaced, not appended
    ParserPtr reader = MakeParser();
    ASSERT_EQ(reader->OpenScriptFile("new.conf"), kConfigOk);
    EXPECT_EQ(reader->GetStepCount(), 1);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path("conf/Script")), fs::directory_iterator()),
              1);
}

TEST_F(ScriptFileTest, AFailedSaveKeepsTheOldFileAndGives5) {
    S_USBSTEPCONTAIN step = Step("Write");
    ASSERT_EQ(parser_->AddStep(&step), 1);
    ASSERT_EQ(parser_->SaveScriptFile("conf\\Script\\old.conf"), kConfigOk);
    const std::string old = ReadBytes(folder_.Path("conf/Script/old.conf"));

    // A text the file could not hold: nothing is written.
    S_USBSTEPCONTAIN unwritable = Step("Bad\x01Name");
    ASSERT_EQ(parser_->AddStep(&unwritable), 1);
    EXPECT_EQ(parser_->SaveScriptFile("conf\\Script\\old.conf"), kConfigSaveFailed);
    EXPECT_EQ(ReadBytes(folder_.Path("conf/Script/old.conf")), old);
    // The bad step has to go, or the saves below would fail because of it and say nothing about
    // their targets.
    ASSERT_EQ(parser_->DeleteStep(1), 1);

    // The target is a folder that holds a file.
    WriteBytes(folder_.Path("conf/Script/taken.conf/inside"), "kept");
    EXPECT_EQ(parser_->SaveScriptFile("conf\\Script\\taken.conf"), kConfigSaveFailed);
    EXPECT_EQ(ReadBytes(folder_.Path("conf/Script/taken.conf/inside")), "kept");

    // The target's folder does not exist.
    EXPECT_EQ(parser_->SaveScriptFile("conf\\Missing\\x.conf"), kConfigSaveFailed);
    EXPECT_FALSE(fs::exists(folder_.Path("conf/Missing")));

    // No name for the top element.
    EXPECT_EQ(parser_->SaveScriptFile(""), kConfigNoDocument);
    EXPECT_EQ(parser_->SaveScriptFile(nullptr), kConfigNoDocument);
    EXPECT_EQ(parser_->SaveScriptFile("conf\\Script\\.conf"), kConfigNoDocument);

    // No temporary file is left anywhere.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Root()))
        if (entry.path().extension() == ".temp") left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(ScriptFileTest, SaveAllWritesTheSettingsThenTheScript) {
    S_USBSTEPCONTAIN step = Step("Write");
    ASSERT_EQ(parser_->AddStep(&step), 1);
    // Nothing known yet: nothing to write.
    EXPECT_EQ(parser_->SaveAll(), kConfigOk);
    // The read fails because the file is missing, yet the parser now knows the settings path. That
    // is what lets the next SaveAll create the file.
    EXPECT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigSettingsNotLoaded);
    ASSERT_EQ(parser_->SetScriptFilePath((folder_.StoredRoot() + "conf\\Script\\all.conf").c_str()), 1);
    EXPECT_EQ(parser_->SaveAll(), kConfigOk);
    EXPECT_TRUE(fs::is_regular_file(folder_.Path("conf/USBTool.conf")));
    EXPECT_TRUE(fs::is_regular_file(folder_.Path("conf/Script/all.conf")));

    // A script that cannot be written: its code.
    ASSERT_EQ(parser_->SetScriptFilePath("conf\\Missing\\all.conf"), 1);
    EXPECT_EQ(parser_->SaveAll(), kConfigSaveFailed);
    // Settings that cannot be written: their code, and the script is not tried.
    fs::remove(folder_.Path("conf/USBTool.conf"));
    fs::create_directories(folder_.Path("conf/USBTool.conf/inside"));
    ASSERT_EQ(parser_->SetScriptFilePath((folder_.StoredRoot() + "conf\\Script\\later.conf").c_str()), 1);
    EXPECT_EQ(parser_->SaveAll(), kConfigSaveFailed);
    EXPECT_FALSE(fs::exists(folder_.Path("conf/Script/later.conf")));
}

TEST_F(ScriptFileTest, TheToolCoresHandlePassesEveryCallOn) {
    C_ZVUSBToolScriptFileParser tool;
    EXPECT_EQ(tool.GetPromptForAddDevToList(), 1);
    EXPECT_EQ(tool.GetReadyDeviceCount(), 0);
    for (const char* action : {"A", "B"}) {
        S_USBSTEPCONTAIN step = Step(action);
        ASSERT_EQ(tool.AddStep(&step), 1);
    }
    // The order becomes B A. The record fetched next is B, and it is used again further down for
    // the update.
    ASSERT_EQ(tool.MoveStep(0, 1), 1);
    S_USBSTEPCONTAIN step;
    ASSERT_EQ(tool.GetStep(0, &step), 1);
    EXPECT_STREQ(step.ActionName, "B");
    ASSERT_EQ(tool.SaveScriptFile("conf\\Script\\tool.conf"), kConfigOk);
    ASSERT_EQ(tool.ClearSteps(), 1);
    ASSERT_EQ(tool.OpenScriptFile("tool.conf"), kConfigOk);
    EXPECT_EQ(tool.GetStepCount(), 2);
    ASSERT_EQ(tool.DeleteStep(0), 1);
    // Only A is left after the deletion, so reading B from position 0 proves that the update went
    // through.
    ASSERT_EQ(tool.UpdateStep(0, &step), 1);
    ASSERT_EQ(tool.GetStep(0, &step), 1);
    EXPECT_STREQ(step.ActionName, "B");
    C_CLString text;
    ASSERT_EQ(tool.GetScriptFilePath(&text), 1);
    EXPECT_EQ(std::string(text), folder_.StoredRoot() + "conf\\Script\\tool.conf");
    ASSERT_EQ(tool.GetCPUType(&text), 1);
    EXPECT_EQ(std::string(text), "Sarnel");
    EXPECT_EQ(tool.SetCPUType("Sarnel"), 0);  // no chip information here
    // Starting at 9 shows that all three values were really set to 0 by the call.
    std::uint32_t a = 9, b = 9, c = 9;
    ASSERT_EQ(tool.GetTimeStampOption(&a, &b, &c), 1);
    EXPECT_EQ(a + b + c, 0u);
    EXPECT_EQ(tool.SaveAll(), kConfigOk);
}

}  // namespace
