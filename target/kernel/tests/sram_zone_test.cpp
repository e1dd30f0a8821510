// The SRAM zone allocator.
#include "vellard_fixture.h"

namespace {

// Each test starts with the zone not yet set up; the first allocation initialises it. Pieces are
// checked by physical address, since virtual ones depend on the mapping.
class SramZone : public VellardTest {
protected:
    void* alloc(std::uint32_t size) {
        return fn<void*(std::uint32_t, std::uint32_t)>("kmalloc_sram")(size, 0);
    }
    void release(void* p) { fn<void(void*)>("kfree_sram")(p); }
    std::uint32_t phy(void* p) {
        return fn<std::uint32_t(const void*)>("nand_platform_get_sram_phy_addr")(p);
    }
};

TEST_F(SramZone, PiecesFollowEachOtherFromTheZoneStart) {
    void* a = alloc(1024);
    void* b = alloc(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(phy(a), 0xA0000500u);
    // 0xA0000500 plus the first piece's 1024 bytes (0x400) is 0xA0000900.
    EXPECT_EQ(phy(b), 0xA0000900u);
    EXPECT_EQ(static_cast<std::uint8_t*>(b) - static_cast<std::uint8_t*>(a), 1024);
    // The pieces are the SoC's SRAM itself.
    static_cast<std::uint8_t*>(b)[0] = 0x77;
    // Reads the byte back by physical address as a DMA master would, proving that both addresses
    // reach the same memory.
    EXPECT_EQ(s.soc().bus.dma(0xA0000900, 1, "test")[0], 0x77);
    EXPECT_TRUE(logged("alloc sram size[1000]acc[2024]count[2]vir["));
    EXPECT_TRUE(logged("]phy[a0000900]k[1]\n"));
    release(b);
    release(a);
    // The pieces go in reverse order, so the total reaches 0 with the 1024-byte one.
    EXPECT_TRUE(logged("free sram size[1024]acc[0]count[0]vir["));
}

TEST_F(SramZone, SixthPieceFailsEvenWithSpaceLeft) {
    // Five pieces of 16 bytes take just 80 of the 19456, so the refusal comes from the piece
    // count.
    for (int i = 0; i < 5; ++i) ASSERT_NE(alloc(16), nullptr);
    EXPECT_EQ(alloc(16), nullptr);
    EXPECT_TRUE(logged("request sram fail, over piece count[5]\n"));
}

TEST_F(SramZone, OversizedRequestsWarnThenFail) {
    ASSERT_NE(alloc(19000), nullptr);
    // 19000 + 457 = 19457, one byte over the zone.
    EXPECT_EQ(alloc(457), nullptr);
    EXPECT_TRUE(
        logged("nand warning:request sram over sram permit zone size[19456], [19457]\n"
               "request sram fail, over sram size[19456]\n"));
    EXPECT_NE(alloc(456), nullptr);  // exactly fills the zone
}

TEST_F(SramZone, HugeSizesDoNotWrapIntoAFit) {
    ASSERT_NE(alloc(1024), nullptr);
    // In 32 bits, 1024 + 0xFFFFFF00 wraps to 768, which would look like a fit if the sum were
    // compared unguarded.
    EXPECT_EQ(alloc(0xFFFFFF00u), nullptr);
    s.clear_log();
    EXPECT_EQ(alloc(0), nullptr);
    EXPECT_EQ(s.log(), "request sram fail, over sram size[19456]\n");
    // The refused requests must not have used up the zone.
    EXPECT_NE(alloc(1024), nullptr);
}

TEST_F(SramZone, FreeingALowerPiecePlacesTheNextAfterTheHighest) {
    void* low = alloc(1024);
    void* high = alloc(1024);
    release(low);
    void* next = alloc(512);
    // The 1024 bytes freed below the highest piece are not reused, even though 512 would fit
    // there.
    EXPECT_EQ(phy(next), phy(high) + 1024);
    // Freeing the highest lets the zone shrink back to what is still live.
    release(next);
    void* again = alloc(512);
    EXPECT_EQ(phy(again), phy(high) + 1024);
    release(high);
    release(again);
    // With no piece live, placement returns to the zone start.
    EXPECT_EQ(phy(alloc(8)), 0xA0000500u);
}

TEST_F(SramZone, MisuseIsReportedAndHarmless) {
    int not_sram = 0;
    release(&not_sram);
    EXPECT_TRUE(logged("kfree_sram fail, sram not inited\n"));
    // A query does not initialise the zone: it answers 0 and logs.
    EXPECT_EQ(fn<int(const void*)>("nand_platform_is_sram_addr")(&not_sram), 0);
    EXPECT_TRUE(logged("is_sram_addr fail, sram not inited\n"));
    void* a = alloc(64);
    release(&not_sram);
    EXPECT_TRUE(logged("kfree_sram fail, buf not found["));
    release(a);
    // A second release of the same piece must be tolerated.
    release(a);
    // The zone's range counts, not the live pieces: all are freed, yet the last byte, offset
    // 19455, still belongs.
    EXPECT_EQ(fn<int(const void*)>("nand_platform_is_sram_addr")(static_cast<std::uint8_t*>(a) + 19455), 1);
    EXPECT_EQ(fn<int(const void*)>("nand_platform_is_sram_addr")(static_cast<std::uint8_t*>(a) + 19456), 0);
}

TEST_F(SramZone, UninitForgetsThePiecesAndUnmaps) {
    ASSERT_NE(alloc(64), nullptr);
    fn<void()>("nand_platform_uninit_sram_zone")();
    EXPECT_EQ(*s.var<std::uint8_t>("nand_platform_sram_zone_inited"), 0);
    void* fresh = alloc(64);
    // Had the 64-byte piece been remembered, this one would lie beyond it.
    EXPECT_EQ(phy(fresh), 0xA0000500u);
}

}  // namespace
