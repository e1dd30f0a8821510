// Two-plane transfers on the simulated two-plane chip: pair addressing, the
// pair erase and the pair program: their bus sequences, their effect on both
// blocks, and their failures.
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "codec_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_2p.h"
#include "hal_nand_basic.h"
#include "hal_nand_cache.h"
#include "hal_nand_page.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
// Return codes the tests compare against. They are written out as numbers here, so a changed code
// in the driver makes the tests fail instead of changing the expectation along with it.
constexpr int kFail = -12001, kTimeOut = -12003, kProgramFail = -12007, kEraseFail = -12008,
              kOutOfRange = -12015, kInvalid = -22;

// Fixture for the pair tests: one simulated chip in slot 0, whose trace records the bus cycles as
// text, plus helpers that fill buffers, turn page numbers into rows and build the expected trace
// strings. Tests compare that text literally, so the helpers must follow the trace format exactly,
// spaces and bars included.
class TwoPlane : public CodecProfiles {
protected:
    // The base set-up has to run before a chip can be attached. The 128 pages per block are
    // asserted because the tests spell out 128 and page numbers such as 773 as literals. Trace and
    // log are cleared last, so that a test sees only what it caused and not the chip
    // identification.
    void SetUp() override {
        CodecProfiles::SetUp();
        chip_ = &attach(0, simnand::known_id_preset("K9GBG08U0A"));
        ASSERT_EQ(fill_by_id(), 1);
        ASSERT_EQ(p().page_per_block, 128u);
        chip_->trace().clear();
        s.clear_log();
    }
    static std::uint8_t* at(hal_nand_work_buf_t* b) { return static_cast<std::uint8_t*>(b->vir_addr); }
    // Random data for both planes and random software bytes in every slot.
    void fill(hal_nand_work_buf_t* pair, hal_nand_work_buf_t* spare, std::uint32_t seed) {
        // A fixed seed gives the same bytes in every run; tests pass different seeds where they
        // must tell buffers apart.
        std::mt19937 rng(seed);
        for (std::uint32_t i = 0; i < pair->size; ++i) at(pair)[i] = (std::uint8_t)rng();
        // The spare buffer holds one slot per chunk, parity_area_size bytes apart, and only the
        // first max_software_byte_number bytes of each slot are set. The rest of a slot is left as
        // it was. There are chunks() slots and not twice as many: both planes of a pair are
        // programmed with the same software bytes.
        for (unsigned i = 0; i < chunks(); ++i)
            for (unsigned k = 0; k < mode().max_software_byte_number; ++k)
                at(spare)[i * mode().parity_area_size + k] = (std::uint8_t)rng();
    }
    std::uint32_t rd(std::uint32_t addr) { return s.soc().bus.read32(addr); }
    void wr(std::uint32_t addr, std::uint32_t v) { s.soc().bus.write32(addr, v); }
    // Takes a one-plane page number, not a pair page. Page 773 is block 6, offset 5, since 773 = 6
    // * 128 + 5.
    std::uint32_t row(u32 page) {
        return chip_->row_of(page / p().page_per_block, page % p().page_per_block);
    }
    // Row of the first page of a block, as the erase commands show it in the trace.
    std::string block_row(u32 block) { return std::to_string(row(block * p().page_per_block)); }
    // A page image that differs from erased flash in each byte, sized like the chip's own stored
    // page. Planted before an erase, it makes a block that was not erased show up.
    Bytes written() { return Bytes(chip_->page(row(0)).size(), 0x5A); }
    // Checks the whole stored page, spare included, straight from the chip's memory and without
    // any bus cycle that would show in the trace.
    bool erased(u32 page) {
        const Bytes b = chip_->page(row(page));
        return b == Bytes(b.size(), 0xFF);
    }

    std::string r(u32 page) { return std::to_string(row(page)); }
    // Expected data-out of a physical read, which moves the page and the complete spare area.
    // Reads through the ECC move fewer spare bytes, so the tests for those build their own string.
    std::string data_out() {
        return "05 C(0) E0 R(" + std::to_string(page_bytes()) + "+" + std::to_string(p().spare_bytes_number) +
               ") |";
    }
    // Byte count of one plane's data-in through the ECC: the page, then for each chunk its parity
    // and its software bytes. Spare bytes beyond these are not transferred.
    std::string program_bytes() {
        return std::to_string(page_bytes()) + "+" +
               std::to_string(chunks() * (mode().parity_byte_number + mode().max_software_byte_number));
    }
    // Both planes' stored pages (data and spare as the chip holds them).
    std::pair<Bytes, Bytes> images(u32 pair_page) {
        // The pair page is translated by the driver's own function, which has a test of its own
        // with literal page numbers. EXPECT is used because the helper returns a value, and ASSERT
        // works only in functions returning void.
        u32 p0 = 0, p1 = 0;
        EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, pair_page, &p0, &p1), 0);
        return {chip_->page(row(p0)), chip_->page(row(p1))};
    }
    // Everything a pair read gives back, copied out of the work buffers, so that results of
    // several reads can be kept and compared field by field.
    struct PairRead {
        int ret;
        Bytes data, software;
        u16 max_bits;
        u8 erased;
    };
    // Reads a pair through the simulated entry, which serves as the reference for the native pair
    // reads. New buffers are requested for each call, one data buffer for both planes and one
    // spare buffer. The value-initialized result makes max_bits and erased start at 0.
    PairRead read_simulated(u32 pair_page) {
        hal_nand_work_buf_t *d = buf(2 * page_bytes()), *sp = buf(chunks() * mode().parity_area_size);
        PairRead out{};
        out.ret = CALL(hal_nand_2p_ecc_read_physical_page_simulate)(0, 0, pair_page, d, sp, &out.max_bits,
                                                                    &out.erased);
        out.data.assign(at(d), at(d) + 2 * page_bytes());
        out.software = software_of(sp);
        return out;
    }
    // The same as read_simulated, but through the native single pair read, so that the two results
    // can be compared directly.
    PairRead read_pair(u32 pair_page) {
        hal_nand_work_buf_t *d = buf(2 * page_bytes()), *sp = buf(chunks() * mode().parity_area_size);
        PairRead out{};
        out.ret =
            CALL(hal_nand_2p_ecc_read_physical_page)(0, 0, pair_page, d, sp, &out.max_bits, &out.erased);
        out.data.assign(at(d), at(d) + 2 * page_bytes());
        out.software = software_of(sp);
        return out;
    }
    // Packs the randomizer's enable state above its seed control value, so that one comparison
    // before and after a run tells whether both were put back.
    u32 randomizer() {
        return CALL(hal_nand_randomizer_get_enable)() << 8 | CALL(hal_nand_randomizer_get_seed_gen_ctrl)();
    }

    simnand::NandChip* chip_ = nullptr;
};

// Pair page n lies in pair block n / 128 at offset n % 128. Its planes are the even block 2 * (n /
// 128) and the odd block after it. Pair page 389 gives pair block 3, offset 5: plane 0 is 6 * 128
// + 5 = 773, and plane 1 lies one block further on at 901.
TEST_F(TwoPlane, PairPagesNameTheSameOffsetInBothBlocksOfThePair) {
    const struct {
        u32 pair_page, p0, p1;
    } cases[] = {
        {0, 0, 128},
        {127, 127, 255},
        {128, 256, 384},
        {3 * 128 + 5, 773, 901},
    };
    // The cases take the first and the last page of a pair block, the first page of the next one
    // and a page in the middle, so a wrong carry between offset and block shows up.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.pair_page);
        u32 p0 = 0, p1 = 0;
        ASSERT_EQ(CALL(hal_nand_2p_pair_pages)(0, k.pair_page, &p0, &p1), 0);
        EXPECT_EQ(p0, k.p0);
        EXPECT_EQ(p1, k.p1);
    }
    // The last pair of the chip still fits; the next would wrap onto other rows.
    const u32 pairs = p().total_block / 2;
    // The last valid pair page is pairs * 128 - 1. Its plane 1 page must be the very last page of
    // the chip, total_block * 128 - 1, and one pair page more is refused.
    u32 p0 = 0, p1 = 0;
    EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, pairs * 128 - 1, &p0, &p1), 0);
    EXPECT_EQ(p1, p().total_block * 128 - 1);
    EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, pairs * 128, &p0, &p1), kOutOfRange);
}

TEST_F(TwoPlane, EraseOfAPairErasesBothBlocksInOneChain) {
    // Pair 10 consists of blocks 20 and 21. Blocks 19 and 22 are written as well, to show that the
    // erase does not spill over to the neighbours, which it would if the pair number were doubled
    // wrongly.
    for (u32 block : {19u, 20u, 21u, 22u}) chip_->set_page(row(block * 128 + 7), written());
    chip_->trace().clear();
    ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 10), 0);
    // Both block addresses are given with 60, but a single D0 starts the erase of both. There is
    // therefore one busy wait and one status read for the pair, not one for each block.
    EXPECT_EQ(chip_->trace().str(),
              "60 A(" + block_row(20) + ") | 60 A(" + block_row(21) + ") D0 W | 70 R(1) |");
    EXPECT_TRUE(erased(20 * 128 + 7));
    EXPECT_TRUE(erased(21 * 128 + 7));
    EXPECT_FALSE(erased(19 * 128 + 7));
    EXPECT_FALSE(erased(22 * 128 + 7));
}

