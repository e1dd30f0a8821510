// Page I/O on simulated chips: raw and ECC round trips and the page layout on
// flash, corrections and their limits, erased pages, the read-retry loop, the
// randomizer and its fall-back, pages of a chosen size, the chip's status
// after programs and erases, and the transfers the layer refuses.
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_page.h"
}

namespace simnand {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in simnand, the namespace
// of ChipPreset. In the anonymous namespace below it would not be found, and a failing
// parameterized test would show the preset in GoogleTest's default form instead of by its name.
void PrintTo(const ChipPreset& preset, std::ostream* out) {
    *out << preset.name;
}
}  // namespace simnand

namespace {

using Bytes = std::vector<std::uint8_t>;
// The return codes are written out as numbers, so they do not follow a change in the layer's
// headers: a code renumbered there makes the comparisons here fail.
constexpr int kDecodeFail = -13002, kFail = -12001, kTimeOut = -12003, kNandBusy = -12005,
              kProtected = -12006, kProgramFail = -12007, kEraseFail = -12008, kOutOfRange = -12015;

// Shared base of the page tests. Buffer sizes, page splits and row addresses come from the profile
// and the codec mode, so a test first brings a chip up with use() and then calls program(), read()
// or row(). The helpers do not stop on a failed call: program() records a failed expectation, and
// read() hands the return code back for the test to judge.
class PageIo : public CodecProfiles {
protected:
    // The chip on chip select 0 with its profile from its ID.
    simnand::NandChip& use(const simnand::ChipPreset& preset) {
        // The chip must be attached before fill_by_id(), which detects it and has to report
        // exactly one. Trace and log are emptied afterwards, so later checks see the cycles and
        // messages of the test's own calls and not those of the detection. The check is an EXPECT
        // because GoogleTest's ASSERT macros need a function returning void.
        simnand::NandChip& chip = attach(0, preset);
        EXPECT_EQ(fill_by_id(), 1);
        chip.trace().clear();
        s.clear_log();
        return chip;
    }

    // The data buffer covers the page without its spare area. The spare buffer is unpacked: one
    // slot of parity_area_size bytes per chunk, larger than or equal to what goes to flash for
    // that chunk, which is the software bytes and the parity.
    hal_nand_work_buf_t* data_buf() { return buf(page_bytes()); }
    hal_nand_work_buf_t* spare_buf() { return buf(chunks() * mode().parity_area_size); }
    // Takes a copy, so the result stays as it was when the buffer is used again. The length is not
    // checked against the buffer: the caller must ask for no more than it holds.
    static Bytes bytes(const hal_nand_work_buf_t* b, std::uint32_t n) {
        auto* v = static_cast<const std::uint8_t*>(b->vir_addr);
        return Bytes(v, v + n);
    }
    // The standard fixes the output of mt19937, so a seed gives the same bytes on each platform
    // and run. Each byte takes one 32-bit draw and keeps its low 8 bits.
    static void random_fill(hal_nand_work_buf_t* b, std::uint32_t n, std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (std::uint32_t i = 0; i < n; ++i)
            static_cast<std::uint8_t*>(b->vir_addr)[i] = (std::uint8_t)rng();
    }
    // Software bytes of every slot, the rest of the slots 0xFF for the codec.
    void software_bytes(hal_nand_work_buf_t* spare, std::uint32_t seed) {
        // The fill with 0xFF has to come first, since it covers the whole buffer. The loop then
        // overwrites the first max_software_byte_number bytes of each slot, slot i starting at i *
        // parity_area_size, and leaves 0xFF where the parity and the filler lie.
        std::mt19937 rng(seed);
        auto* v = static_cast<std::uint8_t*>(spare->vir_addr);
        std::memset(v, 0xFF, spare->size);
        for (unsigned i = 0; i < chunks(); ++i)
            for (unsigned k = 0; k < mode().max_software_byte_number; ++k)
                v[i * mode().parity_area_size + k] = (std::uint8_t)rng();
    }

    // A page of random data and software bytes, programmed with ECC.
    struct Written {
        // The expected content, copied out of the buffers. The software bytes are those of all
        // slots as software_of() extracts them, the same form in which read() returns them, so the
        // two compare directly.
        Bytes data, software;
    };
    // Data and software bytes use neighbouring seeds, so with the default 7 the data comes from
    // seed 7 and the software bytes from seed 8. The expected copy is taken before the write,
    // because the write puts parity into the spare buffer. With randomized false the page goes out
    // through the raw ECC entry, without the scrambling.
    Written program(u32 page, bool randomized, std::uint32_t seed = 7, u32 cs = 0) {
        hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf();
        random_fill(d, page_bytes(), seed);
        software_bytes(sp, seed + 1);
        Written w{bytes(d, page_bytes()), software_of(sp)};
        auto write =
            randomized ? CALL(hal_nand_ecc_write_physical_page) : CALL(hal_nand_ecc_write_raw_physical_page);
        EXPECT_EQ(write(0, cs, page, d, sp), 0);
        return w;
    }
    // What one ECC read reports. In the tests below erased is 0 for a page holding data, 1 for an
    // erased page and 2 for a page that failed with its first sector all 0x00. max_bits is the
    // corrected bit count, compared where the read succeeds.
    struct Read {
        int ret;
        u16 max_bits;
        u8 erased;
        Bytes data, software;
    };
    // Picks the entry point: the randomizing read or the raw ECC read. quiet reaches the raw one
    // alone and has no effect when randomizing is true. The result starts zeroed, so an output the
    // call leaves alone shows as 0. Data and software bytes are copied out on failure too, which
    // lets a test check that an uncorrectable page comes back different.
    Read read(u32 page, bool randomizing, u8 quiet = 0, u32 cs = 0) {
        hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf();
        Read r{};
        r.ret = randomizing
                    ? CALL(hal_nand_ecc_read_physical_page)(0, cs, page, d, sp, &r.max_bits, &r.erased)
                    : CALL(hal_nand_ecc_read_raw_physical_page)(0, cs, page, d, sp, &r.max_bits, &r.erased,
                                                                quiet);
        r.data = bytes(d, page_bytes());
        r.software = software_of(sp);
        return r;
    }
    // Pages are numbered through the whole chip, block after block, so the last one is the total
    // less one; the total itself is the first number out of range.
    u32 last_page() { return p().total_block * p().page_per_block - 1; }
    // The address the chip sees for a page number, as its knobs, stored pages and trace use it. It
    // asks the chip on chip select 0: a test on another chip select must call row_of() on its own
    // chip. On the K9GBG08U0A, with 128 pages a block, page 130 is page 2 of block 1.
    std::uint32_t row(u32 page) {
        return s.soc().chip(0)->row_of(page / p().page_per_block, page % p().page_per_block);
    }
    // Counts occurrences in the log since it was last cleared. The search resumes one character
    // after the start of each match, so overlapping matches count too.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = s.log().find(text); at != std::string::npos; at = s.log().find(text, at + 1)) ++n;
        return n;
    }
};

// ------------------------------------------------------------ round trips

class EveryKnownChip : public PageIo, public ::testing::WithParamInterface<simnand::ChipPreset> {};

// Takes each known chip through three ways of writing the same page. The steps share one page, so
// the block is erased between them: programming NAND flash can clear bits but not set them, and a
// second program over old data would mix the two.
TEST_P(EveryKnownChip, RoundTripsOnFirstAndLastBlock) {
    simnand::NandChip& chip = use(GetParam());
    for (u32 page : {0u, last_page()}) {
        SCOPED_TRACE(page);
        // ECC without the randomizer: the page on flash is the data, then the
        // chunks' software bytes and parity packed without the slots' filler.
        hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf();
        // The seeds depend on the page, so the first and the last page carry different data. An
        // address that wrapped onto the other page would then show up as a mismatch.
        random_fill(d, page_bytes(), page + 1);
        software_bytes(sp, page + 2);
        ASSERT_EQ(CALL(hal_nand_ecc_write_raw_physical_page)(0, 0, page, d, sp), 0);
        // The expected flash image is built after the write, because by then the spare buffer
        // holds the parity the codec produced. Taken earlier, the parity bytes would still be
        // 0xFF.
        Bytes flash = bytes(d, page_bytes());
        // What is stored for a chunk: software bytes first, then parity. The rest of the slot up
        // to parity_area_size is filler that stays in memory, so the loop steps by the slot size
        // but copies per_chunk bytes.
        const unsigned per_chunk = mode().parity_byte_number + mode().max_software_byte_number;
        for (unsigned i = 0; i < chunks(); ++i) {
            auto* slot = static_cast<const std::uint8_t*>(sp->vir_addr) + i * mode().parity_area_size;
            flash.insert(flash.end(), slot, slot + per_chunk);
        }
        // The chip's stored page also includes spare bytes behind the packed part. The comparison
        // stops at the length of the expected image and says nothing about them.
        Bytes stored = chip.page(row(page));
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + flash.size()), flash);
        // read() takes its own buffers, while d and sp keep the bytes written and serve as the
        // expected values.
        Read r = read(page, false);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.max_bits, 0);
        EXPECT_EQ(r.data, bytes(d, page_bytes()));
        EXPECT_EQ(r.software, software_of(sp));

        // ECC through the randomizer where the chip uses it.
        ASSERT_EQ(CALL(hal_nand_erase_block)(0, 0, page / p().page_per_block), 0);
        // The same page again through the randomizing entry. Chips without the randomizer run this
        // step as well, so it asks for the round trip and not for scrambled bytes on flash; the
        // Randomizer tests look at those.
        Written w = program(page, true, page + 3);
        r = read(page, true);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, w.data);
        EXPECT_EQ(r.software, w.software);

        // Raw, in the physical layout: the whole page and spare area as they are.
        ASSERT_EQ(CALL(hal_nand_erase_block)(0, 0, page / p().page_per_block), 0);
        // The raw calls move whatever layout the profile holds, and the ECC calls before this one
        // worked with packed spare bytes. Without the switch to the physical layout the spare area
        // would not go out as one whole block of spare_bytes_number bytes.
        ASSERT_EQ(CALL(hal_nand_use_physical_init)(0), 0);
        // d still holds the data of the first write and is used again here; the spare content is
        // new. The spare bytes are checked in the page stored on the chip, not in the buffer read
        // back.
        hal_nand_work_buf_t *rd = data_buf(), *rs = buf(p().spare_bytes_number);
        random_fill(rs, p().spare_bytes_number, page + 4);
        ASSERT_EQ(CALL(hal_nand_write_physical_page)(0, 0, page, d, rs), 0);
        ASSERT_EQ(CALL(hal_nand_read_physical_page)(0, 0, page, rd, buf(p().spare_bytes_number, 0)), 0);
        EXPECT_EQ(bytes(rd, page_bytes()), bytes(d, page_bytes()));
        Bytes whole = bytes(d, page_bytes());
        Bytes spare_area = bytes(rs, p().spare_bytes_number);
        whole.insert(whole.end(), spare_area.begin(), spare_area.end());
        EXPECT_EQ(chip.page(row(page)), whole);
        // The page just read holds random data, so the flag that a raw read sets for a blank page
        // must be down.
        EXPECT_EQ(CALL(hal_nand_raw_data_is_all_ff)(), 0u);
    }
}

