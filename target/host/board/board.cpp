/*
 * Turns a text setting into a simulated board and runs it from start to shutdown. read_setup reads
 * the setting line by line into a ProcessSetup and reports a bad line by file and number. Board
 * takes the board part, attaches the chips, loads the flash image, inserts the module and
 * registers the device nodes. shut_down removes the nodes, saves the image and removes the module;
 * the destructor calls it if it has not run yet.
 */
#include "board/board.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/flash_image.h"
#include "board_io/host.h"
#include "simnand/presets.h"

namespace board {
namespace {

// A module image resolves its kernel calls against the global symbols of the
// process. A test program exports the stand-in's; a library that holds it and
// was loaded privately (an interpreter's extension module) has its symbols
// made global here (for the program itself this changes nothing).
void make_kernel_symbols_global() {
    // dladdr finds the file of the object that holds printk. RTLD_NOLOAD keeps dlopen from mapping
    // anything new, and RTLD_GLOBAL widens the visibility of the loaded object. A failure here is
    // not reported.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&printk), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

// An image path that names nothing yet is no error: the board starts with the chips as attached,
// and shut_down saves to that path.
bool file_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

void attach(simnand::Soc& soc, const ChipSetup& c) {
    if (!c.preset) throw std::invalid_argument("chip select " + std::to_string(c.cs) + " has no preset");
    simnand::NandChip& chip = soc.attach_chip(c.cs, *c.preset);
    for (std::uint32_t block : c.factory_bad) chip.mark_factory_bad(block);
    chip.knobs.erase_fail_blocks = c.erase_fail;
    chip.knobs.program_fail_blocks = c.program_fail;
}

}  // namespace

// The order matters. Chips are attached before the image is loaded and before the before_load hook
// runs, symbols are global before insmod needs them, and hal_nand_ exists before mem_ takes its
// lock. A failed insmod does not throw: load_result_ keeps the code, the NAND node gets empty
// entries and the nodes are still registered.
Board::Board(Setup setup) : setup_(std::move(setup)) {
    for (const ChipSetup& c : setup_.chips) attach(session_.soc(), c);
    if (file_exists(setup_.flash_image)) load_flash_image(session_.soc(), setup_.flash_image);
    if (setup_.before_load) setup_.before_load(session_);
    make_kernel_symbols_global();
    load_result_ = session_.insmod(setup_.layer, setup_.params);
    hal_nand_ = std::make_shared<HalNandNode>(load_result_ == 0 ? LayerEntries::of(session_) : LayerEntries{},
                                              setup_.selftest);
    gpio_ = std::make_shared<GpioNode>();
    gpio_->log_to(setup_.gpio_log);
    mem_ = std::make_shared<MemNode>(session_.soc(), hal_nand_->layer_lock());
    add_node(HalNandNode::kPath, hal_nand_);
    add_node(GpioNode::kPath, gpio_);
    add_node(MemNode::kPath, mem_);
}

void Board::add_node(const char* path, std::shared_ptr<board_io::Node> node) {
    if (!setup_.absent_nodes.count(path)) board_io::add_node(path, std::move(node));
}

Board::~Board() {
    if (!down_) shut_down();
}

std::vector<std::string> Board::shut_down() {
    // Set first, so the destructor does not repeat a shutdown that threw part way.
    down_ = true;
    for (const char* path : {HalNandNode::kPath, GpioNode::kPath, MemNode::kPath})
        if (!setup_.absent_nodes.count(path)) board_io::remove_node(path);
    // hal_nand_ was given entries of the loaded module, so it is detached before rmmod removes
    // that module.
    hal_nand_->detach();
    if (!setup_.flash_image.empty()) save_flash_image(session_.soc(), setup_.flash_image);
    return session_.rmmod();
}

// The three fixed presets are searched first, so they win over a known-ID preset of the same name.
// The caller does not own the result, and an unknown name gives nullptr.
const simnand::ChipPreset* find_preset(const std::string& name) {
    for (const simnand::ChipPreset* p :
         {&simnand::preset_small_slc(), &simnand::preset_mlc_2plane(), &simnand::preset_two_die_gap()})
        if (p->name == name) return p;
    for (const simnand::ChipPreset& p : simnand::known_id_presets())
        if (p.name == name) return &p;
    return nullptr;
}

namespace {

// For a file in the root, such as /b.cfg, the folder is empty, and resolve still builds a correct
// path by adding the slash.
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string resolve(const std::string& folder, const std::string& path) {
    return path.empty() || path[0] == '/' ? path : folder + "/" + path;
}

// The largest panel side the display stand-in composes a frame for: 4096 x
// 4096 is 48 MiB a frame (65535 x 65535 would ask for 12.9 GB).
constexpr long kMaxPanelSide = 4096;

// The reference points into the chips vector, so the next push_back may invalidate it. A chip line
// must come before the lines about its blocks.
ChipSetup& chip_at(ProcessSetup& s, int cs) {
    for (ChipSetup& c : s.board.chips)
        if (c.cs == cs) return c;
    throw std::runtime_error("no chip on chip select " + std::to_string(cs));
}

// A number of the entry's argument type: decimal, or hex after 0x.
std::int64_t selftest_number(const std::string& word, bool is_signed) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "-0123456789";
    // Characters are checked first because stoll would accept leading blanks, a plus sign and
    // trailing text as in 12ab. A minus may only lead a decimal: 1-2 is refused, and so is -0x5,
    // which is taken as decimal and fails on the x.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos ||
        digits.find('-', 1) != std::string::npos || digits == "-")
        throw std::runtime_error("selftest: " + word + " is not a number");
    // Hex is read as a value, not a bit pattern: 0xFFFFFFFF is 4294967295 and out of range for a
    // signed argument, where -1 must be written in decimal.
    const long long low = is_signed ? INT32_MIN : 0, high = is_signed ? INT32_MAX : UINT32_MAX;
    long long v;
    try {
        v = std::stoll(digits, nullptr, hex ? 16 : 10);
    } catch (const std::exception&) {
        v = high + 1LL;  // beyond any long long: out of range too
    }
    if (v < low || v > high)
        throw std::runtime_error("selftest: " + word + " is out of range " + std::to_string(low) + " to " +
                                 std::to_string(high));
    return v;
}

SelfTest parse_selftest(std::istringstream& args) {
    SelfTest t;
    std::string first, second, extra;
    if (!(args >> t.name >> first >> second) || (args >> extra))
        throw std::runtime_error("expected: selftest NAME ARG ARG");
    for (const SelfTestEntry& e : kSelfTests) {
        if (t.name != e.name) continue;
        t.args[0] = selftest_number(first, e.first_signed);
        t.args[1] = selftest_number(second, e.second_signed);
        return t;
    }
    throw std::runtime_error("unknown self-test " + t.name);
}

}  // namespace

