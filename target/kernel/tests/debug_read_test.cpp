// The ECC read's debug option 2 reads through the self-tests' read path: its
// results are the ordinary read's on every kind of page.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "profile_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_page.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads one prepared page twice, first with debug option 0 and then with option 2, and compares
// all that the two reads return. SetUp fills the profile and copies the codec mode that profile
// selects, and the buffer sizes and page rows come from these two. A case first programs, damages
// or leaves alone its page through the chip's knobs, and the buffers live until TearDown.
class DebugRead : public Profiles {
protected:
    void SetUp() override {
        Profiles::SetUp();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
        chip = &attach(0, simnand::known_id_preset("K9GBG08U0A"));
        ASSERT_EQ(fill_by_id(), 1);
        hal_bch_mode_param_t* m = nullptr;
        ASSERT_EQ(CALL(hal_bch_get_ecc_mode_param)(hal_nand_profile_ecc_mode(&native(0)), &m), 0);
        mode = *m;
        s.clear_log();
    }
    void TearDown() override {
        for (hal_nand_work_buf_t& b : bufs) CALL(hal_nand_free_work_buf)(&b);
        CALL(hal_bch_uninit)();
        Profiles::TearDown();
    }
    u32 page_bytes() { return native(0).page_size * 512u; }
    // One parity slot for each codec chunk. Both page_size and sector_unit count 512-byte sectors,
    // so 16 sectors at 2 a chunk would give 8 slots.
    u32 spare_bytes() { return native(0).page_size / mode.sector_unit * mode.parity_area_size; }
    hal_nand_work_buf_t* buf(u32 size, std::uint8_t fill) {
        bufs.push_back({});
        EXPECT_EQ(CALL(hal_nand_alloc_work_buf)(&bufs.back(), size, 0, 0), 0);
        std::memset(bufs.back().vir_addr, fill, size);
        return &bufs.back();
    }
    std::uint32_t row(u32 page) {
        return chip->row_of(page / native(0).page_per_block, page % native(0).page_per_block);
    }
    void program(u32 page) {
        hal_nand_work_buf_t *d = buf(page_bytes(), 0), *sp = buf(spare_bytes(), 0xFF);
        for (u32 i = 0; i < page_bytes(); ++i)
            static_cast<std::uint8_t*>(d->vir_addr)[i] = (std::uint8_t)(i * 7);
        // Software bytes are set in the first slot alone; the other slots stay 0xFF, so the reads
        // meet both kinds.
        std::memset(sp->vir_addr, 0x3C, mode.max_software_byte_number);
        ASSERT_EQ(CALL(hal_nand_ecc_write_raw_physical_page)(0, 0, page, d, sp), 0);
    }
    struct Read {
        int ret;
        u16 max_bits;
        u8 erased;
        Bytes data, spare;
        bool operator==(const Read& o) const {
            return ret == o.ret && max_bits == o.max_bits && erased == o.erased && data == o.data &&
                   spare == o.spare;
        }
    };
    Read read(u32 page, u8 option) {
        *s.var<u8>("hal_nand_ecc_read_physical_debug_option") = option;
        // Both reads start from the same fills, so a byte that neither path writes still compares
        // equal, while a byte that just one path writes shows up as a difference.
        hal_nand_work_buf_t *d = buf(page_bytes(), 0x11), *sp = buf(spare_bytes(), 0x22);
        Read r{};
        r.ret = CALL(hal_nand_ecc_read_raw_physical_page)(0, 0, page, d, sp, &r.max_bits, &r.erased, 0);
        auto* dv = static_cast<const std::uint8_t*>(d->vir_addr);
        auto* sv = static_cast<const std::uint8_t*>(sp->vir_addr);
        r.data.assign(dv, dv + page_bytes());
        r.spare.assign(sv, sv + spare_bytes());
        return r;
    }

    simnand::NandChip* chip = nullptr;
    hal_bch_mode_param_t mode{};
    // A deque, because push_back leaves earlier elements where they are and the pointers handed
    // out by buf stay valid.
    std::deque<hal_nand_work_buf_t> bufs;
};

TEST_F(DebugRead, OptionTwoGivesTheOrdinaryReadsResults) {
    const struct {
        const char* name;
        std::function<void(u32)> make;
        int ret;
        u8 erased;
    } cases[] = {
        {"clean", [&](u32 page) { program(page); }, 0, 0},
        {"corrected",
         [&](u32 page) {
             program(page);
             chip->knobs.flip_bits[row(page)] = {3, 900, 4000, 9000};
         },
         0, 0},
        {"erased", [](u32) {}, 0, 1},
        {"erased_with_flips",
         [&](u32 page) {
             chip->knobs.flip_bits[row(page)] = {5, 7000};
         },
         0, 1},
        {"uncorrectable",
         [&](u32 page) {
             program(page);
             std::vector<std::uint32_t> bits;
             // The last flip is bit 59 * 97 = 5723, so all 60 fall in the first 716 bytes of the
             // page instead of being spread thinly over its chunks.
             for (std::uint32_t i = 0; i < 60; ++i) bits.push_back(i * 97);
             chip->knobs.flip_bits[row(page)] = bits;
         },
         -13002, 0},
        {"all_zero",
         [&](u32 page) { chip->set_page(row(page), Bytes(page_bytes() + native(0).spare_bytes_number, 0)); },
         -13002, 2},
    };
    u32 page = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The increment comes first, so the cases use pages 201, 202 and so on. A page of its own
        // keeps the data and flips of one case away from the next, and leaves the erased cases a
        // page nobody programmed.
        c.make(++page);
        const Read ordinary = read(page, 0), debug = read(page, 2);
        EXPECT_EQ(ordinary.ret, c.ret);
        EXPECT_EQ(ordinary.erased, c.erased);
        EXPECT_TRUE(debug == ordinary)
            << "ret " << debug.ret << " bits " << debug.max_bits << " erased " << int(debug.erased);
    }
    *s.var<u8>("hal_nand_ecc_read_physical_debug_option") = 0;
}

}  // namespace
