// The download runner on a program folder of the test's own, assembled the way the
// build assembles one: settings the user edited survive the next build and
// are the ones the run uses; a broken setting is named in the user's file; a
// failed device's line says why, and the run folder is kept for a look.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary program folder from the fixture, fills its conf/ with Build,
// changes the settings as text and starts the runner as a separate process. Judgement rests on the
// exit status and the captured output, so the runner's wording is part of what is tested. Build
// has to come before the settings are read, since it puts them there. Run remembers a kept run
// folder, which the destructor removes along with the program folder.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty text, not an exception.
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next command starts.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the first "key = ..." line of a settings text the value.
void SetSetting(std::string& text, const std::string& key, const std::string& value) {
    // The newline in front and the " =" behind keep the key from matching inside a longer name or
    // a commented line. A key on the very first line is not found.
    const std::size_t at = text.find("\n" + key + " =");
    ASSERT_NE(at, std::string::npos) << key;
    // The search starts past the leading newline. In "\nclock = wall\n" at is 0 and end is 13, so
    // the 12 characters between are replaced and both newlines stay. For a last line without a
    // newline, replace limits the count to the end of the text.
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + " = " + value);
}

struct Output {
    int status = -1;
    std::string text;  // stdout and stderr
};

// The command goes through the shell, so callers put their paths in single quotes. Status stays -1
// when the command could not be started or was ended by a signal.
Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Reads to the end of the output before pclose, as a child with more output than the pipe
    // holds would otherwise block while it is waited for.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

class ProgramFolderRun : public ::testing::Test {
protected:
    ProgramFolderRun() {
        std::string pattern = (fs::temp_directory_path() / "fabrino-program-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern then holds the real
        // path.
        if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
        fs::copy_file(fs::path(FABRINO_DIST_DIR) / "ZelvoUSBLibEx.so", folder / "ZelvoUSBLibEx.so");
        fs::create_directory_symlink(fs::path(FABRINO_DIST_DIR) / "StepDll", folder / "StepDll");
    }
    ~ProgramFolderRun() override {
        // The error_code overloads keep a failed removal from throwing out of the destructor.
        // remove_all deletes the StepDll link and does not follow it into the build's folder.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!keptRunFolder.empty()) fs::remove_all(keptRunFolder, ignored);
    }

    // What the build does to the program folder's conf/.
    void Build() {
        // The -D definitions stand before -P because CMake needs them set before it runs the
        // script.
        const Output built = RunCommand("'" CMAKE_COMMAND "' -DFROM='" SOURCE_CONF "' -DTO='" +
                                        conf().string() + "' -P '" INSTALL_MISSING "'");
        ASSERT_EQ(built.status, 0) << built.text;
    }
    Output Run() {
        Output run = RunCommand("'" DOWNLOAD_RUN "' '" + folder.string() + "'");
        std::smatch kept;
        // Takes the path from the runner's closing line. A good run prints no such line, so
        // keptRunFolder stays empty.
        if (std::regex_search(run.text, kept, std::regex("Run folder kept[^\n]*: (/[^\n]*)")))
            keptRunFolder = kept[1].str();
        return run;
    }
    fs::path conf() const { return folder / "conf"; }
    fs::path settings() const { return conf() / "ZelvoUSBLibEx.conf"; }

    // The shipped devices, on the virtual clock and ready at once.
    void EditForSpeed(std::string& text) {
        SetSetting(text, "clock", "virtual");
        SetSetting(text, "not_ready_ms", "0");
    }

    fs::path folder;
    std::string keptRunFolder;
};

TEST_F(ProgramFolderRun, AnEditedSettingSurvivesTheBuildAndIsTheOneTheRunUses) {
    Build();
    for (const char* name : {"ZelvoUSBLibEx.conf", "HdbPasswords.conf", "keys/Cryptane.key"})
        EXPECT_EQ(ReadText(conf() / name), ReadText(fs::path(SOURCE_CONF) / name)) << name;
    // Exactly owner read and write: an added group or other bit fails as well as a missing one.
    EXPECT_EQ(fs::status(conf() / "keys/Cryptane.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The user keeps two of the four devices and removes a file.
    std::string edited = ReadText(settings());
    EditForSpeed(edited);
    // Finds the third device's section by its exact text. The resize below drops everything from
    // there to the end, which leaves two devices.
    const std::size_t third = edited.find("[device]\nhub = 1\nport = 3");
    ASSERT_NE(third, std::string::npos);
    edited.resize(third);
    WriteText(settings(), edited);
    fs::remove(conf() / "HdbPasswords.conf");

    // The second build meets both cases at once: an edited file it has to leave alone and a
    // removed file it has to put back.
    Build();
    EXPECT_EQ(ReadText(settings()), edited);
    EXPECT_EQ(ReadText(conf() / "HdbPasswords.conf"), ReadText(fs::path(SOURCE_CONF) / "HdbPasswords.conf"));

    const Output run = Run();
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("Devices found: 2\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(
                  "hub 1 port 2: Finish exit code 0x0, last text: Download Completed!, read file matches"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(keptRunFolder, "") << "a good run leaves nothing behind";
}

TEST_F(ProgramFolderRun, ABrokenSettingIsNamedInTheUsersFile) {
    Build();
    std::string edited = ReadText(settings());
    SetSetting(edited, "backend", "usb");
    WriteText(settings(), edited);

    const Output run = Run();
    EXPECT_NE(run.status, 0);
    // The message has to name the settings file in this test's folder, with a line number, and not
    // the source file it was copied from.
    const std::regex named("ZelvoUSBLibEx: " + settings().string() + ": line [0-9]+: bad setting 'backend'");
    EXPECT_TRUE(std::regex_search(run.text, named)) << run.text;
    // The runner prints this line after opening the devices, so its absence shows that the bad
    // setting stopped the run earlier.
    EXPECT_EQ(run.text.find("Devices found"), std::string::npos) << run.text;
}

TEST_F(ProgramFolderRun, AFailedDeviceSaysWhyAndTheRunFolderIsKept) {
    Build();
    std::string edited = ReadText(settings());
    EditForSpeed(edited);
    SetSetting(edited, "area_size_mib", "1");  // the 4 MiB image cannot fit
    WriteText(settings(), edited);

    const Output run = Run();
    // Exactly 1 is the runner's own failure code, which tells it from wrong usage (2) and from a
    // crash (-1).
    EXPECT_EQ(run.status, 1) << run.text;
    // A block of 128 units of 512 bytes is 64 KiB, so a 1 MiB area takes 16 blocks, counted from 0
    // to 15. The first block past the end is therefore Loop 16.
    const std::string reason =
        "hub 1 port 3: Fail   exit code 0x1, reason: Step 1 [Write]: An error occurred during write data! "
        "Loop: 16";
    EXPECT_NE(run.text.find(reason), std::string::npos) << run.text;
    ASSERT_NE(keptRunFolder, "") << run.text;
    // rfind with position 0 can match only at the start, so this checks the prefix of the path.
    EXPECT_EQ(keptRunFolder.rfind((fs::temp_directory_path() / "fabrino-run-").string(), 0), 0u);
    const std::string log = ReadText(fs::path(keptRunFolder) / "log/Hub1_Port3.log");
    EXPECT_NE(log.find("An error occurred during write data!"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(fs::path(keptRunFolder) / "images/system.bin"));
}

}  // namespace