// The single status read covers both planes, so a failure in either block has to fail the whole
// pair.
TEST_F(TwoPlane, EraseFailuresAreReportedForThePair) {
    const struct {
        const char* name;
        // The value ~0u means that no block fails. In the case beyond the chip the pair number in
        // the table is not used either, because it depends on the size of the chip.
        u32 failing_block, pair;
        int ret;
        bool bus;
    } cases[] = {
        {"plane 0 fails", 20, 10, kEraseFail, true},
        {"plane 1 fails", 21, 10, kEraseFail, true},
        {"a pair beyond the chip", ~0u, 0, kOutOfRange, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The knobs outlive a loop pass. Without the clear, block 20 would still fail in the
        // second case, and a failure of plane 1 alone would never be tested.
        chip_->knobs.erase_fail_blocks.clear();
        if (k.failing_block != ~0u) chip_->knobs.erase_fail_blocks.insert(k.failing_block);
        // A case without bus traffic takes the first pair past the end, total_block / 2.
        const u32 pair = k.bus ? k.pair : p().total_block / 2;
        chip_->trace().clear();
        s.clear_log();
        EXPECT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, pair), k.ret);
        // A refused pair must leave the trace empty, while an erase that fails on the chip must
        // have reached it.
        EXPECT_EQ(chip_->trace().str().empty(), !k.bus);
        if (k.bus) {
            // The message gives the pair number where a block number is expected: for failing
            // block 21 it reads blk[10].
            EXPECT_TRUE(logged("erase fail.cs[0]blk[" + std::to_string(pair) + "]ret[" +
                               std::to_string(k.ret) + "]"));
        }
    }
}

// ------------------------------------------------------------ pair load

TEST_F(TwoPlane, PairLoadNamesBothPlanesThenWaits) {
    // Both kinds of load start with the same two addresses, plane 0 first; they differ only in the
    // command that closes the sequence.
    const std::string rows =
        "60 A(" + std::to_string(row(773)) + ") | 60 A(" + std::to_string(row(901)) + ") ";
    const struct {
        // Kind 0 is a plain read and ends in 30. Kinds 1 and 2 are the sequential and the random
        // cache read, and both need the 33 load first.
        u8 kind;
        std::string trace;
    } cases[] = {
        {0, rows + "30 W |"},
        {1, rows + "33 W |"},
        {2, rows + "33 W |"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        chip_->trace().clear();
        EXPECT_EQ(CALL(hal_nand_2p_read_start)(0, 0, 773, 901, k.kind, 0), 0);
        EXPECT_EQ(chip_->trace().str(), k.trace);
        ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);  // the chip leaves the loaded state
    }
    // Left open, it is only built: nothing reaches the chip.
    chip_->trace().clear();
    // The load stays in the descriptors until a later call sends it along with its own cycles, as
    // the next test does.
    EXPECT_EQ(CALL(hal_nand_2p_read_start)(0, 0, 773, 901, 0, HAL_NAND_2P_LOAD_OPEN), 0);
    EXPECT_EQ(chip_->trace().str(), "");
}

// Leaves the load open, so that the first data-out carries it to the chip. The random contents of
// the planes differ, so data taken from the wrong plane would be noticed.
TEST_F(TwoPlane, SinglePairReadLoadsBothPlanesThenMovesEachOut) {
    ASSERT_EQ(CALL(hal_nand_use_physical_init)(0), 0);
    const u32 whole = page_bytes() + p().spare_bytes_number;
    Bytes plane[2] = {Bytes(whole), Bytes(whole)};
    std::mt19937 rng(3);
    for (Bytes& b : plane)
        for (auto& v : b) v = (std::uint8_t)rng();
    // The pages are put into the chip's memory directly, so the test depends on the read path
    // alone and not on a working pair program.
    chip_->set_page(row(773), plane[0]);
    chip_->set_page(row(901), plane[1]);
    chip_->trace().clear();
    hal_nand_work_buf_t* d[2] = {buf(page_bytes()), buf(page_bytes())};
    hal_nand_work_buf_t* sp[2] = {buf(p().spare_bytes_number), buf(p().spare_bytes_number)};
    // The order of the calls matters: the open load is built first, then plane 0 and then plane 1
    // are moved out. The two planes may go to separate buffers because each data-out handles one
    // plane by itself.
    ASSERT_EQ(CALL(hal_nand_2p_read_start)(0, 0, 773, 901, 0, HAL_NAND_2P_LOAD_OPEN), 0);
    ASSERT_EQ(CALL(hal_nand_2p_cache_read_physical_page)(0, 0, 773, 0, 0, d[0], sp[0], 0, 1, 2), 0);
    ASSERT_EQ(CALL(hal_nand_2p_cache_read_physical_page)(0, 0, 901, 0, 0, d[1], sp[1], 0, 1, 0), 0);
    const std::string out =
        "05 C(0) E0 R(" + std::to_string(page_bytes()) + "+" + std::to_string(p().spare_bytes_number) + ") |";
    // The trace has to begin with the load and its one wait. Each plane is then selected by 00
    // with its own row, followed by 05 and E0 from column 0. There is no second wait, since both
    // planes are already in their registers.
    EXPECT_EQ(chip_->trace().str(), "60 A(" + std::to_string(row(773)) + ") | 60 A(" +
                                        std::to_string(row(901)) + ") 30 W | 00 A(" +
                                        std::to_string(row(773)) + ") | " + out + " 00 A(" +
                                        std::to_string(row(901)) + ") | " + out);
    // The chip stores data and spare as one row of bytes, so the two buffers are joined in that
    // order before the comparison.
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        Bytes got(at(d[i]), at(d[i]) + page_bytes());
        got.insert(got.end(), at(sp[i]), at(sp[i]) + p().spare_bytes_number);
        EXPECT_EQ(got, plane[i]);
    }
}

// Moves two pairs out plane by plane with the cache reads of kinds 1 and 2. The data is the same
// for both kinds; they differ in how the chip learns which pair to read next.
TEST_F(TwoPlane, PlaneDataOutCarriesTheCacheCommandOfItsKind) {
    ASSERT_EQ(CALL(hal_nand_use_physical_init)(0), 0);
    const u32 whole = page_bytes() + p().spare_bytes_number;
    // The pages stand in the order in which they are moved out: both planes of one pair, then both
    // planes of the next.
    const u32 pages[4] = {773, 901, 774, 902};  // pair pages 5 and 6 of pair block 3
    std::mt19937 rng(5);
    Bytes stored[4];
    for (int i = 0; i < 4; ++i) {
        stored[i].resize(whole);
        for (auto& v : stored[i]) v = (std::uint8_t)rng();
        chip_->set_page(row(pages[i]), stored[i]);
    }
    // Both kinds share this 33 load, the data-out of plane 1 and the whole second pair, so only
    // the first cache command differs between the two expected traces.
    const std::string load = "60 A(" + r(773) + ") | 60 A(" + r(901) + ") 33 W | ";
    const std::string plane_1 = "00 A(" + r(901) + ") | " + data_out() + " ";
    // 3F ends the cache read: it brings the last pair into the registers without starting another
    // array read.
    const std::string second =
        "3F W | 00 A(" + r(774) + ") | " + data_out() + " 00 A(" + r(902) + ") | " + data_out();
    const struct {
        // Kind 1 sends a bare 31 and the chip goes on to the following pages by itself. Kind 2
        // names rows 774 and 902 with 60 before the 31, which lets it go to any pair.
        u8 kind;
        std::string trace;
    } cases[] = {
        {1, load + "31 W | 00 A(" + r(773) + ") | " + data_out() + " " + plane_1 + second},
        {2, load + "60 A(" + r(774) + ") | 60 A(" + r(902) + ") 31 W | 00 A(" + r(773) + ") | " + data_out() +
                " " + plane_1 + second},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        chip_->trace().clear();
        ASSERT_EQ(CALL(hal_nand_2p_read_start)(0, 0, 773, 901, k.kind, 0), 0);
        // Plane 0 with the cache command naming the next pair, plane 1 from its
        // register; then the end of the read and the last pair.
        const u8 controls[4] = {0, 1, 4, 1};
        // Control 0 sends the 31 and moves out page 773, control 1 only moves out page 901,
        // control 4 sends the 3F and moves out page 774, and the last control 1 moves out page
        // 902. Each cache command is thus sent once per pair, with plane 0, and both planes must
        // be out before the next one.
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            hal_nand_work_buf_t *d = buf(page_bytes()), *sp = buf(p().spare_bytes_number);
            // The next pair is passed in all four calls, but its rows may appear as a 60 sequence
            // only in the first call of kind 2.
            ASSERT_EQ(CALL(hal_nand_2p_cache_read_physical_page)(0, 0, pages[i], 774, 902, d, sp, k.kind,
                                                                 controls[i], 0),
                      0);
            Bytes got(at(d), at(d) + page_bytes());
            got.insert(got.end(), at(sp), at(sp) + p().spare_bytes_number);
            EXPECT_EQ(got, stored[i]);
        }
        EXPECT_EQ(chip_->trace().str(), k.trace);
        // The reset takes the chip out of its cache read state, so that the next kind starts with
        // an ordinary load.
        ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    }
}

// ------------------------------------------------------------ pair program

