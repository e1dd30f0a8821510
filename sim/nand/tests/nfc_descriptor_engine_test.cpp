// The descriptor engine: bus phases per type, address byte order, data and
// spare streams, the not-all-FF flag, chains, owner bits, interrupts, reset,
// and the protocol errors it reports.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "simnand/presets.h"
#include "simnand/soc.h"

namespace {

using simnand::Nfc;
using simnand::NfcDescriptor;

// Drives the descriptor engine as a driver would and checks what reaches the chips. A test builds
// 32-byte descriptors with Desc, load() copies them to kDesc, and run() points the engine there,
// sets the start bit and steps virtual time until the chain ends or a limit passes. The engine
// writes its results back into the same SRAM, so tests look there for payload, spare and
// descriptor bytes, and at the chips' traces for the bus phases. Faults gather in one list in the
// Soc, which has to be empty again when a test ends.
constexpr std::uint32_t kDesc = 0xA0000000;  // descriptors in SRAM: one copy, no cache work in these tests
constexpr std::uint32_t kData = 0xA0001000;
constexpr std::uint32_t kSpare = 0xA0004000;

// Byte image of one descriptor, filled by chained calls that change it in place. Multi-byte fields
// go in low byte first, and sizes are stored less one, so 2048 bytes become 0x07FF and a single
// chunk 0.
struct Desc {
    std::array<std::uint8_t, 32> b{};
    // Type and chip-select mask share byte 3, with one bit per select in the low nibble, so mask 3
    // means selects 0 and 1. A new descriptor is owned by the engine and ends its chain until
    // next() clears the end bit.
    Desc(std::uint8_t type, std::uint8_t cs_mask, std::uint8_t cmd1, std::uint8_t cmd2 = 0) {
        b[0] = cmd2;
        b[1] = cmd1;
        b[3] = static_cast<std::uint8_t>(type << 4 | cs_mask);
        b[15] = NfcDescriptor::kOwner | NfcDescriptor::kEnd;
    }
    Desc& super(std::uint8_t flags) { return b[2] = flags, *this; }
    // The count less one sits in the low three bits of byte 15, beside the flags that the mask
    // keeps: 5 cycles store 4. n must be 1 to 8, as 0 would wrap and set the flags too.
    Desc& cycles(unsigned n) { return b[15] = static_cast<std::uint8_t>((b[15] & ~7u) | (n - 1)), *this; }
    Desc& addr(std::vector<std::pair<unsigned, std::uint8_t>> bytes) {
        for (auto [at, v] : bytes) b[at] = v;
        return *this;
    }
    Desc& payload(std::uint32_t bus, std::uint16_t per_chunk, std::uint8_t chunks = 1) {
        put16(6, static_cast<std::uint16_t>(per_chunk - 1));
        put32(20, bus);
        b[14] = static_cast<std::uint8_t>(chunks - 1);
        return *this;
    }
    Desc& spare(std::uint32_t bus, std::uint16_t per_chunk, std::uint16_t stride) {
        put16(4, static_cast<std::uint16_t>(per_chunk - 1));
        put32(24, bus);
        put16(30, stride);
        b[15] |= NfcDescriptor::kSpare;
        return *this;
    }
    Desc& not_all_ff() { return b[15] |= NfcDescriptor::kNotAllFf, *this; }
    Desc& irq(std::uint16_t mask) { return put16(10, mask), *this; }
    // The offset counts from the start of the chain, not from this descriptor: the second
    // descriptor links to the third with 64.
    Desc& next(std::uint16_t offset) {
        b[15] &= static_cast<std::uint8_t>(~NfcDescriptor::kEnd);
        return put16(28, offset), *this;
    }
    void put16(unsigned at, std::uint16_t v) {
        b[at] = v & 0xFF, b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void put32(unsigned at, std::uint32_t v) {
        for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

class SimEngine : public ::testing::Test {
protected:
    SimEngine() {
        for (int g = 22; g <= 26; ++g) soc.pins.set(g, 0);
        soc.pins.set(30, 1);
        // 9 enables the controller without starting it; run() adds the start bit 0x10. The
        // interrupt mask 2 lets just status bit 1 through, which is why the tests use irq(2).
        wr(Nfc::CSR, 9);
        wr(Nfc::INTRMSK, 2);
        wr(Nfc::RDYBSY_EN, 1);
    }
    // A test that provokes a fault must clear the list itself, or it fails here. The message is
    // built just on failure, so front() isn't reached on an empty list.
    void TearDown() override { EXPECT_TRUE(soc.faults.list().empty()) << soc.faults.list().front(); }
    std::uint32_t rd(std::uint32_t off) { return soc.bus.read32(Nfc::kBase + off); }
    void wr(std::uint32_t off, std::uint32_t v) { soc.bus.write32(Nfc::kBase + off, v); }
    std::uint8_t* mem(std::uint32_t bus) { return soc.sram.at(bus, 1); }
    void load(std::vector<Desc> chain) {
        for (std::size_t i = 0; i < chain.size(); ++i)
            std::memcpy(mem(kDesc + 32 * i), chain[i].b.data(), 32);
    }
    // Starts the chain and runs virtual time until it finished (or `limit` passed).
    void run(simnand::Ns limit = 100 * simnand::kMs) {
        // The address has to be in place before the next write, since that one launches the chain
        // from it.
        wr(Nfc::DESC_ADDR, kDesc);
        wr(Nfc::CSR, 0x19);
        simnand::Ns end = soc.clock.now() + limit;
        // A stuck chain leaves the loop through the clock's false result, with the engine still
        // running, so a test has to check for completion itself.
        while (soc.nfc_engine.running() && soc.clock.run_next_until(end)) {
        }
    }
    std::uint8_t control(unsigned index) { return mem(kDesc + 32 * index)[15]; }

    std::string trace(int cs) { return soc.chip(cs)->trace().str(); }

    simnand::Soc soc;
    simnand::NandChip& chip0 = soc.attach_chip(0, simnand::preset_small_slc());
    simnand::NandChip& chip1 = soc.attach_chip(1, simnand::preset_mlc_2plane());
};

// Up to three cycles start at byte 18, so a row address can go out alone; from four on they start
// at byte 16 with the column. Three cycles send bytes 18, 19 and 12.
TEST_F(SimEngine, AddressBytesGoOutInPlacementOrderForEachCycleCount) {
    // Bytes 16..19, 12, 13 hold 0x16.. so that the trace names the byte sent.
    const std::vector<std::pair<unsigned, std::uint8_t>> bytes = {{16, 0x16}, {17, 0x17}, {18, 0x18},
                                                                  {19, 0x19}, {12, 0x12}, {13, 0x13}};
    const struct {
        unsigned cycles;
        const char* trace;
    } cases[] = {
        {1, "90 A(0x18) |"},
        {2, "90 A(0x18,0x19) |"},
        {3, "90 A(0x18,0x19,0x12) |"},
        {4, "90 A(0x16,0x17,0x18,0x19) |"},
        {5, "90 A(0x16,0x17,0x18,0x19,0x12) |"},
        {6, "90 A(0x16,0x17,0x18,0x19,0x12,0x13) |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        chip0.trace().clear();
        load({Desc(NfcDescriptor::kSuper, 1, 0x90)
                  .super(NfcDescriptor::kAddress)
                  .cycles(c.cycles)
                  .addr(bytes)
                  .irq(2)});
        run();
        EXPECT_EQ(trace(0), c.trace);
        wr(Nfc::INTR_STS, 0xFFFF);
    }
    // Seven fits the three-bit field, but a descriptor has places for six address bytes, so the
    // engine has to report it.
    load({Desc(NfcDescriptor::kSuper, 1, 0x90).super(NfcDescriptor::kAddress).cycles(7).addr(bytes)});
    run();
    EXPECT_TRUE(soc.faults.contains("7 address cycles"));
    soc.faults.clear();
}

TEST_F(SimEngine, AutoReadMovesChunksToTheirSpareSlotsAndClearsOwner) {
    std::vector<std::uint8_t> page(2048 + 64);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
    // Row 320 + 3 = 323 = 0x143, sent below as 0x43 in byte 18 and 0x01 in byte 19; the column
    // bytes 16 and 17 and the top row byte 12 stay zero.
    chip0.set_page(0x40 * 5 + 3, page);
    load({Desc(NfcDescriptor::kAutoRead, 1, 0x00, 0x30)
              .cycles(5)
              .addr({{18, 0x43}, {19, 0x01}})
              .payload(kData, 1024, 2)
              .spare(kSpare, 12, 32)
              .not_all_ff()
              .irq(2)});
    simnand::Ns t0 = soc.clock.now();
    run();
    EXPECT_EQ(trace(0), "00 A(323) 30 W R(2048+24) |");
    EXPECT_EQ(0, std::memcmp(mem(kData), page.data(), 2048));
    EXPECT_EQ(0, std::memcmp(mem(kSpare), &page[2048], 12));
    // The chip holds the second chunk's spare at 2048 + 12 = 2060, while in memory it lands one
    // stride of 32 later. The pattern gives 0x54 there against 0x00 at 2048, so swapped slots
    // would show.
    EXPECT_EQ(0, std::memcmp(mem(kSpare + 32), &page[2060], 12));
    EXPECT_EQ(control(0) & NfcDescriptor::kOwner, 0);
    EXPECT_NE(control(0) & NfcDescriptor::kNotAllFf, 0) << "data were not all 0xFF";
    EXPECT_EQ(rd(Nfc::INTR_STS), 2u);
    EXPECT_TRUE(soc.irq.level(Nfc::kIrq));
    EXPECT_GE(soc.clock.now() - t0, chip0.preset().timing.tR);

    // An erased page clears the not-all-FF flag.
    wr(Nfc::INTR_STS, 2);
    // No address bytes are given, so this reads row 0, which the test has not filled. The flag
    // goes in set and the engine has to clear it.
    load({Desc(NfcDescriptor::kAutoRead, 1, 0x00, 0x30).cycles(5).payload(kData, 2048).not_all_ff().irq(2)});
    run();
    EXPECT_EQ(control(0) & NfcDescriptor::kNotAllFf, 0);
}

TEST_F(SimEngine, ProgramThenStatusThenEraseOnTheChip) {
    std::vector<std::uint8_t> data(2048, 0x5A), spare(16, 0xA5);
    std::memcpy(mem(kData), data.data(), data.size());
    std::memcpy(mem(kSpare), spare.data(), spare.size());
    // Write protect is active low, so program and erase need the level high.
    soc.wp_level = 1;
    chip0.trace().clear();
    load({Desc(NfcDescriptor::kAutoProgram, 1, 0x80, 0x10)
              .cycles(5)
              .addr({{18, 0x07}})
              .payload(kData, 2048)
              .spare(kSpare, 16, 16)
              .irq(2)});
    run();
    Desc status(NfcDescriptor::kReadStatus, 1, 0x70);
    load({status.irq(2)});
    run();
    // Read status stores its result in byte 2, where a super descriptor keeps its flags. 0xE0 is
    // ready (bits 6 and 5), not write-protected (bit 7) and no failure in bit 0.
    EXPECT_EQ(mem(kDesc)[2], 0xE0);
    auto stored = chip0.page(7);
    EXPECT_EQ(stored[0], 0x5A);
    EXPECT_EQ(stored[2048], 0xA5);
    // The spare stream was 16 bytes long, so 2048 + 16 = 2064 is the first byte the program left
    // erased.
    EXPECT_EQ(stored[2064], 0xFF);
    load({Desc(NfcDescriptor::kAutoErase, 1, 0x60, 0xD0).cycles(3).addr({{18, 0x00}}).irq(2)});
    run();
    EXPECT_EQ(trace(0), "80 A(7) D(2048+16) 10 W | 70 R(1) | 60 A(0) D0 W |");
    EXPECT_EQ(chip0.page(7)[0], 0xFF);
}

TEST_F(SimEngine, ChainRaisesOnlyTheMasksOfItsDescriptorsAndBroadcasts) {
    // This reset goes to both chips and has no interrupt mask, so the final status of 2 comes from
    // the second descriptor. That one selects chip 1 alone, as a read needs one chip driving the
    // bus.
    load({Desc(NfcDescriptor::kSuper, 3, 0xFF).super(NfcDescriptor::kWaitReady).next(32),
          Desc(NfcDescriptor::kSuper, 2, 0x90)
              .super(NfcDescriptor::kAddress | NfcDescriptor::kDataIn)
              .cycles(1)
              .payload(kData, 4)
              .irq(2)});
    run();
    EXPECT_EQ(trace(0), "FF W |");
    EXPECT_EQ(trace(1), "FF W | 90 A(0x00) R(4) |");
    EXPECT_EQ(0, std::memcmp(mem(kData), "\xEC\xD7\x94\x7A", 4));
    EXPECT_EQ(rd(Nfc::INTR_STS), 2u);
    EXPECT_EQ(control(0) & NfcDescriptor::kOwner, 0);
    EXPECT_EQ(control(1) & NfcDescriptor::kOwner, 0);
}

// The makers' register sequences as chains of one register a descriptor:
// Hynix takes one 36h (or 37h), then address and data pairs, each descriptor
// after the first leaving its first command out; a 36h again inside the
// write is refused. Toshiba's sequence has its 55h before every register.
TEST_F(SimEngine, MakersRegisterChainsTakeOneRegisterADescriptor) {
    using D = NfcDescriptor;
    soc.pins.set(31, 1);
    soc.pins.set(62, 1);
    simnand::NandChip& hynix = soc.attach_chip(2, simnand::known_id_preset("H27UCG8T2M"));
    simnand::NandChip& toshiba = soc.attach_chip(3, simnand::known_id_preset("TC58NVG5D2HTA00"));
    soc.wp_level = 1;
    // One register a descriptor: `cmd` on the first, or on every one when
    // `each` (with `last` as its second command on the last one).
    auto chain = [](std::uint8_t cs_mask, std::uint8_t cmd, std::uint8_t flags, std::uint8_t last,
                    std::vector<std::uint8_t> regs, bool each = false) {
        std::vector<Desc> descs;
        for (std::size_t i = 0; i < regs.size(); ++i) {
            const bool end = i + 1 == regs.size();
            Desc d(D::kSuper, cs_mask, cmd, end ? last : 0);
            // With four registers and last = 0x16, descriptor 0 sends its first command, 1 to 3
            // carry kNoCmd1, and 3 also carries kSendCmd2. A last of 0 means no closing command,
            // as for the 37h read.
            d.super(static_cast<std::uint8_t>(D::kAddress | flags | (end && last ? D::kSendCmd2 : 0) |
                                              (i && !each ? D::kNoCmd1 : 0)))
                .cycles(1)
                .addr({{18, regs[i]}})
                .payload(static_cast<std::uint32_t>(kData + i), 1);
            if (!end) d.next(static_cast<std::uint16_t>(32 * (i + 1)));
            descs.push_back(d);
        }
        descs.back().irq(2);
        return descs;
    };
    const std::vector<std::uint8_t> regs{0xAC, 0xAD, 0xAE, 0xAF};
    std::memcpy(mem(kData), "\x00\x1D\x29\x38", 4);
    load(chain(4, 0x36, D::kDataOut, 0x16, regs));
    run();
    EXPECT_EQ(hynix.read_retry_level, 2);
    // Wiped so that the comparison can't pass on the bytes just written.
    std::memset(mem(kData), 0, 4);
    load(chain(4, 0x37, D::kDataIn, 0, regs));
    run();
    EXPECT_EQ(0, std::memcmp(mem(kData), "\x00\x1D\x29\x38", 4));
    EXPECT_EQ(trace(2),
              "36 A(0xAC) D(1) | A(0xAD) D(1) | A(0xAE) D(1) | A(0xAF) D(1) 16 | "
              "37 A(0xAC) R(1) | A(0xAD) R(1) | A(0xAE) R(1) | A(0xAF) R(1) |");
    EXPECT_TRUE(soc.faults.list().empty());

    // 36h before every register: the chip drops the write and says so.
    std::memcpy(mem(kData), "\x10\x20\x30\x40", 4);
    load(chain(4, 0x36, D::kDataOut, 0x16, regs, true));
    run();
    EXPECT_TRUE(soc.faults.contains("second 36 inside one register write"));
    EXPECT_EQ(hynix.read_retry_level, 2);
    EXPECT_EQ(hynix.maker_register(0xAF), 0x38);
    soc.faults.clear();

    // A controller without the no-first-command bit sends every first command.
    soc.nfc_engine.knobs.ignores_no_cmd1 = true;
    hynix.trace().clear();
    // A repeated 37h just opens a new register read, so the data are still right and the trace
    // alone shows the knob.
    load(chain(4, 0x37, D::kDataIn, 0, regs));
    run();
    soc.nfc_engine.knobs.ignores_no_cmd1 = false;
    EXPECT_EQ(trace(2), "37 A(0xAC) R(1) | 37 A(0xAD) R(1) | 37 A(0xAE) R(1) | 37 A(0xAF) R(1) |");
    EXPECT_EQ(0, std::memcmp(mem(kData), "\x00\x1D\x29\x38", 4));

    std::vector<Desc> t{Desc(D::kSuper, 8, 0x5C, 0xC5).super(D::kSendCmd2).next(32)};
    // t.size() is read before the push, so register 0x04, at index 1, links to 32 x 2 = 64. All
    // four descriptors send the same byte at kData.
    for (std::uint8_t r = 0x04; r <= 0x07; ++r)
        t.push_back(Desc(D::kSuper, 8, 0x55)
                        .super(D::kAddress | D::kDataOut)
                        .cycles(1)
                        .addr({{18, r}})
                        .payload(kData, 1)
                        .next(static_cast<std::uint16_t>(32 * (t.size() + 1))));
    t.push_back(Desc(D::kSuper, 8, 0x26, 0x5D).super(D::kSendCmd2).irq(2));
    mem(kData)[0] = 0x74;
    load(t);
    run();
    EXPECT_EQ(toshiba.read_retry_level, 5);
    EXPECT_EQ(trace(3),
              "5C C5 | 55 A(0x04) D(1) | 55 A(0x05) D(1) | 55 A(0x06) D(1) | 55 A(0x07) D(1) | 26 5D |");
}

TEST_F(SimEngine, BusyWhileRunningAndStuckChipNeverFinishesUntilReset) {
    chip0.knobs.stuck_busy = true;
    load({Desc(NfcDescriptor::kSuper, 1, 0xFF).super(NfcDescriptor::kWaitReady).irq(2)});
    run(50 * simnand::kMs);
    // The missing bar at the end shows that the ready wait has not ended.
    EXPECT_EQ(trace(0), "FF W");
    EXPECT_TRUE(soc.nfc_engine.running());
    EXPECT_EQ(rd(Nfc::INTR_STS) & 0x80, 0x80u);
    EXPECT_NE(rd(Nfc::HW_DBG1) & 0xF, 0u);
    soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 4);
    soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 0);
    EXPECT_FALSE(soc.nfc_engine.running());
    EXPECT_EQ(rd(Nfc::INTR_STS), 0u);
    EXPECT_NE(control(0) & NfcDescriptor::kOwner, 0) << "an aborted descriptor stays owned";
}

TEST_F(SimEngine, AbsentOrUnroutedChipSelectsTimeOut) {
    // Mask 4 is select 2, where no chip is attached; nothing ends the wait, so the engine is still
    // running when the limit passes.
    load({Desc(NfcDescriptor::kSuper, 4, 0xFF).super(NfcDescriptor::kWaitReady).irq(2)});
    run(20 * simnand::kMs);
    EXPECT_TRUE(soc.nfc_engine.running());
    soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 4);
    soc.bus.write32(simnand::SysCtrl::kBase + simnand::SysCtrl::kReset, 0);
    // The reset cleared the CSR, so the controller has to be enabled again.
    wr(Nfc::CSR, 9);
    wr(Nfc::RDYBSY_EN, 3);
    soc.pins.set(30, 0);
    load({Desc(NfcDescriptor::kSuper, 2, 0xFF).super(NfcDescriptor::kWaitReady).irq(2)});
    run(20 * simnand::kMs);
    EXPECT_TRUE(soc.nfc_engine.running());
}

TEST_F(SimEngine, ProtocolErrorsAreFlagged) {
    // Finishing the descriptor clears its owner bit, so the second visit, counted as descriptor 1,
    // finds it gone.
    load({Desc(NfcDescriptor::kSuper, 1, 0x70).next(0)});  // loops on itself
    run();
    EXPECT_TRUE(soc.faults.contains("descriptor 1 started without its owner bit"));
    soc.faults.clear();
    // With owner bits kept the loop no longer trips on them, and the limit of 20 descriptors has
    // to stop it.
    soc.nfc_engine.knobs.keep_owner_bits = true;
    load({Desc(NfcDescriptor::kSuper, 1, 0x70).next(0)});
    run();
    EXPECT_TRUE(soc.faults.contains("no end_desc within 20 descriptors"));
    soc.faults.clear();
    soc.nfc_engine.knobs.keep_owner_bits = false;

    // 20 x 32 = 640 is the first offset past a buffer of 20 descriptors.
    load({Desc(NfcDescriptor::kSuper, 1, 0x70).next(640)});
    run();
    EXPECT_TRUE(soc.faults.contains("leaves the descriptor buffer"));
    soc.faults.clear();

    load({Desc(NfcDescriptor::kAutoRead, 1, 0x00, 0x30).cycles(5).payload(0x40000000, 2048)});
    run();
    EXPECT_TRUE(soc.faults.contains("nand payload: bus range"));
    soc.faults.clear();

    Desc unowned(NfcDescriptor::kSuper, 1, 0x70);
    unowned.b[15] &= static_cast<std::uint8_t>(~NfcDescriptor::kOwner);
    load({unowned});
    run();
    EXPECT_TRUE(soc.faults.contains("without its owner bit"));
    soc.faults.clear();

    // Comes last because the chip stays stuck and the chain running for the rest of the test.
    chip0.knobs.stuck_busy = true;
    load({Desc(NfcDescriptor::kSuper, 1, 0xFF).super(NfcDescriptor::kWaitReady)});
    run(5 * simnand::kMs);
    wr(Nfc::CSR, 0x19);
    EXPECT_TRUE(soc.faults.contains("start while a chain is running"));
    soc.faults.clear();
}

TEST_F(SimEngine, DataTimeFollowsTheDmaTimingNibbles) {
    // Both calls read the same page and differ just in the timing word, so the array read time
    // cancels out in the difference.
    auto read_time = [&](std::uint32_t ac) {
        wr(Nfc::AC_TIMING, ac);
        load({Desc(NfcDescriptor::kAutoRead, 1, 0x00, 0x30).cycles(5).payload(kData, 2048).irq(2)});
        simnand::Ns t0 = soc.clock.now();
        run();
        wr(Nfc::INTR_STS, 2);
        return soc.clock.now() - t0;
    };
    simnand::Ns fast = read_time(0x0000), slow = read_time(0x5500);
    // 2048 bytes at 2 versus 12 cycles a byte of the peripheral clock.
    EXPECT_GT(slow - fast, 2048u * 10 * 1000 / 300);
}

}  // namespace
