// The display test on the host: the environment setting FABRINO_BOARD names
// the board setting file whose display stand-ins it runs on (see
// board/board.h); without it there are no devices.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "board/board.h"
#include "board/display_nodes.h"
#include "osdcheck.h"

int main() {
    std::unique_ptr<board::DisplayBoard> display;
    const char* path = std::getenv("FABRINO_BOARD");
    if (path && *path) {
        try {
            board::ProcessSetup setup = board::read_setup(path, "");
            display = std::make_unique<board::DisplayBoard>(setup.display, setup.board.absent_nodes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Osdcheck: no simulated board: %s\n", e.what());
            return 1;
        }
    }
    return osdcheck_main(stdout, stderr);
}
