// Driver headers on flash: checks and checksums, headers made from chip
// profiles, the header page's byte layout and its two reads, header blocks on
// single-level and strong-page chips, the search past damaged pages, the
// smart load's header path, the timing conversions to header form and the dump.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profile_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_page.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using simnand::SysCtrl;
// Return codes the tests compare with: kFail comes from a failed check or a refused conversion or
// load, kBlank from reading a page that holds no data.
constexpr int kFail = -12001, kBlank = -12017;
// The part of a flash page that a header page fills: 1024 bytes of boot header, a 128-byte slot,
// 768 bytes of auxiliary header and another 128-byte slot make 2048.
constexpr std::uint32_t kPageBytes = 2048;

// Adds 32-bit words modulo 2^32, independently of the layer's own checksum code. The copy through
// memcpy allows records of any alignment, such as the string literals passed below. Callers leave
// out the checksum word by giving one word less than the record holds.
std::uint32_t word_sum(const void* record, unsigned words) {
    std::uint32_t sum = 0, w;
    for (unsigned i = 0; i < words; ++i) {
        std::memcpy(&w, static_cast<const std::uint8_t*>(record) + 4 * i, 4);
        sum += w;
    }
    return sum;
}

// Four driver headers, each in its own allocation so that a write past one is caught.
struct DriverHeaders {
    // Owns the records. Their heap addresses do not change when the struct is returned by value,
    // so the raw pointers in ptr stay valid after a move.
    std::array<std::unique_ptr<NandDriverHeader_st>, 4> h;
    // The same four addresses as a plain array, the form in which the layer's calls take a header
    // set.
    std::array<void*, 4> ptr{};
    DriverHeaders() {
        for (int c = 0; c < 4; ++c) {
            h[c] = std::make_unique<NandDriverHeader_st>();
            // Whole records are later compared byte by byte, so padding has to start at zero as
            // well.
            std::memset(h[c].get(), 0, sizeof(NandDriverHeader_st));
            ptr[c] = h[c].get();
        }
    }
    NandDriverHeader_st& operator[](int c) { return *h[c]; }
};

// Adds the BCH engine to the profile fixture, with helpers that make, write and read headers. The
// engine starts after the base set-up and stops before the base tear-down, so it runs only while
// the layer beneath it exists.
class Headers : public Profiles {
protected:
    void SetUp() override {
        Profiles::SetUp();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
    }
    void TearDown() override {
        CALL(hal_bch_uninit)();
        Profiles::TearDown();
    }

    // The chip on chip select 0 with its profile from its ID, and the header
    // blocks at physical blocks 0 and 1.
    simnand::NandChip& use(const char* name) { return use(simnand::known_id_preset(name)); }
    // Expects exactly one chip select to be found, so a test with two chips attaches them itself.
    // The log is cleared last to keep identification lines out of the test's expectations.
    simnand::NandChip& use(const simnand::ChipPreset& preset) {
        simnand::NandChip& chip = attach(0, preset);
        EXPECT_EQ(fill_by_id(), 1);
        c->bl_partition_addr[0].physical_block = 0;
        c->bl_partition_addr[1].physical_block = 1;
        s.clear_log();
        return chip;
    }
    // Headers from the profiles, each chip select's marked by its serial number.
    DriverHeaders made() {
        DriverHeaders d;
        // Set before the conversion, which keeps the caller's fields and then computes the
        // checksum, so the mark is covered by it. Chip select 3 carries 0x5E000003, which tells
        // the four headers apart when read back.
        for (int cs = 0; cs < 4; ++cs) d[cs].boot.USB_SerialNumber = 0x5E000000u + cs;
        EXPECT_EQ(CALL(hal_nand_profile_to_header)(&c->native, d.ptr.data()), 0);
        return d;
    }
    int write(DriverHeaders& d) { return CALL(hal_nand_header_write)(d.ptr.data()); }
    // Searches for a chip select's header. A which of 0 asks for both headers in 1024 + 768 = 1792
    // bytes, 1 for the boot header alone and 2 for the auxiliary header alone.
    int read(int cs, int which, void* buf, std::uint32_t size) {
        return CALL(hal_nand_header_read)(cs, which, buf, size);
    }
    // Stores one header at a chosen page of block 0 on chip select 0. The record goes out as
    // given, so a test can plant a header with a wrong checksum.
    int write_page(std::uint32_t page, const NandDriverHeader_st& h) {
        return CALL(hal_nand_ecc_write_header_page)(0, 0, page, &h);
    }
    // A layer that knows nothing yet: profiles and headers cleared, as after
    // a fresh bring-up's defaults.
    void forget() {
        std::memset(&c->native, 0, sizeof c->native);
        std::memset(c->driver_header, 0, sizeof c->driver_header);
        // Sizes are in 512-byte sectors, so 32 stands for 16384 bytes. These defaults differ from
        // the chips used here: K9GBG08U0A has 16 sectors and 128 pages, so a header has to be
        // found under the wrong geometry.
        c->native.profile[0].page_size = 32;
        c->native.profile[0].page_per_block = c->native.profile[0].page_per_block_with_gap = 512;
        // Goes with the 512 pages per block set above: 1 << 9 = 512.
        c->native.profile[0].page_shift = 9;
        c->native.profile[0].addr_cycle = 5;
        s.clear_log();
    }
    static Bytes bytes(const void* p, std::size_t n) {
        auto* b = static_cast<const std::uint8_t*>(p);
        return Bytes(b, b + n);
    }
    // Sets PLL2 and clears its divider. A test that wants a divided rate must write the divider
    // after this call, or it is lost.
    void set_rate(std::uint32_t control) {
        s.soc().bus.write32(SysCtrl::kBase + SysCtrl::kPll2, control);
        s.soc().bus.write32(SysCtrl::kBase + SysCtrl::kPll2Div, 0);
    }
    std::size_t count(const std::string& text, const std::string& what) const {
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping occurrences would be
        // counted too.
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

// ------------------------------------------------------------ checks

TEST_F(Headers, ChecksumsAreTheWordSumsAndSignaturesTheirWords) {
    DriverHeaders d;
    NandDriverHeader_st& h = d[0];
    std::memcpy(h.boot.Signature, "R7Q5", 4);
    std::memcpy(h.boot.EndSignature, "F-14", 4);
    CALL(hal_nand_cal_header_checksum)(&h.boot);
    // The rest of the record is zero, so the two signature words are the whole sum.
    EXPECT_EQ(h.boot.CheckSum, word_sum("R7Q5", 1) + word_sum("F-14", 1));
    EXPECT_EQ(CALL(hal_nand_check_header_signature)(&h.boot), 0);
    EXPECT_EQ(CALL(hal_nand_check_header_checksum)(&h.boot), 0);
    // One changed field leaves the signatures intact but makes the stored sum stale.
    h.boot.BlockNum = 1;
    EXPECT_EQ(CALL(hal_nand_check_header_checksum)(&h.boot), kFail);
    // The opening signature is still right here, so the failure shows that the check also covers
    // the closing one.
    h.boot.EndSignature[3] = '5';
    EXPECT_EQ(CALL(hal_nand_check_header_signature)(&h.boot), kFail);

    // The record is still zeroed, so it has no "AUX0" yet.
    EXPECT_EQ(CALL(hal_nand_check_aux_header_signature)(&h.aux), kFail);
    std::memcpy(h.aux.signature, "AUX0", 4);
    h.aux.reserved[0] = 7;  // word 47
    CALL(hal_nand_cal_aux_header_checksum)(&h.aux);
    // The reserved word counts in the sum, so data put there later is protected without a change
    // to the checksum.
    EXPECT_EQ(h.aux.checksum, word_sum("AUX0", 1) + 7u);
    EXPECT_EQ(CALL(hal_nand_check_aux_header_signature)(&h.aux), 0);
    EXPECT_EQ(CALL(hal_nand_check_aux_header_checksum)(&h.aux), 0);
    // Altering the stored sum itself, with the data untouched, must fail just the same.
    h.aux.checksum += 1;
    EXPECT_EQ(CALL(hal_nand_check_aux_header_checksum)(&h.aux), kFail);
}

// ------------------------------------------------------------ timing conversions

TEST_F(Headers, TimingsGoBackToHeaderForm) {
    set_rate(0x10115);  // 297 MHz
    // At this rate the two forms differ, so 0x34 to 0x79 and back shows that both directions
    // really convert.
    EXPECT_EQ(CALL(hal_nand_convert_dma_timing_to_register_value)(0x34), 0x79u);
    EXPECT_EQ(CALL(hal_nand_convert_dma_timing_to_header_value)(0x79), 0x34u);
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_register_value)(297, 0), 2u);
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_header_value)(297, 2), 0u);
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_header_value)(257, 0), 0u);  // rounded toward zero
    // 0x55 is 85 and comes back as 0x2A, which is 42: the register count is about halved and the
    // fraction dropped.
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_header_value)(257, 0x55), 0x2Au);
    // Round trip from header to register form and back. A header rewritten from a loaded profile
    // must not drift, so the word has to return unchanged.
    for (std::uint32_t header : {0x1F2A5544u, 0x1F2A0044u, 0x1F021344u}) {
        std::uint32_t reg = CALL(hal_nand_convert_ac_timing_to_register_value)(header);
        EXPECT_EQ(CALL(hal_nand_convert_ac_timing_to_header_value)(reg), header) << std::hex << header;
    }
    EXPECT_TRUE(logged("ac_timing to header:input[0x"));

    set_rate(0x10A);  // 149 MHz: header and register forms are the same
    s.clear_log();
    EXPECT_EQ(CALL(hal_nand_convert_dma_timing_to_header_value)(0x79), 0x79u);
    EXPECT_EQ(CALL(hal_nand_convert_ac_timing_to_header_value)(0x3F795544), 0x3F795544u);
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_header_value)(149, 0x55), 0x55u);
    // With identical forms the value passes straight through, without the conversion line that the
    // 297 MHz case logged.
    EXPECT_FALSE(logged("ac_timing to header"));

    set_rate(0x10A);
    // Written after set_rate, which has just zeroed the divider. Dividing 149 MHz by 2 gives the
    // 75 MHz named in the log lines below.
    s.soc().bus.write32(SysCtrl::kBase + SysCtrl::kPll2Div, 2);  // 75 MHz
    EXPECT_EQ(CALL(hal_nand_convert_dma_timing_to_header_value)(0x79), 0x79u);
    EXPECT_EQ(CALL(hal_nand_convert_ac_timing_to_header_value)(0x1F2A7944), 0x1F2A7944u);
    EXPECT_EQ(CALL(hal_nand_convert_timing_to_header_value)(75, 9), 9u);
    // A rate without a conversion returns its input unchanged and leaves a critical line naming
    // the rate, so a caller gets a usable value and a trace of the problem.
    EXPECT_TRUE(logged("<2>QRNAND CRIT:nand dma_timing to reg:not support other rate[75]\n"));
    EXPECT_TRUE(
        logged("<2>QRNAND CRIT:ac_timing to header:not support other rate[75]\n"
               "ac_timing to header:input[0x1f2a7944]convert_ac_timing[0x1f2a7944]\n"));
    EXPECT_TRUE(logged("<2>QRNAND CRIT:nand timing to header:not support other rate[75]\n"));
}