TEST_F(TwoPlane, PairProgramWritesBothPlanesInOneSequence) {
    // The data buffer holds plane 0 in its first half and plane 1 in its second. The spare buffer
    // is sized for one plane and serves both.
    hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
    fill(pair, spare, 41);
    const Bytes software = software_of(spare);
    // The pair program changes this delay register while it runs. An arbitrary recognizable value
    // is written first, so that the later check proves the old content came back and not just some
    // default.
    wr(reg_nand_RDYBSY_DLY_INT, 0x00ABCD12u);
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, 3 * 128 + 5, pair, spare), 0);
    EXPECT_EQ(rd(reg_nand_RDYBSY_DLY_INT), 0x00ABCD12u);
    const std::string bytes =
        std::to_string(page_bytes()) + "+" +
        std::to_string(chunks() * (mode().parity_byte_number + mode().max_software_byte_number));
    // 80 loads plane 0 and 11 parks it after a short busy time. 81 loads plane 1, and 10 starts
    // the array program of both planes. A single status read at the end covers the pair.
    EXPECT_EQ(chip_->trace().str(), "80 A(" + std::to_string(row(773)) + ") D(" + bytes + ") 11 W | 81 A(" +
                                        std::to_string(row(901)) + ") D(" + bytes + ") 10 W | 70 R(1) |");
    // Each plane reads back its half of the pair and the caller's software bytes.
    for (u32 plane : {0u, 1u}) {
        SCOPED_TRACE(plane);
        // The check uses the one-plane ECC read. It knows nothing about pairs, so a mistake shared
        // by the pair program and the pair read cannot hide here.
        hal_nand_work_buf_t *d = buf(page_bytes()), *sp = buf(chunks() * mode().parity_area_size);
        u16 max_bits = 0;
        u8 erased = 0;
        ASSERT_EQ(CALL(hal_nand_ecc_read_physical_page)(0, 0, plane ? 901 : 773, d, sp, &max_bits, &erased),
                  0);
        EXPECT_EQ(erased, 0);
        // Plane 0 must hold bytes 0 up to page_bytes() of the pair buffer, and plane 1 the
        // page_bytes() bytes after them.
        EXPECT_EQ(Bytes(at(d), at(d) + page_bytes()),
                  Bytes(at(pair) + plane * page_bytes(), at(pair) + (plane + 1) * page_bytes()));
        EXPECT_EQ(software_of(sp), software);
    }
}

// Covers failures reported by the chip as well as calls refused before any bus cycle. The delay
// register must come back on each of these ways out, or later transfers would run with the wrong
// delay.
TEST_F(TwoPlane, PairProgramFailuresAreReportedAndTheDelayRestored) {
    const struct {
        const char* name;
        // Pair page 3 * 128 + 5 lies in pair block 3, so its planes are blocks 6 and 7. For the
        // block, ~0u means that none fails; for the pair page it stands for the first one past the
        // end of the chip.
        u32 failing_block, pair_page;
        bool no_spare;
        int ret;
        bool bus;
    } cases[] = {
        {"plane 0 fails", 6, 3 * 128 + 5, false, kProgramFail, true},
        {"plane 1 fails", 7, 3 * 128 + 5, false, kProgramFail, true},
        {"a pair beyond the chip", ~0u, ~0u, false, kOutOfRange, false},
        {"no spare buffer", ~0u, 3 * 128 + 5, true, kFail, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
        fill(pair, spare, 7);
        // Drops the failing block of the case before, so that the second case really fails in
        // plane 1 alone.
        chip_->knobs.program_fail_blocks.clear();
        if (k.failing_block != ~0u) chip_->knobs.program_fail_blocks.insert(k.failing_block);
        const u32 pair_page = k.pair_page != ~0u ? k.pair_page : p().total_block / 2 * 128;
        // Written anew in each case, so that a register left changed by one case cannot affect the
        // check of the next.
        wr(reg_nand_RDYBSY_DLY_INT, 0x00001234u);
        chip_->trace().clear();
        EXPECT_EQ(
            CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, pair_page, pair, k.no_spare ? nullptr : spare),
            k.ret);
        EXPECT_EQ(rd(reg_nand_RDYBSY_DLY_INT), 0x00001234u);
        EXPECT_EQ(chip_->trace().str().empty(), !k.bus);
    }
}

TEST_F(TwoPlane, CacheProgramRunProgramsEachPairAndPutsTheRandomizerBack) {
    // Taken before the first program, as the reference for the randomizer state after each call.
    const u32 before = randomizer();
    // The pair sequence without its closing command, because that is where the pairs differ: 15
    // for a cache program with more to come, 10 for the last pair.
    const std::string pair_1 = "80 A(" + r(773) + ") D(" + program_bytes() + ") 11 W | 81 A(" + r(901) +
                               ") D(" + program_bytes() + ") ";
    const std::string pair_2 = "80 A(" + r(774) + ") D(" + program_bytes() + ") 11 W | 81 A(" + r(902) +
                               ") D(" + program_bytes() + ") ";
    const std::string pair_3 = "80 A(" + r(775) + ") D(" + program_bytes() + ") 11 W | 81 A(" + r(903) +
                               ") D(" + program_bytes() + ") ";
    // First pair, a middle pair checking the one before, the last pair.
    const u8 controls[3] = {0x00, 0x02, 0x06};
    std::vector<Bytes> data, software;
    for (u32 i = 0; i < 3; ++i) {
        hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
        fill(pair, spare, 100 + i);
        // Data and software bytes are kept as copies, because they are compared only after all
        // three pairs have been programmed.
        data.emplace_back(at(pair), at(pair) + 2 * page_bytes());
        software.push_back(software_of(spare));
        ASSERT_EQ(
            CALL(hal_nand_2p_ecc_cache_write_physical_page)(0, 0, 3 * 128 + 5 + i, pair, spare, controls[i]),
            0);
        // Checked after each call and not just at the end: the randomizer has to be back between
        // the calls too, while the run is still open.
        EXPECT_EQ(randomizer(), before);
    }
    // The read-back comes after the whole run, since a pair closed with 15 may still be
    // programming when its call returns.
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PairRead back = read_simulated(3 * 128 + 5 + i);
        EXPECT_EQ(back.ret, 0);
        EXPECT_EQ(back.data, data[i]);
        EXPECT_EQ(back.software, software[i]);
    }
    // The read-backs above have added cycles to the trace, so the program sequences are searched
    // for instead of comparing the whole text. Position 0 shows that nothing, not even a status
    // read, comes before the first pair.
    EXPECT_EQ(chip_->trace().str().find(pair_1 + "15 W |"), 0u) << chip_->trace().str();
    // The second and third pairs must follow a status read, which reports on the pair before. The
    // third ends in 10 and then reads the status once more for itself.
    EXPECT_NE(chip_->trace().str().find("70 R(1) | " + pair_2 + "15 W |"), std::string::npos);
    EXPECT_NE(chip_->trace().str().find("70 R(1) | " + pair_3 + "10 W | 70 R(1) |"), std::string::npos);
}

TEST_F(TwoPlane, PairProgramReportsBuffersLeftMapped) {
    hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
    fill(pair, spare, 9);
    // Only the spare buffer is left mapped. The program still succeeds and writes a warning, so a
    // caller that forgot to unmap is told about it without losing the transfer.
    ASSERT_EQ(CALL(hal_nand_map_work_buf)(spare), 0);
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, 3 * 128 + 5, pair, spare), 0);
    // The single pair program runs through the cache program's raw routine, which is why the
    // message carries that routine's name and control 84 although the caller passed no control.
    const std::string where = " at hal_nand_2p_ecc_cache_write_raw_physical_page. control[84]cache[0]";
    EXPECT_TRUE(logged("1 nand warning:detect spare map" + where));
    // The data buffer was not mapped, so the warning for plane 0 must stay out; this shows that
    // each buffer is checked for itself.
    EXPECT_FALSE(logged("5 nand warning:detect plane 0 map"));
    // Undoes the mapping made by the test.
    CALL(hal_nand_unmap_work_buf)(spare);
}

// ------------------------------------------------------------ simulations

TEST_F(TwoPlane, SimulatedTransfersMatchTheTwoPlaneOnes) {
    // The plain pass comes second because the randomizer flag is cleared for it and not set again
    // within the test.
    for (bool randomized : {true, false}) {
        SCOPED_TRACE(randomized);
        if (!randomized) p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
        const u32 pair_page = 3 * 128 + 5;
        hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
        fill(pair, spare, randomized ? 11 : 12);
        const Bytes data(at(pair), at(pair) + 2 * page_bytes()), software = software_of(spare);
        // The erase matters in the second pass, where the page still holds the data of the first.
        // Programming can only clear bits, so the new data needs an erased page.
        ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
        ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, pair_page, pair, spare), 0);
        // Keeps the raw content of both planes, parity and scrambling included. Comparing this
        // later is stricter than comparing decoded data, which could match even if the stored form
        // differed.
        const auto native = images(pair_page);
        PairRead back = read_simulated(pair_page);
        EXPECT_EQ(back.ret, 0);
        EXPECT_EQ(back.data, data);
        EXPECT_EQ(back.software, software);
        EXPECT_EQ(back.erased, 0);

        // The simulated erase must clear both planes. The read after it has to report an erased
        // pair with all bytes 0xFF and not an uncorrectable one.
        ASSERT_EQ(CALL(hal_nand_2p_erase_block_simulate)(0, 0, 3), 0);
        back = read_simulated(pair_page);
        EXPECT_EQ(back.ret, 0);
        EXPECT_EQ(back.erased, 1);
        EXPECT_EQ(back.data, Bytes(2 * page_bytes(), 0xFF));
        ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page_simulate)(0, 0, pair_page, pair, spare), 0);
        // Same buffers, same pair page, same image: software bytes, parity and scrambling must not
        // depend on which of the two programs was used.
        EXPECT_EQ(images(pair_page), native);
    }
}

TEST_F(TwoPlane, SimulatedReadOfAPairWithOneBadPlane) {
    // Plane 0 with a few corrected bits, plane 1 beyond correction.
    p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
    hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
    fill(pair, spare, 13);
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, 3 * 128 + 5, pair, spare), 0);
    // Three flipped bits within the first 376 bytes of plane 0, few enough to be corrected.
    chip_->knobs.flip_bits[row(773)] = {8, 100, 3000};
    // 400 flipped bits at the multiples of 9, up to bit 3591, all crowded into the first 449 bytes
    // of plane 1, far more than the code can repair.
    for (std::uint32_t bit = 0; bit < 400; ++bit) chip_->knobs.flip_bits[row(901)].push_back(bit * 9);
    PairRead back = read_simulated(3 * 128 + 5);
    // The error of plane 1 becomes the result of the pair, but it does not stop plane 0 from being
    // delivered. The maximum of 3 comes from plane 0; the uncorrectable plane adds nothing to it.
    EXPECT_EQ(back.ret, -13002);
    EXPECT_EQ(back.max_bits, 3);
    EXPECT_EQ(back.erased, 0);
    EXPECT_EQ(Bytes(back.data.begin(), back.data.begin() + page_bytes()),
              Bytes(at(pair), at(pair) + page_bytes()));
    // A pair beyond the chip is refused before any bus cycle.
    chip_->trace().clear();
    EXPECT_EQ(CALL(hal_nand_2p_erase_block_simulate)(0, 0, p().total_block / 2), kOutOfRange);
    EXPECT_EQ(read_simulated(p().total_block / 2 * 128).ret, kOutOfRange);
    EXPECT_EQ(chip_->trace().str(), "");
}

