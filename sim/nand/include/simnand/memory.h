// Memory the simulated devices reach by bus address: the on-chip SRAM (one
// copy, no cache) and the DMA arena (kernel memory, non-coherent: the CPU and
// the devices each see their own copy until a cache clean or invalidate).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace simnand {

class Sram {
public:
    static constexpr std::uint32_t kBase = 0xA0000000;
    static constexpr std::uint32_t kSize = 32 * 1024;

    Sram() { bytes_.fill(0); }
    bool contains(std::uint32_t addr, std::uint32_t len) const {
        return addr >= kBase && len <= kSize && addr - kBase <= kSize - len;
    }
    // Host pointer for [addr, addr+len), nullptr when the range leaves the SRAM.
    std::uint8_t* at(std::uint32_t addr, std::uint32_t len) {
        return contains(addr, len) ? bytes_.data() + (addr - kBase) : nullptr;
    }

private:
    std::array<std::uint8_t, kSize> bytes_;
};

class DmaArena {
public:
    // Bus addresses start here so that 0 never names arena memory.
    static constexpr std::uint32_t kBusBase = 0x00100000;
    static constexpr std::uint32_t kBusLimit = 0x80000000;

    // New block of `size` bytes; the CPU copy is returned. Both copies start with
    // the same poison, as fresh kernel memory holds whatever was there before.
    void* alloc(std::size_t size);
    // Returns false when `cpu` is not the start of a live block.
    bool free(const void* cpu);

    // Bus address of a CPU address inside a live block, 0 outside the arena.
    std::uint32_t bus_of(const void* cpu) const;
    // Device copy of [bus, bus+len) when it lies inside one block, else nullptr.
    std::uint8_t* device_view(std::uint32_t bus, std::uint32_t len);
    // CPU copy of the same range (for tests and the SDMA service).
    std::uint8_t* cpu_view(std::uint32_t bus, std::uint32_t len);

    // Cache maintenance over a CPU range; parts outside the arena are ignored.
    // Clean writes back what the CPU changed since the last maintenance (dirty
    // data only, so a clean never undoes a device's write); invalidate drops
    // the CPU copy, dirty or not, and reloads it from the device copy.
    void clean(const void* cpu, std::size_t len);
    void invalidate(const void* cpu, std::size_t len);

    std::size_t live_blocks() const { return by_bus_.size(); }
    std::size_t live_bytes() const;

private:
    struct Block {
        std::uint32_t bus;
        std::size_t size;
        std::unique_ptr<std::uint8_t[]> cpu;
        std::unique_ptr<std::uint8_t[]> dev;
        std::unique_ptr<std::uint8_t[]> synced;  // the CPU copy as of the last maintenance
    };
    Block* block_at_bus(std::uint32_t bus, std::uint32_t len);
    const Block* block_at_cpu(const void* cpu) const;
    template <typename Fn>
    void for_overlap(const void* cpu, std::size_t len, Fn fn);

    std::map<std::uint32_t, Block> by_bus_;           // keyed by bus address
    std::map<std::uintptr_t, std::uint32_t> by_cpu_;  // CPU start -> bus address
};

}  // namespace simnand