// One test per preset, named after it, so a failure names the chip. A preset added to the list is
// covered without a change here.
INSTANTIATE_TEST_SUITE_P(PageIo, EveryKnownChip, ::testing::ValuesIn(simnand::known_id_presets()),
                         [](const auto& info) { return info.param.name; });

// Pins the bus sequence of an ECC program: one data phase carrying the 16384 data bytes (16 chunks
// of 1024) and directly behind them the packed spare bytes of all chunks, then the confirm, the
// wait and one status read.
TEST_F(PageIo, SixteenChunksGoOutAsTheWholePageThenThePackedSpare) {
    simnand::NandChip& chip = use(simnand::known_id_preset("H27UCG8T2BTR"));
    ASSERT_EQ(chunks(), 16u);
    program(5, false);
    const unsigned per_chunk = mode().parity_byte_number + mode().max_software_byte_number;
    EXPECT_EQ(chip.trace().str(), "80 A(" + std::to_string(row(5)) + ") D(16384+" +
                                      std::to_string(16 * per_chunk) + ") 10 W | 70 R(1) |");
}

// ------------------------------------------------------------ operation tables

// Every operation the layer builds from a table of steps, run as the layer
// runs it: the chip sees the operation's sequence of cycles.
TEST_F(PageIo, EveryOperationTableReachesTheChipAsItsSequence) {
    // The profile is used as detection left it: the program and read cases expect 8192 data bytes
    // and 8 chunks of packed spare, and no case changes the layout. Both page cases use page 130,
    // in block 1, so a mix-up of block and page numbers would change the address in the trace.
    simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
    ASSERT_EQ(chunks(), 8u);
    hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf(), *tag = buf(16);
    // An erase is addressed by the row of the block's first page. Block 1 starts at page 128,
    // which gives the address expected for hal_nand_erase_block(0, 0, 1).
    const std::string page = std::to_string(row(130)), block = std::to_string(row(128));
    const std::string spare =
        std::to_string(8 * (mode().parity_byte_number + mode().max_software_byte_number));
    u8 id[8], onfi[256], status = 0;
    // The calls are stored and run later in the loop. They capture by reference, so the buffers
    // and the arrays above must outlive the table. The ID call returns a length, 6 here, and is
    // mapped to 0 so that all cases share one check.
    const struct {
        const char* name;
        std::function<int()> run;
        std::string trace;
    } cases[] = {
        {"reset", [&] { return CALL(hal_nand_reset_nand)(0, 0, 100, 0); }, "FF W |"},
        {"status", [&] { return CALL(hal_nand_base_read_status)(0, 0, &status); }, "70 R(1) |"},
        {"ID", [&] { return CALL(hal_nand_read_id)(0, 0, id, sizeof id) == 6 ? 0 : -1; },
         "90 A(0x00) R(16) |"},
        {"parameter page", [&] { return CALL(hal_nand_read_parameter_page)(0, 0, onfi); },
         "EC A(0x00) W R(256) |"},
        {"erase", [&] { return CALL(hal_nand_erase_block)(0, 0, 1); },
         "60 A(" + block + ") D0 W | 70 R(1) |"},
        {"program", [&] { return CALL(hal_nand_write_physical_page)(0, 0, 130, d, sp); },
         "80 A(" + page + ") D(8192+" + spare + ") 10 W | 70 R(1) |"},
        {"read", [&] { return CALL(hal_nand_read_physical_page)(0, 0, 130, d, sp); },
         "00 A(" + page + ") 30 W R(8192+" + spare + ") |"},
        {"spare", [&] { return CALL(hal_nand_read_physical_spare)(0, 0, 130, tag, 16); },
         "00 A(" + page + "/c8192) 30 W R(16) |"},
        {"one command with both, the row and a wait",
         [&] {
             // The flags decide what goes out. With BOTH, ROW and WAIT the call sends 00h, the
             // row, 30h and waits. The next case passes the same row and second command with flags
             // 0, and only its first command, 70h, reaches the chip.
             return CALL(hal_nand_send_one_command)(
                 0, 0, 130, 0x00, 0x30,
                 HAL_NAND_ONE_COMMAND_BOTH | HAL_NAND_ONE_COMMAND_WAIT | HAL_NAND_ONE_COMMAND_ROW);
         },
         "00 A(" + page + ") 30 W |"},
        {"one command alone", [&] { return CALL(hal_nand_send_one_command)(0, 0, 130, 0x70, 0x30, 0); },
         "70 |"},
    };
    // The trace is emptied before each case, so a case is compared with its own cycles alone and
    // the order of the table does not matter.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        chip.trace().clear();
        EXPECT_EQ(t.run(), 0);
        EXPECT_EQ(chip.trace().str(), t.trace);
    }
}

// ------------------------------------------------------------ corrections

struct FlipCase {
    // The name also becomes part of the test's name, so it must consist of letters, digits and
    // underscores.
    const char* name;
    unsigned data, software, parity;  // bits flipped in sector 0's data, software bytes and parity
    int ret;
    bool same;  // data and software bytes come back as written
};

void PrintTo(const FlipCase& k, std::ostream* out) {
    *out << k.name;
}

// Flips bits in all three parts that one codeword covers: data, software bytes and parity. What
// counts against the codec's limit is their sum, not where they fall.
class Flips : public PageIo, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(Flips, InDataSoftwareBytesAndParity) {
    simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
    Written w = program(0, false);
    const FlipCase& f = GetParam();
    // Bits are numbered through the stored page: the data first, then the packed spare, where
    // sector 0 has its software bytes and after them its parity. spare_at is the number of the
    // first spare bit, and the parity starts sw * 8 bits later.
    const unsigned spare_at = page_bytes() * 8, sw = mode().max_software_byte_number;
    std::vector<std::uint32_t> bits;
    // The positions must differ from each other, since max_bits is compared with the plain sum of
    // the flips. The data flips lie 97 bits apart: 21 of them end at bit 20 * 97 = 1940, well
    // inside the 8192 bits of sector 0. The modulo keeps each group in its own region.
    for (unsigned i = 0; i < f.data; ++i) bits.push_back(i * 97 % (1024 * 8));
    for (unsigned i = 0; i < f.software; ++i) bits.push_back(spare_at + i * 3 % (sw * 8));
    for (unsigned i = 0; i < f.parity; ++i)
        bits.push_back(spare_at + sw * 8 + i * 5 % (mode().parity_byte_number * 8));
    // The flips are keyed by the chip's row address and not by the layer's page number, hence
    // row(0).
    chip.knobs.flip_bits[row(0)] = bits;
    Read r = read(0, false);
    EXPECT_EQ(r.ret, f.ret);
    EXPECT_EQ(r.erased, 0);
    // The corrected count is compared only when decoding succeeds. In the case t_plus_1, 21 + 10 +
    // 10 = 41 flips exceed the 40 the codec can correct, so the call fails and the bytes must
    // differ from those written.
    if (f.ret == 0) {
        EXPECT_EQ(r.max_bits, f.data + f.software + f.parity);
    }
    EXPECT_EQ(r.data == w.data && r.software == w.software, f.same);
}

