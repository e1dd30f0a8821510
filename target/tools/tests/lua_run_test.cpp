// The module in the lua5.1 interpreter, on the simulated board its
// environment names: loading, the board's nodes and command log, and the
// flash image carried from one run to the next.
#include "lua_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef FABRINO_HEDMAKER_SAMPLE
#include "hedmaker.h"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets its own folder under /tmp and works through files there: it writes a board
// setting and a Lua script with write(), starts the interpreter with run_lua(), and checks the
// exit status, the captured output and the files the board leaves behind. Flash image and logs
// live in that folder, not in the process, so a later run with the same folder starts from what an
// earlier one wrote, and runs in such tests must keep their order. The captured output is cut at
// each run, while the command log grows.
class LuaRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/lua_run_XXXXXX";
        folder = ::mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(folder); }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the interpreter is started with the path. An existing file of that name is
    // overwritten.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name) << text;
        return folder + "/" + name;
    }
    std::string folder;
};

TEST_F(LuaRunTest, TheModuleRunsOnTheBoardItsEnvironmentNames) {
    // The image and the log are named without a folder and land beside the setting file, where the
    // checks below look for them.
    std::string board = write("board.conf", std::string("chip 0 small-slc\n"
                                                        "factory_bad 0 9\n"
                                                        "layer ") +
                                                FAKE_LAYER_PATH +
                                                "\n"
                                                "params fake_ret=0\n"
                                                "image flash.img\n"
                                                "command_log commands.log\n"
                                                "release 6.1.0-test\n");
    // The script polls ispTryWait until it gives 0, so the load sent to the worker is over before
    // ispInit is called.
    std::string script = write("updater.lua", R"(
local nand = require "nand"
print("thread", nand.ispThreadInit())
print("send", nand.ispSendMsg(nand.NAND_MSG_LOAD_MODULE))
while nand.ispTryWait() ~= 0 do end
print("init", nand.ispInit())
print("version", nand.ispGetVersion())
print("gpio", nand.ProgrammingKit_GPIO_Init())
print("cs", nand.ProgrammingKit_Get_Num_Of_CS())
nand.ispQuit()
)");
    // The second round finds the flash.img that the first one left, and has to come up from it
    // with the same answers.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        tools_test::LuaRun r = tools_test::run_lua(script, board, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        // Anything on the error stream fails the test, so a sanitizer report counts even where the
        // exit status is 0.
        EXPECT_EQ(r.err, "");
        // Lua's print puts a tab between values and a newline at the end. Matching both pins the
        // whole value: a 0 can't be found inside 01 or 0.5.
        EXPECT_THAT(r.out, HasSubstr("thread\t0\n"));
        EXPECT_THAT(r.out, HasSubstr("init\t0\n"));
        EXPECT_THAT(r.out, HasSubstr("version\thal_nand host node 1.0\n"));
        EXPECT_THAT(r.out, HasSubstr("gpio\t0\n"));
        EXPECT_THAT(r.out, HasSubstr("cs\t0\n"));
        EXPECT_TRUE(fs::exists(folder + "/flash.img"));
    }
    // Each run loaded the modules once; the log gathers both runs.
    std::string insmod = "/sbin/insmod /lib/modules/6.1.0-test/kernel/arch/arm/mach-torvik/zv_nand/";
    // The whole log is compared, so the core module must come before the other one in each run,
    // and one extra load would fail here.
    EXPECT_EQ(tools_test::read_file(folder + "/commands.log"),
              insmod + "zv_nand_module_core.ko\n" + insmod + "zv_nand_module.ko\n" + insmod +
                  "zv_nand_module_core.ko\n" + insmod + "zv_nand_module.ko\n");
}

TEST_F(LuaRunTest, ChipSelectsAreCountedByTheLayer) {
    struct Case {
        const char* name;
        const char* chips;
        const char* count;
    };
    // The number after "chip" is the chip select, so chips 0 and 1 must give 2.
    const Case cases[] = {
        {"one chip", "chip 0 K9GBG08U0A\n", "cs\t1\n"},
        {"chips on two chip selects", "chip 0 K9GBG08U0A\nchip 1 K9GBG08U0A\n", "cs\t2\n"},
    };
    std::string script = write("count.lua", R"(
local nand = require "nand"
print("init", nand.ispInit())
print("cs", nand.ProgrammingKit_Get_Num_Of_CS())
nand.ispQuit()
)");
    // Each case overwrites board.conf in the same folder. Neither setting names an image, so no
    // flash is carried from the one-chip case to the two-chip case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string board =
            write("board.conf", std::string(c.chips) + "params hal_nand_disable_read_header=1\n");
        tools_test::LuaRun r = tools_test::run_lua(script, board, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("init\t0\n"));
        EXPECT_THAT(r.out, HasSubstr(c.count)) << r.out;
    }
}

