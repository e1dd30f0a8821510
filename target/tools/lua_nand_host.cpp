// In host builds the module runs on a simulated board: the environment
// setting FABRINO_BOARD names the board's setting file (see board/board.h).
// The board lives as long as the process; at its end the flash image is saved.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "board/board.h"
#include "board_io/host.h"
#include "lua_nand.h"

namespace {

struct ProcessBoard {
    std::unique_ptr<board::Board> board;

    ProcessBoard() {
        const char* path = std::getenv("FABRINO_BOARD");
        if (!path || !*path) return;
        try {
            board::ProcessSetup setup = board::read_setup(path, FABRINO_LAYER_PATH);
            if (!setup.command_log.empty()) board_io::set_command_log(setup.command_log);
            if (!setup.release.empty()) board_io::set_kernel_release(setup.release);
            board = std::make_unique<board::Board>(setup.board);
            if (board->load_result() != 0)
                std::fprintf(stderr, "nand: the layer %s did not load: %d\n", setup.board.layer.c_str(),
                             board->load_result());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nand: no simulated board: %s\n", e.what());
        }
    }

    ~ProcessBoard() {
        if (!board) return;
        try {
            for (const std::string& left : board->shut_down())
                std::fprintf(stderr, "nand: the layer left behind: %s\n", left.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "nand: %s\n", e.what());
        }
    }
};

}  // namespace

extern "C" void nand_process_board_start(void) {
    static ProcessBoard board;
}
