// Page transfers on simulated chips: the codec open, chip select 0's profile
// and its ECC geometry, and work buffers that are freed with the test.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "profile_fixture.h"

extern "C" {
#include "hal_bch.h"
}

class CodecProfiles : public Profiles {
protected:
    void SetUp() override {
        Profiles::SetUp();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
    }
    void TearDown() override {
        for (hal_nand_work_buf_t& b : bufs_) CALL(hal_nand_free_work_buf)(&b);
        CALL(hal_bch_uninit)();
        Profiles::TearDown();
    }

    hal_nand_chip_profile_t& p() { return native(0); }
    const hal_bch_mode_param_t& mode() {
        hal_bch_mode_param_t* m = nullptr;
        EXPECT_EQ(CALL(hal_bch_get_ecc_mode_param)(hal_nand_profile_ecc_mode(&p()), &m), 0);
        return *m;
    }
    unsigned chunks() { return p().page_size / mode().sector_unit; }
    unsigned page_bytes() { return p().page_size * 512u; }

    // The software bytes of every chunk's slot in a spare buffer.
    std::vector<std::uint8_t> software_of(const hal_nand_work_buf_t* spare) {
        std::vector<std::uint8_t> out;
        auto* v = static_cast<const std::uint8_t*>(spare->vir_addr);
        for (unsigned i = 0; i < chunks(); ++i)
            out.insert(out.end(), v + i * mode().parity_area_size,
                       v + i * mode().parity_area_size + mode().max_software_byte_number);
        return out;
    }

    // A work buffer of `size` bytes, each `fill`.
    hal_nand_work_buf_t* buf(std::uint32_t size, std::uint8_t fill = 0xFF) {
        bufs_.push_back({});
        hal_nand_work_buf_t* b = &bufs_.back();
        EXPECT_EQ(CALL(hal_nand_alloc_work_buf)(b, size, 0, 0), 0);
        std::memset(b->vir_addr, fill, size);
        return b;
    }

    std::deque<hal_nand_work_buf_t> bufs_;
};