// A factory-fresh board: the maker marked block 2 bad and it also refuses to
// erase; block 300 fails its erase. Both end up counted bad.
TEST_F(LuaRunTest, AFreshBoardIsErasedThroughTheWorkerWithItsBadBlocksCounted) {
    std::string board = write("board.conf",
                              "chip 0 K9GBG08U0A\n"
                              "factory_bad 0 2\n"
                              "erase_fail 0 2 300\n"
                              "params hal_nand_disable_read_header=1\n"
                              "command_log commands.log\n"
                              "release 6.1.0-test\n");
    // job() returns only when the worker has nothing left to wait for, which puts the load before
    // ispInit and the erase before ispQuit.
    std::string script = write("erase.lua", R"(
local nand = require "nand"
local function job(message)
    print("send", nand.ispSendMsg(message))
    while nand.ispTryWait() ~= 0 do end
end
print("thread", nand.ispThreadInit())
job(nand.NAND_MSG_LOAD_MODULE)
print("init", nand.ispInit())
job(nand.NAND_MSG_ERASE)
nand.ispQuit()
)");
    tools_test::LuaRun r = tools_test::run_lua(script, board, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("init\t0\n"));
    // Block 2 is in both the factory_bad and the erase_fail list but counts once: blocks 2 and 300
    // give bad[2]. Bad blocks alone don't fail the erase, hence ret[0]. The text before the comma
    // is not compared.
    EXPECT_THAT(r.out, HasSubstr(", total[4152], bad[2], later_bad[0], ret[0]\n")) << r.out;
    std::string insmod = "/sbin/insmod /lib/modules/6.1.0-test/kernel/arch/arm/mach-torvik/zv_nand/";
    EXPECT_EQ(tools_test::read_file(folder + "/commands.log"),
              insmod + "zv_nand_module_core.ko\n" + insmod + "zv_nand_module.ko\n");
}

#ifdef FABRINO_HEDMAKER_SAMPLE
// What the script itself printed: the module's and the worker's lines (they
// begin with the reporting function in brackets, or are the erase's progress)
// are left out.
std::vector<std::string> script_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    // rfind with position 0 gives 0 when the line begins with the prefix and npos otherwise, so a
    // nonzero result means "keep". "now[5" gives 0 and is dropped; "updater done" gives npos and
    // stays. Empty lines go too, and a script line beginning with one of these prefixes would be
    // lost.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '[' && line.rfind("now[", 0) && line.rfind("-----", 0) &&
            line.rfind("summary:", 0) && line.rfind("fd_hal_nand[", 0))
            lines.push_back(line);
    return lines;
}

