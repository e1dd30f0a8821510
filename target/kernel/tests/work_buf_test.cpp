// DMA work buffers over the non-coherent memory model.
#include <cstring>

#include "vellard_fixture.h"

namespace {

// These are bits, so a record may carry several at once: 1 | 2 = 3 for an owned, mapped buffer,
// and 1 | 4 = 5 for a record laid over a caller's memory.
constexpr std::uint8_t kAllocated = 1, kMapped = 2, kNotOwned = 4;

class WorkBuffers : public VellardTest {
protected:
    // A nonzero map_now maps the block in the same call, so bus_addr is usable at once; with 0 the
    // record stays unmapped until hal_nand_map_work_buf.
    int alloc(WorkBuf* b, std::uint32_t size, std::uint32_t map_now, std::uint8_t dir) {
        return fn<int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t)>("hal_nand_alloc_work_buf")(
            b, size, map_now, dir);
    }
    int op(const char* name, WorkBuf* b) { return fn<int(WorkBuf*)>(name)(b); }
    // Looks the buffer up by bus address, so it shows what the device sees rather than the
    // processor's cached view. The record must be mapped first, since bus_addr is 0 otherwise.
    std::uint8_t* device(const WorkBuf& b) { return s.soc().bus.dma(b.bus_addr, b.size, "test"); }
};

TEST_F(WorkBuffers, MappedBufferReachesTheDeviceAndBack) {
    WorkBuf b{};
    ASSERT_EQ(alloc(&b, 2048, 1, 0), 0);
    EXPECT_EQ(b.flags, kAllocated | kMapped);
    ASSERT_NE(b.bus_addr, 0u);
    std::memset(b.vir_addr, 0x3C, 2048);
    EXPECT_NE(device(b)[0], 0x3C);  // written after the mapping: still in the cache
    op("hal_nand_sync_work_buf_for_device", &b);
    // Checking the last byte, 2047, shows that the sync covered the whole buffer and not just its
    // first cache line.
    EXPECT_EQ(device(b)[2047], 0x3C);
    std::memset(device(b), 0xC3, 2048);
    op("hal_nand_sync_work_buf_for_cpu", &b);
    EXPECT_EQ(static_cast<std::uint8_t*>(b.vir_addr)[0], 0xC3);
    EXPECT_EQ(b.flags, kAllocated | kMapped);  // syncs leave the flags alone
    EXPECT_EQ(op("hal_nand_free_work_buf", &b), 0);
    EXPECT_EQ(b.flags, 0);
}

TEST_F(WorkBuffers, UnmapShowsTheDevicesWritesToTheProcessor) {
    WorkBuf b{};
    ASSERT_EQ(alloc(&b, 512, 1, 2), 0);
    std::memset(device(b), 0x99, 512);
    EXPECT_NE(static_cast<std::uint8_t*>(b.vir_addr)[0], 0x99);
    // The unmap hands the data to the processor by itself, without a separate sync, and drops only
    // kMapped: flags go from 3 to 1 and the block stays allocated.
    op("hal_nand_unmap_work_buf", &b);
    EXPECT_EQ(static_cast<std::uint8_t*>(b.vir_addr)[511], 0x99);
    EXPECT_EQ(b.flags, kAllocated);
    EXPECT_EQ(op("hal_nand_map_work_buf", &b), 0);
    EXPECT_EQ(op("hal_nand_map_work_buf", &b), 0);  // already mapped: nothing to do
    op("hal_nand_free_work_buf", &b);
}

TEST_F(WorkBuffers, MemoryThatIsNotKernelMemoryFailsToMap) {
    std::uint8_t caller[64];
    WorkBuf b{};
    // The conversion only fills in the record and accepts a stack array; the bad address comes to
    // light when the record is mapped.
    fn<int(WorkBuf*, void*, std::uint32_t, std::uint32_t)>("hal_nand_convert_to_work_addr")(&b, caller, 64,
                                                                                            1);
    EXPECT_EQ(b.dma_dir, 1);
    EXPECT_EQ(b.flags, kAllocated | kNotOwned);
    EXPECT_EQ(op("hal_nand_map_work_buf", &b), -12001);
    // MatchesRegex must match the whole log, so the leading group swallows earlier lines and the
    // failure message has to be the last one.
    EXPECT_THAT(s.log(), ::testing::MatchesRegex("(.|\n)*<2>QRNAND CRIT:map fail. vir\\[0x[0-9a-f]{8}\\]\n"));
    EXPECT_EQ(b.bus_addr, 0u);
}

TEST_F(WorkBuffers, AllocatingARecordAgainFreesWhatItHeld) {
    WorkBuf b{};
    ASSERT_EQ(alloc(&b, 64, 1, 0), 0);
    ASSERT_EQ(alloc(&b, 128, 1, 0), 0);  // the first block and its mapping go back
    // One live block means the 64-byte block was freed when the 128-byte one replaced it.
    EXPECT_EQ(s.soc().arena.live_blocks(), 1u);
    EXPECT_EQ(b.size, 128u);
    using AllocSram = int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t);
    ASSERT_EQ(fn<AllocSram>("hal_nand_alloc_sram_work_buf")(&b, 512, 0, 0), 0);
    // SRAM pieces do not count as arena blocks, so zero shows that the 128-byte kmalloc block was
    // given back.
    EXPECT_EQ(s.soc().arena.live_blocks(), 0u);
    ASSERT_EQ(fn<AllocSram>("hal_nand_alloc_sram_work_buf")(&b, 256, 0, 0), 0);
    EXPECT_EQ(b.bus_addr, 0xA0000500u);  // the first piece was given back first
    EXPECT_EQ(op("hal_nand_free_work_buf", &b), 0);
    EXPECT_EQ(b.vir_addr, nullptr);
    EXPECT_EQ(b.bus_addr, 0u);
    EXPECT_EQ(b.flags, 0);
}

