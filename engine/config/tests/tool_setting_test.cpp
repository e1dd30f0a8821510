/*
 * Checks the settings file conf/USBTool.conf and the chip information files that belong to a CPU
 * type. Reading the settings fills the options, marks the listed ports as ready in a bound port
 * list and then opens the script they name, whose result becomes the result of the read. Saving
 * goes the other way and needs a settings path, which the parser learns from a read even if that
 * read fails. The chip tests build on the same fixture and follow which values a change of type
 * replaces, which it keeps and which names it refuses.
 */
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <os/path.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using namespace configtest;
using Entry = FakePortStatusList::Entry;

class ToolSettingTest : public ::testing::Test {
protected:
    // Only the fixture's own parser is bound here. Parsers that a test makes for itself have no
    // port list until the test sets one.
    void SetUp() override { parser_->SetPortStatusList(&ports_); }

    std::string ScriptPath() {
        C_CLString path;
        EXPECT_EQ(parser_->GetScriptFilePath(&path), 1);
        return path;
    }
    void WriteSettings(const std::string& body) {
        WriteBytes(folder_.Path("conf/USBTool.conf"), "<USBTool>\r\n" + body + "</USBTool>\r\n");
    }
    // The steps are empty because the tests only count them. The path starts at the work folder,
    // not at conf/Script, so that scripts can also be placed elsewhere.
    void WriteScript(const std::string& relative, int steps) {
        std::string body = "<Script>\r\n";
        for (int i = 0; i < steps; ++i) body += "<Step>\r\n</Step>\r\n";
        WriteBytes(folder_.Path(relative), body + "</Script>\r\n");
    }
    // Entries are written in the order given and repeated if given twice, which the tests on order
    // and on duplicates depend on.
    static std::string Ports(const std::vector<std::pair<int, int>>& ports) {
        std::string text = "<EnablePorts>\r\n";
        for (auto [hub, port] : ports)
            text += "<Port>\r\nHub=\"" + std::to_string(hub) + "\"\r\nPort=\"" + std::to_string(port) +
                    "\"\r\n</Port>\r\n";
        return text + "</EnablePorts>\r\n";
    }

    WorkFolder folder_;
    // The parser is given a pointer to this list, so the list is declared first and is destroyed
    // after the parser.
    FakePortStatusList ports_;
    ParserPtr parser_ = MakeParser();
};

TEST_F(ToolSettingTest, ReadsEverySettingAndOpensTheScriptItNames) {
    WriteScript("conf/Script/main.conf", 2);
    // The source doubles the backslashes once for C++ and once for the file: the file holds
    // .\\main.conf, which the parser reads as .\main.conf.
    WriteSettings(
        "<LogTimeSetting>\r\nEnableAllStepTimeStamp=\"1\"\r\nEnableEachStepTimeStamp=\"0x2\"\r\n"
        "EnableStartDownloadTimeStamp=\"3\"\r\n</LogTimeSetting>\r\n"
        "<ToolSetting>\r\nScriptFile=\".\\\\main.conf\"\r\nPromptForAddDevToList=\"0\"\r\n"
        "ReadyDeviceCount=\"4\"\r\n" +
        Ports({{1, 2}, {3, -4}}) + "</ToolSetting>\r\n");
    // One entry is also named in the settings, under a failed state, and one is not named there.
    // The first must turn ready in its place, the second must stay as it is, and the new port (1,
    // 2) goes to the end.
    ports_.entries = {{3, -4, eDeviceStatus_Fail}, {9, 9, eDeviceStatus_None}};

    ASSERT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigOk);
    EXPECT_EQ(ScriptPath(), folder_.StoredRoot() + "conf\\Script\\main.conf");
    EXPECT_EQ(parser_->GetStepCount(), 2);
    EXPECT_EQ(parser_->GetPromptForAddDevToList(), 0);
    EXPECT_EQ(parser_->GetReadyDeviceCount(), 4);
    // The call returns the values in the order start, each, all, the reverse of the file. The
    // settings use 3, 2 and 1 so that an exchange would show.
    std::uint32_t start = 0, each = 0, all = 0;
    ASSERT_EQ(parser_->GetTimeStampOption(&start, &each, &all), 1);
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(each, 2u);
    EXPECT_EQ(all, 1u);
    // Named ports become ready, in file order; the others keep their entries.
    EXPECT_EQ(ports_.entries,
              (std::vector<Entry>{
                  {3, -4, eDeviceStatus_Ready}, {9, 9, eDeviceStatus_None}, {1, 2, eDeviceStatus_Ready}}));
}

