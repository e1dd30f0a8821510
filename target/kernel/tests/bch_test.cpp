// The layer's BCH driver on the simulated codec: pages encoded and decoded
// through the SRAM window or in place, corrections, failures, the erased-sector
// rescue, the mode tables and the codec's failure paths.
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "bch/sector.h"
#include "bch_block.h"
#include "vellard_fixture.h"

namespace {

// Runs the BCH driver's encode and decode entry points, looked up by name, against a simulated
// codec and compares the results with that codec's own reference tables and encoder. A test
// usually builds a page of data and spare buffers, has the driver add the parity, flips chosen
// bits and decodes the page back in place. Each test starts with the codec opened once, and the
// buffers stay recorded in the fixture until teardown frees them. Fault tests turn knobs on the
// simulated block, so the page they work on has to be encoded before the knob is turned.
constexpr int kDecodeFail = -13002, kBchFail = -13001, kFail = -12001, kTimeOut = -12003, kBusy = -12004;
// The mode table's software byte counts.
constexpr unsigned kSoftwareBytes[bch::kModeCount] = {23, 10, 6, 4, 2, 9};

using Bytes = std::vector<std::uint8_t>;
using Buf = WorkBuf;

// SetUp opens the codec once and TearDown closes it once, so a test that opens or closes it itself
// has to end with one open outstanding. Buffers made by alloc() belong to the fixture, and a test
// does not free them.
class BchDriver : public VellardTest {
protected:
    // F is the signature to call through, so it has to agree with the layer's function of that
    // name. Narrow arguments are converted to F's parameter types at the call.
    template <typename F, typename... A>
    auto call(const char* name, A... args) {
        return fn<F>(name)(args...);
    }

    // The base goes first because it prepares the layer that hal_bch_init is looked up in. A
    // failed ASSERT here makes the test framework skip the test body, but TearDown still runs.
    void SetUp() override {
        VellardTest::SetUp();
        ASSERT_EQ(call<int()>("hal_bch_init"), 0);
    }
    // Buffers are freed while the layer is still there, and the base teardown comes last for the
    // same reason. The close pairs with SetUp's open; its result is ignored because some tests
    // leave the codec in a failed state.
    void TearDown() override {
        for (WorkBuf& b : bufs_) fn<int(WorkBuf*)>("hal_nand_free_work_buf")(&b);
        fn<int()>("hal_bch_uninit")();
        VellardTest::TearDown();
    }

    // A page of `sectors` BCH sectors of `mode`, in kernel memory or in the SRAM zone.
    struct Page {
        // A view of two buffers, not an owner: copying a Page copies the pointers, so both copies
        // work on the same bytes. Sector i of the data belongs to slot i of the spare area, and a
        // slot holds software bytes, then parity, then filler.
        unsigned mode, sectors;
        WorkBuf *data, *spare;
        const bch::Mode& m() const { return bch::kModes[mode]; }
        std::uint8_t* sector(unsigned i) const {
            return static_cast<std::uint8_t*>(data->vir_addr) + i * m().sectorBytes;
        }
        std::uint8_t* slot(unsigned i) const {
            return static_cast<std::uint8_t*>(spare->vir_addr) + i * m().slotBytes[0];
        }
        unsigned dataBytes() const { return sectors * m().sectorBytes; }
        unsigned spareBytes() const { return sectors * m().slotBytes[0]; }
        // The driver counts data in 512-byte units whatever the mode's sector size, so two sectors
        // of 1024 bytes are passed as 4.
        std::uint32_t nr512() const { return dataBytes() / 512; }
        // Takes a copy of all the data followed by all the spare bytes, so a later decode, which
        // corrects in place, can be compared with what was there before.
        Bytes bytes() const {
            Bytes b(sector(0), sector(0) + dataBytes());
            b.insert(b.end(), slot(0), slot(0) + spareBytes());
            return b;
        }
    };

