// Tests that need the built program folder: the shipped configuration, the
// step plug-ins a chip-information file names, and enciphered scripts.
#include <archive/cipher_binding.h>
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <cryptane/cryptane.h>
#include <dlfcn.h>
#include <os/path.h>
#include <stepbase/hdb_file.h>
#include <stepcontract/step_data.h>
#include <steps/step_manager.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using namespace configtest;

const fs::path kDist = FABRINO_DIST_DIR;
// The settings as shipped: the program folder's own are the user's once a
// run or an edit has changed them.
const fs::path kShippedConf = FABRINO_SHIPPED_CONF_DIR;

struct ReleaseManager {
    void operator()(I_ZVUSBStepManager* manager) const { manager->Release(); }
};
using ManagerPtr = std::unique_ptr<I_ZVUSBStepManager, ReleaseManager>;

ManagerPtr MakeManager() {
    I_ZVUSBStepManager* manager = nullptr;
    EXPECT_EQ(CreateUSBStepManager(&manager), 1);
    return ManagerPtr(manager);
}

std::vector<std::string> Strings(const C_CLStringArray& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.GetCount(); ++i) texts.emplace_back(list.GetAt(i));
    return texts;
}

// The actions of the plug-ins that a list of plug-in paths loads.
std::vector<std::string> ActionsLoaded(const std::vector<std::string>& paths) {
    C_CLStringArray list;
    for (const std::string& path : paths) list.Add(path.c_str());
    ManagerPtr manager = MakeManager();
    EXPECT_EQ(manager->LoadStepLibraries(&list), 1);
    C_CLStringArray actions;
    manager->GetActionList(&actions);
    return Strings(actions);
}

// The shipped program folder, copied: the shipped conf and the sample
// images, the step plug-ins shared.
class ShippedConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder_.Path("conf"));
        fs::copy(kShippedConf, folder_.Path("conf"), fs::copy_options::recursive);
        fs::copy(kDist / "images", folder_.Path("images"), fs::copy_options::recursive);
        fs::create_directory_symlink(kDist / "StepDll", folder_.Path("StepDll"));
        // The step UI provider loses a few bytes each time it is unloaded.
        dlopen((kDist / "StepDll/ZADaziRIVuruduru.so").c_str(), RTLD_NOW | RTLD_NODELETE);
        parser_->SetPortStatusList(&ports_);
    }

    std::vector<std::string> SupportSteps() {
        C_CLStringArray list;
        EXPECT_EQ(parser_->GetSupportStepList(&list), 1);
        return Strings(list);
    }

    WorkFolder folder_;
    FakePortStatusList ports_;
    ParserPtr parser_ = MakeParser();
};

