/* Host builds run on the simulated board the environment names. */
#include "tellpin.h"

#ifdef TELLPIN_PROCESS_BOARD
#include "board/process_board.h"
#endif

int main(int argc, char** argv) {
#ifdef TELLPIN_PROCESS_BOARD
    board_process_start("Tellpin", FABRINO_LAYER_PATH);
#endif
    return tellpin_main(argc, argv);
}