    WorkBuf* alloc(std::uint32_t size, bool sram) {
        // The layer expects a record to start zeroed, since allocating into a used one first frees
        // what it held. The record goes into the deque before the call, so teardown finds it
        // whatever the result.
        bufs_.push_back({});
        WorkBuf* b = &bufs_.back();
        const int ret = sram ? call<int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t)>(
                                   "hal_nand_alloc_sram_work_buf", b, size, 0u, std::uint8_t{0})
                             : call<int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t)>(
                                   "hal_nand_alloc_work_buf", b, size, 0u, std::uint8_t{0});
        EXPECT_EQ(ret, 0);
        return b;
    }

    // Random data and software bytes, filler 0xFF, parity by the driver.
    Page written(unsigned mode, unsigned sectors, bool sram = false, std::uint32_t seed = 1) {
        // The seed fixes the data and software bytes, so a failing case repeats exactly. The data
        // buffer is filled before the spare one from the same generator, and encode() comes last
        // because parity covers both.
        Page p{mode, sectors, nullptr, nullptr};
        p.data = alloc(p.dataBytes(), sram);
        p.spare = alloc(p.spareBytes(), sram);
        std::mt19937 rng(seed);
        for (unsigned i = 0; i < p.dataBytes(); ++i) p.sector(0)[i] = static_cast<std::uint8_t>(rng());
        // The whole slot is set to 0xFF before the software bytes go in, which leaves the filler
        // after the parity at a known value that whole-slot comparisons rely on.
        std::memset(p.slot(0), 0xFF, p.spareBytes());
        for (unsigned s = 0; s < sectors; ++s)
            for (unsigned i = 0; i < kSoftwareBytes[mode]; ++i)
                p.slot(s)[i] = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(encode(p), 0);
        return p;
    }
    Page erased(unsigned mode, unsigned sectors, bool sram = false) {
        Page p{mode, sectors, alloc(sectors * bch::kModes[mode].sectorBytes, sram), nullptr};
        // Allocated in a second step because spareBytes() reads the mode and sector count from p.
        // No encode follows: the parity area stays 0xFF like the rest, as flash reads after an
        // erase.
        p.spare = alloc(p.spareBytes(), sram);
        std::memset(p.sector(0), 0xFF, p.dataBytes());
        std::memset(p.slot(0), 0xFF, p.spareBytes());
        return p;
    }

    // Parity is written into the page's spare buffer. The last argument, 77, is the page address,
    // which the tests look for in the driver's messages.
    int encode(const Page& p) {
        return call<int(std::uint32_t, WorkBuf*, WorkBuf*, std::uint32_t, std::uint32_t)>(
            "hal_bch_encode", p.mode, p.data, p.spare, p.nr512(), 77u);
    }
    // In these tests allFFOrZero is 0 for a page with written data, 1 for a page that reads erased
    // and 2 when the first sector reads all zero.
    struct Decoded {
        int ret;
        std::uint16_t maxErrors;
        std::uint8_t allFFOrZero;
    };
    // Corrects the page in place. A count of 0 means the page's own size, so a real count of zero
    // cannot be passed this way.
    Decoded decode(const Page& p, std::uint32_t nr512 = 0) {
        Decoded d{};
        d.ret = call<int(std::uint32_t, WorkBuf*, WorkBuf*, std::uint32_t, std::uint32_t, std::uint16_t*,
                         std::uint8_t*)>("hal_bch_decode", p.mode, p.data, p.spare, nr512 ? nr512 : p.nr512(),
                                         77u, &d.maxErrors, &d.allFFOrZero);
        return d;
    }

    // Flips `n` distinct bits of sector s: in its data, software bytes and parity.
    void flip(const Page& p, unsigned s, unsigned n, std::uint32_t seed, unsigned softwareBytes = 0) {
        // Zero picks the mode's usual software byte count. A caller that changed the driver's mode
        // table passes its own count, so that the flips stay inside the changed codeword.
        if (!softwareBytes) softwareBytes = kSoftwareBytes[p.mode];
        // Filler after the parity is left out, because flips there would not be errors the codec
        // sees and the expected counts would be wrong.
        const unsigned codeword = p.m().sectorBytes + softwareBytes + p.m().parityBytes;
        std::mt19937 rng(seed);
        // The set drops repeated draws, so exactly n bits differ; flipping one bit twice would
        // cancel out. With n of 0 nothing changes, and n must not exceed the bits in the codeword
        // or the loop would not end.
        std::set<unsigned> bits;
        while (bits.size() < n) bits.insert(rng() % (8 * codeword));
        // Bit numbers run through the sector and on into its slot. With 1024-byte sectors, bit
        // 8243 is bit 3 of byte 1030, which lies in slot byte 6.
        for (unsigned bit : bits) {
            unsigned byte = bit / 8;
            std::uint8_t* at =
                byte < p.m().sectorBytes ? p.sector(s) + byte : p.slot(s) + (byte - p.m().sectorBytes);
            *at ^= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    }

    // Reaches the simulated codec behind the driver: its count of runs, its busy state and the
    // knobs that make it fail.
    simnand::BchBlock& block() { return simnand::bch_block(s.soc()); }

private:
    // Has to be a container whose push_back leaves earlier elements in place, because Page keeps
    // pointers to these records. A vector would move them when it grows.
    std::deque<WorkBuf> bufs_;
};

