// The non-coherent DMA model: what a device sees of kernel memory, and what
// the processor sees of a device's writes, with and without cache maintenance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kshim/session.h"

using ::testing::IsEmpty;

namespace {

// Tests compare two views of one 256-byte kernel buffer: buf is what the processor sees, and
// device(bus) is what the device sees. A test writes through one view, runs a map, sync or unmap
// call, and checks which bytes have reached the other. Other tests use the same set-up for misuse,
// SRAM and register windows. A test that provokes faults has to clear the list before it ends,
// because TearDown expects it empty. The caller-memory test at the end needs no device and makes
// its own session.
class KshimDma : public ::testing::Test {
protected:
    void SetUp() override {
        buf = static_cast<std::uint8_t*>(kmalloc(256, GFP_KERNEL | GFP_DMA));
        pdev = platform_device_register_simple("probe", PLATFORM_DEVID_NONE, nullptr, 0);
        ASSERT_FALSE(IS_ERR_OR_NULL(pdev));
        ASSERT_EQ(dma_coerce_mask_and_coherent(&pdev->dev, DMA_BIT_MASK(32)), 0);
        dev = &pdev->dev;
    }
    void TearDown() override {
        platform_device_unregister(pdev);
        kfree(buf);
        // Checked last, so a fault raised by the unregister or the kfree above fails the test too.
        EXPECT_THAT(s.soc().faults.list(), IsEmpty());
    }
    // Asks for 256 bytes from bus, so callers pass the bus address of the start of buf.
    std::uint8_t* device(dma_addr_t bus) { return s.soc().bus.dma(bus, 256, "test"); }

    // As a member it exists before SetUp calls kmalloc and outlives the kfree in TearDown.
    kshim::Session s;
    std::uint8_t* buf = nullptr;
    platform_device* pdev = nullptr;
    struct device* dev = nullptr;
};

TEST_F(KshimDma, DeviceSeesProcessorWritesOnlyAfterMapping) {
    dma_addr_t bus = s.soc().arena.bus_of(buf);
    ASSERT_NE(bus, 0u);
    std::memset(buf, 0x11, 256);
    EXPECT_NE(device(bus)[0], 0x11);  // still in the cache: stale for the device
    ASSERT_EQ(dma_map_single(dev, buf, 256, DMA_TO_DEVICE), bus);
    // The last byte shows that the whole length was written out, not just the first cache line.
    EXPECT_EQ(device(bus)[255], 0x11);
    dma_unmap_single(dev, bus, 256, DMA_TO_DEVICE);
}

TEST_F(KshimDma, ProcessorSeesDeviceWritesOnlyAfterUnmapOrSync) {
    dma_addr_t bus = dma_map_single(dev, buf, 256, DMA_FROM_DEVICE);
    ASSERT_FALSE(dma_mapping_error(dev, bus));
    std::memset(device(bus), 0x22, 256);
    EXPECT_NE(buf[0], 0x22);  // stale until invalidated
    // Only half of the mapping is synced: bytes 0 to 127 become current, while byte 128 stays
    // stale until the unmap covers all 256.
    dma_sync_single_for_cpu(dev, bus, 128, DMA_FROM_DEVICE);
    EXPECT_EQ(buf[127], 0x22);
    EXPECT_NE(buf[128], 0x22);
    dma_unmap_single(dev, bus, 256, DMA_FROM_DEVICE);
    EXPECT_EQ(buf[255], 0x22);
}

TEST_F(KshimDma, HandingABufferToTheDeviceAndBackKeepsTheDevicesWrites) {
    // The controller clears a flag in a buffer the processor filled earlier:
    // cleaning clean lines must not write the processor's old copy back.
    std::memset(buf, 0x80, 256);
    // Mapping writes the 0x80 fill out to memory, which leaves the lines clean before the device
    // changes byte 15.
    dma_addr_t bus = dma_map_single(dev, buf, 256, DMA_BIDIRECTIONAL);
    device(bus)[15] = 0x00;
    dma_sync_single_for_device(dev, bus, 256, DMA_BIDIRECTIONAL);
    dma_sync_single_for_cpu(dev, bus, 256, DMA_BIDIRECTIONAL);
    EXPECT_EQ(buf[15], 0x00);
    // The neighbouring byte still holds the fill, so the device's write changed byte 15 alone.
    EXPECT_EQ(buf[14], 0x80);
    dma_unmap_single(dev, bus, 256, DMA_BIDIRECTIONAL);
}

TEST_F(KshimDma, MemoryOutsideTheArenaCannotBeMapped) {
    static std::uint8_t not_kernel_memory[64];
    std::uint8_t on_stack[64];
    EXPECT_TRUE(dma_mapping_error(dev, dma_map_single(dev, not_kernel_memory, 64, DMA_TO_DEVICE)));
    EXPECT_TRUE(dma_mapping_error(dev, dma_map_single(dev, on_stack, 64, DMA_TO_DEVICE)));
    // 200 + 64 = 264, which is 8 bytes beyond the 256-byte block.
    EXPECT_TRUE(
        dma_mapping_error(nullptr, dma_map_single(dev, buf + 200, 64, DMA_TO_DEVICE)));  // runs off the block
}

TEST_F(KshimDma, MisuseIsFlagged) {
    dma_addr_t bus = dma_map_single(dev, buf, 256, DMA_TO_DEVICE);
    dma_unmap_single(dev, bus, 256, DMA_TO_DEVICE);
    // Unmapped a second time on purpose, to raise the fault expected below.
    dma_unmap_single(dev, bus, 256, DMA_TO_DEVICE);
    int local = 0;
    kfree(&local);
    EXPECT_TRUE(s.soc().faults.contains("dma_unmap_single of an address not mapped"));
    // A part of a mapped buffer, or a buffer around a mapped part, mapped again.
    EXPECT_THAT(s.soc().faults.list(), ::testing::Not(::testing::Contains(::testing::HasSubstr("inside"))));
    // Bytes 64 to 127 stay mapped over the next two lines. Mapping 100 to 115 falls inside them
    // and mapping 0 to 127 surrounds them, which gives the two faults counted below. Bytes 128 to
    // 255 are mapped after this range is released and add none.
    bus = dma_map_single(dev, buf + 64, 64, DMA_TO_DEVICE);
    dma_unmap_single(dev, dma_map_single(dev, buf + 100, 16, DMA_TO_DEVICE), 16, DMA_TO_DEVICE);
    dma_unmap_single(dev, dma_map_single(dev, buf, 128, DMA_TO_DEVICE), 128, DMA_TO_DEVICE);
    dma_unmap_single(dev, bus, 64, DMA_TO_DEVICE);
    dma_unmap_single(dev, dma_map_single(dev, buf + 128, 128, DMA_TO_DEVICE), 128, DMA_TO_DEVICE);
    EXPECT_EQ(std::count(s.soc().faults.list().begin(), s.soc().faults.list().end(),
                         "kernel: dma_map_single of memory inside a buffer already mapped"),
              2);
    EXPECT_TRUE(s.soc().faults.contains("kfree of a pointer kmalloc did not return"));
    s.soc().faults.clear();
}

TEST_F(KshimDma, SramWindowsAreOneCopy) {
    auto* window = static_cast<std::uint8_t*>(ioremap_wc(simnand::Sram::kBase + 0x500, 1024));
    ASSERT_NE(window, nullptr);
    window[3] = 0x5C;
    // The window starts at 0x500, so its byte 3 is 0x503 on the bus. No sync call is needed
    // between the write and this read.
    EXPECT_EQ(s.soc().bus.dma(simnand::Sram::kBase + 0x503, 1, "test")[0], 0x5C);
    EXPECT_EQ(ioremap_wc(simnand::Sram::kBase + 0x7F00, 0x200), nullptr);  // runs past the SRAM
    iounmap(window);
    // SRAM mapped as device registers would fault on unaligned copies on the board.
    EXPECT_EQ(ioremap(simnand::Sram::kBase, 64), nullptr);
    EXPECT_TRUE(s.soc().faults.contains("ioremap of SRAM"));
    s.soc().faults.clear();
}

TEST_F(KshimDma, RegisterWindowsReachTheBusOnlyThroughReadlAndWritel) {
    void* nfc = ioremap(simnand::Nfc::kBase, 0x100);
    ASSERT_NE(nfc, nullptr);
    writel(0x1F2A5544, static_cast<char*>(nfc) + simnand::Nfc::AC_TIMING);
    EXPECT_EQ(s.soc().nfc.reg(simnand::Nfc::AC_TIMING), 0x1F2A5544u);
    EXPECT_EQ(readl(static_cast<char*>(nfc) + simnand::Nfc::AC_TIMING), 0x1F2A5544u);
    EXPECT_EQ(ioremap(0x10000000, 4), nullptr);  // nothing there
    iounmap(nfc);
    // The same address that worked before iounmap now reads as zero and records a fault.
    EXPECT_EQ(readl(nfc), 0u);
    EXPECT_TRUE(s.soc().faults.contains("readl outside every register window ioremap gave"));
    s.soc().faults.clear();
}

}  // namespace