// ------------------------------------------------------------ pair reads

TEST_F(TwoPlane, SinglePairReadThroughTheSuite) {
    hal_nand_work_buf_t *pair = buf(2 * page_bytes()), *spare = buf(chunks() * mode().parity_area_size);
    fill(pair, spare, 21);
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, 3 * 128 + 5, pair, spare), 0);
    chip_->trace().clear();
    // The native single read of a pair: one load for both planes, then each plane decoded on its
    // way out.
    PairRead got = read_pair(3 * 128 + 5);
    EXPECT_EQ(got.ret, 0);
    EXPECT_EQ(got.data, Bytes(at(pair), at(pair) + 2 * page_bytes()));
    EXPECT_EQ(got.software, software_of(spare));
    EXPECT_EQ(got.erased, 0);
    // Through the ECC only the parity and software bytes of the spare area are read, unlike in the
    // physical reads above.
    const std::string out =
        "05 C(0) E0 R(" + std::to_string(page_bytes()) + "+" +
        std::to_string(chunks() * (mode().parity_byte_number + mode().max_software_byte_number)) + ") |";
    EXPECT_EQ(chip_->trace().str(), "60 A(" + r(773) + ") | 60 A(" + r(901) + ") 30 W | 00 A(" + r(773) +
                                        ") | " + out + " 00 A(" + r(901) + ") | " + out);
    // Erased only when both planes are.
    const struct {
        // Pair block 4 is blocks 8 and 9. Each case erases both and then writes at most one of
        // them with the one-plane program, so the erased flag is seen for every mix but the one
        // where both are written.
        const char* name;
        bool plane_0_written, plane_1_written;
        u8 erased;
    } cases[] = {{"both erased", false, false, 1},
                 {"plane 1 written", false, true, 0},
                 {"plane 0 written", true, false, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 4), 0);
        hal_nand_work_buf_t* one = buf(page_bytes());
        if (k.plane_0_written) {
            ASSERT_EQ(CALL(hal_nand_ecc_write_physical_page)(0, 0, 8 * 128, one, spare), 0);
        }
        if (k.plane_1_written) {
            ASSERT_EQ(CALL(hal_nand_ecc_write_physical_page)(0, 0, 9 * 128, one, spare), 0);
        }
        // A pair with one written and one erased plane is an ordinary good read: result 0 and no
        // corrected bits, with only the erased flag telling it from an erased pair.
        got = read_pair(4 * 128);
        EXPECT_EQ(got.ret, 0);
        EXPECT_EQ(got.erased, k.erased);
        EXPECT_EQ(got.max_bits, 0);
    }
    EXPECT_EQ(read_pair(p().total_block / 2 * 128).ret, kOutOfRange);
}

// Every way of writing and reading a run of pairs against one plane after the
// other: the same flash image, the same data and the same out values.
class TwoPlaneRuns : public TwoPlane {
protected:
    // The pairs are 504 to 509, near the end of pair block 3. Plane 0 starts at page 2 * 3 * 128 +
    // 120 = 888 and plane 1 at page 1016. Offsets 120 to 125 stay within the block, so no run here
    // reaches its boundary.
    static constexpr u32 kPairs = 6, kFirst = 3 * 128 + 120;  // the last written pair stays erased
    struct Pair {
        hal_nand_work_buf_t *data, *spare;
    };
    // Each pair gets its own seed, 300 to 305, so data delivered into the wrong buffer or read
    // from the wrong pair cannot pass unnoticed. The sixth pair gets buffers too, although write()
    // stops before it.
    void SetUp() override {
        TwoPlane::SetUp();
        for (u32 i = 0; i < kPairs; ++i) {
            pairs_.push_back({buf(2 * page_bytes()), buf(chunks() * mode().parity_area_size)});
            fill(pairs_.back().data, pairs_.back().spare, 300 + i);
        }
    }
    // Writes the first kPairs - 1 pairs with `mode` after erasing the block.
    enum class Write { simulated, single, cache, ping_pong };
    // Starts by erasing pair block 3, so that each way of writing begins from the same state.
    // Returns -1 if that fails, otherwise the first program error. The loop goes on after an
    // error, so that the call that closes the run is still made.
    int write(Write how) {
        if (CALL(hal_nand_2p_erase_block)(0, 0, 3) != 0) return -1;
        int first = 0;
        for (u32 i = 0; i + 1 < kPairs; ++i) {
            const bool last = i + 2 == kPairs;
            // For the five pairs the cache controls are 00, 02, 02, 02, 06 and the ping-pong
            // controls 80, 82, 82, 82, 86. Bit 0x02 asks for the check of the pair before, which
            // the first call does not have, and 0x04 marks the last pair.
            const u8 cache = last ? 0x06 : i ? 0x02 : 0x00, ping_pong = last ? 0x86 : i ? 0x82 : 0x80;
            int ret = 0;
            switch (how) {
                case Write::simulated:
                    ret = CALL(hal_nand_2p_ecc_write_physical_page_simulate)(0, 0, kFirst + i, pairs_[i].data,
                                                                             pairs_[i].spare);
                    break;
                case Write::single:
                    ret = CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, kFirst + i, pairs_[i].data,
                                                                    pairs_[i].spare);
                    break;
                case Write::cache:
                    ret = CALL(hal_nand_2p_ecc_cache_write_physical_page)(0, 0, kFirst + i, pairs_[i].data,
                                                                          pairs_[i].spare, cache);
                    break;
                case Write::ping_pong:
                    ret = CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                        0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare, ping_pong);
                    break;
            }
            if (ret && !first) first = ret;
        }
        return first;
    }
    // Includes the sixth, unwritten pair, so that a program landing one pair too far would change
    // the image.
    std::vector<std::pair<Bytes, Bytes>> image() {
        std::vector<std::pair<Bytes, Bytes>> out;
        for (u32 i = 0; i < kPairs; ++i) out.push_back(images(kFirst + i));
        return out;
    }
    // Reads the run with `kind` (-1: pair by pair, simulated; -2: single pair
    // reads), in ping-pong or not.
    std::vector<PairRead> read_run(int kind, bool ping_pong) {
        // All buffers are requested before the first call, because each call is also given the
        // buffers of the pair that follows.
        std::vector<PairRead> out;
        std::vector<Pair> b;
        for (u32 i = 0; i < kPairs; ++i)
            b.push_back({buf(2 * page_bytes()), buf(chunks() * mode().parity_area_size)});
        for (u32 i = 0; i < kPairs; ++i) {
            PairRead got{};
            const u32 pp = kFirst + i;
            if (kind == -1) {
                got = read_simulated(pp);
            } else if (kind == -2) {
                got = read_pair(pp);
            } else {
                const bool last = i + 1 == kPairs;
                // For six pairs the controls are 00, then 01 four times, then 0C; ping-pong adds
                // 0x80 to each of them.
                u8 control = last ? 0x0C : i ? 0x01 : 0x00;
                if (ping_pong) control |= 0x80;
                // The last pair has no next one, which is said with HAL_NAND_NO_PAGE and null
                // buffers instead of a page number.
                const u32 next = last ? HAL_NAND_NO_PAGE : pp + 1;
                // The cache reads also want the pair after the next. With i = 3 that is pair 508,
                // the last but one, plus one, so 509; with i = 4 there is none. Kind 0 does not
                // look that far ahead and gets 0.
                const u32 after = kind == 0 ? 0 : i + 2 < kPairs ? pp + 2 : HAL_NAND_NO_PAGE;
                got.ret = CALL(hal_nand_2p_async_ecc_read_physical_page)(
                    0, 0, pp, b[i].data, b[i].spare, &got.max_bits, &got.erased, control,
                    last ? nullptr : b[i + 1].data, last ? nullptr : b[i + 1].spare, next, after, (u8)kind);
                // A pair is copied out only after its own call has returned. In a ping-pong run
                // its buffers are handed over one call earlier, but its results belong to its own
                // call.
                got.data.assign(at(b[i].data), at(b[i].data) + 2 * page_bytes());
                got.software = software_of(b[i].spare);
            }
            out.push_back(got);
        }
        return out;
    }
    // One call of a read run through the suite entry.
    PairRead call(u32 pp, u8 control, u32 next, u32 after, u8 kind, Pair& b, Pair* nb) {
        // Makes a single call, leaving control and the pages ahead to the test, so that runs can
        // be interrupted, cut short or misused. It does not collect the software bytes, so the
        // field stays empty in the result.
        PairRead got{};
        got.ret = CALL(hal_nand_2p_async_ecc_read_physical_page)(
            0, 0, pp, b.data, b.spare, &got.max_bits, &got.erased, control, nb ? nb->data : nullptr,
            nb ? nb->spare : nullptr, next, after, kind);
        got.data.assign(at(b.data), at(b.data) + 2 * page_bytes());
        return got;
    }
    // Data of pair i as filled in SetUp. Being declared in the derived class, it hides the
    // written() of TwoPlane that takes no argument.
    Bytes written(u32 i) { return Bytes(at(pairs_[i].data), at(pairs_[i].data) + 2 * page_bytes()); }
    Pair fresh() { return {buf(2 * page_bytes()), buf(chunks() * mode().parity_area_size)}; }
    // The state between two runs: the start flag cleared, the end flag set and no transfer
    // pending. The two flags are variables of the driver, looked up by name, so renaming them
    // there breaks this check.
    bool idle() {
        return *s.var<u8>("cache_read_start") == 0 && *s.var<u8>("cache_read_end") == 1 &&
               CALL(hal_nand_cache_read_is_pending)() == 0;
    }
    std::vector<Pair> pairs_;
};

