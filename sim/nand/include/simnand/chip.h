// A NAND flash chip as the controller's bus sees it: command, address and
// data cycles, the ready/busy line and the status byte, over a sparse page
// array. Timing is virtual; faults are switched on per chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "simnand/bus.h"
#include "simnand/maker_registers.h"

namespace simnand {

struct ChipGeometry {
    std::uint32_t page_size;   // data bytes per page
    std::uint32_t spare_size;  // spare bytes per page
    std::uint32_t pages_per_block;
    std::uint32_t pages_per_block_with_gap;  // row stride of a block (>= pages_per_block)
    std::uint32_t blocks_per_die;
    std::uint32_t planes;  // block b lies in plane b % planes
    std::uint32_t dies;
    std::uint32_t die_shift;          // row bit of the die number (dies > 1)
    std::uint32_t addr_cycles;        // page address: column bytes (1 on 512-byte pages, else 2) + row bytes
    std::uint32_t erase_addr_cycles;  // row bytes of an erase
    std::uint32_t bits_per_cell;
};

struct ChipTiming {
    Ns tR, tPROG, tBERS, tRST, tCBSY, tDBSY, tFEAT;
    // The shortest data cycle (one byte) the chip takes on reads and on
    // programs; a faster bus garbles the page data it moves. 0: any cycle.
    Ns tRC = 0, tWC = 0;
};

struct ChipPreset {
    std::string name;
    std::vector<std::uint8_t> id;  // repeated to fill the ID stream
    ChipGeometry geometry;
    ChipTiming timing;
    bool onfi = false;         // answers the parameter page with "ONFI"
    std::string onfi_model{};  // 20 characters at bytes 44-63
    std::uint8_t onfi_ecc_bits = 0;
    std::uint8_t onfi_version_bits = 0x06;     // byte 4: bit 1 version 1.0, bit 2 2.0, bit 3 2.1
    std::uint16_t onfi_optional_commands = 0;  // bytes 8-9: bit 0 cache program, bit 1 cache read
    std::uint16_t onfi_timing_modes = 0x1F;    // bytes 129-130: bit m for timing mode m
    std::optional<HynixRegisters> hynix{};     // read-retry, OTP and enhanced SLC registers
    bool toshiba_retry = false;                // Toshiba's read-retry sequence
};

// (a) small single-level chip, 2 KiB + 64 B pages, 64 pages a block, one plane.
const ChipPreset& preset_small_slc();
// (b) two-plane multi-level chip: 8 KiB + 640 B, 128 pages a block, ID EC D7 94 7A 54 43,
// 4,096 blocks and the 56 more its maker adds.
const ChipPreset& preset_mlc_2plane();
// (c) 16 KiB pages on two dies with die-extended rows and a gap in each block's
// rows (192 pages in a 256-row stride); answers the ONFI parameter page.
const ChipPreset& preset_two_die_gap();

// Compact log of the bus cycles a chip saw: "90 A(0x00) R(16) | 60 A(773) D0 W".
// Commands in hex, A(row) or A(row/cN) for page addresses, A(0xNN) for
// single-byte addresses, C(n) for a column change, R(n)/D(n) for data in and
// out (consecutive transfers join as R(8192+640)), W for a wait on ready, and
// "|" where the controller says a descriptor ended.
class ChipTrace {
public:
    void add(const std::string& token);
    void data(char kind, std::size_t n);
    std::string str() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

// Where the maker's bad-block marks stand: in the first two pages of the
// block (single-level parts) or in the last two (multi-level parts).
enum class BadMarkPages { First, Last };

// What a chip holds with its power off: the programmed pages by array index
// (data followed by spare; a page not held is erased) and the factory-bad
// blocks. A chip keeps its cells in this shared record, so that they outlive
// the chip and its SoC: a test attaches a chip of a new SoC to the cells an
// earlier one left and brings a fresh layer up on them.
struct ChipCells {
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> pages;
    std::map<std::uint32_t, BadMarkPages> factory_bad;     // global block -> where its marks are
    std::unordered_map<std::uint64_t, unsigned> programs;  // page index -> programs since its erase
    std::set<std::uint64_t> slc_pages;  // page indexes programmed in enhanced SLC mode since their erase
};

class ChipVendor;

class NandChip {
public:
    struct Knobs {
        std::set<std::uint32_t> program_fail_blocks;  // global block numbers
        std::set<std::uint32_t> erase_fail_blocks;
        std::set<std::uint32_t> program_fail_rows;  // single pages, e.g. one page of a cache program run
        // Two-plane programs fail in this plane (status bit 0) while the
        // other plane takes its page; one-plane programs still succeed.
        std::optional<std::uint32_t> pair_program_fail_plane;
        std::map<std::uint32_t, std::vector<std::uint32_t>>
            flip_bits;            // row -> bit offsets flipped on every read
        bool stuck_busy = false;  // the next busy period never ends
        // The n-th busy period from now (1: the next) never ends: a chip that
        // hangs inside a run, once; a reset brings it back.
        unsigned stuck_busy_at = 0;
        bool strict_rows = true;  // a row beyond the chip or in a gap is a fault (else it wraps)
        // Factory-bad blocks: an erase of one fails, or it leaves the maker's
        // marks in place. On many parts the marks are ordinary cells, which
        // an erase clears: a block erased so looks good from then on.
        bool factory_bad_erase_fails = false;
        bool factory_bad_keeps_marks = false;
        // Single-level cells take this many programs of a page between
        // erases (partial programs); each program beyond it flips bits.
        unsigned slc_partial_programs = 4;
        // Multi-level cells: a program of an upper page cut short (power
        // cut, reset) also ruins the lower page that shares its cells.
        bool cut_corrupts_paired_page = true;
        // Multi-level cells: a page programmed twice without an erase, or below
        // a page already programmed in its block, fails the program (status
        // bit 0), as real parts report it; the cells still take the data.
        bool mlc_program_order = true;
        bool id_repeats = true;                // false: zeros follow the ID bytes
        bool onfi_first_copy_corrupt = false;  // the first parameter page copy fails its CRC
        // Read-retry: bits flipped on a read of a row while the chip stands at
        // a retry level (row, level) -> bit offsets; level 0 is the power-on
        // reference, where flip_bits alone apply.
        std::map<std::pair<std::uint32_t, int>, std::vector<std::uint32_t>> retry_flip_bits;
        // The ready line of a busy period rises this much later than the
        // operation ends (once); the status byte still tells the outcome.
        Ns long_busy_once = 0;
        // Which busy period from now long_busy_once holds (1, or 0: the
        // next), e.g. the second plane's program of a two-plane program.
        unsigned long_busy_at = 0;
        // A program cut short (power cut, reset) gets its bits in this many
        // leading bytes of the page; 0: the first half of the page.
        std::size_t cut_program_bytes = 0;
        // Rows that read clean only while the chip stands at this read-retry
        // level; at any other its bits are ruined beyond any ECC.
        std::map<std::uint32_t, int> readable_only_at_level;
        // Multi-level pages programmed outside enhanced SLC mode read with
        // this many bits (up to 1,024) flipped in every 1,024 bytes of data
        // and spare, and in the shorter last stretch; erased pages and
        // enhanced SLC pages read clean.
        unsigned weak_mlc_flips = 0;
        // Hynix OTP: the first n copies of the table each carry a byte that
        // is not its partner's complement.
        unsigned otp_bad_copies = 0;
        // Hynix OTP: the counts bytes 0 and 1 state (levels counting level 0,
        // registers) in place of the chip's own; the copies stay as the
        // chip's own counts lay them out.
        std::optional<std::pair<std::uint8_t, std::uint8_t>> otp_counts;
        // SET FEATURES is taken on the bus and changes nothing.
        bool features_ignored = false;
    };
    Knobs knobs;

