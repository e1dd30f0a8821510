// The work buffers of the layer's state record: read/write buffers, the
// two-plane read buffers in SRAM and the cache-program pairs per chip select.
#include <cstring>

#include "vellard_fixture.h"

extern "C" {
#include "hal_nand_basic.h"
#include "hal_nand_result.h"
}

namespace {

// Hands fn the type declared in the header and the function's name as a string, so each call is
// checked against the header's signature at compile time.
#define CALL(name) fn<decltype(name)>(#name)

class StateBuffers : public VellardTest {
protected:
    void SetUp() override {
        VellardTest::SetUp();
        // Read only after the base SetUp and anew for each test: the variable is itself a pointer,
        // and c keeps the value it has at this moment.
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
    }
    void TearDown() override {
        // Runs after every test, so these three must accept buffers that were never allocated or
        // are already freed. They come before the base TearDown, which would report the buffers.
        // Command work buffers are not covered; a test that allocates those frees them itself.
        CALL(hal_nand_free_all_cache_program_work_buf)();
        CALL(hal_nand_free_2p_read_sram_work_buf)();
        CALL(hal_nand_free_read_write_work_buffer)();
        VellardTest::TearDown();  // reports anything left allocated
    }
    // Chip selects in list order, each with a page size in sectors and features.
    void Chips(std::initializer_list<std::pair<u8, u32>> list, u16 sectors, bool same_geometry) {
        // Drops the list of an earlier call, but profiles of chip selects no longer named keep
        // their old values.
        c->native.number_of_supported_cs = 0;
        for (auto [cs, features] : list) {
            c->native.supported_cs[c->native.number_of_supported_cs++] = cs;
            c->native.profile[cs].page_size = sectors;
            c->native.profile[cs].special_features_execute = features;
        }
        c->native.same_geometry = same_geometry;
    }
    static bool Allocated(const hal_nand_work_buf_t& b) { return b.flags & HAL_NAND_WORK_BUF_ALLOCATED; }