// The sample updater programs a factory-fresh board (block 2 of the boot area
// marked bad by the maker and refusing to erase, block 300 failing its erase)
// from the boot header the boot header maker makes of its sample project. The
// board then starts again from the same flash with header reading on, and the
// updater's check mode reads everything back and stamps the boot header.
TEST_F(LuaRunTest, TheSampleUpdaterProgramsAFreshBoardThatStartsAgainFromWhatItWrote) {
    // The header maker writes bootheader.bin into the project folder, so it works on a copy and
    // the sample itself stays unchanged.
    fs::copy(std::string(FABRINO_HEDMAKER_SAMPLE) + "/SampleProject", folder + "/SampleProject");
    std::ostringstream said;
    // Both output streams are the same one, so a failure shows all that was said. The test stops
    // here on failure because the updater needs the resulting file.
    ASSERT_EQ(hedmaker::run({"SampleProject"}, {folder, said, said, [] { return 0x12345678u; }}), 0)
        << said.str();
    // Both settings share this text so that the two runs see the same chip, the same failing
    // blocks and the same image. It ends with a newline, so a further line can be appended.
    const std::string hardware =
        "chip 0 K9GBG08U0A\n"
        "factory_bad 0 2\n"
        "erase_fail 0 2 300\n"
        "image flash.img\n"
        "command_log commands.log\n"
        "clock_log clock.log\n"
        "release 6.1.0-test\n";
    // The fresh flash holds no boot header yet, so this setting turns header reading off; that
    // line is the only difference between the two.
    const std::string fresh = write("fresh.conf", hardware + "params hal_nand_disable_read_header=1\n");
    const std::string again = write("again.conf", hardware);
    // Both runs print these four lines, but at different places: after the APP partition line when
    // programming, before it when checking.
    const std::vector<std::string> read_back = {
        "ScanRam: partition 2, 2 block copies, 10 data copies, read back the same",
        "SmallBL: partition 3, 2 block copies, 5 data copies, read back the same",
        "HwPreInit: partition 4, 2 block copies, 6 data copies, read back the same",
        "BootLoader: partition 5, 2 block copies, 1 data copies, read back the same",
    };

    tools_test::LuaRun first =
        tools_test::run_lua(SAMPLE_UPDATER, fresh, folder, {folder + "/SampleProject/bootheader.bin"});
    EXPECT_EQ(first.status, 0) << first.err << first.out;
    EXPECT_EQ(first.err, "");
    EXPECT_THAT(first.out, HasSubstr(", total[4152], bad[2], later_bad[0], ret[0]\n"));
    std::vector<std::string> expected = {
        "node version: hal_nand host node 1.0",
        "merged boot header: 8192-byte pages, 128 pages a block, 4096 blocks, 2 bad, ISP sub version 0",
        "APP partition with user byte 0x41: 0",
    };
    expected.insert(expected.end(), read_back.begin(), read_back.end());
    expected.push_back("updater done");
    EXPECT_EQ(script_lines(first.out), expected) << first.out;

    // This needs the flash.img of the first run, and takes no header file: the header has to come
    // from the flash.
    tools_test::LuaRun second = tools_test::run_lua(SAMPLE_UPDATER, again, folder, {"--check"});
    EXPECT_EQ(second.status, 0) << second.err << second.out;
    EXPECT_EQ(second.err, "");
    // The list is started afresh. The sub version is still 0 when the header is read and becomes 1
    // with the stamp at the end.
    expected = {
        "node version: hal_nand host node 1.0",
        "boot header on flash: 8192-byte pages, 128 pages a block, 4096 blocks, 2 bad, ISP sub version 0",
    };
    expected.insert(expected.end(), read_back.begin(), read_back.end());
    expected.push_back("APP partition with user byte 0x41: 0");
    expected.push_back(
        "boot header stamped: 8192-byte pages, 128 pages a block, 4096 blocks, 2 bad, ISP sub version 1");
    expected.push_back("updater done");
    EXPECT_EQ(script_lines(second.out), expected) << second.out;

    // Each run loaded the driver modules once.
    std::string insmod = "/sbin/insmod /lib/modules/6.1.0-test/kernel/arch/arm/mach-torvik/zv_nand/";
    std::string once = insmod + "zv_nand_module_core.ko\n" + insmod + "zv_nand_module.ko\n";
    EXPECT_EQ(tools_test::read_file(folder + "/commands.log"), once + once);
    // and noted how long the board ran in virtual time.
    EXPECT_THAT(tools_test::read_file(folder + "/clock.log"),
                ::testing::MatchesRegex(
                    "(virtual time [0-9]+\\.[0-9]{6} s, chip operations [0-9]+\\.[0-9]{6} s\n){2}"));

    // Counting chip selects while the connection is open changes nothing the
    // layer runs on: the boot partitions still read, and an erase-all still
    // covers the whole chip.
    const std::string board = write("count.conf",
                                    "chip 0 K9GBG08U0A\n"
                                    "factory_bad 0 2\n"
                                    "erase_fail 0 2 300\n"
                                    "image flash.img\n");
    // The count comes between ispInit and the reads, so a count that disturbed the open connection
    // would show in them. The reads come before the erase, which wipes the partitions they need.
    const std::string script = write("count.lua", R"(
local nand = require "nand"
print("init", nand.ispInit())
print("cs", nand.ProgrammingKit_Get_Num_Of_CS())
for _, name in ipairs({"ScanRam", "SmallBL", "HwPreInit", "BootLoader"}) do
    local ret, number = nand.ispGetBootPartInfo(name)
    local read, data, sectors = nand.ispGetBootPartData(number, 1, 0, 0, 1)
    print(name, ret, read, sectors)
end
print("thread", nand.ispThreadInit())
print("send", nand.ispSendMsg(nand.NAND_MSG_ERASE))
while nand.ispTryWait() ~= 0 do end
nand.ispQuit()
)");
    // After this run the flash is erased, so a check that needs the programmed contents has to go
    // before it.
    tools_test::LuaRun third = tools_test::run_lua(script, board, folder);
    EXPECT_EQ(third.status, 0) << third.err << third.out;
    EXPECT_EQ(third.err, "");
    // The partition lines hold the info result, the read result and the sector count. The erase
    // totals equal those of the first run.
    for (const char* line :
         {"init\t0\n", "cs\t1\n", "ScanRam\t0\t0\t1\n", "SmallBL\t0\t0\t1\n", "HwPreInit\t0\t0\t1\n",
          "BootLoader\t0\t0\t1\n", ", total[4152], bad[2], later_bad[0], ret[0]\n"})
        EXPECT_THAT(third.out, HasSubstr(line)) << third.out;
}
#endif

// A mistake in the setting doesn't stop the script: the module still loads and the interpreter
// exits with 0. The error shows as a message with file and line number, and as -1 from ispInit.
TEST_F(LuaRunTest, ABoardSettingWithAMistakeLeavesTheModuleWithoutABoard) {
    std::string board = write("board.conf", "chip 0 no-such-chip\n");
    std::string script = write("updater.lua", "local nand = require 'nand' print('init', nand.ispInit())\n");
    tools_test::LuaRun r = tools_test::run_lua(script, board, folder);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err,
                HasSubstr("nand: no simulated board: " + board + ":1: unknown chip preset no-such-chip\n"));
    EXPECT_THAT(r.out, HasSubstr("init\t-1\n"));
}

}  // namespace