    using BadMarkPages = simnand::BadMarkPages;

    // A chip on new cells (all erased), or on the cells another chip left.
    NandChip(SocCore& core, const ChipPreset& preset, const int& wp_level, int cs,
             std::shared_ptr<ChipCells> cells = nullptr);
    ~NandChip();

    // Bus cycles, as the controller drives them.
    void command(std::uint8_t cmd);
    void address(std::uint8_t byte);
    void data_out(const std::uint8_t* bytes, std::size_t n);  // controller -> chip
    void data_in(std::uint8_t* bytes, std::size_t n);         // chip -> controller
    void note_wait() { flush_address(), trace_.add("W"); }
    void end_of_descriptor() { flush_address(), trace_.add("|"); }

    bool ready() const { return !powered_ || core_.clock.now() >= busy_until_; }
    // When R/B# rises, or nothing when the chip is stuck busy.
    std::optional<Ns> ready_at() const;
    std::uint8_t status() const;

    // Power cut at the n-th page program or block erase from now (1: the
    // next). That page gets only the first half of its bytes programmed (or
    // knobs.cut_program_bytes), or that block only the first half of its
    // pages erased; then the chip is off: it takes no further cycle (status
    // 0x00, data 0x00, always ready).
    void cut_power_at(unsigned long n) { power_cut_at_ = programs_and_erases_ + n; }
    bool powered() const { return powered_; }
    // Pages programmed and blocks erased since the chip was attached.
    unsigned long programs_and_erases() const { return programs_and_erases_; }
    // The time the array spent on the operations it was given (reads,
    // programs, erases, resets): what no controller could save.
    Ns array_time() const { return array_time_; }
    const std::shared_ptr<ChipCells>& cells() const { return cells_; }

