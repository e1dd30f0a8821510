// The page configuration file, written through the foundation's XML writer:
// what a valid file holds, and which files are refused with a reason.
#include "dram_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/cipher_binding.h"
#include "config_files.h"
#include "cryptane/cryptane.h"
#include "os/program_folder.h"
#include "xml/xml_interfaces.h"

namespace fs = std::filesystem;

namespace {

using Keys = ConfigKeys;

// The counts 4 and 2 come back as MaximumSetNum and DRAMTypeNum in the tests below. DRamSize is
// replaced by three known items, so the expected list does not depend on the helper's own text.
Keys ValidKeys() {
    Keys keys = ValidConfigKeys(4, 2);
    keys["GUIInformation\\DRamSize"] = "40,80,100";
    return keys;
}

class DramConfigTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so tests running at the same time in
    // separate processes do not share files. A folder left by an earlier run with the same id is
    // removed before use.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("miravel-config-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so do not fit a
    // function that returns a string. The path therefore comes back even when writing failed, and
    // the following Load reports that too.
    std::string Write(const Keys& keys, const char* name = "dram.conf") {
        EXPECT_TRUE(WriteConfig(keys, Path(name)));
        return Path(name);
    }

    fs::path dir_;
};

TEST(DramConfigSplit, CutsAtCommasDropsEmptyPiecesAndKeepsBlanks) {
    // In "400,333,,266," the empty piece between the two commas and the one after the last comma
    // both drop out, which leaves three items.
    const struct {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"400,333,,266,", {"400", "333", "266"}}, {",,,", {}},    {"", {}},
        {" 333, 400", {" 333", " 400"}},          {"80", {"80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The old entry must vanish even when nothing is found, so Split has to replace the list
        // and not append to it. Its result is true only when at least one piece remains.
        std::vector<std::string> items{"stale"};
        EXPECT_EQ(C_ConfigParser::Split(c.text, &items), !c.items.empty());
        EXPECT_EQ(items, c.items);
    }
}

TEST_F(DramConfigTest, AValidFileIsReadWhole) {
    C_ConfigParser config;
    // Load gives 1 for success and 0 for a refusal. The string returned by Write is a temporary
    // that lives until the end of the full expression, so its c_str() stays valid throughout the
    // call.
    ASSERT_EQ(config.Load(Write(ValidKeys()).c_str()), 1) << config.Reason();
    EXPECT_EQ(config.MaximumSetNum, 4);
    EXPECT_EQ(config.DRAMTypeNum, 2);
    EXPECT_EQ(config.RegisterNum, 2);
    EXPECT_EQ(config.DRamSizes, (std::vector<std::string>{"40", "80", "100"}));
    EXPECT_EQ(config.DRAMTypes[0].name, "DDR2");
    EXPECT_EQ(config.DRAMTypes[0].frequencies, (std::vector<std::string>{"400", "333"}));
    // The default is held as a number, not as a frequency text: 1 fits the place of "333" in the
    // list above, counted from 0.
    EXPECT_EQ(config.DRAMTypes[0].defaultFrequency, 1);
    EXPECT_EQ(config.Registers[0].name, "R0");
    EXPECT_EQ(config.DRAMTypes[1].name, "DDR3");
    EXPECT_EQ(config.Registers[1].name, "R1");
    EXPECT_EQ(config.Registers[1].address, "B0001004");
}

// Each case spoils one key of an otherwise valid file, so the refusal can be put down to that key.
// The blank cases matter because Split keeps blanks: " 333" is not the same text as "333". 256 is
// tried beside 33 because a count held in eight bits would turn it into 0, which must be refused
// as well.
TEST_F(DramConfigTest, FaultyFilesAreRefusedWithAReason) {
    const struct {
        const char* name;
        const char* key;
        const char* text;
        const char* reason;
    } cases[] = {
        {"blank default", "GUIInformation\\DRAMType0\\DefaultFreq", " 333", "DefaultFreq"},
        {"trailing blank", "GUIInformation\\DRAMType1\\DefaultFreq", "533 ", "DefaultFreq"},
        {"no registers", "GUIInformation\\RegisterNum", "0", "RegisterNum"},
        {"256 registers held as 0", "GUIInformation\\RegisterNum", "256", "RegisterNum"},
        {"33 registers", "GUIInformation\\RegisterNum", "33", "above 32"},
        {"9 types", "GUIInformation\\DRAMTypeNum", "9", "above 8"},
        {"no types", "GUIInformation\\DRAMTypeNum", "0", "DRAMTypeNum"},
        {"no sets", "GUIInformation\\MaximumSetNum", "x", "MaximumSetNum"},
        {"sizes of commas", "GUIInformation\\DRamSize", ",,", "DRamSize"},
        {"no frequencies", "GUIInformation\\DRAMType1\\SupportFreq", ",", "SupportFreq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys keys = ValidKeys();
        keys[c.key] = c.text;
        // A new parser for each case keeps a reason from an earlier case from satisfying the
        // check.
        C_ConfigParser config;
        EXPECT_EQ(config.Load(Write(keys).c_str()), 0);
        // Only a fragment is looked for, so the wording around it may change, but the key name or
        // the limit must stay in the message.
        EXPECT_NE(config.Reason().find(c.reason), std::string::npos) << config.Reason();
    }
}

TEST_F(DramConfigTest, MissingAndMalformedFilesFailWithTheReadersReason) {
    C_ConfigParser config;
    EXPECT_EQ(config.Load(Path("none.conf").c_str()), 0);
    const std::string missing = config.Reason();
    EXPECT_FALSE(missing.empty());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Load opens it. Its two elements are never closed, which makes the XML malformed.
    std::ofstream(Path("bad.conf"))
        << "<?xml version=\"1.0\"?>\r\n<DRAMCalibrationConfig>\r\n<GUIInformation>\r\n";
    EXPECT_EQ(config.Load(Path("bad.conf").c_str()), 0);
    EXPECT_FALSE(config.Reason().empty());
    // The same parser is used twice, so this also shows that the second failure replaces the first
    // reason.
    EXPECT_NE(config.Reason(), missing);
}

TEST_F(DramConfigTest, XmlFileReadsTextsAndNumbersWithDefaults) {
    C_XMLFile file;
    // Before any file is open, reads fall back to the caller's default. The paths start with ".\\"
    // here, unlike the keys given to the writer.
    EXPECT_STREQ(file.ReadString(".\\GUIInformation\\DRamSize", "none"), "none");
    EXPECT_EQ(file.ReadInt(".\\GUIInformation\\MaximumSetNum", 7), 7u);
    EXPECT_LT(file.Open(Path("none.conf").c_str()), 0);
    // Open reports success as 0 and failure as a negative number, unlike Load, where 1 is success
    // and 0 is failure.
    ASSERT_EQ(file.Open(Write(ValidKeys()).c_str()), 0);
    EXPECT_STREQ(file.ReadString(".\\GUIInformation\\DRamSize", "none"), "40,80,100");
    EXPECT_STREQ(file.ReadString(".\\GUIInformation\\Nothing", "none"), "none");
    EXPECT_EQ(file.ReadInt(".\\GUIInformation\\MaximumSetNum", 7), 4u);
    EXPECT_EQ(file.ReadInt(".\\GUIInformation\\Nothing", 7), 7u);
    // A failed open keeps nothing of the earlier document.
    EXPECT_LT(file.Open(Path("none.conf").c_str()), 0);
    EXPECT_EQ(file.ReadInt(".\\GUIInformation\\MaximumSetNum", 7), 7u);
}

TEST_F(DramConfigTest, AnEncipheredCopyReadsTheSame) {
    // The cipher library lies beside the program.
    const C_CryptaneTestScope cipherScope(std::string(PROGRAM_FOLDER) + "/Fabrino", Path("key"));
    // The key file holds the same passphrase that EncryptFile is given below, plus a line end, and
    // must exist before the enciphered copy is loaded.
    std::ofstream(Path("key")) << "MossLanternEight\n";
    fs::permissions(Path("key"), fs::perms::owner_read | fs::perms::owner_write);
    const std::string plain = Write(ValidKeys());
    I_ZVCryptane* cipher = LoadCryptane();
    ASSERT_NE(cipher, nullptr);
    ASSERT_TRUE(cipher->EncryptFile(plain.c_str(), Path("secret.conf").c_str(), "MossLanternEight"));
    cipher->Release();
    // Without this check the comparison could pass on a copy that was never enciphered.
    ASSERT_TRUE(IsEncryptedFile(Path("secret.conf").c_str()));
    C_ConfigParser clear, secret;
    ASSERT_EQ(clear.Load(plain.c_str()), 1);
    ASSERT_EQ(secret.Load(Path("secret.conf").c_str()), 1) << secret.Reason();
    EXPECT_EQ(secret.DRamSizes, clear.DRamSizes);
    EXPECT_EQ(secret.DRAMTypes[0].frequencies, clear.DRAMTypes[0].frequencies);
    EXPECT_EQ(secret.Registers[1].address, clear.Registers[1].address);
}

TEST_F(DramConfigTest, TheShippedFileOffersTheSampleStepsChoices) {
    C_ConfigParser config;
    ASSERT_EQ(config.Load(SHIPPED_CONFIG), 1) << config.Reason();
    EXPECT_EQ(config.MaximumSetNum, 4);
    // An assertion and not an expectation, because DRAMTypes[0] is read below. The shipped file
    // may offer two or three types.
    ASSERT_GE(config.DRAMTypeNum, 2);
    EXPECT_LE(config.DRAMTypeNum, 3);
    // The search compares whole texts, so an entry with a blank, such as " 400", would not count
    // as "400".
    EXPECT_NE(
        std::find(config.DRAMTypes[0].frequencies.begin(), config.DRAMTypes[0].frequencies.end(), "400"),
        config.DRAMTypes[0].frequencies.end());
    EXPECT_NE(std::find(config.DRamSizes.begin(), config.DRamSizes.end(), "80"), config.DRamSizes.end());
}

}  // namespace