// ------------------------------------------------------------ profile to header

TEST_F(Headers, ProfileToHeaderOnK9gbg08u0a) {
    use("K9GBG08U0A");
    hal_nand_chip_profile_t& p = native(0);
    // Zeroed headers, so a field still at zero afterwards is one the conversion did not fill.
    DriverHeaders d;
    d[0].boot.DRAMPara0[5] = 0xAB;  // the caller's fields stay
    d[2].boot.DRAMPara0[5] = 0xCD;
    ASSERT_EQ(CALL(hal_nand_profile_to_header)(&c->native, d.ptr.data()), 0);

    const NandProfileHeader_st& b = d[0].boot;
    // The high nibble is the map of active chip selects and the low nibble their number: 0x11 is
    // map 1 with one chip select. Two chips on selects 0 and 1 give 0x32, map 3 and count 2.
    EXPECT_EQ(b.MAX_CS, 0x11);
    EXPECT_EQ(b.NAND_ID_Parsing_type, 1);
    // The header stores bytes while the profile counts sectors: 16 x 512 = 8192.
    EXPECT_EQ(b.PageSize, 8192);
    EXPECT_EQ(b.PagePerBlock, 128);
    EXPECT_EQ(b.PagePerBlockWithGap, 128);
    EXPECT_EQ(b.BchType, 1);
    EXPECT_EQ(b.ReduntSize, 640);
    // Split across two records: 4096 here plus 56 extended blocks in the auxiliary header make the
    // chip's 4152, which is also two planes of 2076.
    EXPECT_EQ(b.BlockNum, 4096);  // the extended blocks are the aux header's
    EXPECT_EQ(b.addrCycle, 5);
    EXPECT_EQ(b.ACwriteTiming, 0x1F2AFF44u);  // a profile from the ID: no override
    EXPECT_EQ(b.ACReadTiming, 0x1F2AFF44u);
    EXPECT_EQ(b.nrmapPageTableLoader, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b.mapPageTableLoader[i], p.strong_page_list[i]) << i;
    // The list has 64 strong pages, so the first entry past it stays zero.
    EXPECT_EQ(b.mapPageTableLoader[64], 0);
    EXPECT_EQ(b.DRAMPara0[5], 0xAB);
    // 1024 bytes are 256 words; the last one holds the checksum and is left out of the sum.
    EXPECT_EQ(b.CheckSum, word_sum(&b, 255));

    const aux_header_t& a = d[0].aux;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.signature), 4), "AUX0");
    EXPECT_EQ(bytes(a.id, 6), Bytes({0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43}));
    EXPECT_EQ(a.id_len, 6);
    EXPECT_EQ(a.vendor_id, 0xEC);
    EXPECT_EQ(a.nand_id, 0xD7);
    EXPECT_EQ(a.bit_per_cell, 2);
    EXPECT_EQ(a.plane_number, 2);
    EXPECT_EQ(a.read_dma_timing, 0x13);  // header form
    EXPECT_EQ(a.write_dma_timing, 0x11);
    EXPECT_EQ(a.strong_page_block, 64);
    EXPECT_EQ(bytes(a.ecc_modes, 4), Bytes({0, 1, 1, 1}));
    EXPECT_EQ(a.advance_command_nand, p.advance_command_nand);
    EXPECT_EQ(a.special_features_nand, p.special_features_nand);
    EXPECT_EQ(a.special_features_apply, p.special_features_apply);
    EXPECT_EQ(a.total_block_per_plane, 2076);
    EXPECT_EQ(a.spare_bytes_number, 640);
    EXPECT_EQ(a.die_extended_block_number, 56);
    EXPECT_EQ(a.aux_version, 2);
    EXPECT_EQ(a.invalid_check_kind, 1);
    EXPECT_EQ(bytes(a.bl_partition_nr_block, 7), bytes(p.bl_partition_nr_block, 7));
    // 768 bytes are 192 words, again without the checksum word.
    EXPECT_EQ(a.checksum, word_sum(&a, 191));
    EXPECT_TRUE(logged("kcs dma timing at header:read[0x13]write[0x11]\n"));
    EXPECT_TRUE(logged("kcs[0]die_extended_block_number[56]version[2]\n"));
    EXPECT_TRUE(logged("kcs[0]invalid_check_kind[1]\n"));
    // Then the profile's summary lines, for the active chip select alone.
    const std::string log = s.log();
    const std::vector<std::string> summary = {
        "kcs[0]bl_partition_nr_block[",
        "cs[0]bl_partition_nr_block[" + std::to_string(p.bl_partition_nr_block[6]) + "]version[2]\n",
        "cs[0]page_size[16]blk_size[2048]page_per_blk[128]same[",
        "cs[0]capacity[" + std::to_string(p.capacity) + "]total_block[4152]total_bad_block[0]addr_cycle[5]\n",
        "cs[0]bch[1]bit_per_cell[2]plane_number[2]erase_addr_cycle[",
        "cs[0]spare_bytes_number[640]ReduntSize[640]strong_page_block[64]\n",
        "cs[0]vendor_id[ec]nand_id[d7]id_len[6]die[",
        "id info:",
        "advance_command:nand[0x",
        "special_features:nand[0x",
        "driver_management:1[0x",
        "cs[0]total_block_per_plane[2076]total_good_block_pairs[",
        "cs[0]dma_timing:read[0x",
        "SaveParameterStartBlock[0]\n",
        "SaveParameterBlkCopies[0]\n"};
    std::size_t at = 0;
    for (const std::string& line : summary) {
        // Each search starts where the previous line was found, so the lines must come in this
        // order; a line present but too early in the log fails.
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // The summary holds this text once per chip select printed, so one hit means the three
    // inactive ones were skipped.
    EXPECT_EQ(count(log, "page_per_blk["), 1u);

    // The randomizer's registers as they stand, the coefficient's top bits cleared.
    EXPECT_EQ(b.NAND_RANDOM_EN, CALL(hal_nand_randomizer_get_enable)() & 1);
    EXPECT_EQ(b.NAND_PRBS_COE, CALL(hal_nand_randomizer_get_prbs_coe)() & 0x3FFF);
    EXPECT_EQ(b.NAND_PreNum7, CALL(hal_nand_randomizer_get_pre_num)(7));

    // Inactive chip selects: only the common fields and both checksums.
    for (int cs = 1; cs < 4; ++cs) {
        // Inactive chip selects still need valid signatures and checksums, because their headers
        // are written to flash and have to pass the search's checks. Page size and ID length stay
        // zero.
        const NandDriverHeader_st& h = d[cs];
        EXPECT_EQ(CALL(hal_nand_check_header_signature)(&h.boot), 0) << cs;
        EXPECT_EQ(CALL(hal_nand_check_header_checksum)(&h.boot), 0) << cs;
        EXPECT_EQ(CALL(hal_nand_check_aux_header_signature)(&h.aux), 0) << cs;
        EXPECT_EQ(CALL(hal_nand_check_aux_header_checksum)(&h.aux), 0) << cs;
        EXPECT_EQ(h.boot.MAX_CS, 0x11) << cs;
        EXPECT_EQ(h.boot.NAND_ID_Parsing_type, 1) << cs;
        EXPECT_EQ(h.boot.PageSize, 0) << cs;
        EXPECT_EQ(h.aux.id_len, 0) << cs;
    }
    EXPECT_EQ(d[2].boot.DRAMPara0[5], 0xCD);

    // A profile with its own timing carries it in the AC timing words.
    p.auto_timing = 0;
    ASSERT_EQ(CALL(hal_nand_profile_to_header)(&c->native, d.ptr.data()), 0);
    EXPECT_EQ(b.ACwriteTiming, 0x1F2A1144u);
    EXPECT_EQ(b.ACReadTiming, 0x1F2A1344u);
    // b refers to the record inside d, so it shows the second conversion, whose changed timing
    // words need a new checksum.
    EXPECT_EQ(b.CheckSum, word_sum(&b, 255));
}