// BCH-40 on the K9GBG08U0A: t = 40 bits per 1 KiB sector.
INSTANTIATE_TEST_SUITE_P(PageIo, Flips,
                         ::testing::Values(FlipCase{"none", 0, 0, 0, 0, true},
                                           FlipCase{"half_t", 10, 5, 5, 0, true},
                                           FlipCase{"t", 20, 10, 10, 0, true},
                                           FlipCase{"t_plus_1", 21, 10, 10, kDecodeFail, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageIo, ErasedPagesAreNotDecoded) {
    simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
    // run_count goes up with the codec's runs. It is noted before the read, and finding it
    // unchanged afterwards shows that the erased page was recognised without starting a decode.
    // The pointer is fetched from the layer's own variable.
    auto* bch = *s.var<hal_bch_control_data_t*>("p_hal_bch_control_data");
    const u32 runs = bch->run_count;
    Read r = read(3, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.erased, 1);
    EXPECT_EQ(r.data, Bytes(page_bytes(), 0xFF));
    EXPECT_EQ(bch->run_count, runs);

    // A few flipped bits on an erased page: decoded, rescued as erased.
    chip.knobs.flip_bits[row(4)] = {3, 5000, 9000};
    // Page 4 was never programmed, so its three flipped bits are zeros in a page of 0xFF. The
    // caller must still get erased set to 1 and a buffer full of 0xFF, without the flipped bits
    // showing through.
    r = read(4, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.erased, 1);
    EXPECT_EQ(r.data, Bytes(page_bytes(), 0xFF));

    // A page of zeros fails and says its first sector reads all 0x00.
    chip.set_page(row(6), Bytes(page_bytes() + p().spare_bytes_number, 0x00));
    r = read(6, false);
    EXPECT_EQ(r.ret, kDecodeFail);
    EXPECT_EQ(r.erased, 2);
}

// ------------------------------------------------------------ read-retry

simnand::NandChip* g_retry_chip;
// The retry operations are plain C function pointers and can capture nothing, so the chip and the
// record of calls live at file level. retry_chip() sets both; a read that retries must not run
// before it.
std::string g_retry_calls;
// The layer passes a row of the level table, counted from 0, while the chip's position 0 is its
// own reference. Row n therefore puts the chip at position n + 1: row 2 is recorded as "x2 " and
// gives position 3.
int retry_execute(u32, u32, u32 level) {
    g_retry_calls += "x" + std::to_string(level) + " ";
    g_retry_chip->read_retry_level = static_cast<int>(level) + 1;
    return 0;
}
// Back to the chip's own reference, position 0, which no row of the table reaches.
int retry_undo(u32, u32) {
    g_retry_calls += "undo ";
    g_retry_chip->read_retry_level = 0;
    return 0;
}

// Drives the retry loop with recording operations in place of a maker's register sequences, so the
// tests see which levels the loop asks for and in what order.
class ReadRetry : public PageIo {
protected:
    // Four positions: the chip's own reference and three retry levels.
    simnand::NandChip& retry_chip() {
        // The profile is changed after use(), since detection fills it. retry_count counts the
        // levels without the chip's own reference: 3 here, so a page has four positions to be
        // tried at.
        simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
        p().special_features_execute |= HAL_NAND_HAVE_READ_RETRY;  // a retry chip in all but its registers
        p().read_retry.retry_count = 3;
        p().read_retry_ops.execute = retry_execute;
        p().read_retry_ops.undo = retry_undo;
        g_retry_chip = &chip;
        g_retry_calls.clear();
        return chip;
    }
    // Too many flips for the codec at the listed positions.
    void unreadable_at(simnand::NandChip& chip, u32 page, std::initializer_list<int> positions) {
        // 45 flips 131 bits apart end at bit 44 * 131 = 5764, so they all hit the first 1 KiB
        // sector, where the codec corrects at most 40. Spread over several sectors they could be
        // corrected.
        std::vector<std::uint32_t> bits;
        for (unsigned i = 0; i < 45; ++i) bits.push_back(i * 131);
        // The flips apply to one page at one position. A position left out of the list reads
        // without errors, which is how a test chooses where the page becomes readable.
        for (int level : positions) chip.knobs.retry_flip_bits[{row(page), level}] = bits;
    }
};

// The first read fails at position 0, then after x0, x1 and x2 at positions 1 to 3, and the undo
// follows: four attempts. Only the last one logs the failure, and with quiet set none does.
TEST_F(ReadRetry, AnUnreadablePageTriesEveryPositionAndReportsTheLastOnly) {
    simnand::NandChip& chip = retry_chip();
    program(0, false);
    unreadable_at(chip, 0, {0, 1, 2, 3});
    s.clear_log();
    Read r = read(0, false, 0);
    EXPECT_EQ(r.ret, kDecodeFail);
    EXPECT_EQ(g_retry_calls, "x0 x1 x2 undo ");
    EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 4u);
    EXPECT_EQ(count("HAL_BCH_ERR_DECODE_FAIL at page[0]"), 1u);

    s.clear_log();
    // The undo left the chip at position 0, so the second read goes through the same sequence from
    // the start. The record is cleared so that it holds this read's calls alone.
    g_retry_calls.clear();
    r = read(0, false, 1);
    EXPECT_EQ(r.ret, kDecodeFail);
    EXPECT_EQ(g_retry_calls, "x0 x1 x2 undo ");
    EXPECT_EQ(count("HAL_BCH_ERR_DECODE_FAIL"), 0u);
}

// Shows that a settled position is kept. Page 0 fails at positions 0 and 1 and reads at 2, its
// third attempt. Page 1 is unreadable at 0 and 1 as well, so reading it in one attempt with no
// further retry call is possible only if the read began at position 2.
TEST_F(ReadRetry, ThePositionThatReadsCarriesToTheNextPage) {
    simnand::NandChip& chip = retry_chip();
    Written a = program(0, false, 1), b = program(1, false, 2);
    unreadable_at(chip, 0, {0, 1});
    unreadable_at(chip, 1, {0, 1});
    Read r = read(0, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.data, a.data);
    EXPECT_EQ(g_retry_calls, "x0 x1 ");
    EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 3u);
    r = read(1, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.data, b.data);
    EXPECT_EQ(g_retry_calls, "x0 x1 ");  // read at once where the last page settled
    EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 1u);
}

// A page can be correctable and still be worth another level: the loop weighs the corrected bits
// against the threshold of the chip's requirement code.
TEST_F(ReadRetry, ManyCorrectedBitsAlsoMoveOn) {
    simnand::NandChip& chip = retry_chip();
    Written w = program(0, false);
    // The K9GBG08U0A's requirement code gives 20: 25 corrected bits are too many.
    std::vector<std::uint32_t> bits;
    // 25 flips lie between the two limits: above the threshold of 20 and below the 40 bits the
    // codec corrects. The read at position 0 thus decodes but moves on after x0, and position 1,
    // which has no flips, gives the final max_bits of 0.
    for (unsigned i = 0; i < 25; ++i) bits.push_back(i * 131);
    chip.knobs.retry_flip_bits[{row(0), 0}] = bits;
    Read r = read(0, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.max_bits, 0);
    EXPECT_EQ(r.data, w.data);
    EXPECT_EQ(g_retry_calls, "x0 ");
}

TEST_F(PageIo, RetryThresholdsAndTheLastRetry) {
    // Requirement codes and their thresholds in corrected bits: each code from 0 to 11, and 200
    // for a code beyond them, which gets 48 like code 11.
    const std::pair<u32, u32> thresholds[] = {{0, 13},  {1, 13},  {2, 13},  {3, 13}, {4, 13},
                                              {5, 48},  {6, 20},  {7, 13},  {8, 13}, {9, 26},
                                              {10, 32}, {11, 48}, {200, 48}};
    for (auto [code, bits] : thresholds)
        EXPECT_EQ(CALL(hal_nand_get_read_retry_threshold)(code), bits) << code;
    // With 7 levels and 6 attempts the answer depends on the argument: 1 makes this the last retry
    // and 0 does not. With one level and still 6 attempts the answer is yes even for 0.
    c->read_retry_levels = 7;
    c->read_retry_attempts = 6;
    EXPECT_EQ(CALL(hal_nand_ecc_page_is_last_retry)(1), 1);
    EXPECT_EQ(CALL(hal_nand_ecc_page_is_last_retry)(0), 0);
    c->read_retry_levels = 1;
    EXPECT_EQ(CALL(hal_nand_ecc_page_is_last_retry)(0), 1);
}

// ------------------------------------------------------------ randomizer

class Randomizer : public PageIo {
protected:
    // Notes the randomizer's enable and seed control right after bring-up, before the test moves a
    // page. expect_randomizer_restored() compares with these two values, so it has a meaning only
    // after this function has run.
    simnand::NandChip& randomizing_chip() {
        simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
        EXPECT_TRUE(p().special_features_execute & HAL_NAND_EXEC_RANDOMIZER);
        enable_before = CALL(hal_nand_randomizer_get_enable)();
        seeds_before = CALL(hal_nand_randomizer_get_seed_gen_ctrl)();
        return chip;
    }
    // The page calls switch the randomizer for their own transfer. Left on, it would scramble or
    // unscramble the next raw transfer, so both settings must be as found after each call.
    void expect_randomizer_restored() {
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), enable_before);
        EXPECT_EQ(CALL(hal_nand_randomizer_get_seed_gen_ctrl)(), seeds_before);
    }
    u32 enable_before = 0, seeds_before = 0;
};

// Looks at both sides of the scrambling: the bytes on flash differ from the caller's data, and the
// randomizing read turns them back.
TEST_F(Randomizer, ScrambledPagesRoundTrip) {
    simnand::NandChip& chip = randomizing_chip();
    Written w = program(9, true);
    Bytes stored = chip.page(row(9));
    EXPECT_NE(Bytes(stored.begin(), stored.begin() + page_bytes()), w.data);
    expect_randomizer_restored();
    Read r = read(9, true);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.data, w.data);
    EXPECT_EQ(r.software, w.software);
    expect_randomizer_restored();
    // The seeds follow the page: the same bytes at another page are noise.
    chip.set_page(row(10), stored);
    // Unscrambling with the seeds of page 10 yields noise beyond correction. The read then also
    // tries the page without the randomizer, and that attempt fails on the scrambled bytes too, so
    // the call ends with the decode error.
    EXPECT_EQ(read(10, true).ret, kDecodeFail);
}