TEST_F(ToolSettingTest, TheResultIsThatOfOpeningTheScript) {
    WriteSettings("<ToolSetting>\r\nPromptForAddDevToList=\"0\"\r\n</ToolSetting>\r\n");
    // Without a ScriptFile value the open gets an empty path, and its code is returned although
    // the settings themselves were read.
    EXPECT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigEmptyScriptPath);
    EXPECT_EQ(parser_->GetPromptForAddDevToList(), 0);  // read all the same
    WriteSettings("<ToolSetting>\r\nScriptFile=\"gone.conf\"\r\n</ToolSetting>\r\n");
    EXPECT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigScriptNotLoaded);
    // An absolute settings path is taken as it is.
    WriteScript("conf/Script/gone.conf", 1);
    EXPECT_EQ(parser_->ReadToolSetting((folder_.StoredRoot() + "conf\\USBTool.conf").c_str()), kConfigOk);
}

TEST_F(ToolSettingTest, SettingsThatDoNotLoadChangeNothing) {
    // The three texts have no top element, an element left open and a text that runs over its line
    // end. The checks after the loop expect the starting values, so no part of a broken file may
    // have been taken.
    const char* broken[] = {
        "", "<USBTool>\r\n<ToolSetting>\r\n</USBTool>\r\n",
        "<USBTool>\r\n<ToolSetting>\r\nScriptFile=\"x.conf\r\n</ToolSetting>\r\n</USBTool>\r\n"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        WriteBytes(folder_.Path("conf/USBTool.conf"), text);
        EXPECT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigSettingsNotLoaded);
    }
    EXPECT_EQ(parser_->ReadToolSetting("missing.conf"), kConfigSettingsNotLoaded);
    EXPECT_EQ(parser_->ReadToolSetting(""), kConfigSettingsNotLoaded);
    EXPECT_EQ(parser_->GetPromptForAddDevToList(), 1);
    EXPECT_EQ(parser_->GetReadyDeviceCount(), 0);
    EXPECT_EQ(ScriptPath(), "");
    EXPECT_TRUE(ports_.entries.empty());
}

TEST_F(ToolSettingTest, WritesTheSettingsInTheirOrder) {
    // The failed read is needed: it gives the parser the settings path that SaveToolSetting writes
    // to.
    ASSERT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigSettingsNotLoaded);
    ASSERT_EQ(parser_->SetScriptFilePath((folder_.StoredRoot() + "conf\\Script\\Main.conf").c_str()), 1);
    // The port without a state is left out and the other two are written last to first, so hub 2
    // comes before hub 1 in the text below.
    ports_.entries = {{1, 1, eDeviceStatus_Ready}, {1, 2, eDeviceStatus_None}, {2, -3, eDeviceStatus_Ready}};
    ASSERT_EQ(parser_->SaveToolSetting(), kConfigOk);
    EXPECT_EQ(ReadBytes(folder_.Path("conf/USBTool.conf")),
              Document({"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
                        "<USBTool>",
                        "\t<ToolSetting>",
                        "\t\tScriptFile=\".\\\\main.conf\"",
                        "\t\tPromptForAddDevToList=\"1\"",
                        "\t\tReadyDeviceCount=\"0\"",
                        "\t\t<EnablePorts>",
                        "\t\t\t<Port>",
                        "\t\t\t\tHub=\"2\"",
                        "\t\t\t\tPort=\"-3\"",
                        "\t\t\t</Port>",
                        "\t\t\t<Port>",
                        "\t\t\t\tHub=\"1\"",
                        "\t\t\t\tPort=\"1\"",
                        "\t\t\t</Port>",
                        "\t\t</EnablePorts>",
                        "\t</ToolSetting>",
                        "\t<LogTimeSetting>",
                        "\t\tEnableAllStepTimeStamp=\"0\"",
                        "\t\tEnableEachStepTimeStamp=\"0\"",
                        "\t\tEnableStartDownloadTimeStamp=\"0\"",
                        "\t</LogTimeSetting>",
                        "</USBTool>"}));
}