TEST_F(ShippedConfTest, TheSettingsAndTheSampleScriptRead) {
    ASSERT_EQ(parser_->ReadToolSetting((folder_.StoredRoot() + "conf\\USBTool.conf").c_str()), kConfigOk);
    EXPECT_EQ(parser_->GetPromptForAddDevToList(), 0);
    EXPECT_EQ(parser_->GetReadyDeviceCount(), 4);
    EXPECT_EQ(ports_.entries, (std::vector<FakePortStatusList::Entry>{{1, 1, eDeviceStatus_Ready},
                                                                      {1, 2, eDeviceStatus_Ready},
                                                                      {1, 3, eDeviceStatus_Ready},
                                                                      {1, 4, eDeviceStatus_Ready}}));
    C_CLString text;
    parser_->GetScriptFilePath(&text);
    EXPECT_EQ(std::string(text), folder_.StoredRoot() + "conf\\Script\\sample.conf");
    parser_->GetCPUType(&text);
    EXPECT_EQ(std::string(text), "Sarnel");

    // The DRAM calibration of one set (DRAM type 0, 400 MHz, 0x80 MB) as the
    // DRAM page packs it.
    ASSERT_EQ(parser_->GetStepCount(), 5);
    S_USBSTEPCONTAIN dram;
    ASSERT_EQ(parser_->GetStep(0, &dram), 1);
    EXPECT_STREQ(dram.ActionName, "DRam Calibration");
    ASSERT_EQ(dram.DataLength, 104u);
    const std::uint8_t set[16] = {0x00, 0x00, 0x00, 0x86, 24, 0, 0, 0, 0x90, 0x01, 0, 0, 0x80, 0, 0, 0};
    EXPECT_EQ(std::memcmp(dram.BinaryData, set, sizeof set), 0);
    EXPECT_TRUE(
        std::all_of(dram.BinaryData + 16, dram.BinaryData + 104, [](std::uint8_t b) { return b == 0xFF; }));

    // Writes with both verifications, then a read-back that ends the in-system
    // programming; every image the script writes is in the program folder.
    std::set<std::uint32_t> verifications;
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        S_USBSTEPCONTAIN step;
        ASSERT_EQ(parser_->GetStep(i, &step), 1);
        EXPECT_EQ(step.Index, static_cast<std::uint32_t>(i));
        EXPECT_EQ(step.CPUTypeCode, kCPUTypeCodeSarnel);
        EXPECT_EQ(step.DataLength, kStepDataUsedLength);
        EXPECT_NE(GetStepDataWord(step, kStepDataUnitsPerTransfer), 0u);
        if (i < 4) {
            EXPECT_STREQ(step.ActionName, "Write");
            EXPECT_TRUE(fs::is_regular_file(os::ToOsPath(step.CodeFile))) << step.CodeFile;
            verifications.insert(step.ReadBackVerify * 2 + step.CheckSumVerify);
        }
    }
    EXPECT_EQ(verifications, (std::set<std::uint32_t>{1, 2, 3}));
    S_USBSTEPCONTAIN read;
    ASSERT_EQ(parser_->GetStep(4, &read), 1);
    EXPECT_STREQ(read.ActionName, "Read");
    EXPECT_STREQ(read.AliasName, "SetDevIspModFinish");
    EXPECT_EQ(read.Length, fs::file_size(folder_.Path("images/system.bin")));
    EXPECT_EQ(GetStepDataWord(read, kStepDataAppendHubPort), 1u);

    // The HDB image was made for the tool of the script's chip type.
    std::uint16_t toolId = 0;
    ASSERT_EQ(parser_->GetToolID(&toolId), 1);
    std::uint16_t hdbToolId = 0;
    std::uint32_t hdbToolVersion = 0;
    ASSERT_EQ(ReadHdbToolInfo("images\\app.hdb", &hdbToolId, &hdbToolVersion), 1);
    EXPECT_EQ(hdbToolId, toolId);

    // The program saves the script as it was shipped.
    const std::string script = ReadBytes(folder_.Path("conf/Script/sample.conf"));
    ASSERT_EQ(parser_->SaveAll(), kConfigOk);
    EXPECT_EQ(ReadBytes(folder_.Path("conf/Script/sample.conf")), script);
}

TEST_F(ShippedConfTest, EachChipInformationNamesTheSimulatedDevicesAndPluginsThatLoad) {
    for (const char* type : {"Sarnel", "Dunvek", "Torvik"}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(parser_->SetCPUType(type), 1);
        char vid[kEnumParamTextSize];
        char pid[kEnumParamTextSize];
        std::uint32_t tableType = 0, authorizeType = 0, diskType = 0;
        ASSERT_EQ(parser_->GetEnumParam(vid, pid, &tableType, &authorizeType, &diskType), 1);
        EXPECT_STREQ(vid, "3F2A");
        EXPECT_STREQ(pid, "0C01");
        std::uint16_t toolId = 0;
        parser_->GetToolID(&toolId);
        EXPECT_NE(toolId, 0);
        const std::vector<std::string> actions = ActionsLoaded(SupportSteps());
        EXPECT_EQ(std::set<std::string>(actions.begin(), actions.end()),
                  (std::set<std::string>{"Write", "Read", "QuellanWrite", "BootHeader Write",
                                         "BootLoader Write", "App Area Format", "App Area Inital",
                                         "Data Area Format", "Data Area Inital", "DelayStep",
                                         "WaitConnection", "SetDevicePlugLock", "DRam Calibration"}));
    }
}

