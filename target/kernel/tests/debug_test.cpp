// The debug requests' actions on one chip select through /dev/hal_nand, with
// the caller's buffers in its own memory: page reads raw and with ECC, the
// erases by option and the nK-per-page test, marking a block, BCH encode and
// decode of caller data, and what each refuses before touching the bus or
// the caller's memory.
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "isp_fixture.h"
#include "simnand/presets.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_bad_block.h"
#include "hal_nand_debug_ioctl.h"
}

namespace isp {
namespace {

// Results expected in a request's ret field. kNotOpen covers two situations here: a command
// without an open session, and an open that could not allocate its buffer.
constexpr int kNotOpen = -12, kFault = -14, kInvalid = -22, kFail = -12001, kProgramFail = -12007,
              kOutOfRange = -12015, kDecodeFail = -13002;
constexpr std::uint32_t kSpare = HAL_NAND_DEBUG_SPARE_PER_PAGE;

// The same seed gives the same bytes on each run, so a failure can be repeated; different seeds
// keep pages and blocks from matching by accident.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = (std::uint8_t)rng();
    return b;
}

// The caller must keep at + n within the size of b, since the iterators are not checked.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// Where the n-th (from 1) `what` begins in `text`, or npos.
std::size_t nth(const std::string& text, const std::string& what, int n) {
    // The first search counts as hit 1. For n = 3 the loop then searches twice more, each time
    // from one character past the last hit, and a miss ends it with npos.
    std::size_t at = text.find(what);
    while (at != std::string::npos && --n > 0) at = text.find(what, at + 1);
    return at;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search moves on by one character, not by the length of the match, so overlapping matches
    // count too: \"aa\" is found twice in \"aaa\".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Fixture for requests sent to an open debug session on one simulated chip. Tests fill a request
// with action(), send it with command() and then judge the returned copy, the chip's stored pages,
// its bus trace, the log and the write-protect level. Helpers that go through command(),
// put_ecc_page among them, need the session open.
class Debug : public Layer {
protected:
    void SetUp() override { open_on(small_chip()); }
    void open_on(const simnand::ChipPreset& preset) {
        load_one(preset);
        ASSERT_EQ(open_node(), 3);
        ASSERT_EQ(debug_open(), 0);
        // Loading and opening use the bus and the log too. Clearing both here lets a test compare
        // the trace with an empty string or look for a log line of its own.
        chip().trace().clear();
        s().clear_log();
    }
    int debug_open() {
        return call(NAND_IOCTL_HAL_NAND_DEBUG_OPEN, hal_nand_debug_open_t{HAL_NAND_DEBUG_OPEN_SIGNATURE, 7})
            .ret;
    }
    hal_nand_debug_command_t command(hal_nand_debug_command_t r) {
        return call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, r);
    }
    static hal_nand_debug_command_t action(std::uint8_t a) {
        hal_nand_debug_command_t r{};
        r.action = a;
        // No test expects 1, so a request that comes back without its result written cannot pass
        // for a success. The remaining fields are zero: chip select 0 and null buffers.
        r.ret = 1;
        return r;
    }

    const hal_nand_chip_profile_t& profile() { return control()->native.profile[0]; }
    std::uint32_t page_bytes() { return profile().page_size * 512u; }
    std::uint32_t ppb() { return profile().page_per_block; }
    std::uint32_t row(std::uint32_t page) { return chip().row_of(page / ppb(), page % ppb()); }
    // The stored page is the data followed by the spare bytes, so it is longer than page_bytes();
    // spare byte n sits at index page_bytes() + n.
    Bytes stored(std::uint32_t page) { return chip().page(row(page)); }
    // Compares whole stored pages, spare included, so a block with nothing but a bad-block mark in
    // it does not count as erased.
    bool erased(std::uint32_t block) {
        for (std::uint32_t p = 0; p < ppb(); ++p)
            if (stored(block * ppb() + p) != Bytes(chip().page_bytes(), 0xFF)) return false;
        return true;
    }
    // A reference into the module's live table, not a copy. Tests read it after a request to see
    // that the software byte count is back at its default; take a copy where the old value is
    // needed.
    hal_bch_mode_param_t& mode(int m) { return s().var<hal_bch_mode_param_t>("hal_bch_apply_mode_param")[m]; }

    // Action 7 or 8 over caller buffers; the buffers hold the result.
    hal_nand_debug_command_t bch(std::uint8_t a, std::uint8_t ecc_sel, std::uint16_t nr_sect, std::uint8_t sw,
                                 UserBuffer& data, UserBuffer& spare) {
        hal_nand_debug_command_t r = action(a);
        r.ecc_sel = ecc_sel;
        r.nr_sect = nr_sect;
        r.software_byte_number = sw;
        r.data_buf = data.addr();
        r.spare_buf = spare.addr();
        // The codec actions work on the caller's buffers, and this page number just shows up in
        // their log line, where the round-trip test looks for 77.
        r.page_addr = 77;
        return command(r);
    }

    // A page as the layer writes it with ECC, made by action 8 in the chip's
    // mode: the data, then each chunk's software bytes and parity without
    // the slot's filler. Returns the software bytes' slots as encoded.
    Bytes put_ecc_page(std::uint32_t page, const Bytes& data) {
        // In mode 3 a 2 KiB page has 4 / 2 = 2 chunks. Each has a 64-byte slot in the caller's
        // spare buffer, of which 32 bytes are used: 4 software bytes and 28 of parity. In flash
        // the two 32-byte pieces lie side by side and fill the 64 spare bytes.
        const int m = hal_nand_profile_ecc_mode(&profile());
        const hal_bch_mode_param_t param = mode(m);
        const std::uint32_t chunks = profile().page_size / param.sector_unit;
        // The spare buffer starts as 0xFF, and the loop below gives chunk i software bytes of 0x30
        // + i, so that slots read back in the wrong order do not compare equal.
        UserBuffer d(page_bytes()), sp(chunks * param.parity_area_size, 0xFF);
        std::copy(data.begin(), data.end(), d.data());
        for (std::uint32_t i = 0; i < chunks; ++i)
            std::memset(sp.data() + i * param.parity_area_size, 0x30 + i, param.max_software_byte_number);
        EXPECT_EQ(bch(HAL_NAND_DEBUG_ACTION_BCH_ENCODE, m, profile().page_size,
                      param.max_software_byte_number, d, sp)
                      .ret,
                  0);
        Bytes flash = data;
        const std::uint32_t per_chunk = param.parity_byte_number + param.max_software_byte_number;
        for (std::uint32_t i = 0; i < chunks; ++i) {
            // The source steps by whole slots but takes just the used part, which is how the
            // filler is dropped.
            Bytes slot = slice(sp.bytes(), i * param.parity_area_size, per_chunk);
            flash.insert(flash.end(), slot.begin(), slot.end());
        }
        // Brings the page to the chip's full size; spare bytes behind the last chunk look erased.
        flash.resize(chip().page_bytes(), 0xFF);
        chip().set_page(row(page), flash);
        return sp.bytes();
    }

    // Runs `hook` at the first kernel call after `condition` holds.
    void when(std::function<bool()> condition, std::function<void()> hook) {
        // The hook on the kernel call fires once, so the watcher arms itself again for the next
        // call until the condition holds. After running the hook it does not re-arm, so the hook
        // runs at most once. The function is kept in watch_ because it refers to itself after
        // when() has returned.
        watch_ = [this, condition, hook] {
            if (condition())
                hook();
            else
                s().at_kernel_call(1, watch_);
        };
        s().at_kernel_call(1, watch_);
    }
    // Call this before anything the hook captured by reference goes out of scope, since a watcher
    // whose condition never held is still armed.
    void stop_watching() { s().at_kernel_call(1, nullptr); }
    std::function<void()> watch_;
};

// ------------------------------------------------------------ protocol

TEST_F(Debug, ActionsNeedTheBufferAndAChipSelectWithAProfile) {
    const std::uint8_t actions[] = {HAL_NAND_DEBUG_ACTION_READ_PAGE, HAL_NAND_DEBUG_ACTION_ERASE_BLK,
                                    HAL_NAND_DEBUG_ACTION_MARK_BLK_STS, HAL_NAND_DEBUG_ACTION_BCH_DECODE,
                                    HAL_NAND_DEBUG_ACTION_BCH_ENCODE};
    // Chip selects 1 to 3 have no chip here; 4 and above index past the profiles.
    for (std::uint16_t cs : {1, 3, 4, 0xFFFF}) {
        for (std::uint8_t a : actions) {
            hal_nand_debug_command_t r = action(a);
            r.which_cs = cs;
            // The remaining fields hold values that work for a valid chip select, such as mode 3
            // with 2 sectors and 4 software bytes, so the refusal can be put down to the chip
            // select.
            r.nr_page = 1;
            r.nr_sect = 2;
            r.ecc_sel = 3;
            r.software_byte_number = 4;
            EXPECT_EQ(command(r).ret, kInvalid) << "action " << int(a) << " cs " << cs;
        }
    }
    EXPECT_EQ(chip().trace().str(), "") << "no bus cycle";

    // An unknown action does nothing and gives 0.
    hal_nand_debug_command_t other = action(0);
    // A marker value: finding it unchanged afterwards shows that the unknown action wrote nothing
    // into the status field.
    other.blk_sts = 0x44;
    other = command(other);
    EXPECT_EQ(other.ret, 0);
    EXPECT_EQ(other.blk_sts, 0x44);
    EXPECT_EQ(chip().trace().str(), "");

    ASSERT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_CLOSE, hal_nand_debug_close_t{7}).ret, 0);
    // These requests name chip select 0, which has a profile, so the closed session is what they
    // are refused for.
    for (std::uint8_t a : actions) EXPECT_EQ(command(action(a)).ret, kNotOpen) << int(a);
    EXPECT_EQ(chip().trace().str(), "");
}