TEST_F(TwoPlaneRuns, EveryModeWritesAndReadsWhatOnePlaneAtATimeDoes) {
    for (bool randomized : {true, false}) {
        SCOPED_TRACE(randomized ? "randomized" : "plain");
        if (!randomized) p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
        const u32 before = randomizer();
        // The simulated program writes one plane after the other and sets the reference image,
        // which the three native ways must reproduce byte for byte.
        ASSERT_EQ(write(Write::simulated), 0);
        const auto reference = image();
        for (Write how : {Write::single, Write::cache, Write::ping_pong}) {
            SCOPED_TRACE((int)how);
            EXPECT_EQ(write(how), 0);
            EXPECT_EQ(image(), reference);
            // A run that left the randomizer switched over would make whatever is read or written
            // after it unreadable, so this is checked after each way of writing.
            EXPECT_EQ(randomizer(), before);
        }
        // A few corrected bits in one plane of one pair.
        chip_->knobs.flip_bits[row(2 * 3 * 128 + 128 + 120 + 2)] = {5, 77, 4000, 9000};
        // The reference is read with the flipped bits already in place, so the other reads must
        // agree on the corrected count as well as on the data. The flips are in plane 1 of the
        // third pair, page 1018, while its plane 0 has none, so the count of the worse plane must
        // win.
        const std::vector<PairRead> expected = read_run(-1, false);
        EXPECT_EQ(expected[2].max_bits, 3);  // two sectors: three bits and one
        EXPECT_EQ(expected[kPairs - 1].erased, 1);
        // Kind -2 is the single pair read, which has no ping-pong form. Kinds 0 to 2 are each
        // tried with and without it.
        const struct {
            int kind;
            bool ping_pong;
        } modes[] = {{-2, false}, {0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};
        for (const auto& m : modes) {
            SCOPED_TRACE("kind " + std::to_string(m.kind) + (m.ping_pong ? " ping-pong" : ""));
            chip_->trace().clear();
            const std::vector<PairRead> got = read_run(m.kind, m.ping_pong);
            for (u32 i = 0; i < kPairs; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].ret, expected[i].ret);
                EXPECT_TRUE(got[i].data == expected[i].data);
                EXPECT_EQ(got[i].software, expected[i].software);
                EXPECT_EQ(got[i].max_bits, expected[i].max_bits);
                EXPECT_EQ(got[i].erased, expected[i].erased);
            }
            EXPECT_EQ(randomizer(), before);
            EXPECT_EQ(*s.var<u8>("cache_read_start"), 0);
            EXPECT_EQ(*s.var<u8>("cache_read_end"), 1);
            EXPECT_EQ(CALL(hal_nand_cache_read_is_pending)(), 0);
        }
        // Removes the flips before the plain pass, which sets them again only after its own writes
        // have been compared.
        chip_->knobs.flip_bits.clear();
    }
}

// Checks the exact cycles of whole runs. The comparison of data alone would not notice a run that
// loads each pair twice or waits more often than it has to.
TEST_F(TwoPlaneRuns, RunsOfEachKindOnTheBus) {
    ASSERT_EQ(write(Write::single), 0);
    const std::string out =
        "05 C(0) E0 R(" + std::to_string(page_bytes()) + "+" +
        std::to_string(chunks() * (mode().parity_byte_number + mode().max_software_byte_number)) + ") | ";
    // Data-out of plane 0 of pair i, from page 888 + i; the next helper does the same for plane 1,
    // from page 1016 + i.
    auto a = [&](u32 i) { return "00 A(" + r(2 * 3 * 128 + 120 + i) + ") | " + out; };
    auto b = [&](u32 i) { return "00 A(" + r(2 * 3 * 128 + 128 + 120 + i) + ") | " + out; };
    auto name = [&](u32 i) {
        return "60 A(" + r(2 * 3 * 128 + 120 + i) + ") | 60 A(" + r(2 * 3 * 128 + 128 + 120 + i) + ") ";
    };
    // The plain run loads each pair with its own 30. The sequential run names only the first pair
    // and goes on with bare 31 commands. The random run names each following pair before its 31.
    // Both cache reads fetch the last pair with 3F and finish with the reset FF.
    const struct {
        const char* name;
        u8 kind, ping_pong;
        u32 pairs;
        std::string trace;
    } cases[] = {
        {"plain, ping-pong", 0, 0x80, 2,
         name(0) + "30 W | " + a(0) + b(0) + name(1) + "30 W | " + a(1) + b(1)},
        {"sequential, ping-pong", 1, 0x80, 3,
         name(0) + "33 W | 31 W | " + a(0) + b(0) + "31 W | " + a(1) + b(1) + "3F W | " + a(2) + b(2) +
             "FF W |"},
        {"random", 2, 0x00, 3,
         name(0) + "33 W | " + name(1) + "31 W | " + a(0) + b(0) + name(2) + "31 W | " + a(1) + b(1) +
             "3F W | " + a(2) + b(2) + "FF W |"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Pair> bufs;
        for (u32 i = 0; i < k.pairs; ++i) bufs.push_back(fresh());
        chip_->trace().clear();
        for (u32 i = 0; i < k.pairs; ++i) {
            const bool last = i + 1 == k.pairs;
            // With three pairs the controls are 00, 01 and 0C, each with 0x80 added where the case
            // asks for ping-pong.
            const u8 control = (u8)(k.ping_pong | (last ? 0x0C : i ? 0x01 : 0x00));
            const u32 next = last ? HAL_NAND_NO_PAGE : kFirst + i + 1;
            const u32 after = k.kind == 0 ? 0 : i + 2 < k.pairs ? kFirst + i + 2 : HAL_NAND_NO_PAGE;
            PairRead got =
                call(kFirst + i, control, next, after, k.kind, bufs[i], last ? nullptr : &bufs[i + 1]);
            EXPECT_EQ(got.ret, 0);
            EXPECT_EQ(got.data, written(i));
        }
        // The pieces end in a space so that they can be joined. The one left over at the end of
        // the plain case has to go, because the chip's trace does not end in a space.
        std::string trace = k.trace;
        trace.erase(trace.find_last_not_of(' ') + 1);
        EXPECT_EQ(chip_->trace().str(), trace);
    }
}

TEST_F(TwoPlaneRuns, APairWrittenPlainAmongRandomizedOnes) {
    // The middle pair written without the randomizer, the others with it:
    // the middle pair is uncorrectable scrambled, the run resets the chip and
    // reads it again plain, then reads the pairs after it randomized again.
    ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
    for (u32 i = 0; i < 3; ++i) {
        // The flag is off for the middle pair only and is set again right after its program, so
        // that the reads below start with the randomizer on, as in normal use.
        if (i == 1) p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
        ASSERT_EQ(
            CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare), 0);
        p().special_features_execute |= HAL_NAND_EXEC_RANDOMIZER;
    }
    const u32 before = randomizer();
    const struct { u8 kind, ping_pong; } runs[] = {{0, 0x80}, {1, 0x00}, {1, 0x80}, {2, 0x80}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.kind) + (run.ping_pong ? " ping-pong" : ""));
        std::vector<Pair> b = {fresh(), fresh(), fresh()};
        chip_->trace().clear();
        for (u32 i = 0; i < 3; ++i) {
            const bool last = i == 2;
            const u8 control = (u8)(run.ping_pong | (last ? 0x0C : i ? 0x01 : 0x00));
            // The three-pair run looks two pairs ahead only from its first call; for the later
            // ones there is no such pair.
            const u32 after = run.kind == 0 ? 0 : i == 0 ? kFirst + 2 : HAL_NAND_NO_PAGE;
            PairRead got = call(kFirst + i, control, last ? HAL_NAND_NO_PAGE : kFirst + i + 1, after,
                                run.kind, b[i], last ? nullptr : &b[i + 1]);
            // The caller sees nothing of the second attempt: the result is 0 with the right data
            // for the plain pair as well as for its neighbours.
            EXPECT_EQ(got.ret, 0) << i;
            EXPECT_EQ(got.data, written(i)) << i;
        }
        // The retry switches the randomizer over in the middle of the run, so this shows that the
        // state of before the run comes back, not the one used for the retry.
        EXPECT_EQ(randomizer(), before);
        EXPECT_TRUE(idle());
        // The plain pair was loaded again after a reset.
        EXPECT_NE(chip_->trace().str().find("FF W | 60 A(" + r(2 * 3 * 128 + 121) + ")"), std::string::npos);
    }
}