TEST_F(Randomizer, AnErasedPageReadsAsErasedWithoutDecode) {
    randomizing_chip();
    auto* bch = *s.var<hal_bch_control_data_t*>("p_hal_bch_control_data");
    const u32 runs = bch->run_count;
    hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf();
    // max_bits starts at 1 and erased at 0, both unlike the expected results, so the checks pass
    // only if the call writes them. This is why the call is made directly here: read() starts its
    // outputs at zero.
    u16 max_bits = 1;
    u8 erased = 0;
    EXPECT_EQ(CALL(hal_nand_ecc_read_physical_page)(0, 0, 12, d, sp, &max_bits, &erased), 0);
    EXPECT_EQ(erased, 1);
    EXPECT_EQ(max_bits, 0);
    EXPECT_EQ(bytes(d, page_bytes()), Bytes(page_bytes(), 0xFF));
    // The whole spare buffer is compared, filler of the slots included, not just the software
    // bytes.
    EXPECT_EQ(bytes(sp, sp->size), Bytes(sp->size, 0xFF));
    EXPECT_EQ(bch->run_count, runs);
    expect_randomizer_restored();

    // The raw read with the randomizer on says so through the flag.
    CALL(hal_nand_randomizer_enable)(1);
    EXPECT_EQ(CALL(hal_nand_read_physical_page)(0, 0, 12, d, sp), 0);
    EXPECT_EQ(CALL(hal_nand_raw_data_is_all_ff)(), 1u);
    // Reading the flag clears it: the first call gives 1, the second 0. Code that needs the answer
    // twice has to keep it.
    EXPECT_EQ(CALL(hal_nand_raw_data_is_all_ff)(), 0u);
    // Switched on by hand above, so it is switched off by hand as well.
    CALL(hal_nand_randomizer_enable)(0);
}

// The page is written without the randomizer and read through the randomizing entry. Unscrambling
// plain data gives noise, that attempt fails, and the read repeats without the randomizer and
// succeeds.
TEST_F(Randomizer, APlainPageReadsByTheFallBack) {
    randomizing_chip();
    Written w = program(14, false);
    s.clear_log();
    Read r = read(14, true);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.data, w.data);
    EXPECT_EQ(r.software, w.software);
    EXPECT_EQ(count("HAL_BCH_ERR_DECODE_FAIL"), 0u);  // the scrambled attempt is quiet
    expect_randomizer_restored();
}

// ------------------------------------------------------------ custom size

TEST_F(PageIo, CustomSizePagesCarryTheCallersBytesPerChunk) {
    use(simnand::known_id_preset("K9GBG08U0A"));
    // Each case has its own sector count, codec mode and number of user bytes per chunk. The user
    // bytes may exceed what the mode normally carries as software bytes, so the count checked
    // around each call must come out unchanged.
    struct Case {
        u16 sectors;
        u8 mode, user;
    } cases[] = {{4, 1, 5}, {8, 3, 3}, {2, 5, 1}, {6, 0, 20}};
    u32 page = 20;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.sectors << " sectors mode " << int(k.mode) << " user " << int(k.user));
        // m points at the layer's parameters of the mode, not at a copy, which is why reading m
        // again after each call shows whether the limit was put back. A limit left changed would
        // affect later pages in the same mode.
        hal_bch_mode_param_t* m = nullptr;
        ASSERT_EQ(CALL(hal_bch_get_ecc_mode_param)(k.mode, &m), 0);
        const u8 software_before = m->max_software_byte_number;
        p().transfer_data_sectors = 16;  // what the layout held: the chunks follow the sectors asked for
        hal_nand_work_buf_t *d = buf(k.sectors * 512), *back = buf(k.sectors * 512, 0);
        random_fill(d, k.sectors * 512, page);
        // Sectors are 512 bytes, and sector_unit of them make a chunk. The caller's array holds
        // k.user bytes for each chunk, so its size follows from both the sector count and the
        // mode.
        const unsigned chunks = k.sectors / m->sector_unit;
        Bytes user(chunks * k.user), got(user.size());
        // The pattern starts at 1, 8, 15 and repeats after 256 bytes, because 7 and 256 share no
        // factor. Neighbouring chunks differ, so user bytes given back in the wrong order would be
        // noticed.
        for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_EQ(CALL(hal_nand_ecc_write_custom_size_per_page)(0, 0, page, d, k.sectors, k.mode, k.user,
                                                                user.data()),
                  0);
        EXPECT_EQ(m->max_software_byte_number, software_before);
        ASSERT_EQ(CALL(hal_nand_ecc_read_custom_size_per_page)(0, 0, page, back, k.sectors, k.mode, k.user,
                                                               got.data()),
                  0);
        EXPECT_EQ(m->max_software_byte_number, software_before);
        EXPECT_EQ(bytes(back, k.sectors * 512), bytes(d, k.sectors * 512));
        EXPECT_EQ(got, user);
        // Each case writes a fresh page, since a page programmed once cannot take other data
        // without an erase.
        ++page;
    }
}

// ------------------------------------------------------------ status

struct StatusCase {
    // One situation and its expected code: erase picks the operation, the other flags set up the
    // chip or the write-protect pin. A failure the chip reports late wins over the timeout: with
    // fail and long_busy together the program returns kProgramFail, while long_busy alone gives
    // kTimeOut.
    const char* name;
    bool erase, protect, fail, long_busy, stuck;
    int ret;
};

void PrintTo(const StatusCase& k, std::ostream* out) {
    *out << k.name;
}

class Status : public PageIo, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, AfterProgramAndErase) {
    const StatusCase& k = GetParam();
    simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
    // The failure is tied to block 3 for both operations; the erase names that block, and the
    // program uses its first page, 3 * page_per_block.
    if (k.fail) (k.erase ? chip.knobs.erase_fail_blocks : chip.knobs.program_fail_blocks).insert(3);
    if (k.protect) s.soc().wp_level = 0;
    // A single busy period of 1500 ms, longer than the layer waits. The chip does finish, unlike
    // with stuck_busy, where the expected code is kNandBusy.
    if (k.long_busy) chip.knobs.long_busy_once = 1500 * simnand::kMs;
    if (k.stuck) chip.knobs.stuck_busy = true;
    int ret;
    if (k.erase) {
        ret = CALL(hal_nand_erase_block)(0, 0, 3);
    } else {
        // The buffers are not filled with chosen bytes: only the returned code and the log matter
        // here.
        hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf();
        ret = CALL(hal_nand_ecc_write_raw_physical_page)(0, 0, 3 * p().page_per_block, d, sp);
    }
    EXPECT_EQ(ret, k.ret);
    // The write-protect message must appear exactly when the code is kProtected; in the other
    // cases its presence is an error too.
    EXPECT_EQ(logged("gpioEnable2["), k.ret == kProtected);
    if (k.erase && k.ret) {
        EXPECT_TRUE(logged("erase fail.cs[0]blk[3]ret[" + std::to_string(k.ret) + "]"));
    }
    // The chip is released again, so that whatever runs after the test body does not find it busy
    // for good.
    chip.knobs.stuck_busy = false;
}