// The levels a header's read-retry block gives are the chip's own.
TEST_F(Headers, AHeaderGivesTheReadRetryChipsTheirMakersOperations) {
    // Pairs a retry row with the level the simulated chip should then report. The two need not be
    // equal: row 1 on H27UCG8T2M is level 2, while row 3 on TC58NVG5D2HTA00 is level 3.
    const struct {
        const char* chip;
        u32 row;
        int chip_level;
    } cases[] = {{"H27UCG8T2M", 1, 2}, {"TC58NVG5D2HTA00", 3, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chip);
        simnand::NandChip& chip = use(k.chip);
        DriverHeaders d = made();
        // Wipes what identification filled in, so the retry set-up below can rely only on what the
        // header restores.
        std::memset(&native(0), 0, sizeof(hal_nand_chip_profile_t));
        ASSERT_EQ(CALL(hal_nand_fill_profile_by_header)(0, &d[0].boot, &d[0].aux), 0);
        // Set-up has to follow the profile fill and come before a row is executed, since it works
        // from the restored profile.
        ASSERT_EQ(CALL(hal_nand_init_read_retry)(0, 0, 0), 0);
        ASSERT_EQ(CALL(hal_nand_execute_read_retry)(0, 0, k.row), 0);
        EXPECT_EQ(chip.read_retry_level, k.chip_level);
    }
}

TEST_F(Headers, AHeaderMadeFromAProfileGivesThatProfileBack) {
    use("K9GBG08U0A");
    // A copy by value, because the profile itself is zeroed before the header fills it again.
    const hal_nand_chip_profile_t before = native(0);
    DriverHeaders d = made();
    std::memset(&native(0), 0, sizeof(hal_nand_chip_profile_t));
    ASSERT_EQ(CALL(hal_nand_fill_profile_by_header)(0, &d[0].boot, &d[0].aux), 0);
    const hal_nand_chip_profile_t& after = native(0);
    EXPECT_EQ(after.page_size, before.page_size);
    EXPECT_EQ(after.page_per_block, before.page_per_block);
    // The header stores this in two parts, 4096 and 56, so equality shows that the load adds them
    // up again.
    EXPECT_EQ(after.total_block, before.total_block);
    EXPECT_EQ(after.total_block_per_plane, before.total_block_per_plane);
    EXPECT_EQ(after.spare_bytes_number, before.spare_bytes_number);
    EXPECT_EQ(hal_nand_profile_ecc_mode(&after), hal_nand_profile_ecc_mode(&before));
    // The header keeps these timings in header form, so equality covers the conversion in both
    // directions.
    EXPECT_EQ(after.read_dma_timing, before.read_dma_timing);
    EXPECT_EQ(after.write_dma_timing, before.write_dma_timing);
    EXPECT_EQ(after.strong_page_block, before.strong_page_block);
    EXPECT_EQ(bytes(after.strong_page_list, 64), bytes(before.strong_page_list, 64));
    EXPECT_EQ(after.special_features_execute, before.special_features_execute);
    EXPECT_EQ(after.invalid_check_kind, before.invalid_check_kind);
}

