// A simulated board for a test or for a whole process: the simulated SoC with
// its NAND chips and their faults, the NAND layer loaded with its module
// parameters, and the device nodes the board's tools open (/dev/hal_nand,
// /dev/gpio, /dev/mem). The flash can be loaded from an image file at start
// and saved to it at shut-down, so that several processes work on one board.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/display_nodes.h"
#include "board/fake_nodes.h"
#include "board/hal_nand_node.h"
#include "kshim/session.h"
#include "simnand/chip.h"

namespace board {

struct ChipSetup {
    int cs = 0;
    const simnand::ChipPreset* preset = nullptr;
    std::vector<std::uint32_t> factory_bad;  // blocks marked bad by the maker
    std::set<std::uint32_t> erase_fail;      // blocks whose erase fails
    std::set<std::uint32_t> program_fail;    // blocks whose programs fail
};

struct Setup {
    std::vector<ChipSetup> chips;
    std::string layer;   // the layer's module image
    std::string params;  // its module parameters, "name=value ..."
    // Loaded before the layer when the file exists, written at shut-down.
    std::string flash_image;
    // Every pin write /dev/gpio takes is appended here as one line.
    std::string gpio_log;
    // Anything else a test wants in place before the layer loads.
    std::function<void(kshim::Session&)> before_load;
    // Device nodes left out, as on a board without their drivers.
    std::set<std::string> absent_nodes;
    // Run by the driver of /dev/hal_nand after its first bring-up.
    std::optional<SelfTest> selftest;
};

class Board {
public:
    // Builds the board and loads the layer; a load that fails leaves the
    // board without /dev/hal_nand (load_result() tells why).
    explicit Board(Setup setup);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int load_result() const { return load_result_; }
    kshim::Session& session() { return session_; }
    simnand::NandChip* chip(int cs) { return session_.soc().chip(cs); }
    GpioNode& gpio() { return *gpio_; }
    // The layer's node, or nullptr when it did not load.
    HalNandNode* hal_nand() { return hal_nand_.get(); }

    // Takes the nodes away (waiting for a request in progress), saves the
    // flash image when one is set, unloads the layer. Returns what the layer
    // left behind. Once only; the destructor does it when nobody did.
    std::vector<std::string> shut_down();

private:
    void add_node(const char* path, std::shared_ptr<board_io::Node> node);

    Setup setup_;
    kshim::Session session_;
    int load_result_ = 0;
    bool down_ = false;
    std::shared_ptr<HalNandNode> hal_nand_;
    std::shared_ptr<GpioNode> gpio_;
    std::shared_ptr<MemNode> mem_;
};

// The chip presets a board setting may name: the generic ones and the chips
// known by their IDs ("K9GBG08U0A", ...).
const simnand::ChipPreset* find_preset(const std::string& name);

// Reads a board setting file: one item a line, '#' starts a comment; blanks
// before a comment or at a line's end are no part of a value.
//   layer PATH            the module image (default: `default_layer`)
//   params NAME=VALUE...  module parameters
//   chip CS PRESET        a chip on chip select CS
//   factory_bad CS BLOCK...  erase_fail CS BLOCK...  program_fail CS BLOCK...
//                         blocks of the chip on CS (below its block count)
//   image PATH            flash image, loaded at start and saved at shut-down
//   command_log PATH      every tool run is appended here
//   release TEXT          the kernel release the tools see
//   clock_log PATH        the board's virtual time at shut-down, and the time its
//                         chips' arrays were busy, is appended here
//   kernel_log PATH       the kernel log of the board's run is appended here at shut-down
//   panel W H             the display's panel size in pixels (default 800 480)
//   display_png PATH      every frame the display composes is saved here
//   no_node PATH          the device node PATH is absent
//   gpio_log PATH         every pin write is appended here
//   selftest NAME ARG ARG the layer's self-test NAME (hal_nand_test,
//                         hal_nand_test_block, hal_nand_test_link or
//                         hal_nand_test_erase_all) with its two numbers
//                         (decimal, or hex with 0x), run after the first
//                         bring-up; one such line at most
// Relative paths are taken from the file's folder. Throws std::runtime_error
// naming the line of a mistake.
struct ProcessSetup {
    Setup board;
    std::string command_log;
    std::string release;
    std::string clock_log;
    std::string kernel_log;
    DisplaySetup display;
};
ProcessSetup read_setup(const std::string& path, const std::string& default_layer);

}  // namespace board