INSTANTIATE_TEST_SUITE_P(
    PageIo, Status,
    ::testing::Values(
        StatusCase{"program_good", false, false, false, false, false, 0},
        StatusCase{"program_fails", false, false, true, false, false, kProgramFail},
        StatusCase{"program_protected", false, true, false, false, false, kProtected},
        StatusCase{"program_outlasts_the_wait_good", false, false, false, true, false, kTimeOut},
        StatusCase{"program_outlasts_the_wait_failed", false, false, true, true, false, kProgramFail},
        StatusCase{"program_stuck_busy", false, false, false, false, true, kNandBusy},
        StatusCase{"erase_good", true, false, false, false, false, 0},
        StatusCase{"erase_fails", true, false, true, false, false, kEraseFail},
        StatusCase{"erase_protected", true, true, false, false, false, kProtected},
        StatusCase{"erase_outlasts_the_wait", true, false, false, true, false, kTimeOut}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ refusals

TEST_F(PageIo, TransfersThatDoNotFitAreRefusedBeforeAnyBusCycle) {
    simnand::NandChip& chip = use(simnand::known_id_preset("K9GBG08U0A"));
    // The first page number past the end, so the cases test the boundary itself. Block total_block
    // plays the same part for the erase.
    const u32 beyond = p().total_block * p().page_per_block;
    hal_nand_work_buf_t *d = data_buf(), *sp = spare_buf(), *small = buf(512), *tiny_spare = buf(16);
    u16 max_bits;
    u8 erased;
    std::vector<u8> user(64);
    // layout prepares the profile and call then makes the request. The cases share one profile,
    // and a layout stays in force until another replaces it, so a case that depends on the layout
    // sets its own. Those with an empty layout are refused whatever the previous case left.
    struct Case {
        const char* name;
        std::function<void()> layout;
        std::function<int()> call;
        int ret;
    } cases[] = {
        {"read a page beyond the chip", [] {},
         [&] { return CALL(hal_nand_ecc_read_physical_page)(0, 0, beyond, d, sp, &max_bits, &erased); },
         kOutOfRange},
        {"program a page beyond the chip", [] {},
         [&] { return CALL(hal_nand_ecc_write_physical_page)(0, 0, beyond, d, sp); }, kOutOfRange},
        {"raw read beyond", [] {},
         [&] { return CALL(hal_nand_read_physical_page)(0, 0, beyond + 5000, d, sp); }, kOutOfRange},
        {"erase a block beyond the chip", [] {},
         [&] { return CALL(hal_nand_erase_block)(0, 0, p().total_block); }, kOutOfRange},
        {"more than 128 chunks",
         [&] {
             // 129 spare bytes at 1 per chunk make 129 chunks, one more than the limit of 128.
             p().transfer_spare_total = 129;
             p().transfer_spare_per_chunk = 1;
             p().transfer_spare_stride = 1;
         },
         [&] { return CALL(hal_nand_read_physical_page)(0, 0, 0, d, sp); }, kFail},
        {"no whole chunk",
         [&] {
             // 10 spare bytes cannot fill one chunk of 11, so the division gives 0 chunks. The
             // request has to be refused and not run as an empty transfer.
             p().transfer_spare_total = 10;
             p().transfer_spare_per_chunk = 11;
         },
         [&] { return CALL(hal_nand_write_physical_page)(0, 0, 0, d, sp); }, kFail},
        {"spare past its record",
         [&] {
             CALL(hal_nand_use_physical_init)
             (0);
         },
         [&] { return CALL(hal_nand_read_physical_page)(0, 0, 0, d, tiny_spare); }, kFail},
        {"data past its record",
         [&] {
             CALL(hal_nand_use_physical_init)
             (0);
         },
         [&] { return CALL(hal_nand_write_physical_page)(0, 0, 0, small, sp); }, kFail},
        {"packed spare beyond the gather buffer",
         [&] {
             // 16 chunks of 80 bytes are 1280 bytes of packed spare. The buffer handed over is
             // just as large, so the refusal comes from the layer's own gather buffer and not from
             // the caller's record.
             p().transfer_spare_total = 16 * 80;
             p().transfer_spare_per_chunk = 80;
             p().transfer_spare_stride = 80;
         },
         [&] { return CALL(hal_nand_write_physical_page)(0, 0, 0, d, buf(16 * 80)); }, kFail},
        {"ECC slots past the spare record", [] {},
         [&] { return CALL(hal_nand_ecc_write_raw_physical_page)(0, 0, 0, d, tiny_spare); }, kFail},
        {"custom size in a bad mode", [] {},
         [&] { return CALL(hal_nand_ecc_write_custom_size_per_page)(0, 0, 0, d, 4, 6, 4, user.data()); },
         kFail},
        {"custom size with too many user bytes", [] {},
         [&] { return CALL(hal_nand_ecc_write_custom_size_per_page)(0, 0, 0, d, 4, 4, 19, user.data()); },
         kFail},
        {"custom size over the SRAM buffer", [] {},
         [&] {
             // The data buffer really holds 32 sectors, 16384 bytes, so the SRAM limit is what
             // stops this call.
             return CALL(hal_nand_ecc_read_custom_size_per_page)(0, 0, 0, buf(32 * 512), 32, 0, 4,
                                                                 user.data());
         },
         kFail},
        {"custom size without a whole chunk", [] {},
         [&] { return CALL(hal_nand_ecc_write_custom_size_per_page)(0, 0, 0, d, 1, 1, 4, user.data()); },
         kFail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.layout();
        EXPECT_EQ(k.call(), k.ret);
        // The trace is not cleared between the cases: it must stay empty through all of them,
        // which shows that each refusal came before the first command.
        EXPECT_EQ(chip.trace().str(), "");
    }
    // The refused call with 19 user bytes was for mode 4. Its software byte limit must still be 2,
    // so a refusal leaves the mode's parameters alone as well.
    hal_bch_mode_param_t* m = nullptr;
    ASSERT_EQ(CALL(hal_bch_get_ecc_mode_param)(4, &m), 0);
    EXPECT_EQ(m->max_software_byte_number, 2);
}

// ------------------------------------------------------------ the makers' read-retry

constexpr int kInvalid = -22;

// Runs the real register sequences of the simulated makers' chips. The tests compare three views:
// the cycles in the trace, the registers inside the chip, and the level the chip reports.
class MakersRetry : public PageIo {
protected:
    simnand::NandChip& maker_chip(const char* name) {
        simnand::NandChip& chip = use(simnand::known_id_preset(name));
        chip.trace().clear();
        return chip;
    }
    // Returns the cycles since the last call and clears them. A call whose result is dropped
    // serves to discard the cycles of a setup step.
    std::string trace(simnand::NandChip& chip) {
        std::string t = chip.trace().str();
        chip.trace().clear();
        return t;
    }
    // The table holds its rows back to back, each as wide as the chip's register count. Rows count
    // from 0: with 4 registers, row 1 is bytes 4 to 7 and holds the values of level 2.
    Bytes row_values(const u8* table, unsigned row, unsigned regs) {
        return Bytes(table + row * regs, table + (row + 1) * regs);
    }
    // A one-cycle address as the chip's trace writes it.
    static std::string address(std::uint8_t a) {
        // The text takes 7 characters, as in A(0xAC), and the terminating zero fills the eighth.
        char text[8];
        std::snprintf(text, sizeof text, "A(0x%02X)", a);
        return text;
    }
    // Looks into the chip directly, without a bus cycle, so it adds nothing to the trace. A
    // register with no value reads as 0xEE here, which makes a comparison with the expected bytes
    // fail.
    Bytes registers(simnand::NandChip& chip, const std::vector<std::uint8_t>& addrs) {
        Bytes out;
        for (auto a : addrs) out.push_back(chip.maker_register(a).value_or(0xEE));
        return out;
    }
};

TEST_F(MakersRetry, HynixLevelsAreThePowerOnValuesReadPlusTheTable) {
    simnand::NandChip& chip = maker_chip("H27UCG8T2M");
    const hal_nand_read_retry_t& rr = p().read_retry;
    // Detection read these four values from the chip. Row 0 adds 0, 6, 0x0A and 6 to them: 0x30 +
    // 0x0A = 0x3A. In row 1 the last three values are lower than at power-on: 0x20 - 3 = 0x1D,
    // 0x30 - 7 = 0x29 and 0x40 - 8 = 0x38.
    EXPECT_EQ(Bytes(rr.power_on_value, rr.power_on_value + 4), (Bytes{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(row_values(rr.level_table, 0, 4), (Bytes{0x10, 0x26, 0x3A, 0x46}));
    EXPECT_EQ(row_values(rr.level_table, 1, 4), (Bytes{0x00, 0x1D, 0x29, 0x38}));

    // The sequence runs at the safe timing and puts the caller's back.
    u32& write_protect = *s.var<u32>("hal_nand_wp_enable");
    // Write protection and both timing registers get recognisable values before the sequence.
    // Finding them unchanged afterwards shows that it restored what it changed and did not fall
    // back to defaults.
    write_protect = 1;
    s.soc().bus.write32(reg_nand_AC_TIMING, 0x01020304);
    s.soc().bus.write32(reg_nand_SUCMD_WAIT_CTRL, 0x0506);
    ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, 1), 0);
    // One 36h, then each register's address and value, then 16h.
    EXPECT_EQ(trace(chip), "36 A(0xAC) D(1) | A(0xAD) D(1) | A(0xAE) D(1) | A(0xAF) D(1) 16 |");
    EXPECT_EQ(s.soc().bus.read32(reg_nand_AC_TIMING), 0x01020304u);
    EXPECT_EQ(s.soc().bus.read32(reg_nand_SUCMD_WAIT_CTRL), 0x0506u);
    EXPECT_EQ(write_protect, 1u);
    // Row 1 was executed, which is the chip's level 2.
    EXPECT_EQ(chip.read_retry_level, 2);
    EXPECT_EQ(registers(chip, {0xAC, 0xAD, 0xAE, 0xAF}), (Bytes{0x00, 0x1D, 0x29, 0x38}));
    ASSERT_EQ(CALL(hal_nand_undo_read_retry)(0, 0), 0);
    EXPECT_EQ(chip.read_retry_level, 0);
    EXPECT_EQ(registers(chip, {0xAC, 0xAD, 0xAE, 0xAF}), (Bytes{0x10, 0x20, 0x30, 0x40}));

    u8 value = 0, all[4] = {};
    // Sets one register and reads it back, then reads all four: the neighbours must still hold
    // their power-on values, so the single write touched 0xAE alone.
    ASSERT_EQ(CALL(hal_nand_manual_set_single_read_retry_value)(0, 0, 0xAE, 0x55), 0);
    ASSERT_EQ(CALL(hal_nand_manual_get_single_read_retry_value)(0, 0, 0xAE, &value), 0);
    EXPECT_EQ(value, 0x55);
    ASSERT_EQ(CALL(hal_nand_manual_get_all_read_retry_value)(0, 0, 4, rr.reg_addr, all), 0);
    EXPECT_EQ(Bytes(all, all + 4), (Bytes{0x10, 0x20, 0x55, 0x40}));
    // The trace begins with the undo's write, because nothing has cleared it since the check of
    // the level's sequence.
    EXPECT_EQ(trace(chip),
              "36 A(0xAC) D(1) | A(0xAD) D(1) | A(0xAE) D(1) | A(0xAF) D(1) 16 | "
              "36 A(0xAE) D(1) 16 | 37 A(0xAE) R(1) | "
              "37 A(0xAC) R(1) | A(0xAD) R(1) | A(0xAE) R(1) | A(0xAF) R(1) |");
}

// The boot ROM's mark in its header copy lets the auxiliary header's
// power-on values stand for the chip's.
TEST_F(MakersRetry, TheHeadersPowerOnValuesNeedItsSignatureAndTheBootRomsMark) {
    // Both conditions are needed. With another mark the header is passed over without a message;
    // with a wrong signature the log says so. In both cases the values read from the chip stay in
    // use.
    const struct {
        const char* name;
        bool signature;
        u8 mark;
        Bytes retry, slc;
    } cases[] = {
        {"signature and mark", true, 0xA5, {1, 2, 3, 4}, {5, 6, 7, 8, 9}},
        {"another mark", true, 0xA4, {0x10, 0x20, 0x30, 0x40}, {}},
        {"no signature", false, 0xA5, {0x10, 0x20, 0x30, 0x40}, {}},
    };
    std::vector<u8> boot_rom_copy(1024, 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        simnand::NandChip& chip = maker_chip("H27UCG8T2M");
        const simnand::HynixRegisters& h = *chip.preset().hynix;
        aux_header_t& aux = c->driver_header[0].header.aux;
        std::memcpy(aux.signature, k.signature ? "AUX0" : "AUX1", 4);
        const u8 retry[4] = {1, 2, 3, 4}, slc[5] = {5, 6, 7, 8, 9};
        std::memcpy(aux.read_retry_power_on_value, retry, 4);
        std::memcpy(aux.slc_power_on_value, slc, 5);
        // The mark is byte 629 of the boot ROM's copy, and 0xA5 is the value that counts. The rest
        // of the copy is zero.
        boot_rom_copy[629] = k.mark;
        c->boot_rom_header = boot_rom_copy.data();
        ASSERT_EQ(CALL(hal_nand_init_read_retry)(0, 0, 1), 0);
        ASSERT_EQ(CALL(hal_nand_init_enhance_slc_program)(0, 0, 1), 0);
        // The pointer refers to a local vector, so it is taken back once both initialisations have
        // used it.
        c->boot_rom_header = nullptr;
        const hal_nand_chip_profile_t& q = p();
        EXPECT_EQ(Bytes(q.read_retry.power_on_value, q.read_retry.power_on_value + 4), k.retry);
        // The level table must follow the values in use. From the header's 1, 2, 3, 4 the first
        // row becomes 1, 8, 0x0D, 0x0A, with the same offsets as from the chip's own values.
        EXPECT_EQ(row_values(q.read_retry.level_table, 0, 4),
                  (Bytes{static_cast<u8>(k.retry[0]), static_cast<u8>(k.retry[1] + 6),
                         static_cast<u8>(k.retry[2] + 0x0A), static_cast<u8>(k.retry[3] + 6)}));
        // An empty list in the case means that the chip's own values are expected.
        EXPECT_EQ(Bytes(q.enhance_slc.power_on_value, q.enhance_slc.power_on_value + 5),
                  k.slc.empty() ? h.slc_power_on : k.slc);
        EXPECT_EQ(s.log().find("illegal aux header") != std::string::npos, !k.signature);
    }
}

TEST_F(MakersRetry, RequestsOutsideTheTablesReachNoRegister) {
    simnand::NandChip& chip = maker_chip("H27UCG8T2M");
    // Nine entries are provided, one above the limit the calls must keep, so the arrays really are
    // as long as the count given.
    const u8 addrs[9] = {0xAC, 0xAD, 0xAE, 0xAF, 0xAC, 0xAD, 0xAE, 0xAF, 0xAC};
    u8 values[9] = {};
    const struct {
        const char* name;
        std::function<int()> call;
        int ret;
    } cases[] = {
        {"the row past the last level", [&] { return CALL(hal_nand_execute_read_retry)(0, 0, 6); }, kInvalid},
        {"no registers",
         [&] { return CALL(hal_nand_manual_set_all_read_retry_value)(0, 0, 0, addrs, values); }, kInvalid},
        {"nine registers set",
         [&] { return CALL(hal_nand_manual_set_all_read_retry_value)(0, 0, 9, addrs, values); }, kInvalid},
        {"nine registers read",
         [&] { return CALL(hal_nand_manual_get_all_read_retry_value)(0, 0, 9, addrs, values); }, kInvalid},
    };
    // Besides the error code, the trace must be empty and the chip still at its own level: the
    // check has to come before the sequence starts.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.call(), k.ret);
        EXPECT_EQ(trace(chip), "");
        EXPECT_EQ(chip.read_retry_level, 0);
    }
}

TEST_F(MakersRetry, OtpTablesComeFromTheFirstGoodCopyOrNotAtAll) {
    const struct {
        const char* name;
        const char* chip;
        unsigned bad_copies;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> counts;
        int ret;
    } cases[] = {
        {"good", "H27UBG8T2CTR", 0, {}, 0},
        {"other entry registers", "H27UCG8T2ATR", 0, {}, 0},
        {"first copy corrupt", "H27UBG8T2CTR", 1, {}, 0},
        {"every copy corrupt", "H27UBG8T2CTR", 1024, {}, kFail},
        {"counts too big", "H27UBG8T2CTR", 0, std::make_pair(9, 8), kFail},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        simnand::NandChip& chip = maker_chip(k.chip);
        const simnand::HynixRegisters& h = *chip.preset().hynix;
        hal_nand_read_retry_t& rr = p().read_retry;
        ASSERT_EQ(rr.kind, 1);
        // Detection has already filled the table once. It is wiped so that the values compared
        // below must come from the initialisation under test.
        std::memset(rr.level_table, 0, sizeof rr.level_table);
        chip.knobs.otp_bad_copies = k.bad_copies;
        chip.knobs.otp_counts = k.counts;
        EXPECT_EQ(CALL(hal_nand_init_read_retry)(0, 0, 1), k.ret);
        EXPECT_FALSE(chip.otp_mode());
        // A failed read takes the retry feature out of the profile, so the page reads do not use a
        // table that was not filled. A successful one keeps it.
        EXPECT_EQ(p().special_features_execute & HAL_NAND_HAVE_READ_RETRY,
                  k.ret ? 0u : HAL_NAND_HAVE_READ_RETRY);
        if (k.ret) continue;
        // The log names the copy used, counted from 0: with one corrupt copy it is copy[1].
        EXPECT_NE(s.log().find("copy[" + std::to_string(k.bad_copies) + "]"), std::string::npos);
        EXPECT_EQ(Bytes(rr.power_on_value, rr.power_on_value + rr.reg_count), h.retry_power_on);
        ASSERT_EQ(rr.retry_count, h.retry_levels());
        for (unsigned level = 1; level <= h.retry_levels(); ++level)
            EXPECT_EQ(row_values(rr.level_table, level - 1, rr.reg_count), h.level_values(level));
        // The last row must bring the chip to its highest level, which shows that the table and
        // the chip agree on the number of levels.
        ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, rr.retry_count - 1), 0);
        EXPECT_EQ(chip.read_retry_level, (int)rr.retry_count);
    }
}

// The OTP read writes two registers to enter the OTP mode (on some chips a
// retry register among them) and puts back what they held, whether it finds
// a good copy of the table, none, or fails on the bus: the next page is read
// at the chip's own level at once. When its opening reset hangs, nothing
// was read to put back: no register is written at all.
TEST_F(MakersRetry, TheOtpReadPutsBackTheRegistersItEntersWith) {
    enum Otp { kGood, kEveryCopyCorrupt, kPageReadHangs, kOpeningResetHangs };
    const char* const otp_name[] = {"good", "every copy corrupt", "the page read hangs",
                                    "the opening reset hangs"};
    const struct {
        const char* chip;
        Otp otp;
        u32 retry;  // read-retry executed afterwards
    } cases[] = {
        {"H27UBG8T2CTR", kGood, HAL_NAND_HAVE_READ_RETRY},
        {"H27UBG8T2CTR", kEveryCopyCorrupt, 0},
        {"H27UBG8T2CTR", kPageReadHangs, 0},
        {"H27UBG8T2CTR", kOpeningResetHangs, 0},
        {"H27UCG8T2BTR", kGood, HAL_NAND_HAVE_READ_RETRY},
        {"H27UCG8T2BTR", kEveryCopyCorrupt, 0},
        {"H27UCG8T2ATR", kGood, HAL_NAND_HAVE_READ_RETRY},
        {"H27UCG8T2ATR", kEveryCopyCorrupt, 0},
        {"H27UCG8T2ATR", kPageReadHangs, 0},
        {"H27UCG8T2ATR", kOpeningResetHangs, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.chip) + ", " + otp_name[k.otp]);
        // The chip is attached directly and not through use(), because the knobs must be set
        // before detection and the trace of the detection is what gets examined.
        simnand::NandChip& chip = attach(0, simnand::known_id_preset(k.chip));
        const simnand::HynixRegisters& h = *chip.preset().hynix;
        const std::vector<std::uint8_t> entry(h.otp_entry_registers.begin(), h.otp_entry_registers.end());
        // The registers' content before the layer touches them, to compare with afterwards.
        const Bytes before = registers(chip, entry);
        chip.knobs.otp_bad_copies = k.otp == kEveryCopyCorrupt ? 1024 : 0;
        // The bring-up's first busy period is the detection's reset, the second
        // the OTP read's opening reset, the third its page read.
        chip.knobs.stuck_busy_at = k.otp == kPageReadHangs ? 3 : k.otp == kOpeningResetHangs ? 2 : 0;
        ASSERT_EQ(fill_by_id(), 1);
        EXPECT_EQ(p().special_features_execute & HAL_NAND_HAVE_READ_RETRY, k.retry);
        EXPECT_FALSE(chip.otp_mode());
        EXPECT_EQ(registers(chip, entry), before);
        EXPECT_EQ(registers(chip, h.retry_registers), h.retry_power_on);
        EXPECT_EQ(chip.read_retry_level, 0);
        const std::string t = chip.trace().str(), a0 = address(entry[0]), a1 = address(entry[1]);
        if (k.otp == kOpeningResetHangs) {
            EXPECT_EQ(t.find("37 " + a0), std::string::npos) << t;
            EXPECT_EQ(t.find("36 "), std::string::npos) << t;
        } else {
            // Read (37h) before the entry, written back after the closing 38h.
            const std::size_t get = t.find("37 " + a0 + " R(1) | " + a1 + " R(1) |"),
                              enter = t.find("36 " + a0 + " D(1) | " + a1 + " D(1) 16 | 17 |"),
                              leave = t.find("38 |"),
                              put_back = t.find("36 " + a0 + " D(1) | " + a1 + " D(1) 16 |", leave);
            // find() gives npos, the largest value, for a sequence that did not occur. The three
            // checks together catch each absence: without the read or the entry one of the
            // comparisons fails, and without the closing 38h the search for the write-back starts
            // at npos and finds nothing.
            EXPECT_LT(get, enter) << t;
            EXPECT_LT(enter, leave) << t;
            EXPECT_NE(put_back, std::string::npos) << t;
        }

        Written w = program(0, false);
        // The page can be read at the chip's own level alone, so success at the first attempt
        // shows that the registers are back in effect and not merely equal in value.
        chip.knobs.readable_only_at_level[row(0)] = 0;
        Read r = read(0, false, 1);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, w.data);
        EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 1u);
    }
}