TEST_F(ToolSettingTest, AScriptInConfScriptOrASiblingFolderReadsBackToTheSameFile) {
    WriteScript("conf/Script/Line.conf", 1);
    WriteScript("scripts/other.conf", 3);
    const struct {
        std::string path;
        const char* written;
        int steps;
    } cases[] = {
        {folder_.StoredRoot() + "conf\\Script\\Line.conf", "ScriptFile=\".\\\\line.conf\"", 1},
        {folder_.StoredRoot() + "scripts\\other.conf", "ScriptFile=\"..\\\\..\\\\scripts\\\\other.conf\"", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The second round would otherwise find the file saved by the first. With it removed, the
        // read again only sets the path and loads nothing.
        fs::remove(folder_.Path("conf/USBTool.conf"));
        ASSERT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigSettingsNotLoaded);
        ASSERT_EQ(parser_->OpenScriptFile(c.path.c_str()), kConfigOk);
        ASSERT_EQ(parser_->SaveToolSetting(), kConfigOk);
        EXPECT_NE(ReadBytes(folder_.Path("conf/USBTool.conf")).find(c.written), std::string::npos);

        ParserPtr reader = MakeParser();
        ASSERT_EQ(reader->ReadToolSetting("USBTool.conf"), kConfigOk);
        EXPECT_EQ(reader->GetStepCount(), c.steps);
        C_CLString path;
        reader->GetScriptFilePath(&path);
        // The path read back is lower-cased and may contain double dots, so the texts differ. Both
        // are resolved to the real file before they are compared, which also requires that the
        // file exists.
        EXPECT_EQ(fs::canonical(os::ToOsPath(path)), fs::canonical(os::ToOsPath(c.path)));
    }
}

TEST_F(ToolSettingTest, PortsAreWrittenInTheReverseOrder) {
    WriteSettings("<ToolSetting>\r\n" + Ports({{1, 1}, {1, 2}, {2, 1}}) + "</ToolSetting>\r\n");
    std::vector<std::vector<Entry>> lists;
    // Each round uses a new list and a new parser, so the order can come only from the file. Every
    // save turns it round: the second read sees the ports reversed, the third sees them as they
    // were at first.
    for (int round = 0; round < 3; ++round) {
        FakePortStatusList fresh;
        ParserPtr parser = MakeParser();
        parser->SetPortStatusList(&fresh);
        // The result is not checked because these settings name no script, and the read therefore
        // does not return kConfigOk.
        parser->ReadToolSetting("USBTool.conf");
        lists.push_back(fresh.entries);
        ASSERT_EQ(parser->SaveToolSetting(), kConfigOk);
    }
    const std::vector<Entry> first = {
        {1, 1, eDeviceStatus_Ready}, {1, 2, eDeviceStatus_Ready}, {2, 1, eDeviceStatus_Ready}};
    const std::vector<Entry> reversed(first.rbegin(), first.rend());
    EXPECT_EQ(lists[0], first);
    EXPECT_EQ(lists[1], reversed);
    EXPECT_EQ(lists[2], first);
}

