/*
 * Gives a host process one simulated board for its whole life. The first start call constructs a
 * static object, which reads the setting file named by the environment, builds the board and keeps
 * the log paths. When the process exits normally, its destructor shuts the board down and then
 * appends the logs. Standard exceptions at either end are printed to standard error and go no
 * further.
 */
#include "board/process_board.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iomanip>
#include <memory>
#include <string>

#include "board/board.h"
#include "board_io/host.h"

namespace {

struct ProcessBoard {
    std::string program;
    std::unique_ptr<board::Board> board;
    std::string clock_log;
    std::string kernel_log;

    ProcessBoard(const char* name, const char* default_layer) : program(name) {
        const char* path = std::getenv("FABRINO_BOARD");
        if (!path || !*path) return;
        try {
            board::ProcessSetup setup = board::read_setup(path, default_layer);
            if (!setup.command_log.empty()) board_io::set_command_log(setup.command_log);
            if (!setup.release.empty()) board_io::set_kernel_release(setup.release);
            clock_log = setup.clock_log;
            kernel_log = setup.kernel_log;
            board = std::make_unique<board::Board>(setup.board);
            if (board->load_result() != 0)
                std::fprintf(stderr, "%s: the layer %s did not load: %d\n", program.c_str(),
                             setup.board.layer.c_str(), board->load_result());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: no simulated board: %s\n", program.c_str(), e.what());
        }
    }

    // How long the board ran in virtual time, and how much of it its chips'
    // arrays were busy, for whoever set the log.
    void write_clock_log() {
        if (clock_log.empty()) return;
        double array_ns = 0;
        for (int cs = 0; cs < 4; ++cs)
            if (simnand::NandChip* chip = board->chip(cs)) array_ns += double(chip->array_time());
        // Both times are nanoseconds printed as seconds: 1500000 ns reads 0.001500.
        std::ofstream(clock_log, std::ios::app)
            << "virtual time " << std::fixed << std::setprecision(6) << board->session().now_ns() / 1e9
            << " s, chip operations " << array_ns / 1e9 << " s\n";
    }

    // Everything the layer printed, its unload included.
    void write_kernel_log() {
        if (!kernel_log.empty()) std::ofstream(kernel_log, std::ios::app) << board->session().log();
    }

    ~ProcessBoard() {
        if (!board) return;
        // An exception that left a destructor would end the process through std::terminate.
        try {
            // The shut-down comes before the logs because it unloads the layer, whose last
            // messages belong in the kernel log. The session stays readable afterwards, as the
            // board object still exists.
            for (const std::string& left : board->shut_down())
                std::fprintf(stderr, "%s: the layer left behind: %s\n", program.c_str(), left.c_str());
            write_clock_log();
            write_kernel_log();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        }
    }
};

}  // namespace

extern "C" void board_process_start(const char* program, const char* default_layer) {
    // Initialised once even when threads race here; the arguments of later calls are ignored.
    static ProcessBoard board(program, default_layer);
}