TEST_F(Headers, AnIllegalBchTypeStopsBeforeItsHeader) {
    use("K9GBG08U0A");
    // Breaks the ECC mode that the conversion turns into BchType; 6 is refused, as the log line
    // below shows.
    native(0).ecc_modes[3] = 6;
    DriverHeaders d;
    // A snapshot of the next chip select's header. The conversion must stop at the bad profile and
    // leave later records untouched, without even the common fields.
    const Bytes untouched = bytes(d.h[1].get(), sizeof(NandDriverHeader_st));
    EXPECT_EQ(CALL(hal_nand_profile_to_header)(&c->native, d.ptr.data()), kFail);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:illegal BchType[6]\n"));
    EXPECT_EQ(d[0].boot.PageSize, 0);
    EXPECT_EQ(bytes(d.h[1].get(), sizeof(NandDriverHeader_st)), untouched);
}

// ------------------------------------------------------------ the header page

TEST_F(Headers, HeaderPageLayoutOnFlash) {
    simnand::NandChip& chip = use("K9GAG08U0E");  // no randomizer
    DriverHeaders d = made();
    // An odd page in the middle of the block, so the layout is checked away from page 0 and from
    // the group starts.
    ASSERT_EQ(write_page(5, d[0]), 0);
    const Bytes page = chip.page(chip.row_of(0, 5));
    ASSERT_GE(page.size(), 8192u);
    // The page holds the boot header at 0, its slot at 1024, the auxiliary header at 1152 and the
    // second slot at 1920. The 1792 bytes of the record are therefore not contiguous on flash.
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 1024), bytes(&d[0].boot, 1024));
    EXPECT_EQ(Bytes(page.begin() + 1152, page.begin() + 1920), bytes(&d[0].aux, 768));
    // The first three bytes of each slot are user bytes and stay erased.
    EXPECT_EQ(Bytes(page.begin() + 1024, page.begin() + 1027), Bytes(3, 0xFF));  // user bytes
    EXPECT_EQ(Bytes(page.begin() + 1920, page.begin() + 1923), Bytes(3, 0xFF));
    // Nothing is programmed past the header page, whatever the chip's real page size.
    EXPECT_TRUE(std::all_of(page.begin() + kPageBytes, page.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Each slot is the codec's BCH-60 parity of its kilobyte, the second
    // kilobyte's last 128 bytes taken as zero.
    hal_bch_mode_param_t* m = nullptr;
    ASSERT_EQ(CALL(hal_bch_get_ecc_mode_param)(0, &m), 0);
    const std::uint8_t saved = m->max_software_byte_number;
    // Changed for the direct encoder calls below and restored after them, since m refers to the
    // codec's own parameters and later operations would otherwise see the raised limit.
    m->max_software_byte_number = 3;
    hal_nand_work_buf_t data{}, slot{};
    ASSERT_EQ(CALL(hal_nand_alloc_work_buf)(&data, 1024, 0, 0), 0);
    ASSERT_EQ(CALL(hal_nand_alloc_work_buf)(&slot, 128, 0, 0), 0);
    for (int word = 0; word < 2; ++word) {
        std::memcpy(data.vir_addr, page.data() + 1024 * word, 1024);
        // The second codeword covers the first slot as well: 128 + 768 = 896 bytes of content. The
        // remaining 128 are where its own slot goes, which cannot be input to its own parity.
        if (word) std::memset(static_cast<std::uint8_t*>(data.vir_addr) + 896, 0, 128);
        // An erased slot gives user bytes of FF, matching what the page write leaves there.
        std::memset(slot.vir_addr, 0xFF, 128);
        ASSERT_EQ(CALL(hal_bch_encode)(0, &data, &slot, 2, 5), 0);
        const std::size_t at = word ? 1920 : 1024;
        EXPECT_EQ(Bytes(page.begin() + at, page.begin() + at + 128), bytes(slot.vir_addr, 128)) << word;
    }
    m->max_software_byte_number = saved;
    CALL(hal_nand_free_work_buf)(&data);
    CALL(hal_nand_free_work_buf)(&slot);

    // Read back by part; nothing past the size.
    std::vector<std::uint8_t> buf(1792 + 16, 0xEE);
    ASSERT_EQ(CALL(hal_nand_ecc_read_header_page)(0, 5, 0, buf.data(), 1792), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1792), bytes(&d[0], 1792));
    EXPECT_EQ(Bytes(buf.begin() + 1792, buf.end()), Bytes(16, 0xEE));
    std::fill(buf.begin(), buf.end(), 0xEE);
    // The auxiliary header alone lands at the start of the buffer, not at its offset within the
    // record.
    ASSERT_EQ(CALL(hal_nand_ecc_read_header_page_base)(0, 5, 2, buf.data(), 768), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 768), bytes(&d[0].aux, 768));
    EXPECT_EQ(buf[768], 0xEE);
    std::fill(buf.begin(), buf.end(), 0xEE);
    // A size below the part's length cuts the copy short: byte 100 must keep its marker.
    ASSERT_EQ(CALL(hal_nand_ecc_read_header_page_base)(0, 5, 1, buf.data(), 100), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), bytes(&d[0].boot, 100));
    EXPECT_EQ(buf[100], 0xEE);
    std::fill(buf.begin(), buf.end(), 0xEE);
    // The read closes the gap left by the slot on flash: 1024 bytes of boot header are followed
    // directly by 1100 - 1024 = 76 bytes of the auxiliary one.
    ASSERT_EQ(CALL(hal_nand_ecc_read_header_page_base)(0, 5, 0, buf.data(), 1100), 0);
    EXPECT_EQ(Bytes(buf.begin() + 1024, buf.begin() + 1100), bytes(&d[0].aux, 76));
    EXPECT_EQ(buf[1100], 0xEE);

    // Page 6 has not been programmed, and an erased page has its own code so that a caller can
    // tell it from damaged data.
    EXPECT_EQ(CALL(hal_nand_ecc_read_header_page_base)(0, 6, 0, buf.data(), 1792), kBlank);
}