TEST_F(ToolSettingTest, EveryEnabledPortIsSavedWhateverARunHasMadeOfIt) {
    ASSERT_EQ(parser_->ReadToolSetting("USBTool.conf"), kConfigSettingsNotLoaded);
    // Only the state None keeps a port out of the file; even a value outside the named states
    // counts as enabled. The state itself is not stored, so all six ports come back as ready, in
    // reverse order.
    ports_.entries = {{1, 1, eDeviceStatus_None},
                      {1, 2, eDeviceStatus_Ready},
                      {1, 3, eDeviceStatus_Downloading},
                      {1, 4, eDeviceStatus_Finish},
                      {2, 1, eDeviceStatus_Fail},
                      {2, 2, eDeviceStatus_ISPBoot},
                      {2, 3, static_cast<eDeviceStatus>(-1)}};
    ASSERT_EQ(parser_->SaveToolSetting(), kConfigOk);
    FakePortStatusList read;
    ParserPtr reader = MakeParser();
    reader->SetPortStatusList(&read);
    reader->ReadToolSetting("USBTool.conf");
    EXPECT_EQ(read.entries, (std::vector<Entry>{{2, 3, eDeviceStatus_Ready},
                                                {2, 2, eDeviceStatus_Ready},
                                                {2, 1, eDeviceStatus_Ready},
                                                {1, 4, eDeviceStatus_Ready},
                                                {1, 3, eDeviceStatus_Ready},
                                                {1, 2, eDeviceStatus_Ready}}));
}

TEST_F(ToolSettingTest, ReadingTwiceLeavesOneEntryPerPort) {
    // Port (1, 1) is in the file twice and the file is read twice, so six entries are met in all.
    // A port that is already listed is only set to ready, which leaves two.
    WriteSettings("<ToolSetting>\r\n" + Ports({{1, 1}, {1, 2}, {1, 1}}) + "</ToolSetting>\r\n");
    parser_->ReadToolSetting("USBTool.conf");
    parser_->ReadToolSetting("USBTool.conf");
    EXPECT_EQ(ports_.entries, (std::vector<Entry>{{1, 1, eDeviceStatus_Ready}, {1, 2, eDeviceStatus_Ready}}));
}

TEST_F(ToolSettingTest, APortWithoutBothNumbersIsSkipped) {
    // In turn: a hub alone, a port number alone, an empty element, a number that stands outside
    // any Port element, and one entry with both values. Only the last one counts, with 0x10 read
    // as 16.
    WriteSettings(
        "<ToolSetting>\r\n<EnablePorts>\r\n<Port>\r\nHub=\"1\"\r\n</Port>\r\n<Port>\r\nPort=\"2\"\r\n</"
        "Port>\r\n"
        "<Port>\r\n</Port>\r\nPort=\"7\"\r\n<Port>\r\nHub=\"0x10\"\r\nPort=\"\"\r\n</Port>\r\n</"
        "EnablePorts>\r\n"
        "</ToolSetting>\r\n");
    parser_->ReadToolSetting("USBTool.conf");
    // An empty number is a number: 0.
    EXPECT_EQ(ports_.entries, (std::vector<Entry>{{16, 0, eDeviceStatus_Ready}}));

    // Without a bound list the ports are neither read nor written.
    ParserPtr unbound = MakeParser();
    EXPECT_EQ(unbound->ReadToolSetting("USBTool.conf"), kConfigEmptyScriptPath);
    ASSERT_EQ(unbound->SaveToolSetting(), kConfigOk);
    // The EnablePorts element is still written when no list is bound, just without entries.
    EXPECT_NE(ReadBytes(folder_.Path("conf/USBTool.conf")).find("<EnablePorts>\r\n\t\t</EnablePorts>"),
              std::string::npos);
}

class ChipInfoTest : public ToolSettingTest {
protected:
    std::vector<std::string> SupportSteps() {
        C_CLStringArray list;
        EXPECT_EQ(parser_->GetSupportStepList(&list), 1);
        std::vector<std::string> paths;
        for (int i = 0; i < list.GetCount(); ++i) paths.emplace_back(list.GetAt(i));
        return paths;
    }
    struct EnumParam {
        std::string vid, pid;
        std::uint32_t tableType = 0, authorizeType = 0, diskType = 0;
        // The defaulted comparison covers all five members, so one EXPECT_EQ checks everything
        // GetEnumParam returns.
        bool operator==(const EnumParam&) const = default;
    };
    EnumParam Enum() {
        char vid[kEnumParamTextSize];
        char pid[kEnumParamTextSize];
        EnumParam param;
        // The caller provides both text buffers, and they are not cleared here. The parser has to
        // end the texts with a zero before they are turned into strings. The table type comes
        // before the authorize type, while the file lists them the other way round.
        EXPECT_EQ(parser_->GetEnumParam(vid, pid, &param.tableType, &param.authorizeType, &param.diskType),
                  1);
        param.vid = vid;
        param.pid = pid;
        return param;
    }
    std::uint16_t ToolId() {
        // The start value would show through if the call reported success without setting the
        // identifier.
        std::uint16_t id = 0xDEAD;
        EXPECT_EQ(parser_->GetToolID(&id), 1);
        return id;
    }
    std::string CPUType() {
        C_CLString name;
        parser_->GetCPUType(&name);
        return name;
    }