    const ChipPreset& preset() const { return preset_; }
    const ChipGeometry& geometry() const { return preset_.geometry; }
    ChipTrace& trace() { return trace_; }

    // Test access to the array: data followed by spare, 0xFF when erased.
    std::vector<std::uint8_t> page(std::uint32_t row) const;
    void set_page(std::uint32_t row, const std::vector<std::uint8_t>& bytes);
    // Factory bad block: 0x00 in the mark byte (spare byte 0, byte 5 of the
    // spare of 512-byte pages) of two pages of the block.
    void mark_factory_bad(std::uint32_t block, BadMarkPages where = BadMarkPages::First);
    std::uint32_t row_of(std::uint32_t block, std::uint32_t page_in_block) const;
    // Multi-level cells: the lower page that shares its cells with this
    // page of a block, or nothing for a lower page. Lower pages are those of
    // the layer's default strong-page tables; the n-th upper page pairs with
    // the n-th lower one.
    std::optional<std::uint32_t> paired_lower_page(std::uint32_t page_in_block) const;
    std::size_t stored_pages() const { return pages_.size(); }
    // The stored pages by array index, and one put back: a board's flash
    // saved to a file and loaded again.
    const std::unordered_map<std::uint64_t, std::vector<std::uint8_t>>& stored() const { return pages_; }
    void restore(std::uint64_t index, std::vector<std::uint8_t> bytes) { pages_[index] = std::move(bytes); }
    std::uint32_t page_bytes() const { return preset_.geometry.page_size + preset_.geometry.spare_size; }

    // The read reference level the chip stands at (0 = power-on, -1 = its
    // registers hold no level of its own). The makers' register sequences
    // set it; tests may set it directly.
    int read_retry_level = 0;
    // Whether the chip's enhanced SLC registers hold their SLC values, so
    // that the pages it programs now are single-level ones.
    bool enhanced_slc() const;
    // Hynix OTP mode: page 512 reads as the OTP image.
    bool otp_mode() const;
    // A maker's register as its read sequence would give it (Hynix register
    // file, Toshiba's retry registers); nothing for a register the chip lacks.
    std::optional<std::uint8_t> maker_register(std::uint8_t addr) const;
    void fault(const std::string& what);
    // The layer's page number of a row: block x pages per block + page.
    std::uint32_t page_number(std::uint32_t row) const;

    // The controller's data cycle for the transfers that follow (0: not told).
    void set_data_cycle(Ns ns) { data_cycle_ = ns; }
    // The fastest ONFI timing mode the parameter page offers (0 without ONFI).
    int max_onfi_timing_mode() const;

private:
    enum class Out { None, Id, OnfiSignature, Parameter, Feature, Status, Cache };
    struct Decoded {
        bool valid;
        std::uint64_t index;  // page index in the array
        std::uint32_t block;  // global block number
        std::uint32_t plane;
        std::uint32_t page_in_block;
    };

