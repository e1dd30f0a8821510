// Cache programs and reads left running: the bus sequences of a program
// run, its pending program and final status, the chip's failures reported
// at the right page, and the queries and buffers the page API asks for.
#include "cache_fixture.h"

namespace {

class CacheProgram : public CacheRun {
protected:
    void SetUp() override {
        CacheRun::SetUp();
        use(simnand::known_id_preset("K9GBG08U0A"));
    }
    // A run of `count` pages from `first` through the raw cache program, in
    // ping-pong or not: first page, middle pages checking the previous one,
    // last page. The first failure is returned with its page.
    struct Result {
        int ret = 0;
        u32 at = 0;
    };
    Result raw_run(u32 first, const std::vector<Page>& pages, bool ping_pong) {
        const u8 pp = ping_pong ? 0x80 : 0x00;
        for (u32 i = 0; i < pages.size(); ++i) {
            u8 c = i == 0 ? pp : (u8)(pp | 0x02);
            if (i + 1 == pages.size()) c |= 0x04;
            int ret = CALL(hal_nand_cache_write_physical_page)(0, 0, first + i, pages[i].data, pages[i].spare,
                                                               (s8)c);
            if (ret) return {ret, first + i};
        }
        return {};
    }
    // Pages in the physical layout: the whole page and its spare area.
    std::vector<Page> physical_pages(u32 count, std::uint32_t seed) {
        EXPECT_EQ(CALL(hal_nand_use_physical_init)(0), 0);
        std::vector<Page> out;
        std::mt19937 rng(seed);
        for (u32 i = 0; i < count; ++i) {
            Page b{buf(page_bytes()), buf(p().spare_bytes_number)};
            for (auto* w : {b.data, b.spare})
                for (u32 k = 0; k < w->size; ++k)
                    static_cast<std::uint8_t*>(w->vir_addr)[k] = (std::uint8_t)rng();
            out.push_back(b);
        }
        return out;
    }
    Bytes flash_image(const Page& b) {
        Bytes out = bytes(b.data, b.data->size);
        Bytes sp = bytes(b.spare, b.spare->size);
        out.insert(out.end(), sp.begin(), sp.end());
        return out;
    }
};

TEST_F(CacheProgram, ARunProgramsEachPageWith15hAndTheLastWith10h) {
    const u32 first = 3 * 128 + 4;
    std::vector<Page> pages = physical_pages(3, 11);
    const std::string t = std::to_string(page_bytes()) + "+" + std::to_string(p().spare_bytes_number);
    for (bool ping_pong : {false, true}) {
        SCOPED_TRACE(ping_pong);
        const u32 at = first + (ping_pong ? 128 : 0);
        chip().trace().clear();
        ASSERT_EQ(raw_run(at, pages, ping_pong).ret, 0);
        // The middle and last pages check the previous page's status first;
        // the last one polls until the array is done.
        EXPECT_EQ(chip().trace().str(), "80 A(" + row_of(at) + ") D(" + t + ") 15 W | 70 R(1) | 80 A(" +
                                            row_of(at + 1) + ") D(" + t + ") 15 W | 70 R(1) | 80 A(" +
                                            row_of(at + 2) + ") D(" + t + ") 10 W | 70 R(1) |");
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(chip().page(row(at + i)), flash_image(pages[i])) << i;
        EXPECT_TRUE(idle());
    }
}

TEST_F(CacheProgram, APingPongPageIsLeftRunningUntilTheNextCall) {
    std::vector<Page> pages = physical_pages(2, 5);
    ASSERT_EQ(CALL(hal_nand_cache_write_physical_page)(0, 0, 7, pages[0].data, pages[0].spare, (s8)0x80), 0);
    EXPECT_TRUE(program_pending());
    EXPECT_EQ(var<u8>("cache_write_have_ended"), 0);
    EXPECT_EQ(var<u16>("last_which_cs"), 0);
    // Its buffers belong to the pending transfer until it is waited for.
    EXPECT_FALSE(pages[0].data->flags & HAL_NAND_WORK_BUF_MAPPED);
    EXPECT_EQ(CALL(hal_nand_async_write_desc_wait_complete)(0), 0);
    EXPECT_FALSE(program_pending());
    EXPECT_EQ(var<u8>("cache_write_have_ended"), 2);
    EXPECT_EQ(CALL(hal_nand_async_write_desc_wait_complete)(0), 0);  // nothing pending: 0 at once
    ASSERT_EQ(CALL(hal_nand_cache_write_physical_page)(0, 0, 8, pages[1].data, pages[1].spare, (s8)0x86), 0);
    EXPECT_TRUE(idle());
    EXPECT_EQ(chip().page(row(7)), flash_image(pages[0]));
    EXPECT_EQ(chip().page(row(8)), flash_image(pages[1]));
}

TEST_F(CacheProgram, APlainReadLeftRunningArrivesWhenWaitedFor) {
    const std::vector<Bytes> written = write_plain(20, 1, 3, false);
    Page b = page_bufs();
    u8 mode = 0;
    ASSERT_EQ(CALL(hal_nand_set_ecc_layout)(&p(), &mode), 0);
    chip().trace().clear();
    ASSERT_EQ(CALL(hal_nand_async_read_physical_page)(0, 0, 20, b.data, b.spare, 0x80), 0);
    EXPECT_TRUE(read_pending());
    EXPECT_EQ(var<u8>("async_read_have_ended"), 0);
    EXPECT_EQ(var<u8>("last_sector_number"), chunks());
    ASSERT_EQ(CALL(hal_nand_async_read_desc_wait_complete)(0), 0);
    EXPECT_FALSE(read_pending());
    EXPECT_EQ(var<u8>("async_read_have_ended"), 2);
    EXPECT_EQ(chip().trace().str(), "00 A(" + row_of(20) + ") 30 W R(" + transfer() + ") |");
    u16 max_bits = 0;
    u8 erased = 0;
    ASSERT_EQ(CALL(hal_bch_decode)(mode, b.data, b.spare, p().page_size, 20, &max_bits, &erased), 0);
    EXPECT_EQ(contents(b), written[0]);
    // No page: nothing on the bus.
    chip().trace().clear();
    EXPECT_EQ(CALL(hal_nand_async_read_physical_page)(0, 0, HAL_NAND_NO_PAGE, b.data, b.spare, 0x80), 0);
    EXPECT_TRUE(logged("1 nand warning:detct page_addr == 0xffffffff"));
    EXPECT_EQ(chip().trace().str(), "");
}

// ------------------------------------------------------------ queries

TEST_F(CacheProgram, QueriesFollowTheChipsFeatures) {
    const struct {
        simnand::ChipPreset preset;
        int cache_read, cache_program, two_plane;
    } cases[] = {
        {simnand::known_id_preset("K9GBG08U0A"), 1, 1, 1},
        {simnand::known_id_preset("H27UBG8T2BTR"), 2, 1, 1},
        {simnand::known_id_preset("H27UCG8T2M"), 2, 1, 1},
        {simnand::known_id_preset("H27UBG8T2CTR"), 2, 1, 1},
        {simnand::known_id_preset("H27UCG8T2BTR"), 2, 1, 0},
        {simnand::known_id_preset("H27UCG8T2ATR"), 2, 1, 1},
        {simnand::known_id_preset("H27UBG8T2ATR"), 1, 1, 1},  // no enhanced cache read
        {simnand::known_id_preset("TC58NVG5D2HTA00"), 1, 1, 0},
        // Bit 7 of the third ID byte clear: no cache program, so no cache read either.
        {with_id(simnand::known_id_preset("TC58NVG4D2HTA00"), {0x98, 0xD5, 0x04, 0x32, 0x72, 0x56}), 0, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.preset.name);
        use(k.preset);
        EXPECT_EQ(CALL(hal_nand_is_cache_read_allow)(0), k.cache_read);
        EXPECT_EQ(CALL(hal_nand_is_cache_program_allow)(0), k.cache_program);
        EXPECT_EQ(CALL(hal_nand_is_2p_program_allow)(0), k.two_plane);
    }
}

TEST_F(CacheProgram, CacheProgramBuffersAreGivenOnlyWhenAllocated) {
    CALL(hal_nand_free_all_cache_program_work_buf)();
    u32 size = 1;
    EXPECT_EQ(CALL(hal_nand_get_cache_program_work_buf)(0, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(logged("QRNAND CRIT:hal_nand_get_cache_program_work_buf return NULL"));
    EXPECT_EQ(CALL(hal_nand_get_cache_program_spare_work_buf)(0), nullptr);
    EXPECT_EQ(CALL(hal_nand_map_cache_program_work_buf)(0), kFail);
    EXPECT_EQ(CALL(hal_nand_unmap_cache_program_work_buf)(0), kFail);

    ASSERT_EQ(CALL(hal_nand_alloc_cache_program_work_buf)(0, 4), 0);
    hal_nand_cs_data_t& d = c->cs[0];
    EXPECT_EQ(CALL(hal_nand_get_cache_program_work_buf)(0, &size), d.cache_program_buf.vir_addr);
    EXPECT_EQ(size, 4 * page_bytes());
    EXPECT_EQ(CALL(hal_nand_get_cache_program_spare_work_buf)(0), d.cache_program_spare_buf.vir_addr);
    EXPECT_EQ(CALL(hal_nand_map_cache_program_work_buf)(0), 0);
    EXPECT_TRUE(d.cache_program_buf.flags & HAL_NAND_WORK_BUF_MAPPED);
    EXPECT_TRUE(d.cache_program_spare_buf.flags & HAL_NAND_WORK_BUF_MAPPED);
    EXPECT_EQ(CALL(hal_nand_unmap_cache_program_work_buf)(0), 0);
    EXPECT_FALSE(d.cache_program_buf.flags & HAL_NAND_WORK_BUF_MAPPED);
}

}  // namespace