TEST_F(Headers, FlippedBitsInBothCodewordsAreCorrected) {
    simnand::NandChip& chip = use("K9GAG08U0E");
    DriverHeaders d = made();
    ASSERT_EQ(write_page(0, d[0]), 0);
    Bytes page = chip.page(chip.row_of(0, 0));
    // Thirty single-bit flips per codeword, half of what BCH-60 corrects. The first set ends at
    // byte 29 x 33 = 957, inside the boot header; the second runs from 1100 to 1970, through the
    // first slot and the auxiliary header into the second slot.
    for (int i = 0; i < 30; ++i) {
        page[i * 33] ^= 0x01;         // boot header codeword
        page[1100 + i * 30] ^= 0x80;  // second codeword: slot 1 and aux
    }
    chip.set_page(chip.row_of(0, 0), page);
    std::vector<std::uint8_t> buf(1792);
    ASSERT_EQ(CALL(hal_nand_ecc_read_header_page)(0, 0, 0, buf.data(), 1792), 0);
    EXPECT_EQ(buf, bytes(&d[0], 1792));
}

TEST_F(Headers, AScrambledPageReadsAtTheFirstTryAPlainOneAtTheSecond) {
    simnand::NandChip& chip = use("K9GAG08U0E");
    DriverHeaders d = made();
    // Kept for the end of the test, because the randomizer setting is changed twice below.
    const std::uint32_t enable = CALL(hal_nand_randomizer_get_enable)();
    // Page 0 is written scrambled with the boot partition's setting, page 4 plain with the
    // randomizer off.
    CALL(hal_nand_randomizer_set_for_boot_partition)();
    ASSERT_EQ(write_page(0, d[0]), 0);
    CALL(hal_nand_randomizer_off)();
    ASSERT_EQ(write_page(4, d[0]), 0);
    const Bytes scrambled = chip.page(chip.row_of(0, 0));
    EXPECT_NE(Bytes(scrambled.begin(), scrambled.begin() + 1024), bytes(&d[0].boot, 1024));

    std::vector<std::uint8_t> buf(1792);
    for (std::uint32_t page : {0u, 4u}) {
        chip.trace().clear();
        s.clear_log();
        ASSERT_EQ(CALL(hal_nand_ecc_read_header_page)(0, page, 0, buf.data(), 1792), 0) << page;
        EXPECT_EQ(buf, bytes(&d[0], 1792)) << page;
        const std::string row = "A(" + std::to_string(chip.row_of(0, page)) + ")";
        // The trace shows the row address once for each time the page is read. One is enough when
        // the scrambled attempt succeeds; a plain page needs a second read with the randomizer
        // off.
        EXPECT_EQ(count(chip.trace().str(), row), page == 0 ? 1u : 2u) << chip.trace().str();
        // The read switches the randomizer for its attempts and must put it back, or later page
        // traffic would be scrambled by mistake.
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);  // registers as they were
    }
    CALL(hal_nand_randomizer_enable)(enable);
}

// ------------------------------------------------------------ header blocks and the search

TEST_F(Headers, ASingleLevelChipHoldsAGroupAtEveryFourPagesOfBothBlocks) {
    simnand::NandChip& chip = use(simnand::preset_small_slc());
    native(0).special_features_apply &= ~0x008u;  // every page a boot page
    const unsigned ppb = native(0).page_per_block;
    DriverHeaders d = made();
    CALL(DrvNand_WP_Initial)();
    s.soc().wp_level = 0;  // protected until the write lifts it
    ASSERT_EQ(write(d), 0);
    EXPECT_EQ(s.soc().wp_level, 0);  // and protected again
    EXPECT_TRUE(logged("hal_nand_header_write\n"));
    EXPECT_TRUE(
        logged("<6>QRNAND DEBUG:end write header block[0]\n<6>QRNAND DEBUG:end write header block[1]\n"));
    EXPECT_TRUE(logged("hal_nand_header_write ret[0]\n"));
    // Four consecutive pages form a group, one header per chip select, so page 6 holds the header
    // of chip select 6 % 4 = 2. Repeating the group through both blocks lets a search survive
    // damaged pages.
    for (unsigned block = 0; block < 2; ++block)
        for (unsigned page = 0; page < ppb; ++page) {
            const Bytes on = chip.page(chip.row_of(block, page));
            EXPECT_EQ(Bytes(on.begin(), on.begin() + 1024), bytes(&d[page % 4].boot, 1024))
                << block << "/" << page;
        }
    std::vector<std::uint8_t> buf(1792);
    for (int cs = 0; cs < 4; ++cs) {
        ASSERT_EQ(read(cs, 0, buf.data(), 1792), 0) << cs;
        EXPECT_EQ(buf, bytes(&d[cs], 1792)) << cs;
        // With no damage the first group serves, so chip select cs is found at page cs itself.
        EXPECT_TRUE(logged("<6>QRNAND DEBUG:found correct header at page[" + std::to_string(cs) + "]cs[" +
                           std::to_string(cs) + "]\n"));
    }
}

TEST_F(Headers, StrongPageChipsWriteGroupsAtStrongPagesOnlyAndEachChipSelectFindsItsOwn) {
    simnand::NandChip& chip = use("K9GBG08U0A");
    // A copy by value: the second pass clears the layer's profile, but its page list is still
    // needed for the expectations.
    const hal_nand_chip_profile_t p = native(0);
    ASSERT_EQ(p.strong_page_block, 64);
    DriverHeaders d = made();
    ASSERT_EQ(write(d), 0);
    for (unsigned block = 0; block < 2; ++block) {
        std::vector<bool> strong(128, false);
        for (unsigned i = 0; i < 64; ++i) {
            strong[p.strong_page_list[i]] = true;
            const Bytes on = chip.page(chip.row_of(block, p.strong_page_list[i]));
            Bytes boot(on.begin(), on.begin() + 1024);
            // An all-FF first kilobyte would mean that the strong page was skipped.
            EXPECT_NE(boot, Bytes(1024, 0xFF)) << block << "/" << i;
        }
        // Pages off the list must stay erased, since the layer relies on the strong ones alone for
        // data that has to survive.
        for (unsigned page = 0; page < 128; ++page)
            if (!strong[page]) {
                const Bytes on = chip.page(chip.row_of(block, page));
                EXPECT_TRUE(std::all_of(on.begin(), on.end(), [](std::uint8_t b) { return b == 0xFF; }))
                    << block << "/" << page;
            }
    }
    // Each chip select's header, whether the list comes from the profile or,
    // before any profile, from chip select 0's header.
    std::vector<std::uint8_t> buf(1792);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass) {
            forget();
            // Has to come before the loop: it puts chip select 0's header into the layer's own
            // record, from which the searches for the other chip selects take the page list.
            ASSERT_EQ(read(0, 0, &c->driver_header[0], 1792), 0);
        }
        for (int cs = 0; cs < 4; ++cs) {
            s.clear_log();
            ASSERT_EQ(read(cs, 0, buf.data(), 1792), 0) << pass << "/" << cs;
            EXPECT_EQ(buf, bytes(&d[cs], 1792)) << pass << "/" << cs;
            // Groups are counted along the strong page list, not by page number, so chip select 2
            // is expected at the list's third entry.
            EXPECT_TRUE(logged("found correct header at page[" + std::to_string(p.strong_page_list[cs]) +
                               "]cs[" + std::to_string(cs) + "]\n"))
                << pass << "/" << cs;
        }
    }
}

