/*
 * Runs the header maker and checks its printed text, exit codes and the files it leaves. Most
 * tests call run() in this process with string streams and a fixed serial number, so whole
 * transcripts can be compared; the last two start the built program as a child, where its exit
 * code, working directory and a file size limit are real. Every test gets a fresh temporary
 * folder, removed afterwards. Header contents are compared with make_boot_header's own result, so
 * what is tested here is the handling around it, not the field layout.
 */
#include "hedmaker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot_header.h"
#include "ini_file.h"

namespace hedmaker {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "\nHollix Header Maker V1.18\n=============================\n";
const std::string kUsage = "Usage : RaroRavide Zivid [project direcory name]\n";
// The top hex digit is zero on purpose for the transcripts: the serial prints without padding, as
// abcdef1.
constexpr std::uint32_t kSerial = 0x0ABCDEF1u;
const std::string kIni = "[NANDConfig]\nBlockNum=2048\n[DRAMCPU_Config]\nDRAMClk0=324\n";

// A file that cannot be opened reads as an empty string, so comparing it with non-empty content
// fails the test.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the code under test reads it.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Directory iteration has no specified order, so the names are sorted to compare with a fixed
// list. Folders are listed as well as files.
std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HedmakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char name[] = "/tmp/hedmaker-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Clears both streams first, so a test can call this in a loop and each time see the output of
    // one run only.
    int run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        // The qualification is required: inside this member function a plain run would find the
        // member itself.
        return hedmaker::run(
            args, {.folder = folder_, .out = out_, .err = err_, .serial_number = [] { return kSerial; }});
    }

    // Uses the same serial as run() above, so the result can equal the written file byte for byte.
    // The iterator range keeps zero bytes, which would end a C string.
    std::string expected_bytes(const std::string& ini) {
        BootHeaderBytes bytes = make_boot_header(IniFile::parse(ini), kSerial);
        return std::string(bytes.begin(), bytes.end());
    }

    fs::path folder_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(HedmakerTest, WithoutExactlyOneArgumentItPrintsTheUsageAndTouchesNothing) {
    write_file(folder_ / "Proj/bootheader.ini", kIni);
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"Proj", "Other"}};
    for (const auto& args : arg_lists) {
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(out_.str(), kBanner + kUsage);
        EXPECT_EQ(err_.str(), "");
        EXPECT_EQ(folder_listing(folder_),
                  (std::vector<std::string>{(folder_ / "Proj").string(),
                                            (folder_ / "Proj/bootheader.ini").string()}));
    }
}

TEST_F(HedmakerTest, MakesTheHeaderWithTheExactTranscript) {
    write_file(folder_ / "Proj/bootheader.ini", kIni);
    // Only 15 bytes long, so the comparison below also shows that the old file is replaced in
    // full.
    write_file(folder_ / "Proj/bootheader.bin", "an older header");
    EXPECT_EQ(run({"Proj"}), 0);
    EXPECT_EQ(out_.str(),
              kBanner + "\n=== Proj ===\n\nUSB_SerialNumber=abcdef1\n\nMake bootheader.bin finish !!\n");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(read_file(folder_ / "Proj/bootheader.bin"), expected_bytes(kIni));
    EXPECT_FALSE(fs::exists(folder_ / "Proj/bootheader.bin.tmp"));
}

// An INI that opens but holds nothing is valid input, unlike one that cannot be opened, which the
// next test covers.
TEST_F(HedmakerTest, AnEmptyIniMakesTheHeaderOfDefaults) {
    write_file(folder_ / "Proj/bootheader.ini", "");
    EXPECT_EQ(run({"Proj"}), 0);
    EXPECT_EQ(read_file(folder_ / "Proj/bootheader.bin"), expected_bytes(""));
}

TEST_F(HedmakerTest, AnUnreadableIniStopsWithExitCode1AndWritesNothing) {
    const struct {
        const char* what;
        const char* project;
        bool ini_is_folder;
    } cases[] = {
        {"no project folder", "Missing", false},
        {"no INI in the folder", "Empty", false},
        {"INI is a folder", "Odd", true},
    };
    fs::create_directories(folder_ / "Empty");
    // Makes a folder with the INI's name, so the path exists but cannot be read as a file.
    fs::create_directories(folder_ / "Odd/bootheader.ini");
    for (const auto& c : cases) {
        EXPECT_EQ(run({c.project}), 1) << c.what;
        EXPECT_EQ(out_.str(), kBanner + "./" + c.project + "/bootheader.ini open failed!!!\n") << c.what;
        EXPECT_FALSE(fs::exists(folder_ / c.project / "bootheader.bin")) << c.what;
    }
}

TEST_F(HedmakerTest, AnOutputThatCannotBeCreatedExits1AndLeavesNoFile) {
    write_file(folder_ / "Proj/bootheader.ini", kIni);
    fs::create_directories(folder_ / "Proj/bootheader.bin");  // even root cannot replace a folder by a file
    EXPECT_EQ(run({"Proj"}), 1);
    // The serial line is printed before the header is put in place, so it appears even on failure;
    // only the finishing line is absent.
    EXPECT_EQ(out_.str(), kBanner + "\n=== Proj ===\n\nUSB_SerialNumber=abcdef1\n\n");
    EXPECT_EQ(err_.str(), "cannot write ./Proj/bootheader.bin\n");
    EXPECT_TRUE(fs::is_directory(folder_ / "Proj/bootheader.bin"));
    EXPECT_FALSE(fs::exists(folder_ / "Proj/bootheader.bin.tmp"));
}

