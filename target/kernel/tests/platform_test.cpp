// SDMA copies, write protection, the millisecond clock and the exports.
#include <cstring>

#include "vellard_fixture.h"

namespace {

using Copy = void*(void*, const void*, std::uint32_t);

// Buffers come from the layer's own allocators, and each must go back to its partner: kfree_sram
// for those from sram(), kfree for those from dram().
class Platform : public VellardTest {
protected:
    std::uint8_t* sram(std::uint32_t size) {
        return static_cast<std::uint8_t*>(fn<void*(std::uint32_t, std::uint32_t)>("kmalloc_sram")(size, 0));
    }
    std::uint8_t* dram(std::uint32_t size) { return static_cast<std::uint8_t*>(kmalloc(size, GFP_KERNEL)); }
};

// The bytes 0 to 255 go out to SRAM and home into a second DRAM buffer, so a copy that is shifted
// or cut short shows in one of the compares.
TEST_F(Platform, SdmaCopiesBetweenDramAndSram) {
    std::uint8_t* piece = sram(256);
    std::uint8_t* src = dram(256);
    std::uint8_t* back = dram(256);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(fn<Copy>("nand_platform_sdma_memcpy_dram_to_sram")(piece, src, 256), piece);
    EXPECT_EQ(std::memcmp(piece, src, 256), 0);
    EXPECT_EQ(fn<Copy>("nand_platform_sdma_memcpy_sram_to_dram")(back, piece, 256), back);
    EXPECT_EQ(std::memcmp(back, src, 256), 0);
    // The counter shows that the engine made both copies. Matching data alone would not, since a
    // failed copy falls back to the processor.
    EXPECT_EQ(s.soc().sdma.copies(), 2u);
    kfree(src);
    kfree(back);
}

// Each of the three entries meets one failing copy. The flags say which ends lie in SRAM, so every
// entry gets the memory it is named for.
TEST_F(Platform, FailedSdmaCopiesFallBackToTheProcessor) {
    struct Case {
        const char* fn;
        bool src_sram, dst_sram;
    };
    for (const Case& c : {Case{"nand_platform_sdma_memcpy_dram_to_sram", false, true},
                          Case{"nand_platform_sdma_memcpy_sram_to_dram", true, false},
                          Case{"nand_platform_sdma_memcpy_dram_to_dram", false, false}}) {
        std::uint8_t* src = c.src_sram ? sram(64) : dram(64);
        std::uint8_t* dst = c.dst_sram ? sram(64) : dram(64);
        std::memset(src, 0xAB, 64);
        // Zeroed first, so that 0xAB at both ends of the destination can only come from the
        // fallback copy.
        std::memset(dst, 0, 64);
        s.soc().sdma.fail_next = 1;
        s.clear_log();
        fn<Copy>(c.fn)(dst, src, 64);
        // The whole log is compared, so the failure gives one line and nothing else; -5 is -EIO.
        EXPECT_EQ(s.log(), "nand_platform_sdma_memcpy err. ret[-5]\n") << c.fn;
        EXPECT_EQ(dst[0], 0xAB) << c.fn;
        EXPECT_EQ(dst[63], 0xAB) << c.fn;
        for (std::uint8_t* p : {src, dst}) {
            if (p == src ? c.src_sram : c.dst_sram)
                fn<void(void*)>("kfree_sram")(p);
            else
                kfree(p);
        }
    }
}

TEST_F(Platform, DramToDramUsesTheMatchingSdmaEntry) {
    std::uint8_t* a = dram(32);
    std::uint8_t* b = dram(32);
    std::memset(a, 0x11, 32);
    fn<Copy>("nand_platform_sdma_memcpy_dram_to_dram")(b, a, 32);
    EXPECT_EQ(b[31], 0x11);
    std::uint8_t* piece = sram(32);
    fn<Copy>("nand_platform_sdma_memcpy_dram_to_dram")(piece, a, 32);  // SRAM end: translated
    EXPECT_EQ(piece[31], 0x11);
    EXPECT_EQ(s.soc().sdma.copies(), 2u);
    kfree(a);
    kfree(b);
}

// A stack buffer is no kernel heap memory: the copy is refused with -14, -EFAULT, and the bytes
// arrive all the same.
TEST_F(Platform, CopiesFromMemoryTheSdmaCannotReachStillArrive) {
    std::uint8_t on_stack[16];
    std::memset(on_stack, 0x42, sizeof on_stack);
    std::uint8_t* dst = dram(16);
    fn<Copy>("nand_platform_sdma_memcpy_dram_to_dram")(dst, on_stack, 16);
    EXPECT_EQ(dst[15], 0x42);
    EXPECT_TRUE(logged("nand_platform_sdma_memcpy err. ret[-14]\n"));
    kfree(dst);
}

// The line is active low: protection on reads as state 1 with the level at 0, protection off as
// state 0 with the level at 1.
TEST_F(Platform, WriteProtectDrivesTheBoardLine) {
    auto get = fn<std::uint32_t()>("DrvNand_WP_Get");
    EXPECT_EQ(get(), 1u);
    fn<void()>("DrvNand_WP_Initial")();
    fn<void()>("DrvNand_WP_Disable")();
    EXPECT_EQ(get(), 0u);
    EXPECT_EQ(s.soc().wp_level, 1);
    fn<void()>("DrvNand_WP_Enable")();
    EXPECT_EQ(get(), 1u);
    EXPECT_EQ(s.soc().wp_level, 0);
}

TEST_F(Platform, WriteProtectWithoutABoardRecordOnlyKeepsTheState) {
    s.soc().board_has_wp_record = false;
    // Raised beforehand, so that an enable which still drove the line would show as 0.
    s.soc().wp_level = 1;
    fn<void()>("DrvNand_WP_Initial")();
    fn<void()>("DrvNand_WP_Enable")();
    EXPECT_EQ(fn<std::uint32_t()>("DrvNand_WP_Get")(), 1u);
    EXPECT_EQ(s.soc().wp_level, 1);
}

TEST_F(Platform, MillisecondClockCountsTicks) {
    auto ms = fn<std::uint32_t()>("nand_platform_ms_get");
    EXPECT_EQ(ms(), 0u);
    msleep(1234);
    // 1,234 ms hold 123 whole ticks, hence 1,230.
    EXPECT_EQ(ms(), 1230u);                                          // ten-millisecond ticks
    s.soc().clock.advance(50ull * 24 * 3600 * 1000 * simnand::kMs);  // 50 days: past the 32-bit wrap
    // 4,320,001,230 ms less 2^32 leaves 25,033,934: the value wraps and does not stick at the top.
    EXPECT_EQ(ms(), static_cast<std::uint32_t>(50ull * 24 * 3600 * 1000 + 1230));
}

// Further exports are allowed; only a name missing from this list fails.
TEST_F(Platform, ExportsOfThePlatformAndDiagnostics) {
    EXPECT_THAT(s.exports(),
                ::testing::IsSupersetOf({"nand_log_level_threshold", "nand_diag_printk", "dump_buffer",
                                         "kmalloc_sram", "kfree_sram", "nand_platform_ms_get",
                                         "nand_platform_sdma_memcpy_dram_to_dram", "DrvNand_WP_Initial",
                                         "DrvNand_WP_Enable", "DrvNand_WP_Disable"}));
}

}  // namespace