    // Three LIB entries give two plug-ins: the one without a Path is skipped, while a missing Name
    // does no harm. The values for AuthorizeType and TableType differ, so mixing them up would be
    // noticed.
    const std::string full_ = Document({
        "<Chip>",
        "<SupportStep>",
        "<LIB>",
        "Name=\"Writer\"",
        "Path=\"StepDll\\\\Scrivo\"",
        "</LIB>",
        "<LIB>",
        "Name=\"No path\"",
        "</LIB>",
        "<LIB>",
        "Path=\"StepDll\\\\Lectrin\"",
        "</LIB>",
        "</SupportStep>",
        "<PageIndexInfoForEachBlock>",
        "StartValue=\"1\"",
        "EndValue=\"2\"",
        "DefaultValue=\"3\"",
        "</PageIndexInfoForEachBlock>",
        "<ToolID>",
        "ToolID=\"0x12A51\"",
        "</ToolID>",
        "<EmunuateParam>",
        "VID=\"3F2A\"",
        "PID=\"0C01\"",
        "AuthorizeType=\"1\"",
        "TableType=\"2\"",
        "DiskType=\"0x3\"",
        "</EmunuateParam>",
        "</Chip>",
    });
};

TEST_F(ChipInfoTest, ReadsTheChipInformationOfTheType) {
    EXPECT_EQ(CPUType(), "Sarnel");
    WriteChipInfo(folder_, "Dunvek", full_);
    ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    EXPECT_EQ(CPUType(), "Dunvek");
    EXPECT_EQ(SupportSteps(), (std::vector<std::string>{"StepDll\\Scrivo", "StepDll\\Lectrin"}));
    EXPECT_EQ(ToolId(), 0x2A51);  // cut to 16 bits
    EXPECT_EQ(Enum(), (EnumParam{"3F2A", "0C01", 2, 1, 3}));

    // Read twice: one entry per plug-in.
    ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    EXPECT_EQ(SupportSteps().size(), 2u);
    // A script of the type reads it too, without emptying the list first.
    WriteBytes(folder_.Path("conf/Script/s.conf"), "<S>\r\n<CPU>\r\nType=\"Dunvek\"\r\n</CPU>\r\n</S>\r\n");
    // Opening a script takes another way to the chip information than SetCPUType and leaves the
    // list filled. The count of 2 shows that paths already in the list are not added again.
    ASSERT_EQ(parser_->OpenScriptFile("s.conf"), kConfigOk);
    EXPECT_EQ(SupportSteps().size(), 2u);
}

TEST_F(ChipInfoTest, WhatTheFileDoesNotHoldKeepsItsValue) {
    // The full file is loaded first so that there are values to keep. The Torvik file then brings
    // only a VID, 40 characters long, which is cut to the buffer size less one.
    WriteChipInfo(folder_, "Dunvek", full_);
    ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    WriteChipInfo(folder_, "Torvik",
                  Document({"<Chip>", "<EmunuateParam>", "VID=\"" + std::string(40, 'V') + "\"",
                            "</EmunuateParam>", "</Chip>"}));
    ASSERT_EQ(parser_->SetCPUType("Torvik"), 1);
    EXPECT_EQ(ToolId(), 0x2A51);
    EXPECT_EQ(Enum(), (EnumParam{std::string(kEnumParamTextSize - 1, 'V'), "0C01", 2, 1, 3}));
    // The plug-in list is the exception: changing the type empties it, so it does not keep the
    // entries of the earlier type.
    EXPECT_EQ(SupportSteps(), std::vector<std::string>{});  // no plug-ins named

    // A value that is present but empty is not the same as a missing one: it replaces the old
    // identifier with 0.
    WriteChipInfo(folder_, "Sarnel", Document({"<Chip>", "<ToolID>", "ToolID=\"\"", "</ToolID>", "</Chip>"}));
    ASSERT_EQ(parser_->SetCPUType("Sarnel"), 1);
    EXPECT_EQ(ToolId(), 0);  // an empty identifier is 0
    EXPECT_EQ(Enum().pid, "0C01");
}