// A ping-pong call returns with the transfer for the next pair still going on. Here that transfer
// is finished from outside and the chip is then used for something else, so the second call can no
// longer rely on it.
TEST_F(TwoPlaneRuns, ATransferFromOutsideBetweenTwoPingPongCalls) {
    ASSERT_EQ(write(Write::single), 0);
    for (u8 kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        std::vector<Pair> b = {fresh(), fresh(), fresh()};
        s.clear_log();
        for (u32 i = 0; i < 3; ++i) {
            const bool last = i == 2;
            const u8 control = (u8)(0x80 | (last ? 0x0C : i ? 0x01 : 0x00));
            const u32 after = kind == 0 ? 0 : i == 0 ? kFirst + 2 : HAL_NAND_NO_PAGE;
            PairRead got = call(kFirst + i, control, last ? HAL_NAND_NO_PAGE : kFirst + i + 1, after, kind,
                                b[i], last ? nullptr : &b[i + 1]);
            EXPECT_EQ(got.ret, 0) << i;
            EXPECT_EQ(got.data, written(i)) << i;
            if (i == 0) {
                // A request from outside the run first waits for what the run left running.
                EXPECT_EQ(CALL(hal_nand_cache_finish_pending_transfer)(0, "isp"), 0);
                EXPECT_EQ(CALL(hal_nand_cache_read_is_pending)(), 0);
                // Block 100 is far from blocks 6 and 7, so the erase does not touch the pairs of
                // the run. It does give the chip a command of its own between the two calls.
                EXPECT_EQ(CALL(hal_nand_erase_block)(0, 0, 100), 0);
            }
        }
        // The second call notices that its transfer is gone, logs this and loads its own pair
        // again. This is why the data above is right for all three pairs.
        EXPECT_TRUE(logged("hal_nand_2p_async_ecc_read_physical_page:no run in flight for page[" +
                           std::to_string(kFirst + 1) + "] of cs[0], it starts afresh"));
        EXPECT_TRUE(idle());
    }
}

// The retry hooks are plain function pointers and cannot carry an object along, so the chip and
// the record of calls are kept in globals. The chip has to be set before the first hook runs,
// since both hooks write through it.
simnand::NandChip* g_retry_chip;
std::string g_retry_calls;
// The chip's level is one above the driver's, because level 0 of the chip means that no retry is
// active. Driver level 1 therefore puts the chip at level 2.
int retry_execute(u32, u32, u32 level) {
    g_retry_calls += "x" + std::to_string(level) + " ";
    g_retry_chip->read_retry_level = static_cast<int>(level) + 1;
    return 0;
}
// Back to the position used before any retry. The call is recorded, so an undo that nobody
// expected would show in the compared text.
int retry_undo(u32, u32) {
    g_retry_calls += "undo ";
    g_retry_chip->read_retry_level = 0;
    return 0;
}

TEST_F(TwoPlaneRuns, APairReadableOnlyAtARetryLevelMidRun) {
    ASSERT_EQ(write(Write::single), 0);
    // Four read positions; plane 1 of the middle pair reads only at level 1.
    p().special_features_execute |= HAL_NAND_HAVE_READ_RETRY;  // a retry chip in all but its registers
    // Three retry levels and the normal position make up the four positions.
    p().read_retry.retry_count = 3;
    p().read_retry_ops.execute = retry_execute;
    p().read_retry_ops.undo = retry_undo;
    g_retry_chip = chip_;
    std::vector<std::uint32_t> bits;
    // 45 flipped bits, 131 apart, the last at bit 5764. They must be too many to correct, or the
    // pair would read at once and no retry would take place.
    for (unsigned i = 0; i < 45; ++i) bits.push_back(i * 131);
    // The flips are tied to chip levels 0 and 1, that is to the normal position and to driver
    // level 0. Driver level 1 sets the chip to level 2, which has none, so the page becomes
    // readable there. The page is 1017, plane 1 of the second pair.
    for (int level : {0, 1}) chip_->knobs.retry_flip_bits[{row(2 * 3 * 128 + 128 + 120 + 1), level}] = bits;
    for (u8 kind : {0, 1, 2}) {
        for (u8 ping_pong : {0x00, 0x80}) {
            SCOPED_TRACE(std::to_string(kind) + (ping_pong ? " ping-pong" : ""));
            // Each combination starts from the normal position, as the one before ended at a retry
            // level. The record is cleared after this undo, which would otherwise be part of it.
            ASSERT_EQ(CALL(hal_nand_undo_read_retry)(0, 0), 0);
            p().read_retry_level = 0;
            g_retry_calls.clear();
            std::vector<Pair> b = {fresh(), fresh(), fresh()};
            for (u32 i = 0; i < 3; ++i) {
                const bool last = i == 2;
                const u8 control = (u8)(ping_pong | (last ? 0x0C : i ? 0x01 : 0x00));
                const u32 after = kind == 0 ? 0 : i == 0 ? kFirst + 2 : HAL_NAND_NO_PAGE;
                PairRead got = call(kFirst + i, control, last ? HAL_NAND_NO_PAGE : kFirst + i + 1, after,
                                    kind, b[i], last ? nullptr : &b[i + 1]);
                EXPECT_EQ(got.ret, 0) << i;
                EXPECT_EQ(got.data, written(i)) << i;
            }
            // The first pair needs no retry, and the second fails at the normal position and at
            // level 0. The missing undo matters: the level that worked is kept for the rest of the
            // run.
            EXPECT_EQ(g_retry_calls, "x0 x1 ");  // the third pair reads at once where the second settled
            EXPECT_TRUE(idle());
        }
    }
}

// The caller here keeps asking for pairs beyond the block and never sets the control for the last
// pair. The run has to stop at the boundary by itself, since a cache read cannot go on into
// another block.
TEST_F(TwoPlaneRuns, ARunAcrossItsPairBlockEndsAtTheBoundary) {
    ASSERT_EQ(write(Write::single), 0);
    // Pair page 511 at offset 127; pair page 512 already belongs to pair block 4.
    const u32 last = 3 * 128 + 127;  // the last pair of pair block 3; pair kFirst + 7
    // Erased again, so that the block holds just the two pairs at its end.
    ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
    hal_nand_work_buf_t* d = pairs_[0].data;
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, last - 1, d, pairs_[0].spare), 0);
    ASSERT_EQ(CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, last, pairs_[1].data, pairs_[1].spare), 0);
    for (u8 kind : {0, 1, 2}) {
        for (u8 ping_pong : {0x00, 0x80}) {
            SCOPED_TRACE(std::to_string(kind) + (ping_pong ? " ping-pong" : ""));
            s.clear_log();
            Pair b[2] = {fresh(), fresh()};
            // The first call names a next pair inside the block and one after it that is outside,
            // so only the further look-ahead must be dropped.
            const u32 after = kind ? last + 1 : 0;
            PairRead got = call(last - 1, ping_pong, last, after, kind, b[0], &b[1]);
            EXPECT_EQ(got.ret, 0);
            EXPECT_EQ(got.data, written(0));
            // Now the next pair itself, 512, is outside the block. The call must deliver pair 511
            // and close the run although its control is 01, which asks for more.
            got = call(last, (u8)(ping_pong | 0x01), last + 1, kind ? last + 2 : 0, kind, b[1], nullptr);
            EXPECT_EQ(got.ret, 0);
            EXPECT_EQ(got.data, written(1));
            if (kind) {
                EXPECT_TRUE(
                    logged("2 nand warning:plane_0_next_next_page_blk_addr != plane_0_blk_addr.page[" +
                           std::to_string(last - 1) + "]next[" + std::to_string(last) + "]next2[" +
                           std::to_string(last + 1) + "]"));
                EXPECT_TRUE(logged("1 nand warning:plane_0_next_page_blk_addr != plane_0_blk_addr.page[" +
                                   std::to_string(last) + "]next[" + std::to_string(last + 1) + "]"));
            }
            // The run must be closed even without a final call, or the next reader would meet a
            // cache read that is still open.
            EXPECT_TRUE(idle());
        }
    }
}

TEST_F(TwoPlaneRuns, FailuresOfPairReadsAndPrograms) {
    ASSERT_EQ(write(Write::single), 0);
    // First pair page past the end of the chip; beyond - 1 is the last valid one.
    const u32 beyond = p().total_block / 2 * 128;
    const struct {
        const char* name;
        u32 pair_page, next;
        u8 control, kind;
        // Number of the busy period in which the chip gets stuck; 0 means that it does not get
        // stuck.
        unsigned stuck_at;
        int ret;
    } cases[] = {
        {"a pair beyond the chip, plain", beyond, HAL_NAND_NO_PAGE, 0x84, 0, 0, kOutOfRange},
        {"a pair beyond the chip, sequential", beyond, beyond + 1, 0x00, 1, 0, kOutOfRange},
        {"a pair beyond the chip, random", beyond, beyond + 1, 0x80, 2, 0, kOutOfRange},
        {"the next pair beyond the chip", beyond - 1, beyond, 0x80, 0, 0, kOutOfRange},
        {"stuck busy in the first load", kFirst, kFirst + 1, 0x80, 0, 1, -12003},
        {"stuck busy in the next load, plain", kFirst, kFirst + 1, 0x80, 0, 2, -12003},
        {"stuck busy in a cache read, sequential", kFirst, kFirst + 1, 0x80, 1, 3, -12003},
        {"stuck busy in a cache read, random", kFirst, kFirst + 1, 0x00, 2, 2, -12003},
        {"an unknown kind", kFirst, kFirst + 1, 0x00, 3, 0, kInvalid},
        {"kind 255", kFirst, kFirst + 1, 0x80, 255, 0, kInvalid},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Pair b[3] = {fresh(), fresh(), fresh()};
        chip_->knobs.stuck_busy_at = k.stuck_at;
        chip_->trace().clear();
        // Three pairs of a run. A failed one ends the run: the run's next
        // call starts afresh and reads its own pair.
        const u32 enable = CALL(hal_nand_randomizer_get_enable)();
        int ret = 0;
        // A refused call ends the loop, as there is no run to go on with. After a timeout the loop
        // continues, to show that the remaining calls recover.
        for (u32 i = 0; i < 3 && !(ret && k.ret != -12003); ++i) {
            // The first call uses the control of the case. The later ones keep its ping-pong bit
            // and go on as a normal run would, with 01 and then 0C.
            const u8 control = i == 0 ? k.control : (u8)((k.control & 0x80) | (i == 2 ? 0x0C : 0x01));
            const u32 next = i == 2 ? HAL_NAND_NO_PAGE : k.next + i;
            // A cache read names the pair after the next one while there is one.
            const u32 after = k.kind == 0 ? 0 : i == 0 ? k.next + 1 : HAL_NAND_NO_PAGE;
            PairRead got =
                call(k.pair_page + i, control, next, after, k.kind, b[i], i == 2 ? nullptr : &b[i + 1]);
            // Once a call has timed out, the following ones must succeed with their own data, so
            // one timeout costs one pair and not the rest of the run.
            if (ret) {
                EXPECT_EQ(got.ret, 0) << i;
                EXPECT_EQ(got.data, written(i)) << i;
            }
            // Keeps the first error. In a ping-pong run it may come from a later call than the one
            // that started the transfer.
            if (!ret) ret = got.ret;
        }
        EXPECT_EQ(ret, k.ret);
        // A refused call must not reach the chip at all. This includes the case where only the
        // next pair is out of range: pair beyond - 1 is valid, yet it is not loaded either.
        if (k.ret == kOutOfRange || k.ret == kInvalid) {
            EXPECT_EQ(chip_->trace().str(), "");
        }
        // An unknown kind has to be turned down without leaving the randomizer changed.
        if (k.ret == kInvalid) {
            EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), enable);
        }
        EXPECT_TRUE(idle());
        // Lets the chip become ready normally again before the closing read, which shows that
        // nothing of the failed run is left behind.
        chip_->knobs.stuck_busy_at = 0;
        // The next run is clean.
        PairRead got = call(kFirst, 0x84, HAL_NAND_NO_PAGE, 0, 0, b[0], nullptr);
        EXPECT_EQ(got.ret, 0);
        EXPECT_EQ(got.data, written(0));
    }
}

