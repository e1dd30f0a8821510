// Runs of pages on a simulated chip: page buffers with ECC layout, blocks of
// random pages written and read back plainly, and the layer's run state.
#pragma once

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "codec_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_2p.h"
#include "hal_nand_cache.h"
#include "hal_nand_page.h"
}

using Bytes = std::vector<std::uint8_t>;
constexpr int kDecodeFail = -13002, kFail = -12001, kTimeOut = -12003, kProgramFail = -12007,
              kOutOfRange = -12015;

class CacheRun : public CodecProfiles {
protected:
    // The chip on chip select 0 with its profile from its ID.
    simnand::NandChip& use(const simnand::ChipPreset& preset) {
        chip_ = &attach(0, preset);
        EXPECT_EQ(fill_by_id(), 1);
        chip_->trace().clear();
        s.clear_log();
        return *chip_;
    }
    simnand::NandChip& chip() { return *chip_; }
    unsigned spare_per_chunk() { return mode().parity_byte_number + mode().max_software_byte_number; }

    // A page's data and spare buffers; a pair's data of two planes.
    struct Page {
        hal_nand_work_buf_t *data, *spare;
    };
    Page page_bufs(u32 planes = 1) {
        return {buf(planes * page_bytes()), buf(chunks() * mode().parity_area_size)};
    }
    static Bytes bytes(const hal_nand_work_buf_t* b, std::uint32_t n) {
        auto* v = static_cast<const std::uint8_t*>(b->vir_addr);
        return Bytes(v, v + n);
    }
    // What a page holds for the caller: its data, then its software bytes.
    Bytes contents(const Page& b, u32 planes = 1) {
        Bytes out = bytes(b.data, planes * page_bytes());
        Bytes sw = software_of(b.spare);
        out.insert(out.end(), sw.begin(), sw.end());
        return out;
    }
    // Random data and software bytes; the rest of the slots 0xFF for the codec.
    void random_page(const Page& b, std::uint32_t seed, u32 planes = 1) {
        std::mt19937 rng(seed);
        auto* d = static_cast<std::uint8_t*>(b.data->vir_addr);
        for (unsigned i = 0; i < planes * page_bytes(); ++i) d[i] = (std::uint8_t)rng();
        auto* v = static_cast<std::uint8_t*>(b.spare->vir_addr);
        std::memset(v, 0xFF, b.spare->size);
        for (unsigned i = 0; i < chunks(); ++i)
            for (unsigned k = 0; k < mode().max_software_byte_number; ++k)
                v[i * mode().parity_area_size + k] = (std::uint8_t)rng();
    }

    // Pages written one by one with the plain ECC program; what they hold.
    // `randomized`: through the randomizer where the chip uses it; `planes`
    // 2: pair pages with the single pair program.
    std::vector<Bytes> write_plain(u32 first, u32 count, std::uint32_t seed, bool randomized = true,
                                   u32 planes = 1) {
        std::vector<Bytes> out;
        Page b = page_bufs(planes);
        auto write = planes == 2  ? CALL(hal_nand_2p_ecc_write_physical_page)
                     : randomized ? CALL(hal_nand_ecc_write_physical_page)
                                  : CALL(hal_nand_ecc_write_raw_physical_page);
        for (u32 i = 0; i < count; ++i) {
            random_page(b, seed + i, planes);
            EXPECT_EQ(write(0, 0, first + i, b.data, b.spare), 0);
            out.push_back(contents(b, planes));
        }
        return out;
    }
    // A page read with the plain ECC read: what it holds.
    struct Read {
        int ret;
        u16 max_bits;
        u8 erased;
        Bytes contents;
    };
    Read read_plain(u32 page) {
        Page b = page_bufs();
        Read r{};
        r.ret = CALL(hal_nand_ecc_read_physical_page)(0, 0, page, b.data, b.spare, &r.max_bits, &r.erased);
        r.contents = contents(b);
        return r;
    }

    std::uint32_t row(u32 page) {
        return chip_->row_of(page / p().page_per_block, page % p().page_per_block);
    }
    std::string row_of(u32 page) { return std::to_string(row(page)); }
    std::string transfer() {
        return std::to_string(page_bytes()) + "+" + std::to_string(chunks() * spare_per_chunk());
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = s.log().find(text); at != std::string::npos; at = s.log().find(text, at + 1)) ++n;
        return n;
    }

    // The layer's run state.
    template <typename T>
    T& var(const char* name) {
        return *s.var<T>(name);
    }
    bool read_pending() { return var<hal_nand_work_buf_t*>("p_last_read_data_area_work_addr") != nullptr; }
    bool program_pending() { return var<hal_nand_work_buf_t*>("p_last_data_area_work_addr") != nullptr; }
    // Every marker at its idle value and nothing pending.
    bool idle() {
        return var<u8>("cache_read_have_ended") == 3 && var<u8>("async_read_have_ended") == 2 &&
               var<u8>("cache_write_have_ended") == 3 && !read_pending() && !program_pending();
    }

    simnand::NandChip* chip_ = nullptr;
};