// Every mode, buffers in kernel memory (through the window) and in SRAM (in place).
class BchDriverModes : public BchDriver, public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {};

TEST_P(BchDriverModes, CorrectsUpToTErrorsPerSectorAndReportsTheLargestCount) {
    const auto [mode, sram] = GetParam();
    const unsigned t = bch::kModes[mode].correctBits;
    const unsigned sectors = 4096 / bch::kModes[mode].sectorBytes;
    const Page p = written(mode, sectors, sram);
    const Bytes sent = p.bytes();
    EXPECT_EQ(decode(p).ret, 0);

    // The result is the largest count of one sector, not the sum. For BCH-24 the sectors get 0,
    // 12, 24 and 1 errors and 24 is expected, not 37; with more than four sectors the pattern
    // repeats.
    const unsigned errors[] = {0, t / 2, t, 1};
    for (unsigned s = 0; s < sectors; ++s) flip(p, s, errors[s % 4], s + 10);
    const Decoded d = decode(p);
    EXPECT_EQ(d.ret, 0);
    EXPECT_EQ(d.maxErrors, t);
    EXPECT_EQ(d.allFFOrZero, 0);
    EXPECT_EQ(p.bytes(), sent);
}

TEST_P(BchDriverModes, UncorrectableSectorFailsAndIsLeftAsRead) {
    const auto [mode, sram] = GetParam();
    const unsigned t = bch::kModes[mode].correctBits;
    const Page p = written(mode, 2, sram);
    const Bytes sent = p.bytes();
    // Sector 0 gets two errors that can be corrected and sector 1 one more than the mode can. The
    // page fails as a whole, yet sector 0 must come back corrected.
    flip(p, 0, 2, 1);
    flip(p, 1, t + 1, 2);
    // Copied after the flips, since the failed sector has to come back with its errors still in it
    // and not in its original form.
    const Bytes sector1(p.sector(1), p.sector(1) + p.m().sectorBytes),
        slot1(p.slot(1), p.slot(1) + p.m().slotBytes[0]);
    const Decoded d = decode(p);
    EXPECT_EQ(d.ret, kDecodeFail);
    // A failed page reports no error count, even though two bits were corrected in sector 0.
    EXPECT_EQ(d.maxErrors, 0);
    EXPECT_EQ(d.allFFOrZero, 0);
    EXPECT_EQ(Bytes(p.sector(0), p.sector(0) + p.m().sectorBytes),
              Bytes(sent.begin(), sent.begin() + p.m().sectorBytes));
    EXPECT_EQ(Bytes(p.sector(1), p.sector(1) + p.m().sectorBytes), sector1);
    EXPECT_EQ(Bytes(p.slot(1), p.slot(1) + p.m().slotBytes[0]), slot1);  // the all-FF attempt undone
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:bch ret[-13002] HAL_BCH_ERR_DECODE_FAIL at page[77]\n"));
    // The mask has one bit per sector: only sector 1 failed, so bit 1 is set and the value is 2.
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:bch decode_fail[0x00000002]\n"));
}