// A second open whose buffer cannot be had leaves the open session as it
// was: its buffer, the flash writable. One that gets its buffer renews it.
TEST_F(Debug, ASecondOpenWithoutMemoryLeavesTheSessionAsItWas) {
    const std::uint32_t page = 3 * ppb();
    const Bytes data = random_bytes(page_bytes(), 5);
    put_ecc_page(page, data);
    // Reads through the session's own buffer with ECC, so matching data shows that the buffer
    // still works after the open that failed and after the one that renewed it.
    auto read_back = [&] {
        UserBuffer out(page_bytes());
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_READ_PAGE);
        r.page_addr = page;
        r.nr_page = 1;
        r.debug_option = HAL_NAND_DEBUG_READ_ECC;
        r.data_buf = out.addr();
        EXPECT_EQ(command(r).ret, 0);
        return out.bytes();
    };
    ASSERT_EQ(s().soc().wp_level, 1);
    // Makes the next allocation fail, just once, so the later open in this test gets its memory.
    s().fail_kmalloc_after(0, 1);
    EXPECT_EQ(debug_open(), kNotOpen);
    EXPECT_TRUE(logged("NAND_IOCTL_HAL_NAND_DEBUG_OPEN fail to allocate chunk mem[10000]\n"));
    EXPECT_EQ(s().soc().wp_level, 1);
    EXPECT_EQ(read_back(), data);

    const unsigned long before = s().kmalloc_calls();
    EXPECT_EQ(debug_open(), 0);
    EXPECT_EQ(s().kmalloc_calls() - before, 1u);  // the old buffer freed: the unload finds no block left
    EXPECT_EQ(read_back(), data);
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_CLOSE, hal_nand_debug_close_t{7}).ret, 0);
    // Closing the session protects the flash again: level 1 is writable, 0 is protected.
    EXPECT_EQ(s().soc().wp_level, 0);
}