// A read that needed a retry level leaves its chip there for the reads after
// it. Detecting the chips again (the in-system programming's detection before
// its header writes, any second fill of the profiles) takes each chip's own
// power-on values, never a level's, and leaves every chip at its own level:
// on one chip select and on two at different levels (each chip with values
// of its own), for the chips whose values are read from their registers and
// for those whose values come from their OTP.
struct LevelsAtDetection {
    const char* chip;
    std::vector<int> levels;  // of chip selects 0, 1, ... when the chips are detected again
};

void PrintTo(const LevelsAtDetection& k, std::ostream* out) {
    *out << k.chip << " at";
    for (int level : k.levels) *out << " " << level;
}

class DetectedAgain : public MakersRetry, public ::testing::WithParamInterface<LevelsAtDetection> {};

TEST_P(DetectedAgain, TakesEachChipsOwnPowerOnValuesNotTheLevelItStandsAt) {
    const LevelsAtDetection& k = GetParam();
    const int n = (int)k.levels.size();
    std::vector<simnand::NandChip*> chips;
    for (int cs = 0; cs < n; ++cs)
        chips.push_back(&attach(cs, simnand::known_id_preset_own_power_on(k.chip, cs)));
    ASSERT_EQ(fill_by_id(), n);
    for (int cs = 0; cs < n; ++cs) {
        // Level 0 is where a chip stands after bring-up, so it needs no preparation.
        if (!k.levels[cs]) continue;
        SCOPED_TRACE(cs);
        Written w = program(0, false, 7, cs);
        // The page is made readable at the wanted level alone, and the quiet read climbs there as
        // in normal use. The row comes from this chip's own row_of(), since row() asks chip select
        // 0.
        chips[cs]->knobs.readable_only_at_level[chips[cs]->row_of(0, 0)] = k.levels[cs];
        Read r = read(0, false, 1, cs);
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.data, w.data);
        ASSERT_EQ(native(cs).read_retry_level, k.levels[cs]);
        ASSERT_EQ(chips[cs]->read_retry_level, k.levels[cs]);
        // The restriction is lifted once the level has been reached; it served only to bring the
        // chip there.
        chips[cs]->knobs.readable_only_at_level.clear();
    }

    // The second detection, with the chips at raised levels. Read at this point without returning
    // to level 0 first, the registers would give a level's values as the power-on values.
    ASSERT_EQ(fill_by_id(), n);
    for (int cs = 0; cs < n; ++cs) {
        SCOPED_TRACE(cs);
        const simnand::HynixRegisters& h = *chips[cs]->preset().hynix;
        const hal_nand_chip_profile_t& q = native(cs);
        // The checks below compare register counts and tables, which mean something only while the
        // chip still has the feature.
        ASSERT_TRUE(q.special_features_execute & HAL_NAND_HAVE_READ_RETRY);
        ASSERT_EQ(q.read_retry.reg_count, h.retry_registers.size());
        EXPECT_EQ(Bytes(q.read_retry.power_on_value, q.read_retry.power_on_value + q.read_retry.reg_count),
                  h.retry_power_on);
        for (unsigned level = 1; level <= h.retry_levels(); ++level)
            EXPECT_EQ(row_values(q.read_retry.level_table, level - 1, q.read_retry.reg_count),
                      h.level_values(level))
                << level;
        EXPECT_EQ(Bytes(q.enhance_slc.power_on_value, q.enhance_slc.power_on_value + q.enhance_slc.reg_count),
                  h.slc_power_on);
        // The layer's position and the chip's level must both be 0. If one of them differed, the
        // next read would start at a level other than the one the layer believes in.
        EXPECT_EQ(q.read_retry_level, 0);
        EXPECT_EQ(chips[cs]->read_retry_level, 0);
        EXPECT_EQ(registers(*chips[cs], h.retry_registers), h.retry_power_on);
        EXPECT_EQ(registers(*chips[cs], h.slc_registers), h.slc_power_on);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, DetectedAgain,
                         ::testing::Values(  // registers read as the power-on values
                             LevelsAtDetection{"H27UCG8T2M", {2}}, LevelsAtDetection{"H27UCG8T2M", {2, 5}},
                             LevelsAtDetection{"H27UBG8T2BTR", {2}},
                             LevelsAtDetection{"H27UBG8T2BTR", {4, 1}},
                             // the power-on values from the OTP
                             LevelsAtDetection{"H27UBG8T2CTR", {2}},
                             LevelsAtDetection{"H27UBG8T2CTR", {5, 3}},
                             LevelsAtDetection{"H27UCG8T2ATR", {0, 4}}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so the levels
                             // are joined with underscores: levels 2 and 5 give H27UCG8T2M_2_5.
                             std::string name = info.param.chip;
                             for (int level : info.param.levels) name += "_" + std::to_string(level);
                             return name;
                         });