    hal_nand_control_data_t* c = nullptr;
};

TEST_F(StateBuffers, ReadWriteBuffersFollowTheBootChipSelect) {
    Chips({{1, 0}, {0, 0}}, 8, false);
    // Chip select 1 is listed first, so its 8 sectors count: 8 * 512 = 4096 bytes per page buffer.
    // Going by the lowest number instead would give 4 * 512 = 2048.
    c->native.profile[0].page_size = 4;  // only the first supported chip select counts
    ASSERT_EQ(CALL(hal_nand_alloc_read_write_work_buffer)(), 0);
    EXPECT_EQ(c->spare_gather_buf.size, 1024u);
    for (const auto& b : c->sram_buf) {
        EXPECT_TRUE(b.in_sram);
        EXPECT_EQ(b.size, 1024u);
    }
    for (const auto& b : c->page_buf) EXPECT_EQ(b.size, 4096u);
    ASSERT_EQ(c->user_part_header, c->user_part_header_buf.vir_addr);
    const auto* header = static_cast<const unsigned char*>(c->user_part_header);
    for (u32 i = 0; i < 4112; ++i) ASSERT_EQ(header[i], 0) << i;
}

TEST_F(StateBuffers, AFailedAllocationStillAllocatesTheRestAndReportsTheFirstFailure) {
    Chips({{0, 0}}, 4, false);
    s.fail_kmalloc_after(1, 1);  // the spare gather buffer, then not the first page buffer
    // -12 is -ENOMEM; the allocations that succeed after the failed one must not turn the result
    // back into 0.
    EXPECT_EQ(CALL(hal_nand_alloc_read_write_work_buffer)(), -12);
    EXPECT_TRUE(Allocated(c->spare_gather_buf));
    EXPECT_TRUE(Allocated(c->sram_buf[2]));
    EXPECT_FALSE(Allocated(c->page_buf[0]));
    EXPECT_TRUE(Allocated(c->page_buf[1]));
    EXPECT_EQ(c->user_part_header, c->user_part_header_buf.vir_addr);
    EXPECT_NE(c->user_part_header, nullptr);

    CALL(hal_nand_free_read_write_work_buffer)();
    s.fail_kmalloc_after(0, 1);
    EXPECT_EQ(CALL(hal_nand_alloc_command_work_buffer)(), -12);
    EXPECT_FALSE(Allocated(c->desc_buf));
    EXPECT_TRUE(Allocated(c->cmd_data_buf));
    CALL(hal_nand_free_command_work_buffer)();
}

// A chip select without a page size (no profile yet) gets no page buffers.
TEST_F(StateBuffers, PageSizeOfZeroIsRefused) {
    // Both feature bits are set so that the two-plane and cache calls have buffers to make, and
    // refuse because of the page size rather than for want of a feature.
    Chips({{0, 0x04 | 0x80}}, 0, false);
    EXPECT_EQ(CALL(hal_nand_alloc_read_write_work_buffer)(), -12001);
    EXPECT_FALSE(Allocated(c->page_buf[0]));
    EXPECT_TRUE(Allocated(c->user_part_header_buf));
    EXPECT_EQ(CALL(hal_nand_alloc_2p_read_sram_work_buf)(), -12001);
    EXPECT_EQ(CALL(hal_nand_alloc_all_cache_program_work_buf)(32), -12001);
    EXPECT_FALSE(Allocated(c->cs[0].cache_program_buf));
}

TEST_F(StateBuffers, TwoPlaneReadBuffersOnlyForTwoPlaneChipsAndOnlyOnce) {
    // Bit 0x20 does not ask for two-plane buffers: that counts as success with nothing allocated.
    Chips({{0, 0x20}}, 4, false);
    EXPECT_EQ(CALL(hal_nand_alloc_2p_read_sram_work_buf)(), 0);
    EXPECT_FALSE(Allocated(c->read_2p_sram_buf[0]));

    // Either bit alone is enough. Each pass ends with a free, so the second bit has to bring about
    // its own allocation.
    for (u32 features : {0x80u, 0x400u}) {
        c->native.profile[0].special_features_execute = features;
        ASSERT_EQ(CALL(hal_nand_alloc_2p_read_sram_work_buf)(), 0);
        void* first = c->read_2p_sram_buf[0].vir_addr;
        ASSERT_EQ(CALL(hal_nand_alloc_2p_read_sram_work_buf)(), 0);  // already there: kept
        EXPECT_EQ(c->read_2p_sram_buf[0].vir_addr, first);
        EXPECT_TRUE(c->read_2p_sram_buf[1].in_sram);
        EXPECT_EQ(c->read_2p_sram_buf[1].size, 2048u);
        EXPECT_EQ(CALL(hal_nand_free_2p_read_sram_work_buf)(), 0);
        EXPECT_FALSE(Allocated(c->read_2p_sram_buf[0]));
    }
}

TEST_F(StateBuffers, CachePairsPerChipSelect) {
    // Bits 0x04 and 0x20 each earn a chip select its own pair; chip select 3 has neither bit.
    Chips({{0, 0x04}, {2, 0x20}, {3, 0}}, 4, false);
    ASSERT_EQ(CALL(hal_nand_alloc_all_cache_program_work_buf)(16), 0);
    // Allocated again (a profile reload): the first pairs go back.
    ASSERT_EQ(CALL(hal_nand_alloc_all_cache_program_work_buf)(33), 0);  // rounded down to 32
    // Two chip selects with a data and a spare buffer each. Had the 16-page pairs been kept, it
    // would be 8.
    EXPECT_EQ(s.soc().arena.live_blocks(), 4u);
    for (u8 cs : {0, 2}) {
        EXPECT_EQ(c->cs[cs].cache_program_buf.size, 32u * 2048u);
        EXPECT_EQ(c->cs[cs].cache_program_spare_buf.size, 32u * 4u * 64u);
        EXPECT_TRUE(c->cs[cs].cache_program_owner);
    }
    EXPECT_NE(c->cs[0].cache_program_buf.vir_addr, c->cs[2].cache_program_buf.vir_addr);
    EXPECT_FALSE(Allocated(c->cs[3].cache_program_buf));
    EXPECT_TRUE(logged("hal_nand_alloc_cache_program_work_buf cs[2]ret[0]nr_page[32]\n"));
}

TEST_F(StateBuffers, AlikeChipSelectsShareTheFirstOnesPair) {
    const struct {
        u16 sectors;
        u32 features;
        u32 pages;
    } cases[] = {
        {64, 0x04, 8},         // 32 KiB pages: 32 / (64 / 16)
        {8, 0x04 | 0x80, 16},  // two-plane chip: half
        {8, 0x40, 32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sectors);
        // Chip select 1 is first in the list and so owns the pair, although 0 is the lower number.
        Chips({{1, k.features}, {0, k.features}}, k.sectors, true);
        ASSERT_EQ(CALL(hal_nand_alloc_all_cache_program_work_buf)(32), 0);
        EXPECT_EQ(c->cs[1].cache_program_buf.size, k.pages * k.sectors * 512u);
        EXPECT_EQ(c->cs[0].cache_program_buf.vir_addr, c->cs[1].cache_program_buf.vir_addr);
        EXPECT_TRUE(c->cs[1].cache_program_owner);
        EXPECT_FALSE(c->cs[0].cache_program_owner);
        CALL(hal_nand_free_all_cache_program_work_buf)();  // the owner frees, the copy only forgets
        EXPECT_FALSE(Allocated(c->cs[0].cache_program_buf));
        // The copied address has to go as well, since the memory behind it went back with the
        // owner's pair.
        EXPECT_EQ(c->cs[0].cache_program_buf.vir_addr, nullptr);
        EXPECT_FALSE(Allocated(c->cs[1].cache_program_spare_buf));
    }
}

TEST_F(StateBuffers, AFailedSpareBufferFreesTheDataBufferToo) {
    Chips({{0, 0x04}}, 4, false);
    s.fail_kmalloc_after(1, 100);  // data buffer yes, spare buffer no
    EXPECT_EQ(CALL(hal_nand_alloc_cache_program_work_buf)(0, 8), -12);
    EXPECT_FALSE(Allocated(c->cs[0].cache_program_buf));
    // A cleared owner flag goes with the freed buffer, and the log gives 0 pages, not the 8 asked
    // for.
    EXPECT_FALSE(c->cs[0].cache_program_owner);
    EXPECT_TRUE(logged("hal_nand_alloc_cache_program_work_buf cs[0]ret[-12]nr_page[0]\n"));
}

}  // namespace