TEST_F(HedmakerTest, TooManyTableEntriesAreRefusedAndTheOldHeaderKept) {
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"[PreRegister]\nPreRegisterNum=40\n",
         "PreRegisterNum 40 is more than the 32 pre-registers the header holds\n"},
        {"[NAND_MapPageTable_Config]\nnrmapPageTableLoader=200\n",
         "nrmapPageTableLoader 200 is more than the 128 page table entries the header holds\n"},
    };
    for (const auto& c : cases) {
        write_file(folder_ / "Proj/bootheader.ini", c.ini);
        write_file(folder_ / "Proj/bootheader.bin", "an older header");
        EXPECT_EQ(run({"Proj"}), 1);
        // The refusal comes after the project heading but before the serial line. The INIs give
        // just a count, 40 against 32 and 200 against 128, so the count alone triggers it.
        EXPECT_EQ(out_.str(), kBanner + "\n=== Proj ===\n\n");
        EXPECT_EQ(err_.str(), c.message);
        EXPECT_EQ(read_file(folder_ / "Proj/bootheader.bin"), "an older header");
    }
}

// The program itself, run in a folder of its own.
struct ProgramResult {
    // Stays -1 if the pipes cannot be made, and is -1 too when a signal ends the program.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads until end of file, which arrives only once every write end of the pipe is closed, so the
// caller must close its own copy first. Closes fd itself.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

ProgramResult run_program(const fs::path& cwd, const std::vector<std::string>& args,
                          rlim_t file_size_limit = RLIM_INFINITY) {
    std::vector<std::string> words = {HEDMAKER_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into words, which must not change from here until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        const rlimit limit{file_size_limit, file_size_limit};
        // The limit and the ignored signal both survive execv. Codes 120 and 121 mark a failed
        // setup or start, apart from the 0 and 1 the tests expect; _exit avoids running the test
        // runner's exit handlers in the child.
        if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(120);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
        execv(argv[0], argv.data());
        _exit(121);
    }
    // Without these closes the parent would hold the write ends open and read_all would never see
    // end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramResult result;
    result.out = read_all(out_pipe[0]);
    result.err = read_all(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(HedmakerTest, TheProgramReportsThroughItsExitCode) {
    write_file(folder_ / "Proj/bootheader.ini", kIni);

    ProgramResult usage = run_program(folder_, {});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.out, kBanner + kUsage);

    ProgramResult missing = run_program(folder_, {"Nothing"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, kBanner + "./Nothing/bootheader.ini open failed!!!\n");

    ProgramResult made = run_program(folder_, {"Proj"});
    EXPECT_EQ(made.exit_code, 0);
    const std::string head = kBanner + "\n=== Proj ===\n\nUSB_SerialNumber=";
    const std::string tail = "\n\nMake bootheader.bin finish !!\n";
    // Guards the unsigned subtractions below, which would wrap on shorter output, and demands at
    // least one serial digit.
    ASSERT_GT(made.out.size(), head.size() + tail.size());
    EXPECT_EQ(made.out.substr(0, head.size()), head);
    EXPECT_EQ(made.out.substr(made.out.size() - tail.size()), tail);

    // The serial number printed is the one in the file.
    const std::string printed = made.out.substr(head.size(), made.out.size() - head.size() - tail.size());
    const std::string bytes = read_file(folder_ / "Proj/bootheader.bin");
    ASSERT_EQ(bytes.size(), 1024u);
    std::uint32_t stored = 0;
    // Little endian from offset 12, highest byte first: F1 DE BC 0A would give 0x0ABCDEF1. The
    // cast stops a negative char from spreading its sign bits.
    for (int i = 3; i >= 0; --i) stored = stored << 8 | static_cast<std::uint8_t>(bytes[12 + i]);
    EXPECT_EQ(parse_integer(printed, 16), stored);
    // parse_integer wraps at 32 bits, so a nine-digit 10ABCDEF1 would still match a stored
    // 0x0ABCDEF1 without this check.
    EXPECT_LE(printed.size(), 8u);
}

TEST_F(HedmakerTest, AFailedWriteKeepsTheOldHeaderAndLeavesNoPartialFile) {
    write_file(folder_ / "Proj/bootheader.ini", kIni);
    write_file(folder_ / "Proj/bootheader.bin", "an older header");
    // The header needs 1024 bytes, so its write fails partway. Pipes are not bound by the limit,
    // so the messages still arrive.
    ProgramResult result = run_program(folder_, {"Proj"}, 100);  // files may not grow past 100 bytes
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "cannot write ./Proj/bootheader.bin\n");
    EXPECT_EQ(result.out.find("finish"), std::string::npos);
    EXPECT_EQ(read_file(folder_ / "Proj/bootheader.bin"), "an older header");
    EXPECT_FALSE(fs::exists(folder_ / "Proj/bootheader.bin.tmp"));
}

}  // namespace
}  // namespace hedmaker