TEST(ChipInfoPlugins, APluginPathOutsideTheProgramFolderLoadsNothing) {
    WorkFolder folder;
    // The program folder is a folder below the work folder; a plug-in lies beside it.
    const fs::path program = folder.Path("Program");
    fs::create_directories(program / "conf/Body");
    fs::create_directories(program / "StepDll");
    fs::create_directories(folder.Path("Outside"));
    fs::copy_file(fs::path(TEST_PLUGIN_DIR) / "AlphaSteps.so", folder.Path("Outside/AlphaSteps.so"));
    fs::copy_file(fs::path(TEST_PLUGIN_DIR) / "AlphaSteps.so", program / "StepDll/AlphaSteps.so");
    fs::current_path(program);
    os::SetProgramPathOverride((program / "Fabrino").string());

    const std::string outside[] = {"..\\Outside\\AlphaSteps", "StepDll\\..\\..\\Outside\\AlphaSteps",
                                   Stored(folder.Path("Outside/AlphaSteps")), "../Outside/AlphaSteps"};
    std::string libs;
    for (const std::string& path : outside) libs += "<LIB>\r\nPath=\"" + path + "\"\r\n</LIB>\r\n";
    for (char& c : libs)
        if (c == '\\') c = '/';  // no escapes needed
    WriteBytes(program / "conf/Body/Sarnel_ChipInfo.conf",
               "<Chip>\r\n<SupportStep>\r\n" + libs + "</SupportStep>\r\n</Chip>\r\n");

    ParserPtr parser = MakeParser();
    ASSERT_EQ(parser->SetCPUType("Sarnel"), 1);
    C_CLStringArray list;
    parser->GetSupportStepList(&list);
    ASSERT_EQ(list.GetCount(), 4);  // passed on as written
    EXPECT_EQ(ActionsLoaded(Strings(list)), std::vector<std::string>{});
    // The same plug-in inside the program folder loads.
    EXPECT_EQ(ActionsLoaded({"StepDll\\AlphaSteps"}), (std::vector<std::string>{"Alpha", "Shared"}));
}

TEST(EncipheredScript, IsReadButNeverWrittenBackInTheClear) {
    WorkFolder folder;
    // The cipher library is found beside the program.
    const C_CryptaneTestScope cipherScope((kDist / "Fabrino").string(), folder.Path("key").string());
    WriteBytes(folder.Path("key"), "QuillRavenDusk\n");
    ::chmod(folder.Path("key").c_str(), 0600);

    ParserPtr parser = MakeParser();
    for (const char* action : {"Write", "Read"}) {
        S_USBSTEPCONTAIN step = Step(action);
        ASSERT_EQ(parser->AddStep(&step), 1);
    }
    ASSERT_EQ(parser->SaveScriptFile("conf\\Script\\plain.conf"), kConfigOk);
    I_ZVCryptane* cipher = LoadCryptane();
    ASSERT_NE(cipher, nullptr);
    ASSERT_TRUE(cipher->EncryptFile(folder.Path("conf/Script/plain.conf").c_str(),
                                    folder.Path("conf/Script/secret.conf").c_str(), "QuillRavenDusk"));
    cipher->Release();
    const std::string enciphered = ReadBytes(folder.Path("conf/Script/secret.conf"));

    ParserPtr reader = MakeParser();
    ASSERT_EQ(reader->OpenScriptFile("secret.conf"), kConfigOk);
    EXPECT_EQ(reader->GetStepCount(), 2);
    EXPECT_EQ(reader->SaveAll(), kConfigSaveFailed);
    EXPECT_EQ(ReadBytes(folder.Path("conf/Script/secret.conf")), enciphered);
}

}  // namespace