// ------------------------------------------------------------ 3: read pages

TEST_F(Debug, PagesReadRawAndWithEccIntoTheCallersBuffers) {
    ASSERT_EQ(hal_nand_profile_ecc_mode(&profile()), 3) << "two chunks of 64-byte slots a page";
    const std::uint32_t base = 5 * ppb();
    const Bytes first = random_bytes(page_bytes(), 1), second = random_bytes(page_bytes(), 2);
    const Bytes slots = put_ecc_page(base, first);
    put_ecc_page(base + 1, second);
    // Two bits in the second page's first sector, one in its second.
    chip().knobs.flip_bits[row(base + 1)] = {3, 700, 9000};

    struct Case {
        const char* name;
        std::uint32_t option;
        std::uint32_t nr_page;
        int ret;
        // The highest count in one codec sector of the last page read, not a sum. Bits 3 and 700
        // lie in the first 8192 bits and bit 9000 in the next sector, so the second page gives 2,
        // not 3. With an erased page read after it, the result is 0 again.
        std::uint16_t max_err_cnt;
    } cases[] = {
        {"raw", 0, 2, 0, 0},
        {"raw by any option but 1", 7, 2, 0, 0},
        {"ECC, the second page corrected", HAL_NAND_DEBUG_READ_ECC, 2, 0, 2},
        {"ECC, an erased page after", HAL_NAND_DEBUG_READ_ECC, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xAB fill marks bytes the request has not written. The caller's spare buffer
        // advances by kSpare a page, whatever number of spare bytes the chip has.
        UserBuffer data(c.nr_page * page_bytes(), 0xAB), spare(c.nr_page * kSpare, 0xAB);
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_READ_PAGE);
        r.page_addr = base;
        r.nr_page = c.nr_page;
        r.debug_option = c.option;
        r.data_buf = data.addr();
        r.spare_buf = spare.addr();
        r = command(r);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_TRUE(logged("action[3]which_cs[0]page_addr[" + std::to_string(base) + "]nr_page[" +
                           std::to_string(c.nr_page) + "]\n"));
        const bool ecc = c.option == HAL_NAND_DEBUG_READ_ECC;
        // The first page has no flips, so its data must match in raw and ECC reads alike.
        EXPECT_EQ(slice(data.bytes(), 0, page_bytes()), first);
        if (ecc) {
            EXPECT_EQ(slice(data.bytes(), page_bytes(), page_bytes()), second) << "corrected";
            // Each slot's software bytes and parity, its filler untouched.
            for (std::uint32_t i = 0; i < 2; ++i)
                EXPECT_EQ(slice(spare.bytes(), i * 64, 32), slice(slots, i * 64, 32));
            EXPECT_EQ(r.max_err_cnt, c.max_err_cnt);
        } else {
            // A raw read hands back the spare bytes as they lie in flash, packed, while the ECC
            // read above spreads them into 64-byte slots.
            const Bytes raw = stored(base);
            EXPECT_EQ(slice(spare.bytes(), 0, 64), slice(raw, page_bytes(), 64));
            EXPECT_EQ(slice(spare.bytes(), 64, 64), Bytes(64, 0xFF)) << "the chip has 64 spare bytes";
            EXPECT_NE(slice(data.bytes(), page_bytes(), page_bytes()), second) << "the flips stay";
        }
        if (c.nr_page == 3) {
            // The flag describes the erased third page, the last one read.
            EXPECT_EQ(r.is_all_ff_or_zero, 1);
            EXPECT_EQ(slice(data.bytes(), 2 * page_bytes(), page_bytes()), Bytes(page_bytes(), 0xFF));
        }
    }
}