// Every register descriptor carries the sequence's command; those after the
// first are flagged to leave it out. A controller that ignores the flag
// sends the command again, never the template's 00h (a page read) between
// two registers.
TEST_F(MakersRetry, RegisterDescriptorsAfterTheFirstCarryTheSequencesCommand) {
    simnand::NandChip& chip = maker_chip("H27UCG8T2M");
    const u8 addrs[4] = {0xAC, 0xAD, 0xAE, 0xAF}, level_2[4] = {0x00, 0x1D, 0x29, 0x38};
    const struct {
        const char* name;
        bool ignores_no_cmd1;
        const char* trace;
        Bytes registers;  // after the write
    } cases[] = {
        {"flag honoured",
         false,
         "36 A(0xAC) D(1) | A(0xAD) D(1) | A(0xAE) D(1) | A(0xAF) D(1) 16 | "
         "37 A(0xAC) R(1) | A(0xAD) R(1) | A(0xAE) R(1) | A(0xAF) R(1) |",
         {0x00, 0x1D, 0x29, 0x38}},
        // The simulated chip takes one 36h a write: it drops the repeated form.
        {"flag ignored",
         true,
         "36 A(0xAC) D(1) | 36 A(0xAD) D(1) | 36 A(0xAE) D(1) | 36 A(0xAF) D(1) 16 | "
         "37 A(0xAC) R(1) | 37 A(0xAD) R(1) | 37 A(0xAE) R(1) | 37 A(0xAF) R(1) |",
         {0x10, 0x20, 0x30, 0x40}},
    };
    // The four descriptors the last sequence ran.
    auto expect_descriptors = [&](u8 command) {
        // The descriptors are reused by the next sequence, so the check has to follow its call
        // directly. Descriptor 0 sends the command; 1 to 3 carry it too but have the flag set.
        for (u32 i = 0; i < 4; ++i) {
            const hal_nand_cmd_desc_t* d = CALL(hal_nand_desc_at)(i);
            EXPECT_EQ(d->command_1, command) << i;
            EXPECT_EQ((d->super_flags & HAL_NAND_SUPER_NO_CMD1) != 0, i != 0) << i;
        }
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the power-on values. The undo runs while the flag is still
        // honoured, since the knob is changed only afterwards, and its cycles are discarded.
        CALL(hal_nand_undo_read_retry)(0, 0);
        trace(chip);
        s.soc().nfc_engine.knobs.ignores_no_cmd1 = k.ignores_no_cmd1;
        u8 got[4] = {};
        ASSERT_EQ(CALL(hal_nand_manual_set_all_read_retry_value)(0, 0, 4, addrs, level_2), 0);
        expect_descriptors(HAL_NAND_CMD_HYNIX_SET_PARAM);
        ASSERT_EQ(CALL(hal_nand_manual_get_all_read_retry_value)(0, 0, 4, addrs, got), 0);
        expect_descriptors(HAL_NAND_CMD_HYNIX_GET_PARAM);
        EXPECT_EQ(trace(chip), k.trace);
        EXPECT_EQ(Bytes(got, got + 4), k.registers);
        EXPECT_EQ(registers(chip, {0xAC, 0xAD, 0xAE, 0xAF}), k.registers);
        // The simulator notes a fault for the repeated 36h. It is expected in the second case,
        // must be absent in the first, and is cleared after the check.
        EXPECT_EQ(s.soc().faults.contains("second 36 inside one register write"), k.ignores_no_cmd1);
        s.soc().faults.clear();
    }
    s.soc().nfc_engine.knobs.ignores_no_cmd1 = false;
}

TEST_F(MakersRetry, ToshibaLevelsAreOneSequenceAndLevelZeroAReset) {
    simnand::NandChip& chip = maker_chip("TC58NVG5D2HTA00");
    ASSERT_EQ(p().read_retry.retry_count, 7);
    // Unlike the other maker's sequence, each register has its own 55h here. 5Ch C5h opens the
    // sequence and 26h 5Dh ends it, and the row number equals the chip's level.
    ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, 4), 0);
    EXPECT_EQ(trace(chip),
              "5C C5 | 55 A(0x04) D(1) | 55 A(0x05) D(1) | 55 A(0x06) D(1) | 55 A(0x07) D(1) | 26 5D |");
    EXPECT_EQ(chip.read_retry_level, 4);
    // Every level's value, the same in the four registers (each unlike the one before).
    const u8 values[7] = {0, 0x00, 0x04, 0x7C, 0x78, 0x74, 0x08};
    // The array is indexed by the level. Its first entry is not used, since level 0 is reached by
    // a reset and not by register values.
    for (u32 level = 1; level <= 6; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, level), 0);
        EXPECT_EQ(registers(chip, {0x04, 0x05, 0x06, 0x07}), Bytes(4, values[level]));
        EXPECT_EQ(chip.read_retry_level, static_cast<int>(level));
    }
    trace(chip);

    // Rows run from 0 to 6, so 7 is the first one refused. The maker's function returns a positive
    // 22 and the general call -22. No cycle goes out, and the chip stays at 6, where the loop
    // above left it.
    EXPECT_EQ(CALL(hal_nand_manual_set_read_retry_base_TOSHIBA)(0, 0, 7), 22);
    EXPECT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, 7), kInvalid);
    EXPECT_EQ(trace(chip), "");
    EXPECT_EQ(chip.read_retry_level, 6);

    ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, 0), 0);
    EXPECT_EQ(chip.read_retry_level, 0);
    EXPECT_EQ(trace(chip).substr(0, 2), "FF");
    // The position is set by hand so that the undo has something to clear: it must reset the
    // layer's position as well as the chip.
    p().read_retry_level = 3;
    ASSERT_EQ(CALL(hal_nand_undo_read_retry)(0, 0), 0);
    EXPECT_EQ(chip.read_retry_level, 0);
    EXPECT_EQ(p().read_retry_level, 0);
}