TEST_F(ChipInfoTest, AFailedTypeChangeKeepsTheNameAndEmptiesTheList) {
    WriteChipInfo(folder_, "Dunvek", full_);
    ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    const char* broken[] = {"", "<Chip>\r\n<ToolID>\r\n</Chip>\r\n", "<Chip>\r\nToolID=1\r\n</Chip>\r\n"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        WriteChipInfo(folder_, "Torvik", text);
        EXPECT_EQ(parser_->SetCPUType("Torvik"), 0);
        EXPECT_EQ(CPUType(), "Dunvek");
        EXPECT_EQ(SupportSteps(), std::vector<std::string>{});
        EXPECT_EQ(Enum().vid, "3F2A");  // the rest of the chip information stays
        // Going back to Dunvek fills the list again, so each round can show that the failed change
        // emptied it.
        ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    }
    EXPECT_EQ(parser_->SetCPUType("Missing"), 0);
    EXPECT_EQ(parser_->SetCPUType(nullptr), 0);
    EXPECT_EQ(CPUType(), "Dunvek");
}

TEST_F(ChipInfoTest, ATypeNameThatWouldMakeAnotherPathIsRefused) {
    // Files these names would reach, were they taken into the path.
    const std::string other = Document({"<Chip>", "<ToolID>", "ToolID=\"0x1111\"", "</ToolID>", "</Chip>"});
    // The identifier 0x1111 marks these files. If a refused name were read after all, ToolId below
    // would give it and not 0.
    WriteChipInfo(folder_, "Dunvek", other);
    WriteBytes(folder_.Path("conf/Other_ChipInfo.conf"), other);
    WriteBytes(folder_.Path("conf/Body/a:b_ChipInfo.conf"), other);
    WriteBytes(folder_.Path("conf/Body/a\tb_ChipInfo.conf"), other);
    WriteBytes(folder_.Path("conf/Body/Dun..vek_ChipInfo.conf"), other);
    const std::string tooLong(236, 'L');
    WriteChipInfo(folder_, tooLong, other);
    // Folder parts with either kind of slash, a colon, a control character and double dots inside
    // a name are all refused. The name is rejected as a whole and never shortened or cleaned up,
    // so the type stays Sarnel.
    const std::string refused[] = {"..\\Body\\Dunvek", "../Body/Dunvek", "..\\Other", "a:b", "a\tb",
                                   "Dun..vek",         tooLong};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parser_->SetCPUType(name.c_str()), 0);
        EXPECT_EQ(CPUType(), "Sarnel");
        EXPECT_EQ(ToolId(), 0);
    }
    // The longest name the path can hold is read.
    const std::string longest(235, 'L');
    WriteChipInfo(folder_, longest, other);
    EXPECT_EQ(parser_->SetCPUType(longest.c_str()), 1);
    EXPECT_EQ(ToolId(), 0x1111);

    // From a script the name is taken, but no chip information is read for it.
    WriteChipInfo(folder_, "Dunvek", full_);
    ASSERT_EQ(parser_->SetCPUType("Dunvek"), 1);
    WriteBytes(folder_.Path("conf/Script/s.conf"),
               "<S>\r\n<CPU>\r\nType=\"..\\\\Other\"\r\n</CPU>\r\n</S>\r\n");
    // The script opens without an error although its type has no chip information that may be
    // read. The type name changes, while the identifier and the plug-in list stay those of Dunvek.
    ASSERT_EQ(parser_->OpenScriptFile("s.conf"), kConfigOk);
    EXPECT_EQ(CPUType(), "..\\Other");
    EXPECT_EQ(ToolId(), 0x2A51);
    EXPECT_EQ(SupportSteps().size(), 2u);
}

}  // namespace