TEST_F(Debug, PageReadsGoOnPastAFailureAndRefuseWhatTheyCannotReach) {
    const std::uint32_t base = 9 * ppb();
    const Bytes good = random_bytes(page_bytes(), 3);
    put_ecc_page(base, random_bytes(page_bytes(), 4));
    put_ecc_page(base + 1, good);
    std::vector<std::uint32_t> flips;  // 40 bits in the first sector: beyond mode 3's 16
    // The last flip is bit 39 * 160 = 6240, below the 8192 bits of a 1 KiB codec sector, so all 40
    // errors fall on the same sector.
    for (std::uint32_t i = 0; i < 40; ++i) flips.push_back(i * 160);
    chip().knobs.flip_bits[row(base)] = flips;
    // Counts how often the page's row address went over the bus. This proves that a page was read
    // even when nothing of it reached the caller.
    auto reads_of = [this](std::uint32_t page) {
        return count_of(chip().trace().str(), "A(" + std::to_string(row(page)) + ")");
    };
    auto read = [this](std::uint32_t page, std::uint32_t nr, std::uint32_t option, std::uint32_t data,
                       std::uint32_t spare) {
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_READ_PAGE);
        r.page_addr = page;
        r.nr_page = nr;
        r.debug_option = option;
        r.data_buf = data;
        r.spare_buf = spare;
        return command(r);
    };

    // The first page fails, the second is still read; the first failure stands.
    UserBuffer data(2 * page_bytes()), spare(2 * kSpare);
    hal_nand_debug_command_t r = read(base, 2, HAL_NAND_DEBUG_READ_ECC, data.addr(), spare.addr());
    EXPECT_EQ(r.ret, kDecodeFail);
    EXPECT_EQ(slice(data.bytes(), page_bytes(), page_bytes()), good);
    EXPECT_EQ(reads_of(base + 1), 1u);

    // Null pointers: the pages are read, nothing is copied.
    chip().trace().clear();
    EXPECT_EQ(read(base + 1, 1, HAL_NAND_DEBUG_READ_ECC, 0, 0).ret, 0);
    // One ECC read and one raw read of the same page, hence the two address cycles counted next.
    EXPECT_EQ(read(base + 1, 1, 0, 0, 0).ret, 0);
    EXPECT_EQ(reads_of(base + 1), 2u);
    // The pointers are nobody's memory, yet the result is 0: with no page to read there is no copy
    // that could fail.
    EXPECT_EQ(read(base, 0, 0, 0x7FFF0000u, 0x7FFF0000u).ret, 0) << "no page";

    // A caller buffer that holds one page of two: -14, both pages read,
    // the first copied.
    chip().trace().clear();
    UserBuffer one(page_bytes());
    r = read(base + 1, 2, 0, one.addr(), spare.addr());
    EXPECT_EQ(r.ret, kFault);
    EXPECT_EQ(one.bytes(), slice(stored(base + 1), 0, page_bytes()));
    EXPECT_EQ(reads_of(base + 2), 1u);
    // The data copy of the second page failed, but its spare bytes were still copied, to their
    // usual place at kSpare.
    EXPECT_EQ(slice(spare.bytes(), kSpare, 64), slice(stored(base + 2), page_bytes(), 64));

    // Ranges that leave the chip select or wrap 32 bits: refused before any read.
    const std::uint32_t pages = profile().total_block * ppb();
    struct Range {
        const char* name;
        // Sums that wrap would look small and in range: page 0xFFFFFFFF plus 2 gives 1, and buffer
        // 0xFFFFF800 plus two 2 KiB pages gives 0x800.
        std::uint32_t page, nr, data, spare;
    } ranges[] = {
        {"past the last page", pages - 1, 2, 0, 0},
        {"page numbers that wrap", 0xFFFFFFFFu, 2, 0, 0},
        {"a data buffer that wraps", 0, 2, 0xFFFFF800u, 0},
        {"a spare buffer that wraps", 0, 1, 0, 0xFFFFFFC0u},
    };
    chip().trace().clear();
    for (const Range& k : ranges) EXPECT_EQ(read(k.page, k.nr, 0, k.data, k.spare).ret, kInvalid) << k.name;
    EXPECT_EQ(chip().trace().str(), "");
    EXPECT_EQ(read(pages - 1, 1, 0, 0, 0).ret, 0) << "the last page";
}

// ------------------------------------------------------------ 5: erase

TEST_F(Debug, EraseByOption) {
    const std::uint32_t bad = 23, smart_bad = 24, plain_bad = 25, failing = 26;
    for (std::uint32_t b : {bad, smart_bad, plain_bad}) chip().mark_factory_bad(b);
    // The chip reports a failed erase for this block, which has no bad-block mark, so the failure
    // comes from the erase itself and not from a check.
    chip().knobs.erase_fail_blocks.insert(failing);
    struct Case {
        const char* name;
        std::uint32_t option, block;
        int ret;
        // The checked and smart erases report the tag they found, while the plain erase leaves the
        // field as sent; 0x12 tells the two apart.
        std::uint8_t sts;  // sent 0x12
        bool erased;
    } cases[] = {
        {"smart", HAL_NAND_DEBUG_ERASE_SMART, 20, 0, NAND_GOOD_TAG, true},
        {"plain", HAL_NAND_DEBUG_ERASE_PLAIN, 21, 0, 0x12, true},
        {"checked", 2, 22, 0, NAND_GOOD_TAG, true},
        {"checked keeps a factory-bad mark", 0xFFFFFFFFu, bad, kEraseFail, NAND_ORG_BAD_TAG, false},
        {"smart keeps a factory-bad mark", HAL_NAND_DEBUG_ERASE_SMART, smart_bad, kEraseFail,
         NAND_ORG_BAD_TAG, false},
        {"plain checks nothing", HAL_NAND_DEBUG_ERASE_PLAIN, plain_bad, 0, 0x12, true},
        {"an erase that fails", HAL_NAND_DEBUG_ERASE_PLAIN, failing, kEraseFail, 0x12, false},
        {"a block beyond the chip", HAL_NAND_DEBUG_ERASE_PLAIN, 1024, kOutOfRange, 0x12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blocks without a factory mark get random data in page 3, otherwise a block never
        // touched would pass as erased. The marked blocks are left as they are so the mark stays
        // the thing under test, and block 1024 has no page to fill.
        if (c.block < 1024 && c.block != bad && c.block != smart_bad && c.block != plain_bad)
            chip().set_page(row(c.block * ppb() + 3), random_bytes(chip().page_bytes(), c.block));
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_ERASE_BLK);
        r.debug_option = c.option;
        r.blk_addr = c.block;
        r.blk_sts = 0x12;
        r = command(r);
        EXPECT_EQ(r.ret, c.ret);
        EXPECT_EQ(r.blk_sts, c.sts);
        // Block 1024 lies one past the chip's last block, so it has no stored pages to look at.
        if (c.block < 1024) {
            EXPECT_EQ(erased(c.block), c.erased);
        }
        EXPECT_EQ(s().soc().wp_level, 1) << "left unprotected as the open left it";
    }
}