// Plane 1 succeeds here, so a driver that looked only at the plane programmed last would report
// success for a pair that is half written.
TEST_F(TwoPlaneRuns, APairProgramFailingInPlane0Alone) {
    for (bool ping_pong : {false, true}) {
        SCOPED_TRACE(ping_pong);
        ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
        chip_->knobs.pair_program_fail_plane = 0;
        int first = 0;
        for (u32 i = 0; i < 3; ++i) {
            // The ping-pong controls are 80, 82 and 86. The single pair program takes no control.
            const u8 control = ping_pong ? (i == 2 ? 0x86 : i ? 0x82 : 0x80) : 0x84;
            int ret = ping_pong ? CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                                      0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare, control)
                                : CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, kFirst + i, pairs_[i].data,
                                                                            pairs_[i].spare);
            // The single program waits for its own result, so each call must fail. In ping-pong a
            // call can return 0 with its program still running and leave the failure to a later
            // call, so only the first error of the whole run is compared.
            if (!ping_pong) {
                EXPECT_EQ(ret, kProgramFail);
            }
            if (ret && !first) first = ret;
        }
        EXPECT_EQ(first, kProgramFail);
        EXPECT_EQ(CALL(hal_nand_cache_program_is_pending)(), 0);
        // Removed at the end of the pass, so that the next pass sets it again before its own
        // programs.
        chip_->knobs.pair_program_fail_plane.reset();
    }
}

// A ping-pong pair program run whose pending program another transfer
// waited for: the run's next call reports that program's failure.
TEST_F(TwoPlaneRuns, AnInterruptedPingPongProgramRunReportsItsPendingFailure) {
    ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
    chip_->knobs.pair_program_fail_plane = 1;
    ASSERT_EQ(CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(0, 0, kFirst, pairs_[0].data,
                                                                        pairs_[0].spare, 0x80),
              0);
    // The call returned 0 although plane 1 is going to fail, because its program has not been
    // waited for yet. If nothing were pending here, the rest of the test would prove nothing.
    ASSERT_NE(CALL(hal_nand_cache_program_is_pending)(), 0);
    // The fence itself fails only for a chip it cannot bring back; the
    // program's failure is the run's next call's.
    EXPECT_EQ(CALL(hal_nand_cache_finish_pending_transfer)(0, "isp"), 0);
    // Removed now, so that the only failure left to report is the one that has already happened.
    chip_->knobs.pair_program_fail_plane.reset();
    // The outside request's own operation leaves the chip's status clean.
    EXPECT_EQ(CALL(hal_nand_erase_block)(0, 0, 100), 0);
    // The error belongs to the pair before: kProgramFail is returned by the call for kFirst + 1,
    // while the pair that failed is kFirst. It has to come from what the driver kept, as the erase
    // has replaced the chip's status.
    EXPECT_EQ(CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(0, 0, kFirst + 1, pairs_[1].data,
                                                                        pairs_[1].spare, 0x82),
              kProgramFail);
    // Reported once: a fresh run is not charged with it.
    EXPECT_EQ(CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(0, 0, kFirst + 2, pairs_[2].data,
                                                                        pairs_[2].spare, 0x80),
              0);
    // Control 86 waits for both the pair before and its own, so nothing may be pending afterwards.
    EXPECT_EQ(CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(0, 0, kFirst + 3, pairs_[3].data,
                                                                        pairs_[3].spare, 0x86),
              0);
    EXPECT_EQ(CALL(hal_nand_cache_program_is_pending)(), 0);
}

// A transfer from outside between two calls of a pair run fences the run:
// it finds the chip out of the run's cache read, or waits until the array
// has programmed the pair before, and the run goes on with its own pairs.
TEST_F(TwoPlaneRuns, ARequestFromOutsideBetweenTwoCallsOfEveryRun) {
    ASSERT_EQ(write(Write::single), 0);
    // Page 12800 in block 100, away from blocks 6 and 7 of the run and written with data of its
    // own, so that data left in the chip's registers by the run cannot pass for it.
    const u32 other = 100 * 128;  // a one-plane page far off
    hal_nand_work_buf_t *one = buf(page_bytes()), *one_spare = buf(chunks() * mode().parity_area_size);
    fill(one, one_spare, 77);
    ASSERT_EQ(CALL(hal_nand_ecc_write_physical_page)(0, 0, other, one, one_spare), 0);
    const Bytes outside(at(one), at(one) + page_bytes());
    // The outside request is an ordinary one-plane read without any preparation by the caller. It
    // must find a usable chip and deliver its own page, whatever the run has left behind.
    auto read_outside = [&] {
        hal_nand_work_buf_t *d = buf(page_bytes()), *sp = buf(chunks() * mode().parity_area_size);
        u16 bits = 0;
        u8 erased = 0;
        EXPECT_EQ(CALL(hal_nand_ecc_read_physical_page)(0, 0, other, d, sp, &bits, &erased), 0);
        EXPECT_EQ(Bytes(at(d), at(d) + page_bytes()), outside);
    };
    const u32 before = randomizer();
    // Runs without ping-pong: a ping-pong run leaves a transfer pending,
    // which ATransferFromOutsideBetweenTwoPingPongCalls waits for.
    for (u8 kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        std::vector<Pair> b = {fresh(), fresh(), fresh()};
        for (u32 i = 0; i < 3; ++i) {
            const bool last = i == 2;
            const u8 control = last ? 0x0C : i ? 0x01 : 0x00;
            const u32 after = kind == 0 ? 0 : i == 0 ? kFirst + 2 : HAL_NAND_NO_PAGE;
            PairRead got = call(kFirst + i, control, last ? HAL_NAND_NO_PAGE : kFirst + i + 1, after, kind,
                                b[i], last ? nullptr : &b[i + 1]);
            EXPECT_EQ(got.ret, 0) << i;
            EXPECT_EQ(got.data, written(i)) << i;
            // Made after the first call, when a cache read has the following pair under way inside
            // the chip.
            if (i == 0) read_outside();
        }
        EXPECT_EQ(randomizer(), before);
        EXPECT_TRUE(idle());
    }
    for (u8 ping_pong : {0x00, 0x80}) {
        SCOPED_TRACE(ping_pong ? "cache program in ping-pong" : "cache program");
        ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
        s.clear_log();
        for (u32 i = 0; i < 3; ++i) {
            const u8 control = (u8)(ping_pong | (i == 2 ? 0x06 : i ? 0x02 : 0x00));
            // Both entries take the same arguments, so one call site serves both; only the
            // controls differ, by bit 0x80.
            auto entry = ping_pong ? CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)
                                   : CALL(hal_nand_2p_ecc_cache_write_physical_page);
            EXPECT_EQ(entry(0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare, control), 0) << i;
            if (i == 0) read_outside();
        }
        // The two messages tell what the outside request had to wait for: a program left pending
        // by ping-pong, or a cache program run that is open because its last command was 15.
        EXPECT_TRUE(logged(ping_pong ? "hal_nand_chain_build:waits for the pending program of cs[0]"
                                     : "hal_nand_chain_build:waits for the open program run of cs[0]"));
        // The data is read back because a return value of 0 does not show that the pair under way
        // was completed before the chip was given to the other request.
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(read_simulated(kFirst + i).data, written(i)) << i;
        EXPECT_EQ(randomizer(), before);
        EXPECT_EQ(CALL(hal_nand_cache_program_is_pending)(), 0);
    }
}

// A run's first pair naming no next pair is a run of one pair: the run ends
// with it and puts the randomizer back.
TEST_F(TwoPlaneRuns, AFirstPairWithoutANextPairEndsItsRun) {
    ASSERT_EQ(write(Write::single), 0);
    const u32 before = randomizer();
    for (u8 kind : {0, 1, 2}) {
        for (u8 ping_pong : {0x00, 0x80}) {
            SCOPED_TRACE(std::to_string(kind) + (ping_pong ? " ping-pong" : ""));
            Pair b = fresh();
            // The controls are 00 and 80, which do not mark a last pair. The missing next page
            // alone must end the run.
            PairRead got =
                call(kFirst, ping_pong, HAL_NAND_NO_PAGE, kind ? HAL_NAND_NO_PAGE : 0, kind, b, nullptr);
            EXPECT_EQ(got.ret, 0);
            EXPECT_EQ(got.data, written(0));
            EXPECT_EQ(randomizer(), before);
            EXPECT_TRUE(idle());
            // A read of another pair right after it shows that the chip is out of the cache read
            // and that the randomizer setting suits the data.
            EXPECT_EQ(read_simulated(kFirst + 1).data, written(1));
        }
    }
}

