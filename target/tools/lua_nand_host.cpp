// In host builds the module runs on a simulated board: the environment
// setting FABRINO_BOARD names the board's setting file (see board/board.h).
#include "board/process_board.h"
#include "lua_nand.h"

extern "C" void nand_process_board_start(void) {
    board_process_start("nand", FABRINO_LAYER_PATH);
}