// The test writes the block in the nK-per-page format (one 1 KiB sector a
// 2 KiB page here) and reads it back; its result is the first failure. One
// case a test: a block of BCH-60 pages is slow under qemu-arm.
enum class NkFault { none, program, erase, read };
// One run of the test: the fault planted in the block, the result the request must give, and
// whether the comparison of written and read data must be logged as failed.
struct NkCase {
    const char* name;
    std::uint32_t block;
    NkFault fault;
    int ret;
    // True where the block was read back and did not match. A failed erase or a block beyond the
    // chip ends the request before any comparison.
    bool differs;
};

// GoogleTest finds this by its name and argument types and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NkCase& c, std::ostream* out) {
    *out << c.name;
}

class NkPerPage : public Debug, public ::testing::WithParamInterface<NkCase> {};

TEST_P(NkPerPage, WritesTheBlockAndReadsItBack) {
    const NkCase& c = GetParam();
    ASSERT_EQ(page_bytes(), 2048u);
    switch (c.fault) {
        case NkFault::program:
            chip().knobs.program_fail_blocks.insert(c.block);
            break;
        case NkFault::erase:
            chip().knobs.erase_fail_blocks.insert(c.block);
            break;
        case NkFault::read:  // 80 bits in the sector of page 3: beyond BCH-60
            // The last flip is bit 79 * 100 = 7900, still inside the 8192 bits of the page's
            // single 1 KiB sector, so that sector gets all 80.
            for (std::uint32_t i = 0; i < 80; ++i)
                chip().knobs.flip_bits[row(c.block * ppb() + 3)].push_back(i * 100);
            break;
        case NkFault::none:
            break;
    }
    hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_ERASE_BLK);
    r.debug_option = HAL_NAND_DEBUG_ERASE_NK_PER_PAGE_TEST;
    r.blk_addr = c.block;
    EXPECT_EQ(command(r).ret, c.ret);
    EXPECT_EQ(logged("nk per page compare fail"), c.differs) << s().log();
    EXPECT_EQ(s().soc().wp_level, 1);
    // Guards the case with block 0x04000000: times 64 pages that is 2^32, which becomes page 0 in
    // 32 bits. A request that missed the overflow would write its pattern over block 0.
    EXPECT_TRUE(erased(0));
    // With a fault planted or the block out of range there is no complete pattern to compare, so
    // the contents are checked for the good block alone.
    if (c.ret != 0) return;
    Bytes pattern(1024);
    // The cast keeps the low byte, so the pattern counts from 0 to 255 four times over the 1 KiB
    // sector.
    for (std::uint32_t i = 0; i < 1024; ++i) pattern[i] = (std::uint8_t)i;
    for (std::uint32_t p = 0; p < ppb(); ++p) {
        const Bytes page = stored(c.block * ppb() + p);
        EXPECT_EQ(slice(page, 0, 1024), pattern) << p;
        // Bytes 1024 to 1151, right behind the data, are left out of both comparisons. From 1152
        // to the end of the spare the page must still be blank.
        EXPECT_EQ(slice(page, 1152, chip().page_bytes() - 1152), Bytes(chip().page_bytes() - 1152, 0xFF))
            << p;
    }
}

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique,
// which is why the case names are written with underscores.
INSTANTIATE_TEST_SUITE_P(
    Debug, NkPerPage,
    ::testing::Values(NkCase{"good_block", 30, NkFault::none, 0, false},
                      NkCase{"programs_fail", 31, NkFault::program, kProgramFail, true},
                      NkCase{"the_erase_fails", 32, NkFault::erase, kEraseFail, false},
                      NkCase{"a_page_reads_back_uncorrectable", 33, NkFault::read, kDecodeFail, true},
                      NkCase{"a_block_beyond_the_chip", 1024, NkFault::none, kOutOfRange, false},
                      NkCase{"a_block_whose_pages_wrap_onto_block_0", 0x04000000u, NkFault::none, kOutOfRange,
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ write protection

// An in-system-programming close protects the flash; the erase and the mark
// lift it for their work and put it back as they found it.
TEST_F(Debug, EraseAndMarkWorkWhateverProtectionTheyFind) {
    ASSERT_EQ(isp_open(), 0);
    ASSERT_EQ(isp_close(), 0);
    // The debug session is still open at this point, yet the flash is protected: closing the other
    // session lowered the level for both.
    ASSERT_EQ(s().soc().wp_level, 0);
    // The protected round must come first, since it uses the state the close above has left. The
    // second round opens again to lift the protection and stays that way.
    for (int protect : {1, 0}) {
        SCOPED_TRACE(protect ? "protected" : "open");
        if (!protect) {
            ASSERT_EQ(isp_open(), 0);
        }
        // Gives block 41 to the protected round and 40 to the open one, so the tag written in the
        // first does not meet the second.
        const std::uint32_t block = 40 + protect;
        chip().set_page(row(block * ppb()), random_bytes(chip().page_bytes(), block));
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_ERASE_BLK);
        r.debug_option = HAL_NAND_DEBUG_ERASE_PLAIN;
        r.blk_addr = block;
        EXPECT_EQ(command(r).ret, 0);
        EXPECT_TRUE(erased(block));
        // The level after the request equals the level before it: 0 in the protected round, 1 in
        // the open one.
        EXPECT_EQ(s().soc().wp_level, protect ? 0 : 1);
        r = action(HAL_NAND_DEBUG_ACTION_MARK_BLK_STS);
        r.blk_addr = block;
        r.blk_sts = NAND_USER_BAD_TAG;
        EXPECT_EQ(command(r).ret, 0);
        // On these 2 KiB pages the tag is spare byte 0 of the block's first page, the byte right
        // behind the data.
        EXPECT_EQ(stored(block * ppb())[page_bytes()], NAND_USER_BAD_TAG);
        EXPECT_EQ(s().soc().wp_level, protect ? 0 : 1);
    }
}

// ------------------------------------------------------------ 6: mark a block

class SmallPages : public Debug {
protected:
    void SetUp() override { open_on(simnand::preset_small_block()); }
    hal_nand_debug_command_t mark(std::uint32_t block, std::uint8_t sts) {
        hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_MARK_BLK_STS);
        r.blk_addr = block;
        r.blk_sts = sts;
        return command(r);
    }
    // Index at counts from the first spare byte, and in_block is the page's number within its
    // block.
    std::uint8_t spare_byte(std::uint32_t block, std::uint32_t in_block, std::uint32_t at) {
        return stored(block * ppb() + in_block)[page_bytes() + at];
    }
};

TEST_F(SmallPages, TheTagGoesToSpareByteFiveOfTheFirstAndLastTwoPages) {
    ASSERT_EQ(page_bytes(), 512u);
    ASSERT_EQ(ppb(), 32u);
    // Page 9 is not one of the pages that take the tag, so finding it blank afterwards shows that
    // marking erases the block before it writes.
    chip().set_page(row(7 * ppb() + 9), random_bytes(chip().page_bytes(), 9));
    EXPECT_EQ(mark(7, NAND_USER_BAD_TAG).ret, 0);
    for (std::uint32_t p : {0u, 1u, 30u, 31u}) {
        EXPECT_EQ(spare_byte(7, p, 5), NAND_USER_BAD_TAG) << p;
        // Spare byte 0, where the larger pages carry the tag, must stay blank here.
        EXPECT_EQ(spare_byte(7, p, 0), 0xFF) << p;
        EXPECT_EQ(slice(stored(7 * ppb() + p), 0, 512), Bytes(512, 0xFF)) << p;
    }
    EXPECT_EQ(stored(7 * ppb() + 9), Bytes(chip().page_bytes(), 0xFF)) << "erased first";

    // The checked erase finds the tag and leaves the block alone.
    hal_nand_debug_command_t r = action(HAL_NAND_DEBUG_ACTION_ERASE_BLK);
    r.debug_option = 2;
    r.blk_addr = 7;
    r = command(r);
    EXPECT_EQ(r.ret, kEraseFail);
    EXPECT_EQ(r.blk_sts, NAND_USER_BAD_TAG);

    // No nK-per-page format on 512-byte pages.
    r.debug_option = HAL_NAND_DEBUG_ERASE_NK_PER_PAGE_TEST;
    // The request from the checked erase is reused with another option and a fresh block, so the
    // tag on block 7 plays no part in the refusal.
    r.blk_addr = 8;
    EXPECT_EQ(command(r).ret, kInvalid);
}

TEST_F(SmallPages, OnePageThatTakesTheTagIsEnough) {
    // Programs of the block fail until the third has been tried: only the
    // last-but-one page, written last, takes the tag.
    chip().knobs.program_fail_blocks = {8, 9};
    when(
        [this] {
            // 80 starts a program and 70 reads the status. A status read after the third program
            // means that its failure has been reported, so lifting the fault then lets just the
            // fourth program succeed.
            const std::string t = chip().trace().str();
            const std::size_t third = nth(t, "80 ", 3);
            return third != std::string::npos && t.find("70", third) != std::string::npos;
        },
        [this] { chip().knobs.program_fail_blocks.erase(8); });
    // One tagged page out of four is enough for a result of 0, although three programs failed
    // before it.
    EXPECT_EQ(mark(8, NAND_USER_UNSTABLE_TAG).ret, 0);
    stop_watching();
    EXPECT_EQ(spare_byte(8, 30, 5), NAND_USER_UNSTABLE_TAG);
    for (std::uint32_t p : {0u, 1u, 31u}) EXPECT_EQ(spare_byte(8, p, 5), 0xFF) << p;

    EXPECT_EQ(mark(9, NAND_USER_BAD_TAG).ret, kProgramFail) << "no page took it";
    EXPECT_EQ(mark(2048, NAND_USER_BAD_TAG).ret, kOutOfRange);
    // 0x08000000 blocks of 32 pages make 2^32, which is page 0 in 32 bits; the check of block 0
    // below shows that nothing was written there.
    EXPECT_EQ(mark(0x08000000u, NAND_USER_BAD_TAG).ret, kOutOfRange) << "its pages would wrap onto block 0";
    EXPECT_TRUE(erased(0));
}

// ------------------------------------------------------------ 7, 8: BCH

TEST_F(Debug, EncodeAndDecodeRoundTripInEveryModeWithFlips) {
    // How many bits one codec sector can have wrong in each mode, indexed by the mode number.
    const std::uint16_t correct[HAL_BCH_MODE_COUNT] = {60, 40, 24, 16, 8, 4};
    for (int m = 0; m < HAL_BCH_MODE_COUNT; ++m) {
        const hal_bch_mode_param_t param = mode(m);
        // The table holds 7 entries for each mode, so mode m starts at m * 7. Its first entry is
        // run beside the default count to cover a request that has to change the mode's setting
        // for a while.
        const std::uint8_t first_offered = s().var<const std::uint8_t>("hal_bch_software_byte_index")[m * 7];
        for (std::uint8_t sw : {param.max_software_byte_number, first_offered}) {
            SCOPED_TRACE(testing::Message() << "mode " << m << " software bytes " << int(sw));
            // The request counts 512-byte sectors, while sector_unit says how many of them form
            // one codec sector, so this is two codec sectors in any mode.
            const std::uint16_t nr_sect = 2 * param.sector_unit;  // two codec sectors
            const std::uint32_t sector = param.sector_unit * 512u;
            UserBuffer data(nr_sect * 512u), spare(2 * param.parity_area_size, 0xFF);
            const Bytes original = random_bytes(data.bytes().size(), m * 100 + sw);
            std::copy(original.begin(), original.end(), data.data());
            const Bytes user = random_bytes(sw, m);
            // Both slots get the same software bytes, placed at the start of each slot; the
            // encoder adds the parity and must leave them alone.
            for (int i = 0; i < 2; ++i)
                std::copy(user.begin(), user.end(), spare.data() + i * param.parity_area_size);

            hal_nand_debug_command_t r = bch(HAL_NAND_DEBUG_ACTION_BCH_ENCODE, m, nr_sect, sw, data, spare);
            ASSERT_EQ(r.ret, 0);
            EXPECT_EQ(data.bytes(), original);
            EXPECT_EQ(slice(spare.bytes(), 0, sw), user);
            EXPECT_TRUE(logged("action[8]which_cs[0]page_addr[77]ecc_sel[" + std::to_string(m) +
                               "]software_byte_number[" + std::to_string(sw) + "]\n"));
            const Bytes encoded = spare.bytes();

            // Two bits in the first sector, one in the second: corrected.
            data.data()[3] ^= 0x11;
            data.data()[sector + 5] ^= 0x80;
            r = bch(HAL_NAND_DEBUG_ACTION_BCH_DECODE, m, nr_sect, sw, data, spare);
            EXPECT_EQ(r.ret, 0);
            EXPECT_EQ(r.max_err_cnt, 2);
            EXPECT_EQ(data.bytes(), original);
            EXPECT_EQ(slice(spare.bytes(), 0, sw), user);

            // More than the mode corrects: the engine's failure is the result.
            for (std::uint32_t bit = 0; bit < correct[m] + 4u; ++bit)
                data.data()[bit * 3 % sector] ^= 1u << (bit % 8);
            // Puts the encoded parity back so that the flipped data bits are the sole cause of the
            // failure. The flips go to bytes 0, 3, 6 and so on, in mode 0 up to byte 189, so no
            // bit is flipped back and the first sector has four more errors than the mode
            // corrects.
            std::copy(encoded.begin(), encoded.end(), spare.data());
            r = bch(HAL_NAND_DEBUG_ACTION_BCH_DECODE, m, nr_sect, sw, data, spare);
            EXPECT_EQ(r.ret, kDecodeFail);
            EXPECT_EQ(mode(m).max_software_byte_number, param.max_software_byte_number) << "put back";
        }
    }
}

TEST_F(Debug, CodecRequestsAreBoundedBeforeAnyCopy) {
    std::uint8_t defaults[HAL_BCH_MODE_COUNT];
    // Taken before any request, since the table is live and a refused request must leave it
    // exactly like this.
    for (int m = 0; m < HAL_BCH_MODE_COUNT; ++m) defaults[m] = mode(m).max_software_byte_number;
    struct Case {
        const char* name;
        std::uint8_t ecc_sel;
        // The limits are tried at their edges. 129 sectors are 66048 bytes, one sector above 64
        // KiB. In mode 0, 16 sectors need exactly 1 KiB of parity slots and get as far as the
        // copy, while 18 sectors need 1152 bytes and are refused.
        std::uint16_t nr_sect;
        std::uint8_t sw;
        int ret;
    } cases[] = {
        {"a mode the codec lacks", 6, 2, 4, kFail},
        {"data above 64 KiB", 4, 129, 2, kInvalid},
        {"parity above 1 KiB", 0, 18, 23, kInvalid},
        {"parity of exactly 1 KiB is copied", 0, 16, 23, kFault},
        {"a software byte count the mode lacks", 0, 2, 5, kInvalid},
        {"no software bytes", 0, 2, 0, kInvalid},
        {"more software bytes than the mode has", 0, 2, 24, kInvalid},
    };
    for (std::uint8_t a : {HAL_NAND_DEBUG_ACTION_BCH_DECODE, HAL_NAND_DEBUG_ACTION_BCH_ENCODE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", action " << int(a));
            hal_nand_debug_command_t r = action(a);
            r.ecc_sel = c.ecc_sel;
            r.nr_sect = c.nr_sect;
            r.software_byte_number = c.sw;
            r.data_buf = r.spare_buf = 0x7FFF0000u;  // nobody's: a copy would give -14
            EXPECT_EQ(command(r).ret, c.ret);
            // Looks at all modes, not just the one requested, so a refused request that changed
            // another mode's entry would show.
            for (int m = 0; m < HAL_BCH_MODE_COUNT; ++m)
                EXPECT_EQ(mode(m).max_software_byte_number, defaults[m]);
        }
    }
}