TEST_F(Headers, TheSearchSkipsPagesThatFailTheirChecks) {
    use(simnand::preset_small_slc());
    native(0).special_features_apply &= ~0x008u;  // the search reads cs + 4k
    DriverHeaders d = made();
    // Two copies of a good header, each with one broken checksum, so a failure can be traced to a
    // single check.
    NandDriverHeader_st bad_boot = d[0], bad_aux = d[0];
    bad_boot.boot.CheckSum += 1;
    bad_aux.aux.checksum += 1;
    // For chip select 0 the candidates are pages 0, 4, 8 and so on. Page 0 fails its boot
    // checksum, page 4 its auxiliary one, page 8 is blank, and page 12 is the first to pass both.
    ASSERT_EQ(write_page(0, bad_boot), 0);
    ASSERT_EQ(write_page(4, bad_aux), 0);
    ASSERT_EQ(write_page(12, d[0]), 0);  // page 8 blank
    std::vector<std::uint8_t> buf(1792);
    ASSERT_EQ(read(0, 0, buf.data(), 1792), 0);
    EXPECT_EQ(buf, bytes(&d[0], 1792));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:header checksum not match. page_addr[0]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:aux header checksum not match. page_addr[4]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:found correct header at page[12]cs[0]\n"));

    // The boot header alone passes at page 4; the auxiliary header alone at page 0.
    s.clear_log();
    // Asking for one part applies that part's checks alone, which is why pages rejected for the
    // full header are accepted here.
    ASSERT_EQ(read(0, 1, buf.data(), 1024), 0);
    EXPECT_TRUE(logged("found correct header at page[4]cs[0]\n"));
    ASSERT_EQ(read(0, 2, buf.data(), 768), 0);
    EXPECT_TRUE(logged("found correct header at page[0]cs[0]\n"));

    // Nothing valid: the last page's error.
    EXPECT_EQ(read(1, 0, buf.data(), 1792), kBlank);
    // Chip selects run from 0 to 3, so 4 is refused with -22, the kernel's EINVAL.
    EXPECT_EQ(read(4, 0, buf.data(), 1792), -22);
}

// ------------------------------------------------------------ smart load

class SmartLoad : public Headers {
protected:
    // Headers written from the chips' profiles, then a layer that knows nothing.
    void written(DriverHeaders& d) {
        // The write needs the profiles for page lists and geometry, so it must run before forget
        // clears them.
        ASSERT_EQ(write(d), 0);
        forget();
        *s.var<int>("hal_nand_disable_read_header") = 0;
    }
    // Loads the profiles, from the headers on flash if they can be used and otherwise from the
    // chips' IDs. Returns 0 on either path, so the tests look at header_loaded and the log to see
    // which was taken.
    int load() { return CALL(hal_nand_smart_load_profile)(); }
};

TEST_F(SmartLoad, OneChipLoadsFromItsHeader) {
    use("K9GBG08U0A");
    // Taken before written() clears the profile, as the reference for what the header must
    // restore.
    const hal_nand_chip_profile_t by_id = native(0);
    DriverHeaders d = made();
    written(d);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(c->header_loaded, 1);
    EXPECT_TRUE(logged("header_num_of_cs[1]header_active_cs_map[0x01]\n"));
    EXPECT_FALSE(logged("aft hal_nand_fill_profile_by_id_info"));
    EXPECT_EQ(c->native.number_of_supported_cs, 1);
    EXPECT_EQ(native(0).total_block, by_id.total_block);
    EXPECT_EQ(native(0).page_size, by_id.page_size);
    EXPECT_EQ(native(0).strong_page_block, by_id.strong_page_block);
    // The layer keeps the complete header it found, so fields that no profile holds remain
    // available.
    EXPECT_EQ(bytes(&c->driver_header[0], 1792), bytes(&d[0], 1792));
}

TEST_F(SmartLoad, AMappedChipSelectWithoutAChipSendsTheLoadToTheIds) {
    use("K9GBG08U0A");
    // Pretends that a second chip select exists while the header is made, with a copy of the first
    // profile. No chip is attached there.
    c->native.number_of_supported_cs = 2;
    c->native.supported_cs[1] = 1;
    c->native.profile[1] = native(0);
    DriverHeaders d = made();
    EXPECT_EQ(d[0].boot.MAX_CS, 0x32);
    // The finished header keeps its 0x32; the layer itself goes back to the one real chip before
    // writing.
    c->native.number_of_supported_cs = 1;
    written(d);
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(logged("header_num_of_cs[2]header_active_cs_map[0x03]\n"));
    // The map names chip select 1, whose own header cannot be read. This is not fatal: the load
    // discards the header path and identifies the chips instead.
    EXPECT_TRUE(logged("hal_nand_ecc_read_header full cs[1] fail. ret["));
    EXPECT_TRUE(logged("aft hal_nand_fill_profile_by_id_info, num_of_cs[1]\n"));
    EXPECT_EQ(c->header_loaded, 0);
}

TEST_F(SmartLoad, ACountOfNoChipSelectsSendsTheLoadToTheIds) {
    use("K9GBG08U0A");
    DriverHeaders d = made();
    // Changed after the header was made. The log line expected below shows that the load still
    // accepted this header and read the zero count from it.
    d[0].boot.MAX_CS = 0;
    written(d);
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(logged(
        "header_num_of_cs[0]header_active_cs_map[0x00]\nheader_num_of_cs and header_active_cs_map is 0\n"));
    EXPECT_TRUE(logged("aft hal_nand_fill_profile_by_id_info, num_of_cs[1]\n"));
    EXPECT_EQ(c->header_loaded, 0);
}

TEST_F(SmartLoad, ABlankChipSelect0EndsTheLoadWithItsError) {
    use("K9GBG08U0A");
    // Nothing was written, so both header blocks are blank. Unlike a header with an unusable
    // count, a missing one on chip select 0 ends the load without trying the IDs.
    forget();
    *s.var<int>("hal_nand_disable_read_header") = 0;
    EXPECT_EQ(load(), kBlank);
    EXPECT_FALSE(logged("aft hal_nand_fill_profile_by_id_info"));
    EXPECT_EQ(c->header_loaded, 0);
}