TEST_P(BchDriverModes, ErasedPageWithAFewFlippedBitsReadsErased) {
    const auto [mode, sram] = GetParam();
    const unsigned t = bch::kModes[mode].correctBits;
    const Page p = erased(mode, 3, sram);
    EXPECT_EQ(decode(p).allFFOrZero, 1);
    // Sector 1 stays untouched, so one page holds an erased sector without errors, one with half
    // the limit and one with exactly t flipped bits.
    flip(p, 0, t / 2, 3);
    flip(p, 2, t, 4);
    const Decoded d = decode(p);
    EXPECT_EQ(d.ret, 0);
    // When the whole page reads erased the flipped bits are cleared but not counted: the count is
    // 0 although one sector had t of them.
    EXPECT_EQ(d.maxErrors, 0);
    EXPECT_EQ(d.allFFOrZero, 1);
    EXPECT_EQ(p.bytes(), Bytes(p.dataBytes() + p.spareBytes(), 0xFF));
}

// Six modes times two buffer places give twelve runs of each test above.
INSTANTIATE_TEST_SUITE_P(AllModes, BchDriverModes,
                         ::testing::Combine(::testing::Range(0u, bch::kModeCount), ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as Bch24InSram. They have to differ between
                             // parameters, which works because each mode corrects a different
                             // number of bits.
                             return "Bch" + std::to_string(bch::kModes[std::get<0>(info.param)].correctBits) +
                                    (std::get<1>(info.param) ? "InSram" : "InDram");
                         });