    Decoded decode(std::uint32_t row, const char* what);
    void flush_address();
    std::uint32_t take_row(std::size_t first, std::size_t count) const;
    // Page addresses: 512-byte-page chips take one column byte inside the
    // area the last pointer command (00h, 01h, 50h) chose, others two.
    std::uint32_t column_bytes() const { return preset_.geometry.page_size == 512 ? 1 : 2; }
    std::uint32_t page_column() const;
    std::uint32_t page_row() const { return take_row(column_bytes(), addr_.size() - column_bytes()); }
    std::uint32_t take_column();  // page_column(); an 01h pointer lasts one operation
    bool pointer_command(std::uint8_t cmd);
    bool expect_address(std::size_t count, const char* what);
    void go_busy(Ns cache, Ns array);
    void load_page(std::uint32_t plane, std::uint32_t row);
    std::vector<std::uint32_t> take_rows(const char* what);
    void check_planes(const std::vector<std::uint32_t>& rows, const char* what);
    void start_program_if_needed();
    void confirm_read(std::uint8_t cmd);
    void cache_read(std::uint8_t cmd);
    std::vector<std::uint32_t> next_rows();
    void confirm_program(std::uint8_t cmd);
    bool program_fails(std::uint32_t row, bool two_plane);
    void confirm_erase();
    void reset();
    void do_program(std::uint32_t row, const std::vector<std::uint8_t>& data);
    bool breaks_program_order(const Decoded& page) const;
    void put_bad_marks(std::uint32_t block, BadMarkPages where);
    void erase_block(std::uint32_t block);
    void program_partly(std::uint32_t row, const std::vector<std::uint8_t>& data);
    void corrupt_paired_page(const Decoded& upper);
    void count_program(const Decoded& d, std::vector<std::uint8_t>& cells);
    void erase_partly(std::uint32_t block);
    std::vector<std::uint8_t>& cache(std::uint32_t plane) { return cache_reg_[plane]; }
    std::vector<std::uint8_t> parameter_page() const;
    void weaken_mlc_page(const Decoded& d, std::vector<std::uint8_t>& reg) const;
    // Interface timing (chip_timing.cpp): page data moved faster than the
    // chip's shortest cycle arrive garbled; a feature value the chip does not
    // support is not taken, a feature address it lacks is a fault.
    void garble_fast_cycle(std::uint8_t* bytes, std::size_t n, std::uint32_t first_column,
                           bool program) const;
    bool feature_taken(std::uint8_t feature, const std::vector<std::uint8_t>& value) const;
    void known_feature(std::uint8_t addr);
    Ns data_cycle_ = 0;

    SocCore& core_;
    ChipPreset preset_;
    const int& wp_level_;
    int cs_;
    ChipTrace trace_;
    std::shared_ptr<ChipCells> cells_;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>>& pages_ = cells_->pages;

    std::uint8_t cmd_ = 0;            // last command
    std::vector<std::uint8_t> addr_;  // address bytes since the last command
    std::uint8_t addr_cmd_ = 0;       // the command those bytes belong to
    bool collecting_ = false, addr_traced_ = false, addr_used_ = false;
    std::vector<std::uint32_t> plane_rows_;  // rows named by 60h / 00h / 80h-11h of a two-plane sequence
    std::vector<std::vector<std::uint8_t>> page_reg_, cache_reg_;
    std::vector<std::uint32_t> page_reg_row_;
    std::vector<std::uint32_t> loaded_rows_;  // the row or pair the last read or cache read loaded
    std::uint32_t out_plane_ = 0, column_ = 0, program_row_ = 0;
    std::uint32_t area_ = 0;  // 512-byte pages: first byte of the pointer's area (0, 256, 512)
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
        pending_program_;  // 80h-11h first planes
    bool program_open_ = false, program_started_ = false, after_two_plane_ = false, cache_mode_ = false;
    Out out_ = Out::None;
    std::size_t out_pos_ = 0;
    std::uint8_t feature_addr_ = 0;
    std::vector<std::uint8_t> feature_in_;
    std::map<std::uint8_t, std::array<std::uint8_t, 4>> features_;
    Ns busy_until_ = 0, array_busy_until_ = 0;
    Ns ready_line_low_until_ = 0;  // a late ready line (long_busy_once, long_busy_at)
    Ns programming_until_ = 0;     // the array programs queued pages until then
    Ns array_time_ = 0;
    std::map<std::uint32_t, BadMarkPages>& factory_bad_ = cells_->factory_bad;
    std::unordered_map<std::uint64_t, unsigned>& programs_ = cells_->programs;
    bool powered_ = true;
    unsigned long programs_and_erases_ = 0, power_cut_at_ = 0;
    bool power_cut_now();  // counts one program or erase: true when it is the cut one
    bool fail_ = false, prev_fail_ = false;
    // A program still running when reset comes leaves the page half written.
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> program_undo_;
    std::vector<std::uint8_t> program_data_;
    std::unique_ptr<ChipVendor> vendor_;
    std::set<std::uint64_t>& slc_pages_ = cells_->slc_pages;
};

}  // namespace simnand