namespace {

TEST(KshimUser, CopiesReachRegisteredCallerBuffersOnly) {
    kshim::Session s;
    std::uint8_t caller[32] = {1, 2, 3};
    std::uint32_t token = s.user_buffer(caller, sizeof caller);
    // A caller address is a 32-bit number, widened to pointer size only to fit the call; the test
    // never dereferences it.
    auto user = [](std::uint32_t t) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t)); };
    std::uint8_t kernel[32] = {};
    EXPECT_EQ(copy_from_user(kernel, user(token), 32), 0u);
    EXPECT_EQ(kernel[2], 3);
    kernel[31] = 0x7E;
    EXPECT_EQ(copy_to_user(const_cast<void*>(user(token + 16)), kernel + 16, 16), 0u);
    EXPECT_EQ(caller[31], 0x7E);
    struct Case {
        std::uint32_t addr;
        unsigned long n;
    };
    // In order: one byte too long at the end, starting one byte early, the null address, and
    // starting just past the end. Each copy must report all n bytes as not copied, even where part
    // of the range is valid.
    for (const Case& c : {Case{token + 1, 32}, Case{token - 1, 2}, Case{0, 4}, Case{token + 32, 1}}) {
        EXPECT_EQ(copy_from_user(kernel, user(c.addr), c.n), c.n) << std::hex << c.addr;
        EXPECT_FALSE(access_ok(user(c.addr), c.n)) << std::hex << c.addr;
    }
    EXPECT_TRUE(access_ok(user(token + 31), 1));
    EXPECT_EQ(copy_from_user(kernel, user(token + 32), 0), 0u);  // an empty copy at the end is fine
}

}  // namespace
