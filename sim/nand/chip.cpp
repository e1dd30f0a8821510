/*
 * Simulates a raw NAND chip at the level of bus cycles: command, address and data bytes go in, and
 * data, status bits and busy times come out. command() closes the address gathered by address()
 * and either acts or waits for a confirm command. A read copies cells from pages_ to page_reg_ and
 * cache_reg_, from where data_in() serves it; a program gathers bytes in data_out() and reaches
 * pages_ through do_program(). Cell changes happen at the confirm, while go_busy() only moves
 * deadlines on the shared clock, so a reset that comes early rebuilds a half-written page from
 * program_undo_. Protocol mistakes go to fault().
 */
#include "simnand/chip.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "chip_vendor.h"
#include "simnand/opcodes.h"

namespace simnand {

std::string hex2(unsigned v) {
    // Masking to eight bits keeps the result at two digits, so 0x1E0 prints as E0 and the buffer
    // cannot overflow.
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

namespace {

// Bits moved well past what any ECC corrects.
void ruin(std::vector<std::uint8_t>& bytes) {
    // 0x5A flips four bits in every fourth byte, which makes 1,024 wrong bits in 1,024 bytes.
    // Being an XOR, a second pass over the same bytes would restore them.
    for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i] ^= 0x5A;
}

// Marks a chip that hangs; ready_at() turns it into an empty result.
constexpr Ns kNever = std::numeric_limits<Ns>::max();

// ONFI CRC-16: polynomial 0x8005, seed 0x4F4E, most significant bit first.
std::uint16_t onfi_crc(const std::uint8_t* bytes, std::size_t n) {
    // Each byte is XORed into the top half and shifted out bit by bit, with no final inversion.
    // With n = 0 the seed itself comes back.
    std::uint16_t crc = 0x4F4E;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

void put_le(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v, int n) {
    // Least significant byte first: 2048 in four bytes becomes 00 08 00 00. The caller keeps at +
    // n within p and n at four or less, since a wider shift is undefined.
    for (int i = 0; i < n; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

const ChipPreset& preset_small_slc() {
    // The braces fill the preset by position, so the values must keep the order of the struct's
    // fields. The static is built on the first call, and the returned reference stays valid until
    // the program ends.
    static const ChipPreset p{"small-slc",
                              {0xEC, 0xDA, 0x10, 0x95, 0x40},
                              {2048, 64, 64, 64, 2048, 1, 1, 0, 5, 3, 1},
                              {25 * kUs, 200 * kUs, 1500 * kUs, 5 * kUs, 3 * kUs, 1 * kUs, 1 * kUs},
                              false,
                              "",
                              0};
    return p;
}

const ChipPreset& preset_mlc_2plane() {
    static const ChipPreset p{"mlc-2plane",
                              {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43},
                              {8192, 640, 128, 128, 4152, 2, 1, 0, 5, 3, 2},
                              {60 * kUs, 1300 * kUs, 3 * kMs, 10 * kUs, 5 * kUs, 1 * kUs, 1 * kUs},
                              false,
                              "",
                              0};
    return p;
}

const ChipPreset& preset_two_die_gap() {
    // Blocks have 192 pages but start 256 rows apart, so rows 192 to 255 of a block name no page.
    // 1,024 blocks of 256 rows make 2^18 rows, which is why the second die starts at bit 18.
    static const ChipPreset p{"two-die-gap",
                              {0x2C, 0x88, 0x09, 0xC6, 0x89, 0x00},
                              {16384, 1280, 192, 256, 1024, 2, 2, 18, 5, 3, 3},
                              {90 * kUs, 2 * kMs, 5 * kMs, 10 * kUs, 5 * kUs, 1 * kUs, 1 * kUs},
                              true,
                              "SIM16K2DIE          ",
                              40};
    return p;
}

void ChipTrace::add(const std::string& token) {
    // The separator goes in front of a token except the first, so the text never starts or ends
    // with a space and data() can find the last token by searching for one.
    if (!text_.empty()) text_ += ' ';
    text_ += token;
}

void ChipTrace::data(char kind, std::size_t n) {
    // R(8192) followed by R(640) reads as one transfer of two parts.
    std::size_t last = text_.rfind(' ');
    std::size_t start = last == std::string::npos ? 0 : last + 1;
    // Joins the transfer to the last token if that has the same kind: R(8192) becomes R(8192+640).
    // Asking for the parenthesis keeps a command such as D0 from passing for a D transfer, and the
    // size test keeps both indexes in range.
    if (text_.size() > start + 2 && text_[start] == kind && text_[start + 1] == '(' && text_.back() == ')') {
        text_.pop_back();
        text_ += '+' + std::to_string(n) + ')';
        return;
    }
    add(std::string(1, kind) + '(' + std::to_string(n) + ')');
}

// Without `cells` the chip gets a fresh store of its own. A store passed in is shared, so its
// contents can outlive this object and be given to another.
NandChip::NandChip(SocCore& core, const ChipPreset& preset, const int& wp_level, int cs,
                   std::shared_ptr<ChipCells> cells)
    : core_(core),
      preset_(preset),
      wp_level_(wp_level),
      cs_(cs),
      cells_(cells ? std::move(cells) : std::make_shared<ChipCells>()) {
    const ChipGeometry& g = preset_.geometry;
    // One register per plane, filled with 0xFF like an erased page, so output before the first
    // load reads as blank.
    page_reg_.assign(g.planes, std::vector<std::uint8_t>(page_bytes(), 0xFF));
    cache_reg_ = page_reg_;
    page_reg_row_.assign(g.planes, 0);
    // Set Features stores only to addresses that have an entry in this map, and Get Features reads
    // zeros for the others.
    features_[0x01] = {0, 0, 0, 0};
    features_[0x10] = {0, 0, 0, 0};
    // The vendor part is made last because it receives *this and may look at the registers and
    // features. With neither preset field set vendor_ stays empty, hence the test before each use.
    if (preset_.hynix)
        vendor_ = make_hynix_vendor(*this, *preset_.hynix);
    else if (preset_.toshiba_retry)
        vendor_ = make_toshiba_vendor(*this);
}

NandChip::~NandChip() = default;

bool NandChip::enhanced_slc() const {
    return vendor_ && vendor_->enhanced_slc();
}
bool NandChip::otp_mode() const {
    return vendor_ && vendor_->otp_mode();
}
std::optional<std::uint8_t> NandChip::maker_register(std::uint8_t addr) const {
    return vendor_ ? vendor_->reg(addr) : std::nullopt;
}

void NandChip::fault(const std::string& what) {
    core_.faults.flag("nand chip cs" + std::to_string(cs_) + ": " + what);
}

// An unpowered chip counts as ready at once, so waiting on it ends. An empty result means never.
// Otherwise the time returned is not before now, and equals now when nothing holds the chip back.
std::optional<Ns> NandChip::ready_at() const {
    if (!powered_) return core_.clock.now();
    if (busy_until_ == kNever) return std::nullopt;
    return std::max({busy_until_, ready_line_low_until_, core_.clock.now()});
}

std::uint8_t NandChip::status() const {
    std::uint8_t s = 0;
    if (!powered_) return s;
    if (wp_level_) s |= op::kStatusWritable;
    if (ready()) s |= op::kStatusReady;
    // This bit can lag behind the ready bit: after a cache operation the chip takes commands again
    // while the array is still working.
    if (core_.clock.now() >= array_busy_until_) s |= op::kStatusArrayReady;
    if (prev_fail_) s |= op::kStatusFailPrevious;
    if (fail_) s |= op::kStatusFail;
    return s;
}

// Turns a row address into a dense page index without the gaps between blocks. On the two-die
// preset row 262917 is die 1 with 773 left over, so block 3, page 5: global block 1027, plane 1
// and index 1027 * 192 + 5 = 197189.
NandChip::Decoded NandChip::decode(std::uint32_t row, const char* what) {
    const ChipGeometry& g = preset_.geometry;
    std::uint32_t die = 0, inner = row;
    if (g.dies > 1) {
        die = row >> g.die_shift;
        inner = row & ((1u << g.die_shift) - 1);
    } else if (g.die_shift == 0 && row / g.pages_per_block_with_gap >= g.blocks_per_die) {
        die = 1;  // beyond the only die
    }
    std::uint32_t block = inner / g.pages_per_block_with_gap, in_block = inner % g.pages_per_block_with_gap;
    bool valid = die < g.dies && block < g.blocks_per_die && in_block < g.pages_per_block;
    if (!valid) {
        // A bad row is folded back onto an existing page even when it is reported, so callers can
        // use the result as an index without checking `valid`.
        if (knobs.strict_rows)
            fault(std::string(what) + " row " + std::to_string(row) + " is not a page of the chip");
        die %= g.dies;
        block %= g.blocks_per_die;
        in_block %= g.pages_per_block;
    }
    std::uint32_t global = die * g.blocks_per_die + block;
    return Decoded{valid, static_cast<std::uint64_t>(global) * g.pages_per_block + in_block, global,
                   block % g.planes, in_block};
}

// The same arithmetic as decode() but with no range check, so the row must name a real page. Row
// 200 of the two-die preset lies in a gap and would give 200, the number of page 8 in block 1.
std::uint32_t NandChip::page_number(std::uint32_t row) const {
    const ChipGeometry& g = preset_.geometry;
    std::uint32_t die = 0, inner = row;
    if (g.dies > 1) {
        die = row >> g.die_shift;
        inner = row & ((1u << g.die_shift) - 1);
    }
    std::uint32_t block = die * g.blocks_per_die + inner / g.pages_per_block_with_gap;
    return block * g.pages_per_block + inner % g.pages_per_block_with_gap;
}

// The inverse of decode() for a chip-wide block number: block 1027, page 5 gives 5 + 3 * 256 +
// 2^18 = 262917 on the two-die preset.
std::uint32_t NandChip::row_of(std::uint32_t block, std::uint32_t page_in_block) const {
    const ChipGeometry& g = preset_.geometry;
    std::uint32_t die = block / g.blocks_per_die;
    return page_in_block + (block % g.blocks_per_die) * g.pages_per_block_with_gap + (die << g.die_shift);
}

std::vector<std::uint8_t> NandChip::page(std::uint32_t row) const {
    // decode() may report a fault and so is not const. Strictness is switched off around the call
    // and put back, which makes looking at a page free of side effects. A page with no entry is
    // erased and reads as 0xFF.
    auto self = const_cast<NandChip*>(this);
    bool strict = self->knobs.strict_rows;
    self->knobs.strict_rows = false;
    Decoded d = self->decode(row, "");
    self->knobs.strict_rows = strict;
    auto it = pages_.find(d.index);
    return it == pages_.end() ? std::vector<std::uint8_t>(page_bytes(), 0xFF) : it->second;
}

void NandChip::set_page(std::uint32_t row, const std::vector<std::uint8_t>& bytes) {
    // Short input is padded with 0xFF and long input is cut. The page is replaced outright,
    // without the 1-to-0 rule, the order check or the program count of do_program().
    std::vector<std::uint8_t> p(page_bytes(), 0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), p.size()), p.begin());
    pages_[decode(row, "set_page").index] = std::move(p);
}

void NandChip::mark_factory_bad(std::uint32_t block, BadMarkPages where) {
    // The block is remembered besides being marked, so that confirm_erase() can make its erase
    // fail or put the marks back afterwards.
    factory_bad_[block] = where;
    put_bad_marks(block, where);
}

void NandChip::put_bad_marks(std::uint32_t block, BadMarkPages where) {
    const ChipGeometry& g = preset_.geometry;
    // The mark is the first spare byte, or the sixth on 512-byte pages, which is byte 517.
    const std::uint32_t mark = g.page_size + (g.page_size == 512 ? 5 : 0);
    // Two neighbouring pages carry the mark: 0 and 1, or the last two, which are 126 and 127 in a
    // block of 128.
    const std::uint32_t first = where == BadMarkPages::First ? 0 : g.pages_per_block - 2;
    for (std::uint32_t pg = first; pg < first + 2; ++pg) {
        std::uint32_t row = row_of(block, pg);
        std::vector<std::uint8_t> p = page(row);
        p[mark] = 0x00;
        set_page(row, p);
    }
}

// ------------------------------------------------------------------ cycles

void NandChip::flush_address() {
    // An address has no end marker, so the next command or data transfer closes it by calling this
    // first. The bytes stay in addr_ because a later confirm still needs them, and addr_traced_
    // keeps them from being logged twice.
    collecting_ = false;
    if (addr_traced_ || addr_.empty()) return;
    addr_traced_ = true;
    switch (addr_cmd_) {
        case op::kRead:
        case op::kProgram:
        case op::kProgramSecondPlane:
            // With fewer than three cycles there is no row to show, and the bytes are logged in
            // raw form below. The column appears only when it is not zero, as in A(5/c2048).
            if (addr_.size() >= 3) {
                std::uint32_t col = page_column();
                std::string token = "A(" + std::to_string(page_row());
                if (col) token += "/c" + std::to_string(col);
                trace_.add(token + ")");
                return;
            }
            break;
        case op::kErase:
            trace_.add("A(" + std::to_string(take_row(0, addr_.size())) + ")");
            return;
        case op::kChangeReadColumn:
        case op::kChangeWriteColumn:
            trace_.add("C(" + std::to_string(take_row(0, addr_.size())) + ")");
            return;
        default:
            break;
    }
    std::string token = "A(";
    for (std::size_t i = 0; i < addr_.size(); ++i) token += (i ? ",0x" : "0x") + hex2(addr_[i]);
    trace_.add(token + ")");
}

std::uint32_t NandChip::take_row(std::size_t first, std::size_t count) const {
    std::uint32_t v = 0;
    // Cycles come least significant first. For address bytes 00 00 05 01 00, take_row(2, 3) gives
    // 0x0105 = 261. Missing cycles count as zero and four bytes are the limit.
    for (std::size_t i = 0; i < count && first + i < addr_.size() && i < 4; ++i)
        v |= addr_[first + i] << (8 * i);
    return v;
}

std::uint32_t NandChip::page_column() const {
    if (column_bytes() == 2) return take_row(0, 2);
    return area_ + (addr_.empty() ? 0u : addr_[0]);
}

std::uint32_t NandChip::take_column() {
    std::uint32_t col = page_column();
    // The second-half pointer lasts for one operation while the spare pointer, 512, stays in
    // force. page_column() leaves the pointer alone, so tracing an address does not use it up.
    if (area_ == 256) area_ = 0;
    return col;
}

// 512-byte pages: 00h points at the first half, 01h at the second (for the
// next operation only), 50h at the spare; the address that follows is a read's.
bool NandChip::pointer_command(std::uint8_t cmd) {
    if (column_bytes() != 1) return false;
    // 00h resets the pointer but returns false, so command() still handles it as a read. True
    // means that the command has been dealt with here.
    if (cmd == op::kRead) area_ = 0;
    if (cmd != op::kReadSecondHalf && cmd != op::kReadSpare) return false;
    area_ = cmd == op::kReadSecondHalf ? 256 : 512;
    cmd_ = op::kRead;
    return true;
}

bool NandChip::expect_address(std::size_t count, const char* what) {
    if (addr_.size() == count) return true;
    fault(std::string(what) + " with " + std::to_string(addr_.size()) + " address cycles, expected " +
          std::to_string(count));
    return false;
}

void NandChip::address(std::uint8_t byte) {
    if (!powered_) return;
    // The first byte after a flush starts a new address, tied to the command that was current
    // then. Clearing addr_used_ lets one later step consume it.
    if (!collecting_) {
        addr_.clear();
        addr_cmd_ = cmd_;
        collecting_ = true;
        addr_traced_ = false;
        addr_used_ = false;
    }
    addr_.push_back(byte);
    if (vendor_ && vendor_->address(byte)) return;
    // Single-cycle commands act on their address at once.
    if (addr_.size() != 1) return;
    switch (addr_cmd_) {
        case op::kReadId:
            out_ = byte == op::kReadIdOnfi ? Out::OnfiSignature : Out::Id;
            out_pos_ = 0;
            break;
        case op::kReadParameterPage:
            out_ = Out::Parameter;
            out_pos_ = 0;
            go_busy(preset_.timing.tR, preset_.timing.tR);
            break;
        case op::kGetFeatures:
            known_feature(byte);
            feature_addr_ = byte;
            out_ = Out::Feature;
            out_pos_ = 0;
            go_busy(preset_.timing.tFEAT, preset_.timing.tFEAT);
            break;
        // Only the address is taken here; the busy time starts in data_out() once the four value
        // bytes are in.
        case op::kSetFeatures:
            known_feature(byte);
            feature_addr_ = byte;
            feature_in_.clear();
            break;
        default:
            break;
    }
}

// The array takes an operation when it has finished the ones queued before
// it. A cache operation frees the cache register `cache` after that; any other
// keeps the chip busy until the array is done with everything.
void NandChip::go_busy(Ns cache, Ns array) {
    Ns now = core_.clock.now();
    // A countdown: with stuck_busy_at = 3 the third call hangs, and 0 switches it off. The &&
    // keeps a zero from being decremented.
    const bool hangs_now = knobs.stuck_busy_at && --knobs.stuck_busy_at == 0;
    if (knobs.stuck_busy || hangs_now) {
        busy_until_ = array_busy_until_ = kNever;
        return;
    }
    // If it is 20, the array is busy until 60, and cache and array times are 5 and 100, the work
    // starts at 60: the chip is ready at 65 and the array at 160.
    Ns start = std::max(array_busy_until_, now);
    array_busy_until_ = start + array;
    array_time_ += array;
    busy_until_ = cache == array ? array_busy_until_ : start + cache;
    // The array must not look finished before the chip itself is ready, even if the cache time is
    // the longer one.
    if (busy_until_ > array_busy_until_) array_busy_until_ = busy_until_;
    // long_busy_at counts operations down and the delay hits once it is 1 or 0. Only the ready
    // line is held low for longer; array_busy_until_ does not move.
    if (knobs.long_busy_once && knobs.long_busy_at > 1) {
        --knobs.long_busy_at;
    } else if (knobs.long_busy_once) {
        ready_line_low_until_ = busy_until_ + knobs.long_busy_once;
        knobs.long_busy_once = 0;
        knobs.long_busy_at = 0;
    }
}

void NandChip::command(std::uint8_t cmd) {
    if (!powered_) return;
    // Flushing first puts the address before this command in the trace and ends its collection.
    flush_address();
    trace_.add(hex2(cmd));
    // Status and reset are the two commands accepted while busy. Any other is reported and then
    // still carried out.
    if (!ready() && cmd != op::kReadStatus && cmd != op::kReset)
        fault("command " + hex2(cmd) + " while busy");
    if (pointer_command(cmd)) return;
    if (vendor_ && vendor_->command(cmd)) {
        cmd_ = cmd;
        return;
    }
    switch (cmd) {
        case op::kReset:
            reset();
            if (vendor_) vendor_->reset();
            return;
        case op::kReadStatus:
            // cmd_, the address and the column stay as they are, so a status poll in the middle of
            // a sequence does not disturb it.
            out_ = Out::Status;
            return;
        case op::kReadConfirm:
        case op::kReadConfirmCache:
            confirm_read(cmd);
            return;
        case op::kCacheReadNext:
        case op::kCacheReadLast:
            cache_read(cmd);
            return;
        case op::kChangeReadColumnConfirm:
            if (addr_cmd_ == op::kChangeReadColumn && expect_address(2, "change read column")) {
                column_ = take_row(0, 2);
                addr_used_ = true;
                out_ = Out::Cache;
            }
            return;
        case op::kProgramConfirm:
        case op::kProgramFirstPlane:
        case op::kProgramCache:
            confirm_program(cmd);
            return;
        case op::kEraseConfirm:
            confirm_erase();
            return;
        case op::kErase:
            // The first row of a two-plane sequence is kept when the second 60h comes.
            if (addr_cmd_ == op::kErase && !addr_used_ && !addr_.empty()) {
                plane_rows_.push_back(take_row(0, addr_.size()));
                // Marked as used, or take_rows() would add the same row a second time at the
                // confirm.
                addr_used_ = true;
            }
            cmd_ = cmd;
            return;
        case op::kRead:
            // 00h after a two-plane load selects the plane to read out (00 A 05 C E0).
            if (addr_cmd_ == op::kErase && !addr_used_ && !addr_.empty()) {
                plane_rows_.push_back(take_row(0, addr_.size()));
                addr_used_ = true;
            }
            cmd_ = cmd;
            return;
        case op::kChangeReadColumn:
            // Here the 00h address loads nothing: its row, after two column cycles, only tells
            // which plane's register to read. Marking it used keeps a later confirm from treating
            // it as a read.
            if (addr_cmd_ == op::kRead && !addr_used_ && addr_.size() >= 3) {
                out_plane_ = decode(take_row(2, addr_.size() - 2), "read plane select").plane;
                addr_used_ = true;
            }
            cmd_ = cmd;
            return;
        case op::kProgram:
        case op::kProgramSecondPlane:
        case op::kChangeWriteColumn:
        case op::kReadId:
        case op::kReadParameterPage:
        case op::kGetFeatures:
        case op::kSetFeatures:
            // A new 80h drops pages queued by an abandoned two-plane program, unless it comes
            // right after the first plane's confirm and opens the second plane.
            if (cmd == op::kProgram && !after_two_plane_) pending_program_.clear();
            after_two_plane_ = false;
            // A column change keeps an open program open but cannot open one. Clearing
            // program_started_ makes the next data or confirm pick up the new address.
            program_open_ = cmd == op::kProgram || cmd == op::kProgramSecondPlane ||
                            (cmd == op::kChangeWriteColumn && program_open_);
            program_started_ = false;
            cmd_ = cmd;
            return;
        default:
            cmd_ = cmd;
            fault("unknown command " + hex2(cmd));
    }
}

void NandChip::start_program_if_needed() {
    // Runs at the first data or at the confirm, because only then is the address known to be
    // complete. The flag makes further data of the same load skip it.
    if (program_started_ || !program_open_) return;
    program_started_ = true;
    // Moving the column keeps the row and the bytes already loaded, so the register must not be
    // cleared on this path.
    if (addr_cmd_ == op::kChangeWriteColumn) {
        if (expect_address(2, "change write column")) column_ = take_row(0, 2);
        addr_used_ = true;
        return;
    }
    if (!expect_address(preset_.geometry.addr_cycles, "program")) return;
    addr_used_ = true;
    program_row_ = page_row();
    out_plane_ = decode(program_row_, "program").plane;
    column_ = take_column();
    // Bytes the host never sends stay 0xFF, and programming ones leaves the cells as they were.
    cache(out_plane_).assign(page_bytes(), 0xFF);
}

void NandChip::data_out(const std::uint8_t* bytes, std::size_t n) {
    if (!powered_) return;
    flush_address();
    trace_.data('D', n);
    if (vendor_ && vendor_->data_out(bytes, n)) return;
    if (addr_cmd_ == op::kSetFeatures && cmd_ == op::kSetFeatures) {
        feature_in_.insert(feature_in_.end(), bytes, bytes + n);
        // The four bytes may arrive over several calls. An address without an entry stores nothing
        // but still makes the chip busy, and bytes past the fourth are dropped.
        if (feature_in_.size() >= 4) {
            auto feature = features_.find(feature_addr_);
            if (feature != features_.end() && feature_taken(feature_addr_, feature_in_))
                std::copy_n(feature_in_.begin(), 4, feature->second.begin());
            feature_in_.clear();
            go_busy(preset_.timing.tFEAT, preset_.timing.tFEAT);
        }
        return;
    }
    start_program_if_needed();
    if (!program_open_) {
        fault("data written with no program open");
        return;
    }
    std::vector<std::uint8_t>& reg = cache(out_plane_);
    if (column_ + n > reg.size()) {
        fault("program data runs past the page: column " + std::to_string(column_) + " + " +
              std::to_string(n));
        // Only the part that fits is kept: 20 bytes at column 2100 of a 2,112-byte register are
        // cut to 12, and none is left if the column is already past the end.
        n = column_ < reg.size() ? reg.size() - column_ : 0;
    }
    std::copy_n(bytes, n, reg.begin() + column_);
    garble_fast_cycle(&reg[column_], n, column_, true);
    column_ += static_cast<std::uint32_t>(n);
}

void NandChip::data_in(std::uint8_t* bytes, std::size_t n) {
    if (!powered_) {
        std::fill_n(bytes, n, std::uint8_t{0});
        return;
    }
    flush_address();
    trace_.data('R', n);
    if (!ready() && out_ != Out::Status) fault("data read while busy");
    if (vendor_ && vendor_->data_in(bytes, n)) return;
    std::vector<std::uint8_t> param;
    // Built once per transfer rather than once per byte.
    if (out_ == Out::Parameter) param = parameter_page();
    // The loop moves column_ on, while the garbling after it needs the column where the transfer
    // began.
    const std::uint32_t first_column = column_;
    for (std::size_t i = 0; i < n; ++i, ++out_pos_) {
        std::uint8_t v = 0;
        switch (out_) {
            case Out::Id:
                v = knobs.id_repeats || out_pos_ < preset_.id.size()
                        ? preset_.id[out_pos_ % preset_.id.size()]
                        : 0;
                break;
            case Out::OnfiSignature:
                v = (preset_.onfi && out_pos_ < 4) ? "ONFI"[out_pos_] : 0;
                break;
            case Out::Parameter:
                v = param[out_pos_ % (3 * 256)];
                break;
            case Out::Feature: {
                auto feature = features_.find(feature_addr_);
                v = out_pos_ < 4 && feature != features_.end() ? feature->second[out_pos_] : 0;
                break;
            }
            case Out::Status:
                v = status();
                break;
            case Out::Cache: {
                const std::vector<std::uint8_t>& reg = cache_reg_[out_plane_];
                if (column_ < reg.size()) {
                    v = reg[column_++];
                } else {
                    // Only a transfer that starts past the end is reported. One that runs over the
                    // end is filled up with 0xFF.
                    if (i == 0) fault("read runs past the page");
                    v = 0xFF;
                }
                break;
            }
            case Out::None:
                if (i == 0) fault("data read with nothing to read");
                break;
        }
        bytes[i] = v;
    }
    if (out_ == Out::Cache) garble_fast_cycle(bytes, n, first_column, false);
}

// ------------------------------------------------------------------ operations

void NandChip::load_page(std::uint32_t plane, std::uint32_t row) {
    Decoded d = decode(row, "read");
    auto it = pages_.find(d.index);
    std::vector<std::uint8_t>& reg = page_reg_[plane];
    // The row is kept as given, gaps included, so that a bare cache read can count on from it.
    page_reg_row_[plane] = row;
    if (vendor_ && vendor_->otp_mode()) {
        auto otp = vendor_->page_instead(row);
        reg.assign(page_bytes(), 0xFF);
        if (otp) std::copy_n(otp->begin(), std::min(otp->size(), reg.size()), reg.begin());
        return;
    }
    if (it == pages_.end())
        reg.assign(page_bytes(), 0xFF);
    else
        reg = it->second;
    // From here on the damage goes into the register and not into pages_, so the stored data stays
    // intact and another read, perhaps at a different retry level, starts afresh. Erased pages are
    // not weakened.
    if (it != pages_.end()) weaken_mlc_page(d, reg);
    // Looked up by the row as addressed, not by the dense index. Bits count from the least
    // significant of byte 0: bit 19 is mask 0x08 of byte 2.
    auto flips = knobs.flip_bits.find(row);
    if (flips != knobs.flip_bits.end())
        for (std::uint32_t bit : flips->second)
            if (bit / 8 < reg.size()) reg[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto level_flips = knobs.retry_flip_bits.find({row, read_retry_level});
    if (level_flips != knobs.retry_flip_bits.end())
        for (std::uint32_t bit : level_flips->second)
            if (bit / 8 < reg.size()) reg[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto only = knobs.readable_only_at_level.find(row);
    if (only != knobs.readable_only_at_level.end() && only->second != read_retry_level) ruin(reg);
}

// Weak multi-level cells: a fixed spread of flipped bits in every 1,024
// bytes and in the spare's tail, so that each ECC sector sees the same count.
void NandChip::weaken_mlc_page(const Decoded& d, std::vector<std::uint8_t>& reg) const {
    const unsigned n = std::min(knobs.weak_mlc_flips, 1024u);
    // Pages programmed in enhanced SLC mode are listed in slc_pages_ and stay strong until an
    // erase or an ordinary program removes them from it.
    if (!n || preset_.geometry.bits_per_cell < 2 || slc_pages_.count(d.index)) return;
    for (std::size_t chunk = 0; chunk < reg.size(); chunk += 1024) {
        // The last chunk may be shorter, so positions scale with its length: four flips fall on
        // bytes 0, 256, 512 and 768 of a full chunk, but on 0, 160, 320 and 480 of a 640-byte
        // tail.
        const std::size_t len = std::min<std::size_t>(1024, reg.size() - chunk);
        for (unsigned j = 0; j < n; ++j)
            reg[chunk + std::size_t{j} * len / n] ^= static_cast<std::uint8_t>(1u << (j % 8));
    }
}

// Rows of a (two-plane) operation: those kept by earlier 60h cycles plus the
// address just given with the page or erase command.
std::vector<std::uint32_t> NandChip::take_rows(const char* what) {
    // A moved-from vector has no guaranteed contents, so it is cleared explicitly; leftover rows
    // would join the next operation.
    std::vector<std::uint32_t> rows = std::move(plane_rows_);
    plane_rows_.clear();
    if (!addr_used_ && !addr_.empty()) {
        if (addr_cmd_ == op::kRead && expect_address(preset_.geometry.addr_cycles, what)) {
            column_ = take_column();
            rows.push_back(page_row());
        } else if (addr_cmd_ == op::kErase && expect_address(preset_.geometry.erase_addr_cycles, what)) {
            rows.push_back(take_row(0, addr_.size()));
        }
        // Set even when the cycle count was wrong, so that a bad address is not picked up again by
        // a later confirm.
        addr_used_ = true;
    }
    check_planes(rows, what);
    return rows;
}

void NandChip::check_planes(const std::vector<std::uint32_t>& rows, const char* what) {
    if (rows.size() > 2) fault(std::string(what) + " names " + std::to_string(rows.size()) + " rows");
    // Single rows need no partner, and more than two have just been reported, so only pairs are
    // compared.
    if (rows.size() != 2) return;
    Decoded a = decode(rows[0], what), b = decode(rows[1], what);
    if (a.page_in_block != b.page_in_block || a.plane == b.plane)
        fault(std::string(what) + ": two-plane rows " + std::to_string(rows[0]) + " and " +
              std::to_string(rows[1]) + " need the same page in different planes");
}

void NandChip::confirm_read(std::uint8_t cmd) {
    if (core_.clock.now() < programming_until_) fault("read while the array still programs");
    std::uint32_t col = 0;
    std::vector<std::uint32_t> rows = take_rows("read");
    // Must follow take_rows(), which sets column_ from the address.
    col = column_;
    if (rows.empty()) {
        fault("read confirm without an address");
        return;
    }
    for (std::uint32_t row : rows) {
        std::uint32_t plane = decode(row, "read").plane;
        load_page(plane, row);
        cache_reg_[plane] = page_reg_[plane];
        out_plane_ = plane;
    }
    loaded_rows_ = rows;
    // The loop leaves the last plane selected. After a two-plane read the output starts with the
    // row named first, at column 0.
    if (rows.size() > 1) out_plane_ = decode(rows.front(), "read").plane;
    column_ = rows.size() > 1 ? 0 : col;
    cache_mode_ = cmd == op::kReadConfirmCache;
    out_ = Out::Cache;
    go_busy(preset_.timing.tR, preset_.timing.tR);
}

void NandChip::cache_read(std::uint8_t cmd) {
    if (core_.clock.now() < programming_until_) fault("read while the array still programs");
    std::vector<std::uint32_t> rows;
    // 00h-A-31h and 60h-A-60h-A-31h name the pages to load next; a bare 31h takes the following ones.
    if (cmd == op::kCacheReadNext && (!plane_rows_.empty() || (!addr_used_ && !addr_.empty())))
        rows = take_rows("cache read");
    // Hand the page already loaded to the output register, then load the next.
    for (std::uint32_t plane = 0; plane < preset_.geometry.planes; ++plane)
        cache_reg_[plane] = page_reg_[plane];
    if (cmd == op::kCacheReadNext) {
        if (rows.empty()) rows = next_rows();
        for (std::uint32_t row : rows) load_page(decode(row, "cache read").plane, row);
        out_plane_ = decode(rows.front(), "cache read").plane;
        loaded_rows_ = rows;
        // The host waits only for the register handover while the array goes on loading for tR.
        // The last cache read below loads nothing, so both times are the short one.
        go_busy(preset_.timing.tCBSY, preset_.timing.tR);
    } else {
        cache_mode_ = false;
        go_busy(preset_.timing.tCBSY, preset_.timing.tCBSY);
    }
    column_ = 0;
    out_ = Out::Cache;
}

// A bare 31h loads the page after each one the page registers hold: both
// planes after a two-plane load.
std::vector<std::uint32_t> NandChip::next_rows() {
    std::vector<std::uint32_t> rows = loaded_rows_;
    // No rows are recorded after a reset, so the count goes on from what the selected plane's
    // register last loaded.
    if (rows.empty()) rows.push_back(page_reg_row_[out_plane_]);
    for (std::uint32_t& row : rows) {
        if (decode(row, "cache read").page_in_block + 1 >= preset_.geometry.pages_per_block)
            fault("sequential cache read past the end of the block");
        ++row;
    }
    return rows;
}

// A multi-level part programs the pages of a block once each, in order.
bool NandChip::breaks_program_order(const Decoded& d) const {
    const ChipGeometry& g = preset_.geometry;
    if (g.bits_per_cell < 2 || !knobs.mlc_program_order) return false;
    // Looks from this page to the end of the block for anything stored. With page 5 written, page
    // 3 is refused and page 6 allowed; skipping pages upward is no breach.
    const std::uint64_t first = static_cast<std::uint64_t>(d.block) * g.pages_per_block;
    for (std::uint64_t index = d.index; index < first + g.pages_per_block; ++index)
        if (pages_.count(index)) return true;  // this page again, or one above it
    return false;
}

std::optional<std::uint32_t> NandChip::paired_lower_page(std::uint32_t page_in_block) const {
    const ChipGeometry& g = preset_.geometry;
    if (g.bits_per_cell < 2) return std::nullopt;
    // 0, then the odd pages; or 0, 1, then 4k+2 and 4k+3 on blocks of 256 pages and more.
    std::vector<bool> lower(g.pages_per_block, false);
    // A block of 128 pages at two bits per cell has 64 lower pages: 0, 1, 3, 5 and so on to 125.
    // With 256 pages they run 0, 1, 2, 3, 6, 7, 10, 11.
    const std::uint32_t count = std::min<std::uint32_t>(g.pages_per_block / g.bits_per_cell, 128);
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t pg =
            g.pages_per_block < 256 ? (n == 0 ? 0 : 2 * n - 1) : (n < 2 ? n : 4 * ((n - 2) / 2) + 2 + n % 2);
        if (pg < g.pages_per_block) lower[pg] = true;
    }
    if (page_in_block >= g.pages_per_block || lower[page_in_block]) return std::nullopt;
    // The n-th page that is not lower pairs with the n-th lower one. In a block of 128 pages, page
    // 2 pairs with 0, page 4 with 1 and page 6 with 3.
    std::uint32_t rank = 0;
    for (std::uint32_t pg = 0; pg < page_in_block; ++pg) rank += lower[pg] ? 0 : 1;
    for (std::uint32_t pg = 0; pg < g.pages_per_block; ++pg)
        if (lower[pg] && rank-- == 0) return pg;
    // Reached where other pages outnumber lower ones: 192 pages at three bits per cell have 64
    // lower pages and 128 others, so the later ones find no partner.
    return std::nullopt;
}

// Bits that a program beyond the part's partial-program limit upsets: one
// in every 64 bytes, so that no ECC sector stays clean.
void NandChip::count_program(const Decoded& d, std::vector<std::uint8_t>& cells) {
    // Counts programs of the page since its last erase. With a limit of 4 the fifth flips bit 5 of
    // bytes 5, 69, 133 and so on; tying the position to n keeps the next program from undoing
    // these flips.
    const unsigned n = ++programs_[d.index];
    if (preset_.geometry.bits_per_cell != 1 || n <= knobs.slc_partial_programs) return;
    for (std::size_t i = n % 64; i < cells.size(); i += 64)
        cells[i] ^= static_cast<std::uint8_t>(1u << (n % 8));
}

void NandChip::do_program(std::uint32_t row, const std::vector<std::uint8_t>& data) {
    Decoded d = decode(row, "program");
    // Breaking the order sets the fail status, but the data is written all the same.
    if (breaks_program_order(d)) fail_ = true;
    std::vector<std::uint8_t> current = page(row);
    // Saved before the cells change, so that program_partly() can rebuild a page whose program was
    // cut short. program_data_ below is kept for the same purpose.
    program_undo_ = std::make_pair(row, current);
    for (std::size_t i = 0; i < current.size(); ++i) current[i] &= data[i];  // cells only go from 1 to 0
    count_program(d, current);
    pages_[d.index] = std::move(current);
    if (enhanced_slc())
        slc_pages_.insert(d.index);
    else
        slc_pages_.erase(d.index);
    program_data_ = data;
}

void NandChip::confirm_program(std::uint8_t cmd) {
    if (otp_mode()) fault("program in OTP mode");
    // A confirm may come with no data at all; the address then still has to be taken and the
    // register filled with 0xFF.
    start_program_if_needed();
    if (!program_open_) {
        fault("program confirm " + hex2(cmd) + " with no program open");
        return;
    }
    program_open_ = false;
    if (cmd == op::kProgramFirstPlane) {
        // The first plane's page is only queued, as a copy. Nothing reaches the cells until the
        // second plane's confirm.
        pending_program_.emplace_back(program_row_, cache(out_plane_));
        after_two_plane_ = true;
        go_busy(preset_.timing.tDBSY, preset_.timing.tDBSY);
        return;
    }
    auto programs = std::move(pending_program_);
    pending_program_.clear();
    programs.emplace_back(program_row_, cache(out_plane_));
    std::vector<std::uint32_t> rows;
    for (const auto& program : programs) rows.push_back(program.first);
    check_planes(rows, "program");
    // The old result moves to the previous-page bit before the new one is worked out.
    prev_fail_ = fail_;
    fail_ = false;
    if (!wp_level_) {  // protected: the chip ignores the program
        go_busy(kUs, kUs);
        return;
    }
    for (const auto& [row, data] : programs) {
        if (power_cut_now()) {
            // do_program() runs first because it records the old contents, from which
            // program_partly() then rebuilds the page with only part of the new bits.
            do_program(row, data);
            program_partly(row, data);
            return;
        }
        if (program_fails(row, programs.size() > 1)) {
            // A failing page leaves its cells untouched, and the other plane of a pair is still
            // programmed.
            fail_ = true;
            continue;
        }
        do_program(row, data);
    }
    // A cache program run reports a page's failure at the next page, as
    // that of the previous page (status bit 1).
    if (cmd == op::kProgramCache) prev_fail_ = std::exchange(fail_, false);
    const ChipTiming& t = preset_.timing;
    if (cmd == op::kProgramCache)
        go_busy(t.tCBSY, t.tPROG);
    else
        go_busy(t.tPROG, t.tPROG);
    // Has to follow go_busy(), which works out when the array finishes. Reads check against this
    // time, and reset() uses it to tell whether a program is still running.
    programming_until_ = array_busy_until_;
}

bool NandChip::program_fails(std::uint32_t row, bool two_plane) {
    const Decoded d = decode(row, "program");
    // Blocks are numbered across the dies, whereas rows are compared as addressed. The plane
    // setting applies only to two-plane programs.
    return knobs.program_fail_blocks.count(d.block) || knobs.program_fail_rows.count(row) ||
           (two_plane && knobs.pair_program_fail_plane == d.plane);
}

void NandChip::confirm_erase() {
    if (otp_mode()) fault("erase in OTP mode");
    std::vector<std::uint32_t> rows = take_rows("erase");
    if (rows.empty()) {
        fault("erase confirm without an address");
        return;
    }
    prev_fail_ = fail_;
    fail_ = false;
    if (!wp_level_) {
        go_busy(kUs, kUs);
        return;
    }
    for (std::uint32_t row : rows) {
        Decoded d = decode(row, "erase");
        // Reported only: the erase still covers the whole block that holds the row.
        if (d.page_in_block != 0)
            fault("erase row " + std::to_string(row) + " is not the first page of its block");
        if (power_cut_now()) {
            erase_partly(d.block);
            return;
        }
        auto bad = factory_bad_.find(d.block);
        if (knobs.erase_fail_blocks.count(d.block) ||
            (bad != factory_bad_.end() && knobs.factory_bad_erase_fails)) {
            // The block keeps its contents, and the remaining rows are still erased.
            fail_ = true;
            continue;
        }
        erase_block(d.block);
        if (bad != factory_bad_.end() && knobs.factory_bad_keeps_marks) put_bad_marks(d.block, bad->second);
    }
    go_busy(preset_.timing.tBERS, preset_.timing.tBERS);
}

void NandChip::erase_block(std::uint32_t block) {
    const ChipGeometry& g = preset_.geometry;
    // A page with no entry reads as 0xFF, so removing entries is the erase. Dropping the counts
    // and SLC marks too starts the partial-program limit over.
    for (std::uint32_t pg = 0; pg < g.pages_per_block; ++pg) {
        pages_.erase(static_cast<std::uint64_t>(block) * g.pages_per_block + pg);
        programs_.erase(static_cast<std::uint64_t>(block) * g.pages_per_block + pg);
        slc_pages_.erase(static_cast<std::uint64_t>(block) * g.pages_per_block + pg);
    }
}

// A program cut short: only the first half of the page (or the bytes the
// knob names) got its bits.
void NandChip::program_partly(std::uint32_t row, const std::vector<std::uint8_t>& data) {
    // Starts from the contents saved by do_program(), so program_undo_ must be set. A knob of 0
    // means half the page, 4,416 bytes of 8,832, and a value beyond the page is limited by the
    // loop.
    std::vector<std::uint8_t> part = program_undo_->second;
    const std::size_t n = knobs.cut_program_bytes ? knobs.cut_program_bytes : part.size() / 2;
    for (std::size_t i = 0; i < n && i < part.size() && i < data.size(); ++i) part[i] &= data[i];
    const Decoded d = decode(row, "program");
    pages_[d.index] = std::move(part);
    program_undo_.reset();
    if (knobs.cut_corrupts_paired_page) corrupt_paired_page(d);
}

// The lower page's cells were half-way to their upper levels: its data is
// gone, well past what any ECC corrects.
void NandChip::corrupt_paired_page(const Decoded& upper) {
    std::optional<std::uint32_t> lower = paired_lower_page(upper.page_in_block);
    if (!lower) return;
    // Subtracting the page number gives the block's first index. A lower page that was never
    // written has nothing to lose.
    auto it = pages_.find(upper.index - upper.page_in_block + *lower);
    if (it == pages_.end()) return;
    ruin(it->second);
}

// An erase cut short: the first half of the block's pages are erased.
void NandChip::erase_partly(std::uint32_t block) {
    const ChipGeometry& g = preset_.geometry;
    // In a block of 128, pages 0 to 63 turn blank and 64 to 127 keep their data.
    for (std::uint32_t pg = 0; pg < g.pages_per_block / 2; ++pg)
        pages_.erase(static_cast<std::uint64_t>(block) * g.pages_per_block + pg);
}

bool NandChip::power_cut_now() {
    // Counts each page program and each block erase, so a two-plane operation counts twice and the
    // cut can fall between its planes. The call has side effects and belongs once before each of
    // them.
    ++programs_and_erases_;
    if (programs_and_erases_ != power_cut_at_) return false;
    powered_ = false;
    return true;
}

void NandChip::reset() {
    Ns now = core_.clock.now();
    // Only a program the array still runs is cut: one that finished before
    // (a read that hung afterwards keeps the array busy) is on the cells.
    if (now < programming_until_ && program_undo_) program_partly(program_undo_->first, program_data_);
    // Dropped whether used or not, so that a second reset cannot cut the same program again.
    program_undo_.reset();
    plane_rows_.clear();
    loaded_rows_.clear();
    pending_program_.clear();
    program_open_ = after_two_plane_ = cache_mode_ = false;
    fail_ = prev_fail_ = false;
    out_ = Out::None;
    area_ = 0;
    // Set back before go_busy(), which would otherwise queue the reset behind the operation just
    // aborted, or behind a hang that never ends.
    array_busy_until_ = programming_until_ = now;
    go_busy(preset_.timing.tRST, preset_.timing.tRST);
}

std::vector<std::uint8_t> NandChip::parameter_page() const {
    const ChipGeometry& g = preset_.geometry;
    // A part without ONFI gives zeros for the whole page, with neither signature nor CRC.
    std::vector<std::uint8_t> p(256, 0);
    if (preset_.onfi) {
        p[0] = 'O', p[1] = 'N', p[2] = 'F', p[3] = 'I';
        p[4] = preset_.onfi_version_bits;
        put_le(p, 8, preset_.onfi_optional_commands, 2);
        std::string maker = "SIMULATED   ";
        std::copy_n(maker.begin(), 12, p.begin() + 32);
        std::string model = preset_.onfi_model;
        model.resize(20, ' ');
        std::copy_n(model.begin(), 20, p.begin() + 44);
        p[64] = preset_.id.empty() ? 0 : preset_.id[0];
        put_le(p, 80, g.page_size, 4);
        put_le(p, 84, g.spare_size, 2);
        put_le(p, 92, g.pages_per_block, 4);
        put_le(p, 96, g.blocks_per_die, 4);
        p[100] = static_cast<std::uint8_t>(g.dies);
        // Column cycles go in the high half and row cycles in the low half: five address cycles
        // give 0x23.
        p[101] = static_cast<std::uint8_t>(((2) << 4) | (g.addr_cycles - 2));
        p[102] = static_cast<std::uint8_t>(g.bits_per_cell);
        p[112] = preset_.onfi_ecc_bits;
        // Rounds down to a power of two: one plane gives 0, two give 1.
        std::uint8_t plane_bits = 0;
        while ((2u << plane_bits) <= g.planes) ++plane_bits;
        p[113] = plane_bits;  // planes as a power of two
        put_le(p, 129, preset_.onfi_timing_modes, 2);
        // Must be the last write, since the CRC covers the 254 bytes before it.
        put_le(p, 254, onfi_crc(p.data(), 254), 2);
    }
    std::vector<std::uint8_t> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), p.begin(), p.end());
    if (knobs.onfi_first_copy_corrupt) three[32] ^= 0x01;  // a maker-name byte: the CRC no longer matches
    return three;
}

}  // namespace simnand