TEST_F(BchDriver, ErasedSectorAmongWrittenOnesIsRescuedAndCounted) {
    Page p = written(2, 3);
    // Done after written(), so sector 1 loses its valid parity and looks erased between two
    // sectors that still carry data. The flips follow, as the memset would wipe them out.
    std::memset(p.sector(1), 0xFF, 1024);
    std::memset(p.slot(1), 0xFF, 64);
    flip(p, 1, 5, 9);
    flip(p, 2, 3, 8);
    const Decoded d = decode(p);
    EXPECT_EQ(d.ret, 0);
    // Here the rescued sector does count: the sectors have 0, 5 and 3 errors, so 5 is the maximum.
    // On a fully erased page the same flips would report 0.
    EXPECT_EQ(d.maxErrors, 5);
    EXPECT_EQ(d.allFFOrZero, 0);
    EXPECT_EQ(Bytes(p.sector(1), p.sector(1) + 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(Bytes(p.slot(1), p.slot(1) + 64), Bytes(64, 0xFF));
}

TEST_F(BchDriver, PageWhoseFirstSectorReadsAllZeroFails) {
    Page p = erased(3, 2);
    // Only the first sector and its slot are zeroed; the second still reads erased, and the page
    // fails all the same.
    std::memset(p.sector(0), 0, 1024);
    std::memset(p.slot(0), 0, 64);
    const Decoded d = decode(p);
    EXPECT_EQ(d.ret, kDecodeFail);
    EXPECT_EQ(d.allFFOrZero, 2);
}

// The erased-sector tables are what the codec encodes for an erased sector in
// each mode's own layout (the BCH-60 table holds its slot twice).
TEST_F(BchDriver, AllFFTablesAreTheCodecsErasedSlots) {
    const char* names[] = {"all_ff_parity_of_bch_60", "all_ff_parity_of_bch_40", "all_ff_parity_of_bch_24",
                           "all_ff_parity_of_bch_16", "all_ff_parity_of_bch_8",  "all_ff_parity_of_bch_4"};
    for (unsigned mode = 0; mode < bch::kModeCount; ++mode) {
        const bch::Mode& m = bch::kModes[mode];
        // Has to come before the table is read, as this decode is what fills it.
        EXPECT_EQ(decode(erased(mode, 1)).ret, 0);  // made on the first decode in the mode
        Bytes data(m.sectorBytes, 0xFF), slot(m.slotBytes[0], 0xFF);
        // The expected slot comes from the simulator's encoder, so the driver's table is checked
        // against a separate calculation over all-0xFF data and software bytes.
        bch::encodeSector(mode, data, slot, kSoftwareBytes[mode]);
        const std::uint8_t* table = s.var<std::uint8_t>(names[mode]);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Bytes(table, table + slot.size()), slot) << names[mode];
        if (mode == 0) {
            EXPECT_EQ(Bytes(table + 128, table + 256), slot);
        }
    }
}

// Page formats narrow the software bytes of a mode for one call.
TEST_F(BchDriver, FewerSoftwareBytesMoveTheParityForward) {
    // Byte 2 of a mode's row is its software byte count. It is changed before written(), which
    // encodes with it, and put back at once.
    auto* row = s.var<std::uint8_t>("hal_bch_apply_mode_param");  // four bytes per mode
    row[2] = 3;                                                   // BCH-60: 3 software bytes
    Page p = written(0, 2);
    row[2] = 23;
    // Starts as all 0xFF and takes over just the 3 software bytes. The random bytes that written()
    // put at 3 to 22 must therefore have been overwritten by the parity that moved forward.
    Bytes data(p.sector(0), p.sector(0) + 1024), slot(128, 0xFF);
    std::copy(p.slot(0), p.slot(0) + 3, slot.begin());
    bch::encodeSector(0, data, slot, 3);
    EXPECT_EQ(Bytes(p.slot(0), p.slot(0) + 128), slot);
}

// Page formats narrow the software bytes (a boot page: BCH-60 with 3): the
// erased-sector rescue works in their layouts too, with its slot made on the
// first decode in the layout.
TEST_F(BchDriver, ErasedSectorsWithFewerSoftwareBytesReadErased) {
    auto* rows = s.var<std::uint8_t>("hal_bch_apply_mode_param");  // four bytes per mode
    // The first three layouts have fewer software bytes than usual; the last goes the other way,
    // with 28 in mode 3 instead of 4.
    const struct { unsigned mode, softwareBytes; } layouts[] = {{0, 3}, {1, 2}, {5, 1}, {3, 28}};
    for (const auto& l : layouts) {
        const unsigned t = bch::kModes[l.mode].correctBits;
        rows[4 * l.mode + 2] = static_cast<std::uint8_t>(l.softwareBytes);
        for (unsigned flips : {0u, 1u, t}) {
            SCOPED_TRACE("mode " + std::to_string(l.mode) + ", " + std::to_string(l.softwareBytes) +
                         " software bytes, " + std::to_string(flips) + " flipped bits");
            const Page p = erased(l.mode, 2);
            // The count is passed on because the default for BCH-60 is 20 bytes longer than this
            // layout and could place flips in the filler.
            flip(p, 1, flips, flips + 7, l.softwareBytes);
            const Decoded d = decode(p);
            EXPECT_EQ(d.ret, 0);
            EXPECT_EQ(d.allFFOrZero, 1);
            EXPECT_EQ(d.maxErrors, 0);
            EXPECT_EQ(p.bytes(), Bytes(p.dataBytes() + p.spareBytes(), 0xFF));
        }
        // Restores the row for whatever decodes next. Only EXPECT checks are used in the loop
        // above, so no failure there can skip this line.
        rows[4 * l.mode + 2] = static_cast<std::uint8_t>(kSoftwareBytes[l.mode]);
    }
}

TEST_F(BchDriver, RefusesBadModesAndSectorCounts) {
    Page p = written(4, 2);
    // Compared again at the end: a refused call must not have started the codec.
    const unsigned runs = block().runs();
    struct Case {
        unsigned mode;
        std::uint32_t nr512;
        int ret;
        const char* message;
    } cases[] = {
        {6, 2, kFail, "<2>QRNAND CRIT:illegal eccMode[6]page_addr[77]\n"},
        {0, 1, kBchFail, "<2>QRNAND CRIT:illegal sector count[1]page_addr[77]\n"},  // no whole 1 KiB sector
        {4, 33, kBchFail, "<2>QRNAND CRIT:illegal sector count[33]page_addr[77]\n"},
    };
    for (const Case& c : cases) {
        s.clear_log();
        // Shares p's buffers and differs only in the mode, so the refusal is due to the mode or
        // count alone.
        Page q = p;
        q.mode = c.mode;
        EXPECT_EQ(call<int(std::uint32_t, WorkBuf*, WorkBuf*, std::uint32_t, std::uint32_t)>(
                      "hal_bch_encode", c.mode, p.data, p.spare, c.nr512, 77u),
                  c.ret);
        // The count has to be given here: falling back on the page's own count would index the
        // mode table with 6, one past its last entry.
        EXPECT_EQ(decode(q, c.nr512).ret, c.ret);
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
    EXPECT_EQ(block().runs(), runs);
}

TEST_F(BchDriver, CodecThatNeverFinishesTimesOutAndIsReset) {
    // Encoded while the codec still works, as the knob below would make this step time out too.
    Page p = written(5, 1);
    block().knobs.never_done = true;
    const std::uint64_t before = s.now_ns();
    EXPECT_EQ(decode(p).ret, kTimeOut);
    // The driver has to keep waiting for at least one second of the simulation's time before it
    // gives up.
    EXPECT_GE(s.now_ns() - before, 1000000000u);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_bch_wait_complete, wait next time out\n"));
    EXPECT_TRUE(logged("bch controller is busy or time out.ret[-12003]"));
    EXPECT_FALSE(block().busy());  // the reset stopped the run
    block().knobs.never_done = false;
    EXPECT_EQ(decode(p).ret, 0);
}

TEST_F(BchDriver, CodecStuckBusyGivesBusy) {
    Page p = written(5, 1);
    block().knobs.stuck_busy = true;
    EXPECT_EQ(encode(p), kBusy);
    EXPECT_TRUE(logged("busy or time out.ret[-12004]"));
}

TEST_F(BchDriver, OpenCloseCounting) {
    const unsigned runs = block().runs();
    // The count goes 1 from SetUp, 2 here, then 1 and 0 with the two closes. Only the close that
    // reaches 0 releases the SRAM window.
    EXPECT_EQ(call<int()>("hal_bch_init"), 0);  // no second reset, no second table run
    EXPECT_EQ(block().runs(), runs);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_bch_init ret[0], ref_count[2]"));
    EXPECT_EQ(call<int()>("hal_bch_uninit"), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_bch_uninit > 0 ret[0] ref_count[1]"));
    EXPECT_EQ(call<int()>("hal_bch_uninit"), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_bch_uninit == 0 ret[0]"));
    EXPECT_EQ(call<void*()>("hal_nand_get_sram_work_buf"), nullptr);

    // Built by hand because written() expects its encode to succeed, and here the encode must
    // fail.
    Page p{4, 1, alloc(512, false), alloc(32, false)};
    EXPECT_EQ(encode(p), kBchFail);  // closed: no window
    // One close too many reports a count of -1 but does not keep it: the next open shows 1, not 0.
    // That open also gives TearDown its matching close.
    EXPECT_EQ(call<int()>("hal_bch_uninit"), kBchFail);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_bch_uninit < 0 ret[-13001] ref_count[-1]"));
    EXPECT_EQ(call<int()>("hal_bch_init"), 0);  // still counts from zero
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_bch_init ret[0], ref_count[1]"));
    EXPECT_EQ(call<std::uint32_t()>("hal_nand_get_sram_work_buf_phy_addr"), 0xA0000000u);
    // 1152 bytes are room for one 1024-byte sector and its 128-byte slot.
    EXPECT_EQ(call<std::uint32_t()>("hal_nand_get_sram_work_buf_size"), 1152u);
}

TEST_F(BchDriver, CodecWhoseResetNeverEndsCannotBeOpened) {
    // The codec must be closed first, because an open on top of another open skips the reset that
    // this test makes fail.
    EXPECT_EQ(call<int()>("hal_bch_uninit"), 0);
    block().knobs.software_clear_stuck = true;
    EXPECT_EQ(call<int()>("hal_bch_init"), kBchFail);
    EXPECT_TRUE(logged("hal_bch_sw_reset delay 25ns\n"));
    EXPECT_TRUE(logged(":bch sw reset fail\n"));
    // A failed open still counts, so the close in TearDown remains the right match for it.
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_bch_init ret[-13001], ref_count[1]"));
    Page p{4, 1, alloc(512, false), alloc(32, false)};
    EXPECT_EQ(encode(p), kBchFail);  // no window without a working codec
    EXPECT_TRUE(logged("<2>QRNAND CRIT:bch is not opened, no sram window. page_addr[77]\n"));
}

TEST_F(BchDriver, DiagnosticDumpsNameEveryRegisterAndField) {
    written(1, 4);
    // Drops what loading and encoding printed, so the lines found below come from the two dumps.
    s.clear_log();
    call<void()>("hal_bch_print_all_regs");
    call<void()>("hal_bch_print_config");
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:\nreg_bch_configuration[0x20030100]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:reg_bch_sector_fail_report[0x00000000]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:bch correct mode[0x01]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:bch sector number[4]\n"));
    // The field shows 2, not the 10 software bytes that mode 1 uses.
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:bch software byte sel[0x02]\n"));
}

TEST_F(BchDriver, ModeQueries) {
    // The choice depends on spare bytes per amount of data: 448 bytes over 16 units are 56 per KiB
    // and give mode 2, while 640 are 80 per KiB and give mode 1. The answer 255 means that no mode
    // fits.
    struct {
        std::uint32_t spare, nr512;
        std::uint8_t mode;
    } suggestions[] = {{448, 16, 2}, {640, 16, 1}, {100, 1, 5}, {2048, 16, 0}, {10, 16, 255}, {64, 2, 2}};
    for (const auto& c : suggestions)
        EXPECT_EQ(
            call<std::uint8_t(std::uint32_t, std::uint32_t)>("hal_bch_suggest_ecc_quality", c.spare, c.nr512),
            c.mode)
            << c.spare << " " << c.nr512;

    // The thresholds lie below what each mode can correct, for example 48 of 60 bits or 3 of 4.
    // The full strength comes back through the pointer.
    const std::uint16_t thresholds[] = {48, 32, 20, 13, 6, 3};
    for (std::uint32_t mode = 0; mode < 6; ++mode) {
        std::uint16_t bits = 0;
        EXPECT_EQ(
            call<std::uint16_t(std::uint32_t, std::uint16_t*)>("hal_bch_get_ecc_threshold", mode, &bits),
            thresholds[mode]);
        EXPECT_EQ(bits, bch::kModes[mode].correctBits);
    }
    for (std::uint32_t mode : {255u, 7u}) {
        // Starts at a value the call must replace, so a missing write for an unknown mode would
        // show.
        std::uint16_t bits = 9;
        EXPECT_EQ(
            call<std::uint16_t(std::uint32_t, std::uint16_t*)>("hal_bch_get_ecc_threshold", mode, &bits), 1);
        EXPECT_EQ(bits, 0);
    }
    EXPECT_TRUE(logged("ECC_SEL_OFF\nUnknow ECC_SEL\n"));

    // The smallest count on offer that is not below the wanted one is chosen. In mode 0, asking
    // for 4 gives 7 at position 1, and asking for 24 exceeds the largest, 23, so the position is
    // 255 and the count 0.
    struct {
        std::uint32_t mode, wanted;
        std::uint8_t position, chosen;
    } indexes[] = {{0, 3, 0, 3}, {0, 4, 1, 7}, {0, 23, 5, 23}, {0, 24, 255, 0},
                   {3, 1, 0, 4}, {5, 9, 2, 9}, {6, 1, 255, 0}};
    for (const auto& c : indexes) {
        std::uint8_t chosen = 99;
        EXPECT_EQ(call<std::uint8_t(std::uint32_t, std::uint32_t, std::uint8_t*)>(
                      "hal_bch_get_sofatware_byte_index", c.mode, c.wanted, &chosen),
                  c.position);
        EXPECT_EQ(chosen, c.chosen);
    }

    // Points at itself just to be non-null, which lets the test see that a refused mode sets it to
    // null.
    void* row = &row;
    EXPECT_EQ(call<int(std::uint32_t, void**)>("hal_bch_get_ecc_mode_param", 6u, &row), kFail);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(call<int(std::uint32_t, void**)>("hal_bch_get_ecc_mode_param", 1u, &row), 0);
    EXPECT_EQ(static_cast<std::uint8_t*>(row)[0], 70);
}

TEST_F(BchDriver, SuppressedDecodeFailurePrintsNoReport) {
    Page p = written(4, 1);
    // Nine errors are one more than BCH-8 corrects, so the decode is sure to need a failure report
    // if none is suppressed.
    flip(p, 0, 9, 5);
    call<void(std::uint8_t)>("hal_bch_set_supress_message_level", std::uint8_t{1});
    EXPECT_EQ(call<std::uint8_t()>("hal_bch_get_supress_message_level"), 1);
    // Suppression affects the message alone; the caller still gets the error code.
    EXPECT_EQ(decode(p).ret, kDecodeFail);
    EXPECT_FALSE(logged("HAL_BCH_ERR_DECODE_FAIL"));
}

}  // namespace