// Headers on flash that describe chip selects of another geometry, as loaded
// or as they would be operated (one plane of double pages beside one plane),
// are refused before any profile is taken as loaded; each line names what
// differs.
TEST_F(SmartLoad, HeadersOfChipSelectsOfAnotherGeometryAreRefused) {
    // Each case edits chip select 1's header and names the full line expected. Halving BlockNum
    // gives 4096 / 2 + 56 extended blocks = 2104, against 4152 on chip select 0.
    const struct {
        const char* what;
        std::function<void(NandDriverHeader_st&)> change;
        const char* line;
    } cases[] = {
        {"block count", [](NandDriverHeader_st& h) { h.boot.BlockNum /= 2; },
         "cs[1] page_size[8192]page_per_block[128]total_block[2104] differs from cs[0] "
         "page_size[8192]page_per_block[128]total_block[4152]: chips of different geometry are not supported\n"},
        {"one plane as operated",
         [](NandDriverHeader_st& h) {
             // Without the two-plane features chip select 1 is operated as 8192-byte pages and
             // 4152 blocks, while chip select 0 pairs its planes into 16384-byte pages and 2076
             // blocks. The raw geometry is equal, so only the comparison as operated can catch
             // this.
             h.aux.special_features_nand &= ~HAL_NAND_2P_FEATURES;
             h.aux.special_features_apply &= ~HAL_NAND_2P_FEATURES;
         },
         "cs[1] page_size[8192]page_per_block[128]total_block[4152] differs from cs[0] "
         "page_size[16384]page_per_block[128]total_block[2076] as operated: chips of different geometry are "
         "not supported\n"},
    };
    // Attached directly, because use() expects a single chip.
    simnand::NandChip& chip0 = attach(0, simnand::known_id_preset("K9GBG08U0A"));
    simnand::NandChip& chip1 = attach(1, simnand::known_id_preset("K9GBG08U0A"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Repeated for each case, since written() clears the profiles at the end of the previous
        // one.
        ASSERT_EQ(fill_by_id(), 2);
        c->bl_partition_addr[0].physical_block = 0;
        c->bl_partition_addr[1].physical_block = 1;
        DriverHeaders d = made();
        ASSERT_EQ(d[0].boot.MAX_CS, 0x32);
        k.change(d[1]);
        // The edit may have touched the auxiliary header, and a stale sum would make the search
        // skip the page before any geometry is compared.
        CALL(hal_nand_cal_aux_header_checksum)(&d[1].aux);
        written(d);
        // Cleared after the headers were written, so the traces hold the load's own commands and
        // not the erases and programs before it.
        chip0.trace().clear();
        chip1.trace().clear();
        EXPECT_EQ(load(), kFail);
        EXPECT_TRUE(logged(k.line)) << s.log();
        EXPECT_EQ(c->header_loaded, 0);
        EXPECT_FALSE(logged("aft hal_nand_fill_profile_by_id_info"));
        // The headers were read (chip select 0 holds every chip select's), nothing more.
        for (const std::string& t : {chip0.trace().str(), chip1.trace().str()})
            for (const char* command : {"36 ", "37 ", "EF ", "80 ", "60 "})
                EXPECT_EQ(t.find(command), std::string::npos) << command << " in " << t;
    }
}

// ------------------------------------------------------------ power cuts

class HeaderPowerCut : public SmartLoad {
protected:
    // K9GBG08U0A chips on chip selects 0 and 1, chip select 0 on `cells`.
    void board(std::shared_ptr<simnand::ChipCells> cells) {
        // Attached through the SoC because existing cells can be handed over here; chip is renewed
        // on each call.
        chip = &s.soc().attach_chip(0, simnand::known_id_preset("K9GBG08U0A"), std::move(cells));
        attach(1, simnand::known_id_preset("K9GBG08U0A"));
    }
    // The header blocks at physical blocks 0 and 1.
    void header_blocks() {
        c->bl_partition_addr[0].physical_block = 0;
        c->bl_partition_addr[1].physical_block = 1;
    }
    // The board switched off and on: a fresh layer, set up as these fixtures
    // do, on a new SoC whose chips take the cells the old ones left, loads
    // its profiles from the headers on flash.
    void power_cycle() {
        // Fetched before reboot(), which replaces the SoC and the chip with it. The shared pointer
        // keeps the flash contents alive in between.
        std::shared_ptr<simnand::ChipCells> cells = chip->cells();
        reboot();
        // A fatal assertion inside a helper ends just that helper, so the wrapper is needed to
        // stop here as well.
        ASSERT_NO_FATAL_FAILURE(bring_up_basics());
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
        board(std::move(cells));
        // Clears the profiles after the chips are attached, so that the load has nothing but flash
        // to go by.
        forget();
        *s.var<int>("hal_nand_disable_read_header") = 0;
        ASSERT_EQ(load(), 0);
        ASSERT_EQ(c->header_loaded, 1);
    }
    // A header set whose boot and auxiliary headers both carry its generation.
    DriverHeaders generation(std::uint32_t g) {
        DriverHeaders d = made();
        for (int cs = 0; cs < 4; ++cs) {
            // The shift binds tighter than the OR, so generation 2 on chip select 3 is 0x203.
            d[cs].boot.USB_SerialNumber = g << 8 | cs;
            // Marks the auxiliary half too. Otherwise a boot header of one generation beside an
            // auxiliary header of the other could pass for a whole one.
            d[cs].aux.driver_management_2 = g;
            CALL(hal_nand_cal_aux_header_checksum)(&d[cs].aux);
        }
        return d;
    }

    // The chip on chip select 0. A power cycle replaces it, so read it from here again instead of
    // keeping a copy of the pointer.
    simnand::NandChip* chip = nullptr;
};

// A header write cut by a power failure at each of its programs and erases:
// a fresh layer on what the chips hold loads from the headers and finds each
// chip select's old header or its new one, whole, never the boot header of
// one with the auxiliary header of the other. The page hit is programmed
// whole, or torn after its boot codeword or inside it (at each program of the
// first header block, the block the search reads first).
TEST_F(HeaderPowerCut, AHeaderWriteCutAnywhereLeavesEachChipSelectItsOldOrItsNewHeader) {
    board(nullptr);
    EXPECT_EQ(fill_by_id(), 2);
    // Sixteen strong pages divided by four chip selects. Set before the headers are made so that
    // they carry the value, and the profile loaded after each cut writes the same number of pages.
    native(0).strong_page_block = 16;  // four header groups in each header block
    header_blocks();
    DriverHeaders old_headers = generation(1), new_headers = generation(2);
    ASSERT_EQ(old_headers[0].boot.MAX_CS, 0x32);
    ASSERT_EQ(write(old_headers), 0);
    // A copy of the cells with just the old headers on them, the starting point for each cut.
    const simnand::ChipCells flash = *chip->cells();
    const unsigned long before = chip->programs_and_erases();
    ASSERT_EQ(write(new_headers), 0);
    const unsigned long operations = chip->programs_and_erases() - before;
    // Operation 1 erases the first block and 2 to 17 program its pages; 18 erases the second block
    // and 19 to 34 program that one. The ranges in the cuts below depend on this numbering.
    ASSERT_EQ(operations, 2u * (1 + 16));  // each header block: its erase and 16 strong pages

    struct Cut {
        std::size_t bytes;  // programmed of the page hit (0: half the page, all of the header page)
        unsigned long first, last;
        bool boot_reads, aux_reads;  // what the page hit at the start of the first block gives
    };
    // The boot codeword takes 1024 + 128 = 1152 bytes. A tear at 1600 therefore leaves it whole
    // and breaks the auxiliary one, while a tear at 600 breaks the boot header itself.
    const Cut cuts[] = {
        {0, 1, operations, true, true}, {1600, 2, 17, true, false}, {600, 2, 17, false, false}};
    std::vector<std::uint8_t> buf(1792);
    auto generation_of = [&](int cs, const void* got) {
        const Bytes b = bytes(got, 1792);
        // Compares the full 1792 bytes, so a mixture of the two generations matches neither and
        // gives 0.
        return b == bytes(&old_headers[cs], 1792) ? 1 : b == bytes(&new_headers[cs], 1792) ? 2 : 0;
    };
    for (const Cut& cut : cuts) {
        unsigned found[3] = {0, 0, 0};
        for (unsigned long k = cut.first; k <= cut.last; ++k) {
            SCOPED_TRACE("cut at " + std::to_string(k) + " after " + std::to_string(cut.bytes) + " bytes");
            // The write runs on the layer the last cut left, on the flash the
            // old headers left.
            *chip->cells() = flash;
            // The power cycle made a fresh layer, which has to be told again where the header
            // blocks are.
            header_blocks();
            chip->knobs.cut_program_bytes = cut.bytes;
            chip->cut_power_at(k);
            // The write has to report the lost power; a success here would hide a half-written
            // header set.
            EXPECT_NE(write(new_headers), 0);
            ASSERT_FALSE(chip->powered());

            ASSERT_NO_FATAL_FAILURE(power_cycle());
            // Two chips are attached, so the load has filled these two records. The loop below
            // searches flash for all four headers.
            for (int cs = 0; cs < 2; ++cs) EXPECT_NE(generation_of(cs, &c->driver_header[cs]), 0) << cs;
            for (int cs = 0; cs < 4; ++cs) {
                ASSERT_EQ(read(cs, 0, buf.data(), 1792), 0) << cs;
                const int g = generation_of(cs, buf.data());
                EXPECT_NE(g, 0) << cs;
                ++found[g];
            }
            // Operation 2 is the first program after the first block's erase. Reading that page
            // directly shows that the tear had the intended effect, which the search alone would
            // conceal by moving on to another page.
            if (k == 2) {  // chip select 0's page at the start of the first block
                EXPECT_EQ(CALL(hal_nand_ecc_read_header_page)(0, 0, 1, buf.data(), 1024) == 0,
                          cut.boot_reads);
                EXPECT_EQ(CALL(hal_nand_ecc_read_header_page)(0, 0, 2, buf.data(), 768) == 0, cut.aux_reads);
            }
        }
        // Both outcomes must occur over the range of cuts. If one were missing, the checks above
        // could pass without the change from old to new having been exercised.
        EXPECT_GT(found[1], 0u) << cut.bytes;
        EXPECT_GT(found[2], 0u) << cut.bytes;
    }
}

#ifdef FABRINO_HEDMAKER_SAMPLE
// The boot header maker's sample header, merged with the chip's profile,
// written and loaded by a layer that knows nothing else.
TEST_F(SmartLoad, TheMakersSampleHeaderThroughProfileToHeaderWriteAndLoad) {
    const std::string content = sample_project_ini();
    ASSERT_FALSE(content.empty());
    const hedmaker::BootHeaderBytes sample = hedmaker::make_boot_header(hedmaker::IniFile::parse(content), 1);

    use("K9GBG08U0A");
    DriverHeaders d;
    // The maker's fields go in first, because the conversion keeps what the caller set and
    // replaces the fields it derives from the profile.
    std::memcpy(&d[0].boot, sample.data(), sample.size());
    ASSERT_EQ(CALL(hal_nand_profile_to_header)(&c->native, d.ptr.data()), 0);
    const NandProfileHeader_st& maker = *reinterpret_cast<const NandProfileHeader_st*>(sample.data());
    EXPECT_EQ(d[0].boot.DRAM_Type, maker.DRAM_Type);
    EXPECT_EQ(d[0].boot.BtLdrLoadAddress, maker.BtLdrLoadAddress);
    // Comes from the attached chip's profile, whatever the sample says.
    EXPECT_EQ(d[0].boot.PageSize, 8192);
    written(d);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(c->header_loaded, 1);
    EXPECT_EQ(native(0).total_block, 4152u);
    // This field has nothing to do with the flash geometry, so it shows that the maker's data came
    // through conversion, write and load.
    EXPECT_EQ(c->driver_header[0].header.boot.BtLdrLoadAddress, maker.BtLdrLoadAddress);
    EXPECT_EQ(c->driver_header[0].header.boot.PreRegisters[1], maker.PreRegisters[1]);
}
#endif

// ------------------------------------------------------------ dump

TEST_F(Headers, TheDumpHasALinePerFieldInRecordOrder) {
    use("K9GBG08U0A");
    DriverHeaders d = made();
    NandProfileHeader_st& b = d[0].boot;
    b.RFU5 = 3;
    // The last entry of its array, like PreRegisters[63] below, so a dump loop that stops one
    // short would miss the value.
    b.DRAMPara2[47] = 0x5A;
    b.PreRegisters[63] = 0x7F;
    b.NAND_Boot_Config = 0x84;
    b.SaveParameterStartBlock = 8;
    // The dump prints this field under another name, as SaveParameterBlkCopies[2].
    b.RFU_10 = 2;
    b.CS3_BlockMappingTable_StartBlock = 12;
    // Drops the lines logged while the header was made, so the counts at the end cover the dump
    // alone.
    s.clear_log();
    EXPECT_EQ(CALL(hal_nand_print_header)(&b), 0);
    const std::string log = s.log();
    // The signature is printed as a little-endian word, so "R7Q5" appears as 35 51 37 52, last
    // character first.
    const std::vector<std::string> in_order = {"Signature[0x35513752]\n",
                                               "SecondHdrStartBlock[0x0000]\n",
                                               "MAX_CS[0x11]\n",
                                               "USB_SerialNumber[0x5e000000]\n",
                                               "PageSize[0x2000]\n",
                                               "DebugPreRegisterCount[0x03]\n",
                                               "DRAM_dly_dqs[0x00]\n",
                                               "DRAMPara0[0x00]=[0x00]\n",
                                               "DRAMPara2[0x2f]=[0x5a]\n",
                                               "DRAM_r_cap_rd_sel_start[0x00]\n",
                                               "User_Part1_nrBlocks[0x0000]\n",
                                               "PreRegisters[63]=[7f]\n",
                                               "NAND_Boot_Config[84]\n",
                                               "RFU_9[21]=[00]\n",
                                               "SaveParameterStartBlock[8]\n",
                                               "SaveParameterBlkCopies[2]\n",
                                               "RFU_21[0x00]\n",
                                               "HWPreInit_BlkCopies[0x00]\n",
                                               "DRAM_DM_DQS_DELAY[0x00000000]\n",
                                               "CS0_BlockMappingTable_StartBlock2[000]\n",
                                               "CS3_BlockMappingTable_StartBlock[012]\n",
                                               "NAND_RANDOM_EN[0x",
                                               "NAND_PreNum7[0x",
                                               "map[001]=[001]\n",
                                               "map[127]=[000]\n",
                                               "EndSignature[0x34312d46]\n",
                                               "CheckSum[0x"};
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        // The search continues from the last hit, which turns the list into a check of the field
        // order.
        at = found;
    }
    // Four arrays of 48 entries plus the count field make 193 matches for the shared prefix.
    EXPECT_EQ(count(log, "DRAMPara"), 4u * 48 + 1);  // and DRAMParaCnt
    EXPECT_EQ(count(log, "PreRegisters["), 64u);
    EXPECT_EQ(count(log, "RFU_9["), 22u);
    EXPECT_EQ(count(log, "map["), 128u);
    // RFU5 was set to 3 above, so its absence is the dump's choice and does not depend on the
    // value being zero.
    EXPECT_FALSE(logged("RFU5"));
}

}  // namespace