TEST_F(Debug, CodecCopyFailuresAreNamedAndGiveFault) {
    struct Case {
        // The four copies in the order they happen: data in, spare in, data out, spare out. The
        // number also appears in the log text that names the failed copy.
        int step;
        bool data;    // the data buffer fails, else the spare buffer
        bool during;  // taken away while the codec runs
        const char* text;
    } cases[] = {
        {1, true, false, "copy_from_user fail 1[1024]\n"},
        {2, false, false, "copy_from_user fail 2[64]\n"},
        {3, true, true, "copy_to_user fail 3[1024]\n"},
        {4, false, true, "copy_to_user fail 4[64]\n"},
    };
    for (std::uint8_t a : {HAL_NAND_DEBUG_ACTION_BCH_DECODE, HAL_NAND_DEBUG_ACTION_BCH_ENCODE}) {
        const std::string who = a == HAL_NAND_DEBUG_ACTION_BCH_DECODE
                                    ? "hal_nand_ioctl_debug_bch_decode_command "
                                    : "hal_nand_ioctl_debug_bch_encode_command ";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << c.step << ", action " << int(a));
            s().clear_log();
            // Held by pointer so that a buffer can be given up before the request, or in the
            // middle of it, while the request keeps the old address.
            auto data = std::make_unique<UserBuffer>(1024), spare = std::make_unique<UserBuffer>(64);
            hal_nand_debug_command_t r = action(a);
            r.ecc_sel = 3;
            r.nr_sect = 2;
            r.software_byte_number = 4;
            r.data_buf = data->addr();
            r.spare_buf = spare->addr();
            std::unique_ptr<UserBuffer>& failing = c.data ? data : spare;
            // For the copies in, the buffer is gone before the request starts. For the copies out
            // it must still be there at first, so the watcher waits for the action's log line,
            // which comes after both copies in, and frees the buffer then.
            if (!c.during)
                failing.reset();
            else
                when([this, a] { return logged("action[" + std::to_string(a) + "]which_cs"); },
                     [&failing] { failing.reset(); });
            EXPECT_EQ(command(r).ret, kFault);
            // The hook holds a reference to failing, which ends with this round of the loop.
            stop_watching();
            EXPECT_TRUE(logged(who + c.text)) << s().log();
            // 4 is mode 3's own count, which must be in place after a failed copy as well.
            EXPECT_EQ(mode(3).max_software_byte_number, 4);
        }
    }
}