// Calls that do not fit the pair run they meet are reported and go on.
TEST_F(TwoPlaneRuns, MisusedPairRunsAreReported) {
    // Each case makes calls that do not match the state of the run and lists the warnings they
    // must leave in the log. In most of them the data must still be right.
    ASSERT_EQ(write(Write::single), 0);
    const u32 beyond = p().total_block / 2 * 128;
    Pair b[2] = {fresh(), fresh()};
    u16 bits = 0;
    u8 erased = 0;
    // One pair through the suite entry into buffers `i` (the other pair of
    // buffers takes the next pair), or through the kind's own pair read.
    auto pair = [&](bool entry, u32 pp, u8 control, u32 next, u8 kind, u32 i,
                    u32 after_next = HAL_NAND_NO_PAGE) {
        const u32 after = kind ? after_next : 0;
        // There are two sets of buffers: one for the current pair, the other for the next. A test
        // that goes through a ping-pong run has to alternate i, so that the pair already on its
        // way arrives where the next call looks for it.
        const Pair &cur = b[i], &nb = b[1 - i];
        int ret;
        if (entry)
            ret = CALL(hal_nand_2p_async_ecc_read_physical_page)(
                0, 0, pp, cur.data, cur.spare, &bits, &erased, control, nb.data, nb.spare, next, after, kind);
        else if (kind)
            ret = CALL(hal_nand_2p_ecc_cache_read_physical_page_base)(
                0, 0, pp, cur.data, cur.spare, &bits, &erased, control, nb.data, nb.spare, next, after, kind);
        else
            ret = CALL(hal_nand_2p_ecc_async_read_physical_page_base)(
                0, 0, pp, cur.data, cur.spare, &bits, &erased, control, nb.data, nb.spare, next, after);
        // Result and data are returned together, so that a case can compare both in one
        // expression.
        return std::make_pair(ret, Bytes(at(cur.data), at(cur.data) + 2 * page_bytes()));
    };
    const struct {
        const char* name;
        bool entry;  // through the suite entry, which selects the randomizer and puts it back
        std::function<void()> calls;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a plain ping-pong run started again while open",
         true,
         [&] {
             // The second call uses 80 again instead of 81, and the buffers of set 0 instead of
             // set 1. It must start a new run and load pair kFirst + 1 itself, not take over what
             // was fetched into the other set.
             EXPECT_EQ(pair(true, kFirst, 0x80, kFirst + 1, 0, 0), std::make_pair(0, written(0)));
             EXPECT_EQ(pair(true, kFirst + 1, 0x80, kFirst + 2, 0, 0), std::make_pair(0, written(1)));
             EXPECT_EQ(pair(true, kFirst + 2, 0x8C, HAL_NAND_NO_PAGE, 0, 1), std::make_pair(0, written(2)));
         },
         {"nand warning:2 start already when start:async read random workaround start.",
          "nand warning:2 didnt end when start:async read random workaround start."}},
        {"a cache read run started again while open",
         true,
         [&] {
             // The same with a cache read: the second 00 comes while the first run is still open.
             // The driver closes that one, warns and reads on.
             EXPECT_EQ(pair(true, kFirst, 0x00, kFirst + 1, 1, 0), std::make_pair(0, written(0)));
             EXPECT_EQ(pair(true, kFirst + 1, 0x00, kFirst + 2, 1, 0), std::make_pair(0, written(1)));
             EXPECT_EQ(pair(true, kFirst + 2, 0x0C, HAL_NAND_NO_PAGE, 1, 0), std::make_pair(0, written(2)));
         },
         {"nand warning:1 didnt end when start:cache read random workaround start."}},
        {"a ping-pong cache read ended while the chip reads ahead",
         true,
         [&] {
             // The first call looks two pairs ahead, so the chip is already reading when the
             // second call ends the run with 8C while still naming a next pair. The data of the
             // second pair must be delivered all the same.
             EXPECT_EQ(pair(true, kFirst, 0x80, kFirst + 1, 1, 0, kFirst + 2), std::make_pair(0, written(0)));
             EXPECT_EQ(pair(true, kFirst + 1, 0x8C, kFirst + 2, 1, 1), std::make_pair(0, written(1)));
         },
         {"nand warning:unexpected end the ping pong cache read, control[8c]page[" +
          std::to_string(kFirst + 1)}},
        // A pair read of its own, outside the entry that would start it afresh.
        {"the last pair of a plain run that never started",
         false,
         [&] { pair(false, kFirst, 0x8C, HAL_NAND_NO_PAGE, 0, 0); },
         {"1 end already when end:async read random workaround end.",
          "1 no start when end:async read random "
          "workaround end."}},
        {"a failing pair of a plain run that never started",
         false,
         [&] { EXPECT_EQ(pair(false, beyond - 1, 0x81, beyond, 0, 0).first, kOutOfRange); },
         {"3 end already when end:async read random workaround end.last_seed_gen_ctrl[",
          "3 no start when end:async read random workaround end.last_seed_gen_ctrl["}},
        {"the last pair of a cache read run that never started",
         false,
         [&] { pair(false, kFirst, 0x0C, HAL_NAND_NO_PAGE, 1, 0); },
         {"2 no start when end:cache read random workaround end.",
          "2 end already when end:cache read random "
          "workaround end."}},
    };
    const u32 before = randomizer();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        s.clear_log();
        k.calls();
        // The listed texts are only the beginnings of the messages, so values printed further on
        // do not matter.
        for (const std::string& w : k.warnings) EXPECT_TRUE(logged(w)) << w;
        EXPECT_TRUE(idle());
        // The calls that bypass the suite entry do not select a randomizer state themselves, so
        // there is nothing to compare for them.
        if (k.entry) {
            EXPECT_EQ(randomizer(), before);
        }
    }
}

// A pair program whose wait times out fails even when the chip's status
// reads good afterwards: the wait for plane 0's program, left running while
// plane 1 is encoded, and the wait for plane 1's, alone, inside a cache
// program run and at the end of a ping-pong run.
TEST_F(TwoPlaneRuns, APairProgramWhoseWaitTimesOutFails) {
    // The two messages tell which wait ran out: the one for plane 0, made while the descriptors of
    // plane 1 are prepared, or the closing one for plane 1.
    const std::string plane_0 = "hal_nand_async_write_desc_wait_complete err ret[-12003]",
                      plane_1 = "hal_nand_desc_wait_complete err ret[-12003] page[";
    const struct {
        const char* name;
        // The value 0xFF is a marker of the table and never reaches the driver.
        std::vector<u8> controls;  // the calls (0xFF: a single pair program); bit 7: the ping-pong entry
        // Counted from 0. The calls before and after this one must succeed.
        u32 late_call;             // the call whose wait the ready line outlasts
        // Counted from 1. In a single pair program period 1 is the short busy time of plane 0
        // after 11 and period 2 the array program after 10. In the last case period 1 belongs to
        // the pair before, which moves the plane 1 wait of the last pair to 3.
        unsigned busy_at;          // the busy period from that call's start whose ready line is late
        const std::string& message;
    } cases[] = {
        {"a single pair program, plane 0", {0xFF}, 0, 1, plane_0},
        {"a cache program, plane 0", {0x00, 0x06}, 0, 1, plane_0},
        {"a ping-pong program, plane 0", {0x80, 0x06}, 0, 1, plane_0},
        {"a single pair program, plane 1", {0xFF}, 0, 2, plane_1},
        {"a cache program, plane 1", {0x00, 0x06}, 0, 2, plane_1},
        // The first pair's plane 1, left running, reaches the chip in the last call.
        {"the last pair of a ping-pong program, plane 1", {0x80, 0x86}, 1, 3, plane_1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 3), 0);
        s.clear_log();
        for (u32 i = 0; i < k.controls.size(); ++i) {
            const u8 c = k.controls[i];
            // The knobs are set right before the call concerned, because busy periods are counted
            // from that moment.
            if (i == k.late_call) {
                chip_->knobs.long_busy_once = 1500 * simnand::kMs;  // the ready line stays low past the wait
                chip_->knobs.long_busy_at = k.busy_at;
            }
            // The marker has to be tested first: 0xFF also has bit 7 set and would otherwise be
            // taken for a ping-pong call.
            const int ret = c == 0xFF ? CALL(hal_nand_2p_ecc_write_physical_page)(
                                            0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare)
                            : c & 0x80 ? CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                                             0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare, c)
                                       : CALL(hal_nand_2p_ecc_cache_write_physical_page)(
                                             0, 0, kFirst + i, pairs_[i].data, pairs_[i].spare, c);
            // In the case with controls 00 and 06, call 0 returns -12003 and call 1 must return 0,
            // so the timeout is charged to one call only.
            EXPECT_EQ(ret, i == k.late_call ? kTimeOut : 0) << "call " << i;
        }
        EXPECT_TRUE(logged(k.message));
        if (k.message == plane_1) {
            EXPECT_TRUE(logged("plane[1]cache["));
        }
        // The chip clears this knob when it uses it, so 0 proves that the late ready line really
        // occurred in the chosen period.
        EXPECT_EQ(chip_->knobs.long_busy_once, 0u);
        // A timeout must not leave the program marked as pending, or a later run would wait for it
        // or be blamed for it.
        EXPECT_EQ(CALL(hal_nand_cache_program_is_pending)(), 0);
    }
}

}  // namespace