ProcessSetup read_setup(const std::string& path, const std::string& default_layer) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("board setting " + path + " cannot be read");
    std::string folder = folder_of(path);
    ProcessSetup s;
    s.board.layer = default_layer;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a file written with CRLF ends
        auto hash = line.find('#');
        // A # ends the line wherever it stands, so no value can contain one. If only blanks
        // remain, the search below gives npos, and npos + 1 wraps to 0, which erases them all.
        if (hash != std::string::npos) line.erase(hash);
        // Blanks before a comment or at the end belong to no value (a path, a node).
        line.erase(line.find_last_not_of(" \t") + 1);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        std::string rest;
        // rest keeps its inner blanks, so a path or the module parameters may contain spaces. args
        // splits the same text for items with several values.
        std::getline(words >> std::ws, rest);
        std::istringstream args(rest);
        try {
            if (key == "layer") {
                s.board.layer = resolve(folder, rest);
            } else if (key == "params") {
                s.board.params = rest;
            } else if (key == "image") {
                s.board.flash_image = resolve(folder, rest);
            } else if (key == "command_log") {
                s.command_log = resolve(folder, rest);
            } else if (key == "gpio_log") {
                s.board.gpio_log = resolve(folder, rest);
            } else if (key == "clock_log") {
                s.clock_log = resolve(folder, rest);
            } else if (key == "kernel_log") {
                s.kernel_log = resolve(folder, rest);
            } else if (key == "panel") {
                long width = -1, height = -1;
                if (!(args >> width >> height) || width < 0 || width > kMaxPanelSide || height < 0 ||
                    height > kMaxPanelSide)
                    throw std::runtime_error("expected: panel WIDTH HEIGHT (0 to " +
                                             std::to_string(kMaxPanelSide) + ")");
                // Both sides are at most 4096 here, so the casts lose nothing.
                s.display.panel_width = static_cast<std::uint16_t>(width);
                s.display.panel_height = static_cast<std::uint16_t>(height);
            } else if (key == "display_png") {
                s.display.png = resolve(folder, rest);
            } else if (key == "no_node") {
                if (rest.empty()) throw std::runtime_error("expected: no_node PATH");
                s.board.absent_nodes.insert(rest);
            } else if (key == "selftest") {
                // The driver runs one self-test: a second line is a mistake, not an override.
                if (s.board.selftest)
                    throw std::runtime_error("a board runs one selftest: a second selftest line");
                s.board.selftest = parse_selftest(args);
            } else if (key == "release") {
                s.release = rest;
            } else if (key == "chip") {
                int cs = -1;
                std::string name;
                if (!(args >> cs >> name) || cs < 0 || cs > 3)
                    throw std::runtime_error("expected: chip CS PRESET");
                const simnand::ChipPreset* preset = find_preset(name);
                if (!preset) throw std::runtime_error("unknown chip preset " + name);
                for (const ChipSetup& c : s.board.chips)
                    if (c.cs == cs)
                        throw std::runtime_error("chip select " + std::to_string(cs) + " has a chip already");
                s.board.chips.push_back(ChipSetup{cs, preset, {}, {}, {}});
            } else if (key == "factory_bad" || key == "erase_fail" || key == "program_fail") {
                int cs = -1;
                if (!(args >> cs)) throw std::runtime_error("expected: " + key + " CS BLOCK...");
                ChipSetup& chip = chip_at(s, cs);
                const simnand::ChipGeometry& g = chip.preset->geometry;
                const std::uint32_t blocks = g.blocks_per_die * g.dies;
                long long block;
                while (args >> block) {
                    // Checked before the cast, since 4294967296 would wrap to block 0.
                    if (block < 0 || block > UINT32_MAX) throw std::runtime_error("block out of range");
                    auto b = static_cast<std::uint32_t>(block);
                    // Beyond the chip, a bad mark lands on another block and a
                    // failure never comes.
                    if (b >= blocks)
                        throw std::runtime_error("block " + std::to_string(b) + " is beyond the chip's " +
                                                 std::to_string(blocks) + " blocks");
                    if (key == "factory_bad")
                        chip.factory_bad.push_back(b);
                    else
                        (key == "erase_fail" ? chip.erase_fail : chip.program_fail).insert(b);
                }
                // A word such as x also ends the loop, but before the end of the text, which tells
                // it from a list read to its end.
                if (!args.eof()) throw std::runtime_error("blocks must be numbers");
            } else {
                throw std::runtime_error("unknown item " + key);
            }
        } catch (const std::runtime_error& e) {
            // Adds the place, as in board.txt:7:, to the plain messages thrown above. Other
            // exception types pass without it, so selftest_number turns those of stoll into a
            // range error.
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return s;
}

}  // namespace board