// ------------------------------------------------------------ timing mode and read-retry registers

class DebugChip : public Debug {
protected:
    // Left empty so that the base class does not open on the small chip first. A test must call
    // open_on before it sends a request.
    void SetUp() override {}  // each test opens on the chip it needs
};

TEST_F(DebugChip, TimingModeThroughEitherFeatureCommand) {
    open_on(simnand::preset_onfi_micron());
    for (const std::uint32_t option : {1u, 0u}) {
        SCOPED_TRACE(option);
        // Each round sets a different mode, so the second cannot pass on the value the first left
        // in the chip.
        const std::uint8_t mode = option ? 3 : 2;
        hal_nand_debug_command_t set = action(HAL_NAND_DEBUG_ACTION_SET_TIMING_MODE);
        set.debug_option = option;
        set.timing_mode = mode;
        EXPECT_EQ(command(set).ret, 0);
        hal_nand_debug_command_t get = action(HAL_NAND_DEBUG_ACTION_GET_TIMING_MODE);
        get.debug_option = option;
        get = command(get);
        EXPECT_EQ(get.ret, 0);
        EXPECT_EQ(get.timing_mode, mode);
        // Both options give the same bus cycles: EF with address 1 and four data bytes to set, EE
        // with address 1 and four bytes read to get. An option that sent anything else would fail
        // here.
        EXPECT_EQ(chip().trace().str(), "EF A(0x01) D(4) W | EE A(0x01) W R(4) |");
        chip().trace().clear();
    }
    // A chip select without a chip: refused before any bus cycle.
    hal_nand_debug_command_t other = action(HAL_NAND_DEBUG_ACTION_GET_TIMING_MODE);
    other.which_cs = 1;
    EXPECT_EQ(command(other).ret, kInvalid);
    EXPECT_EQ(chip().trace().str(), "");
}