// A record made for a caller's memory maps it, and its free gives back only
// the mapping: the memory stays the caller's.
TEST_F(WorkBuffers, CallersMemoryIsNeverFreedThroughItsRecord) {
    void* callers = kmalloc(256, GFP_KERNEL);
    using Convert = int(WorkBuf*, void*, std::uint32_t, std::uint32_t);
    WorkBuf b{};
    fn<Convert>("hal_nand_convert_to_work_addr")(&b, callers, 256, 1);
    ASSERT_EQ(op("hal_nand_map_work_buf", &b), 0);
    EXPECT_EQ(op("hal_nand_free_work_buf", &b), 0);
    // The one live block is the caller's own.
    EXPECT_EQ(s.soc().arena.live_blocks(), 1u);
    EXPECT_EQ(b.vir_addr, nullptr);
    EXPECT_EQ(b.bus_addr, 0u);
    // The free cleared the record, so it has to be converted again before the next step.
    fn<Convert>("hal_nand_convert_to_work_addr")(&b, callers, 256, 0);
    EXPECT_EQ(alloc(&b, 64, 0, 0), 0);  // allocating over it does not free it either
    // Two blocks: the caller's 256 bytes and the record's new 64.
    EXPECT_EQ(s.soc().arena.live_blocks(), 2u);
    op("hal_nand_free_work_buf", &b);
    kfree(callers);
}

TEST_F(WorkBuffers, ZeroSizesAreRefused) {
    using AllocSram = int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t);
    WorkBuf b{};
    EXPECT_EQ(alloc(&b, 0, 1, 0), -12001);
    EXPECT_EQ(fn<AllocSram>("hal_nand_alloc_sram_work_buf")(&b, 0, 0, 0), -12001);
    EXPECT_EQ(b.flags, 0);
    // No kmalloc call was counted, so a zero size is refused before the allocator is asked.
    EXPECT_EQ(s.kmalloc_calls(), 0u);
}

TEST_F(WorkBuffers, AllocationFailures) {
    WorkBuf b{};
    s.fail_kmalloc_after(0);
    // An allocator failure comes back as -12 (ENOMEM), apart from the layer's -12001 for bad
    // arguments.
    EXPECT_EQ(alloc(&b, 64, 0, 0), -12);
    EXPECT_EQ(op("hal_nand_free_work_buf", &b), 0);  // nothing allocated, nothing to free
    EXPECT_EQ(op("hal_nand_free_work_buf", nullptr), -12001);
}

TEST_F(WorkBuffers, FlexibleSizeStepsDownToWhatFits) {
    using Flexible = int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t);
    const std::uint32_t page = 8192;
    WorkBuf b{};
    s.fail_kmalloc_after(0, 3);  // 32, 28 and 24 pages do not fit
    // The last argument is the step: 32, 28 and 24 pages fail, and the fourth try gets 20. The
    // record's size tells the caller what was really allocated.
    ASSERT_EQ(fn<Flexible>("hal_nand_alloc_work_buf_flexible_size")(&b, 32 * page, 1, 1, 4 * page), 0);
    EXPECT_EQ(b.size, 20 * page);
    op("hal_nand_free_work_buf", &b);

    s.fail_kmalloc_after(0, 100);
    EXPECT_EQ(fn<Flexible>("hal_nand_alloc_work_buf_flexible_size")(&b, 8 * page, 1, 1, 4 * page), -12001);
    // A failure count of 0 lets kmalloc succeed again, so the next two refusals come from the
    // arguments: 3 pages is less than one 4-page step, and a zero step could never shrink the
    // request.
    s.fail_kmalloc_after(0, 0);
    EXPECT_EQ(fn<Flexible>("hal_nand_alloc_work_buf_flexible_size")(&b, 3 * page, 1, 1, 4 * page), -12001);
    EXPECT_EQ(fn<Flexible>("hal_nand_alloc_work_buf_flexible_size")(&b, 3 * page, 1, 1, 0), -12001);
}

TEST_F(WorkBuffers, SramBuffersUseThePiecesPhysicalAddress) {
    WorkBuf b{};
    ASSERT_EQ(fn<int(WorkBuf*, std::uint32_t, std::uint32_t, std::uint8_t)>("hal_nand_alloc_sram_work_buf")(
                  &b, 1024, 0, 2),
              0);
    EXPECT_EQ(b.in_sram, 1);
    EXPECT_EQ(b.bus_addr, 0xA0000500u);
    EXPECT_EQ(op("hal_nand_map_work_buf", &b), 0);
    EXPECT_EQ(b.flags, kAllocated);  // SRAM needs no mapping
    // A second record over the same piece: the conversion recognises the SRAM address and fills in
    // the bus address without a mapping.
    WorkBuf view{};
    fn<int(WorkBuf*, void*, std::uint32_t, std::uint32_t)>("hal_nand_convert_to_work_addr")(&view, b.vir_addr,
                                                                                            1024, 0);
    EXPECT_EQ(view.in_sram, 1);
    EXPECT_EQ(view.bus_addr, 0xA0000500u);
    op("hal_nand_free_work_buf", &b);
    EXPECT_TRUE(logged("free sram size[1024]"));
}

}  // namespace
