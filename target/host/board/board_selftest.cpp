// Brings a simulated board up from a board setting file as the driver of
// /dev/hal_nand brings it up, which runs the setting's self-test (selftest
// NAME ARG ARG), takes the board down, and prints the board's kernel log and
// the self-test's result. Exit code 0 when the self-test ran and gave 0, 1
// when it did not run or failed, 2 for a setting that cannot be used.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "board/board.h"
#include "board_io/board_io.h"

namespace {

// The bring-up runs the self-test; the board's own result is only whether it opened.
std::optional<int> bring_up(board::Board& b) {
    if (b.load_result() != 0) {
        std::fprintf(stderr, "board_selftest: the layer did not load: %d\n", b.load_result());
        return std::nullopt;
    }
    int fd = board_io_open("/dev/hal_nand", O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "board_selftest: /dev/hal_nand did not open (errno %d): the bring-up failed\n",
                     errno);
        return std::nullopt;
    }
    board_io_close(fd);
    return b.hal_nand()->selftest_result();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: board_selftest BOARD_SETTING\n");
        return 2;
    }
    board::ProcessSetup setup;
    try {
        setup = board::read_setup(argv[1], FABRINO_LAYER_PATH);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "board_selftest: %s\n", e.what());
        return 2;
    }
    if (!setup.board.selftest) {
        std::fprintf(stderr, "board_selftest: %s names no self-test (selftest NAME ARG ARG)\n", argv[1]);
        return 2;
    }
    const board::SelfTest test = *setup.board.selftest;
    std::optional<int> result;
    board::Board b(setup.board);
    result = bring_up(b);
    for (const std::string& left : b.shut_down())
        std::fprintf(stderr, "board_selftest: the layer left behind: %s\n", left.c_str());
    std::fputs(b.session().log().c_str(), stdout);
    if (result)
        std::printf("%s %lld %lld: %d\n", test.name.c_str(), (long long)test.args[0], (long long)test.args[1],
                    *result);
    else
        std::printf("%s did not run\n", test.name.c_str());
    return result && *result == 0 ? 0 : 1;
}
