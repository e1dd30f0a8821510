// The self-test program as `make run` runs it: a board setting in, the
// board's kernel log and the self-test's result out, and a setting it cannot
// use refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    // The exit status, or -1 when the program could not be started or did not exit normally, for
    // instance when a signal ended it.
    int code;
    std::string output;  // standard output and error
};

// The setting's path goes to the shell unquoted, so it must hold no blanks or shell characters.
// Standard error is merged into the same pipe, and the pipe is read to its end before pclose()
// collects the status.
Outcome run(const std::string& setting) {
    Outcome r{-1, ""};
    FILE* p = ::popen((std::string(BOARD_SELFTEST) + " " + setting + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0;)
        r.output.append(chunk.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(BoardSelfTest, RunsTheNamedSelfTestAndPrintsTheKernelLog) {
    // mkdtemp() replaces the X's in place, so this must be a writable array.
    char name[] = "/tmp/board_selftest_XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string setting = folder + "/board.conf";
    const struct {
        const char* name;
        const char* text;
        // 0 when the self-test returned 0, 1 when it returned something else or did not run, 2
        // when the setting was refused. In the erase_all_failing case the faulty block 2045 lies
        // within the erased range 2040 to 2047, so the test itself returns 1.
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"link",
         "chip 0 small-slc\nparams hal_nand_disable_read_header=1\nselftest hal_nand_test_link 0 0\n",
         0,
         {"zv_Vellard vesrion (Linux):V 0.20.0\n", "PageSize[2048], BlkPageNum[64], NandBlockNum[",
          "NAND_C_AREA_PAGE_TO_PAGE_OFS[0x6677]\n", "success to mark block[600] as NAND_USER_UNSTABLE_TAG\n",
          "hal_nand_test_link 0 0: 0\n"}},
        {"erase_all_failing",
         "chip 0 small-slc\nerase_fail 0 2045\nparams hal_nand_disable_read_header=1\n"
         "selftest hal_nand_test_erase_all 0 2040\n",
         1,
         {"erase cs[0]start_blk[2040]last_blk[2047]\n", "\nfail to erase blk[2045]. hal_ret[-12008]\n",
          "hal_nand_test_erase_all 0 2040: 1\n"}},
        {"no_chip", "selftest hal_nand_test 1 0\n", 1, {"hal_nand_test did not run\n"}},
        // A blank chip's boot header gives the scanram no size: the test fails.
        {"scanram_without_size",
         "chip 0 small-slc\nparams hal_nand_disable_read_header=1\nselftest hal_nand_test 4 0\n",
         1,
         {"the boot header gives scanram no size\n", "hal_nand_test 4 0: -12001\n"}},
        {"unknown_name",
         "chip 0 small-slc\nselftest hal_nand_format 0 0\n",
         2,
         {"board.conf:2: unknown self-test hal_nand_format\n"}},
        {"bad_number",
         "chip 0 small-slc\nselftest hal_nand_test_link x 0\n",
         2,
         {"board.conf:2: selftest: x is not a number\n"}},
        {"no_selftest", "chip 0 small-slc\n", 2, {"names no self-test (selftest NAME ARG ARG)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the program reads it.
        std::ofstream(setting, std::ios::trunc) << c.text;
        const Outcome r = run(setting);
        EXPECT_EQ(r.code, c.code) << r.output.substr(0, 2000);
        // Each text may stand anywhere in the output; their order is not checked.
        for (const std::string& line : c.lines) EXPECT_THAT(r.output, ::testing::HasSubstr(line));
        // The link case shows that the layer prints this banner when it runs, so its absence means
        // that the setting was refused beforehand.
        if (c.code == 2) {
            EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("zv_Vellard"))) << "nothing ran";
        }
    }
    EXPECT_EQ(run(folder + "/missing.conf").code, 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