// Past its last level the read's position comes back to 0, and so does the chip.
TEST_F(MakersRetry, AToshibaPageUnreadableAtEveryLevelLeavesTheChipAtItsOwn) {
    simnand::NandChip& chip = maker_chip("TC58NVG5D2HTA00");
    program(0, false);
    // The chip has no level 99, so the page fails wherever it is read. The count is 8: one read at
    // the chip's own reference and one for each of the 7 rows.
    chip.knobs.readable_only_at_level[row(0)] = 99;
    Read r = read(0, false, 1);
    EXPECT_EQ(r.ret, kDecodeFail);
    EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 8u);
    EXPECT_EQ(p().read_retry_level, 0);
    EXPECT_EQ(chip.read_retry_level, 0);
}

// A page the chip reads only at one of its levels is read there, and the
// next page is read at once where it settled.
TEST_F(MakersRetry, APageReadableAtOneLevelOnlyIsReadThere) {
    // Position p executes row p - 1. For the first two chips row n is the chip's level n + 1, so
    // both numbers agree. For the third, row n is level n and row 0 a reset, so level 2 is reached
    // by row 2, at position 3.
    const struct {
        const char* chip;
        int chip_level;  // the chip's own numbering
        u8 layer_level;  // the page reads' position
    } cases[] = {
        {"H27UCG8T2M", 3, 3}, {"H27UBG8T2CTR", 5, 5}, {"TC58NVG5D2HTA00", 2, 3},  // position 1 is the reset
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chip);
        simnand::NandChip& chip = maker_chip(k.chip);
        Written a = program(0, false, 1), b = program(1, false, 2);
        chip.knobs.readable_only_at_level[row(0)] = k.chip_level;
        Read r = read(0, false, 1);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, a.data);
        EXPECT_EQ(p().read_retry_level, k.layer_level);
        EXPECT_EQ(chip.read_retry_level, k.chip_level);
        // Page 1 has no restriction, so a single attempt with the position unchanged shows that
        // the read neither returned to 0 nor moved on.
        r = read(1, false, 1);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, b.data);
        EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 1u);
        EXPECT_EQ(p().read_retry_level, k.layer_level);
    }
}

// A chip whose power-on values cannot be read keeps read-retry (and, when
// its SLC values cannot be read either, enhanced SLC) off for good: no level
// or undo writes values never read into its registers, and an unreadable
// page is read once.
TEST_F(MakersRetry, PowerOnValuesThatCannotBeReadTakeTheFeatureAwayForGood) {
    const struct {
        const char* name;
        const char* chip;
        bool otp_corrupt;     // every OTP copy, from the bring-up on
        bool registers_mute;  // the register reads time out after the bring-up
        u32 lost;             // the features the chip loses
    } cases[] = {
        {"every OTP copy corrupt", "H27UBG8T2CTR", true, false, HAL_NAND_HAVE_READ_RETRY},
        {"registers unreadable", "H27UCG8T2M", false, true,
         HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Attached directly, because the corrupt copies must be in place before the first
        // detection.
        simnand::NandChip& chip = attach(0, simnand::known_id_preset(k.chip));
        const simnand::HynixRegisters& h = *chip.preset().hynix;
        chip.knobs.otp_bad_copies = k.otp_corrupt ? 1024 : 0;
        ASSERT_EQ(fill_by_id(), 1);
        if (k.registers_mute) {
            hal_nand_chip_profile_t& q = p();
            // The stored values are zeroed before the failing read. An undo that wrote them after
            // all would put zeros into the registers, and the comparisons at the end would notice.
            std::memset(q.read_retry.power_on_value, 0, sizeof q.read_retry.power_on_value);
            std::memset(q.enhance_slc.power_on_value, 0, sizeof q.enhance_slc.power_on_value);
            s.soc().nfc_engine.knobs.stay_busy_after_chain = true;
            EXPECT_NE(CALL(hal_nand_init_read_retry)(0, 0, 1), 0);
            EXPECT_NE(CALL(hal_nand_init_enhance_slc_program)(0, 0, 1), 0);
            s.soc().nfc_engine.knobs.stay_busy_after_chain = false;
            // The failed sequences left the controller busy; it needs the reset before the page
            // can be programmed below.
            CALL(hal_nand_controller_reset)(1);
        }
        EXPECT_EQ(
            p().special_features_execute & (HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM),
            (HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM) & ~k.lost);
        // The bring-up put back the OTP entry registers (the second is the
        // first retry register): every register holds its power-on value.
        const Bytes retry_after_bring_up = registers(chip, h.retry_registers),
                    slc_after_bring_up = registers(chip, h.slc_registers);
        EXPECT_EQ(retry_after_bring_up, h.retry_power_on);
        EXPECT_EQ(slc_after_bring_up, h.slc_power_on);
        program(0, false);
        chip.knobs.readable_only_at_level[row(0)] = 99;
        trace(chip);

        // With the feature off these calls report success and do nothing. The initialisation with
        // 0 as its last argument must not bring the feature back either.
        EXPECT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, 0), 0);
        EXPECT_EQ(CALL(hal_nand_undo_read_retry)(0, 0), 0);
        EXPECT_EQ(CALL(hal_nand_init_read_retry)(0, 0, 0), 0);
        // Called only where enhanced SLC is lost too. On the other chip the feature still works
        // and would write registers with 36h, which the check of the trace forbids.
        if (k.lost & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM) {
            EXPECT_EQ(CALL(hal_nand_execute_enhance_slc_program)(0, 0), 0);
            EXPECT_EQ(CALL(hal_nand_undo_enhance_slc_program)(0, 0), 0);
        }
        // One attempt and no more: without the feature there are no further positions to try.
        EXPECT_EQ(read(0, false, 1).ret, kDecodeFail);
        EXPECT_EQ(CALL(hal_nand_ecc_page_get_retry_count)(), 1u);
        const std::string t = trace(chip);
        EXPECT_EQ(t.find("36 "), std::string::npos) << t;
        EXPECT_EQ(registers(chip, h.retry_registers), retry_after_bring_up);
        EXPECT_EQ(registers(chip, h.slc_registers), slc_after_bring_up);
        EXPECT_EQ(p().read_retry_level, 0);
    }
}

TEST_F(MakersRetry, EnhancedSlcPagesEscapeTheWeakCellsAndUndoRestoresPowerOn) {
    for (const char* name : {"H27UCG8T2M", "H27UBG8T2CTR"}) {
        SCOPED_TRACE(name);
        simnand::NandChip& chip = maker_chip(name);
        const simnand::HynixRegisters& h = *chip.preset().hynix;
        // Pages programmed in the normal mode read back with flipped bits from now on, those
        // programmed in enhanced SLC mode without. The two pages below differ in just that.
        chip.knobs.weak_mlc_flips = 4;
        ASSERT_EQ(CALL(hal_nand_execute_enhance_slc_program)(0, 0), 0);
        EXPECT_TRUE(chip.enhanced_slc());
        Written slc = program(0, false, 1);
        // Drops the cycles of the program, so that the next look at the trace shows the undo
        // alone.
        trace(chip);
        ASSERT_EQ(CALL(hal_nand_undo_enhance_slc_program)(0, 0), 0);
        EXPECT_FALSE(chip.enhanced_slc());
        EXPECT_EQ(registers(chip, h.slc_registers), h.slc_power_on);
        // The OTP chips take the power-on values back with a page read.
        const bool kind_1 = p().read_retry.kind == 1;
        EXPECT_EQ(trace(chip).find("| 00 A(") != std::string::npos, kind_1);
        Written plain = program(1, false, 2);
        Read r = read(0, false, 1);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, slc.data);
        EXPECT_EQ(r.max_bits, 0);
        r = read(1, false, 1);
        EXPECT_EQ(r.data, plain.data);
        // The flips are few enough to be corrected, so the data matches; the count above 0 is what
        // tells the normal page from the enhanced one, which had 0.
        EXPECT_GT(r.max_bits, 0);
    }
}

TEST_F(MakersRetry, APageReadWithItsSeedsLoadedMatchesItsWrite) {
    maker_chip("H27UCG8T2M");
    ASSERT_TRUE(p().special_features_execute & HAL_NAND_EXEC_RANDOMIZER);
    for (u32 page : {5u, 300u}) {
        SCOPED_TRACE(page);
        Written w = program(page, true, page);
        *s.var<u8>("last_seed_gen_ctrl") = HAL_NAND_SEED_GEN_USER;
        // Loads the seeds for this page by hand, then switches the randomizer on. The write
        // derived its seeds itself, so the read can succeed only if both ways lead to the same
        // ones.
        CALL(hal_nand_randomizer_fill_seeds_by_add_shif_page_addr)(page);
        CALL(hal_nand_randomizer_enable)(1);
        CALL(hal_nand_randomizer_set_seed_gen_ctrl)(0);
        // The raw ECC entry is used on purpose of the seeds just loaded: the randomizing entry
        // would set up the randomizer for the page itself.
        Read r = read(page, false, 1);
        CALL(hal_nand_randomizer_off)();
        // The next page's seeds derive from the base again.
        CALL(hal_nand_randomizer_set_all_pre_num)(s.var<u16>("hal_nand_randomizer_base_pre_num"));
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.data, w.data);
    }
}

}  // namespace
