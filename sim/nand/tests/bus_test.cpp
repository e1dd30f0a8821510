// The register bus: range dispatch, wiring errors and protocol faults.
#include "simnand/bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(SimBus, DispatchesByRangeWithOffsetsAndChargesTime) {
    simnand::SocCore core;
    std::uint32_t last_offset = 0, last_value = 0;
    core.bus.map(
        0x1000, 0x100, "block", [](std::uint32_t o) { return 0xAB00 + o; },
        [&](std::uint32_t o, std::uint32_t v) { last_offset = o, last_value = v; });
    EXPECT_EQ(core.bus.read32(0x1010), 0xAB10u);
    core.bus.write32(0x10FC, 7);
    EXPECT_EQ(last_offset, 0xFCu);
    EXPECT_EQ(last_value, 7u);
    // One read and one write, each charged the same access time.
    EXPECT_EQ(core.clock.now(), 2 * simnand::Bus::kAccessNs);
    EXPECT_TRUE(core.faults.list().empty());
    // 0x10F0 to 0x110F shares its first 16 bytes with the block, and map refuses it by throwing
    // rather than recording a fault.
    EXPECT_THROW(core.bus.map(0x10F0, 0x20, "overlap", nullptr, nullptr), std::logic_error);
}

TEST(SimBus, UnmappedUnalignedAndPoweredOffAccessesAreFaults) {
    simnand::SocCore core;
    core.bus.map(
        0x1000, 0x100, "block", [](std::uint32_t) { return 1u; }, nullptr);
    // A read outside every range records a fault and still returns a value, zero, so the caller
    // runs on.
    EXPECT_EQ(core.bus.read32(0x2000), 0u);
    // The address lies inside the block but isn't a multiple of four. The block has no write
    // handler, and the alignment fault is the only one expected.
    core.bus.write32(0x1002, 1);
    // This must come last: the same read of 0x1000 would have been valid before it.
    core.bus.power_off();
    core.bus.read32(0x1000);
    EXPECT_THAT(core.faults.list(),
                ::testing::ElementsAre(::testing::HasSubstr("unmapped register 0x00002000"),
                                       ::testing::HasSubstr("unaligned write"),
                                       ::testing::HasSubstr("after power-off")));
}

TEST(SimBus, DmaReachesSramAndArenaBlocksOnly) {
    simnand::SocCore core;
    void* cpu = core.arena.alloc(100);
    std::uint32_t bus = core.arena.bus_of(cpu);
    EXPECT_GE(bus, simnand::DmaArena::kBusBase);
    EXPECT_NE(core.bus.dma(bus, 100, "t"), nullptr);
    // 0x7FF0 + 16 ends exactly at 0x8000, the end of the SRAM; the 17-byte request below goes one
    // byte over.
    EXPECT_NE(core.bus.dma(simnand::Sram::kBase + 0x7FF0, 16, "t"), nullptr);
    EXPECT_EQ(core.bus.dma(bus + 50, 51, "t"), nullptr);  // runs off the block
    EXPECT_EQ(core.bus.dma(simnand::Sram::kBase + 0x7FF0, 17, "t"), nullptr);
    EXPECT_EQ(core.bus.dma(0, 4, "t"), nullptr);
    // Only the three refused lookups leave a fault.
    EXPECT_EQ(core.faults.list().size(), 3u);
    EXPECT_TRUE(core.arena.free(cpu));
    // A freed block has bus address 0, which the DMA lookup above refuses.
    EXPECT_EQ(core.arena.bus_of(cpu), 0u);
}

}  // namespace