TEST_F(DebugChip, ReadRetryRegistersOneAtATime) {
    open_on(simnand::known_id_preset("H27UCG8T2M"));
    hal_nand_debug_command_t set = action(HAL_NAND_DEBUG_ACTION_SET_READ_RETRY_REG);
    set.reg_addr = 0xAE;
    set.reg_value = 0x5A;
    EXPECT_EQ(command(set).ret, 0);
    // Looks into the chip model itself, so the write is proved without relying on the request that
    // reads registers.
    EXPECT_EQ(chip().maker_register(0xAE), 0x5A);
    EXPECT_EQ(chip().maker_register(0xAD), 0x20);  // its neighbour keeps its power-on value

    hal_nand_debug_command_t get = action(HAL_NAND_DEBUG_ACTION_GET_READ_RETRY_REG);
    get.reg_addr = 0xAD;
    // Reads the neighbour rather than the register just written, so a get that returned the last
    // value set would give 0x5A and fail.
    get = command(get);
    EXPECT_EQ(get.ret, 0);
    EXPECT_EQ(get.reg_value, 0x20);

    chip().trace().clear();
    // Reuses the request that has just succeeded, with the chip select as the one change, so that
    // alone explains the refusal.
    get.which_cs = 2;
    EXPECT_EQ(command(get).ret, kInvalid);
    EXPECT_EQ(chip().trace().str(), "");
}

}  // namespace
}  // namespace isp
