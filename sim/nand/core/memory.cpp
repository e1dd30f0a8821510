/*
 * Simulates DMA memory that is not cache coherent. Each block has a CPU copy, a device copy and a
 * record of the bytes as last synchronised; data passes between the first two only through clean
 * and invalidate, so a forgotten call shows up as stale bytes. One map owns the blocks by bus
 * address, the other leads from a CPU address to the bus address, and alloc and free keep the two
 * in step.
 */
#include "simnand/memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace simnand {

namespace {
constexpr std::uint8_t kPoison = 0x5A;
constexpr std::uint32_t kAlign = 64;  // one cache line, so blocks never share one
}  // namespace

void* DmaArena::alloc(std::size_t size) {
    // Even an empty request gets a byte, so that its address can be looked up and freed.
    if (size == 0) size = 1;
    // Refusing oversized requests first also keeps the 64-bit sums below from wrapping.
    if (size > kBusLimit - kBusBase) return nullptr;
    // First fit in the bus space between live blocks.
    std::uint64_t candidate = kBusBase;
    for (const auto& [bus, block] : by_bus_) {
        if (candidate + size <= bus) break;
        // Rounds the block's end up to the next multiple of 64: 100 bytes from an aligned start
        // put the next candidate 128 further on.
        candidate = (static_cast<std::uint64_t>(bus) + block.size + kAlign - 1) / kAlign * kAlign;
    }
    if (candidate + size > kBusLimit) return nullptr;
    auto bytes = [size] { return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]); };
    Block block{static_cast<std::uint32_t>(candidate), size, bytes(), bytes(), bytes()};
    // Nothing is in the maps yet, so a failed allocation leaves the arena as it was.
    if (!block.cpu || !block.dev || !block.synced) return nullptr;
    // All three copies start equal, so a clean before the first CPU write copies nothing.
    std::memset(block.cpu.get(), kPoison, size);
    std::memset(block.dev.get(), kPoison, size);
    std::memset(block.synced.get(), kPoison, size);
    void* cpu = block.cpu.get();
    by_cpu_.emplace(reinterpret_cast<std::uintptr_t>(cpu), block.bus);
    by_bus_.emplace(block.bus, std::move(block));
    return cpu;
}

// Takes only the address alloc returned; a pointer into the middle of a block frees nothing and
// gives false.
bool DmaArena::free(const void* cpu) {
    auto it = by_cpu_.find(reinterpret_cast<std::uintptr_t>(cpu));
    if (it == by_cpu_.end()) return false;
    by_bus_.erase(it->second);
    by_cpu_.erase(it);
    return true;
}

const DmaArena::Block* DmaArena::block_at_cpu(const void* cpu) const {
    auto p = reinterpret_cast<std::uintptr_t>(cpu);
    auto it = by_cpu_.upper_bound(p);
    if (it == by_cpu_.begin()) return nullptr;
    --it;
    const Block& block = by_bus_.at(it->second);
    return p - it->first < block.size ? &block : nullptr;
}

std::uint32_t DmaArena::bus_of(const void* cpu) const {
    const Block* block = block_at_cpu(cpu);
    // 0 stands for a pointer outside the arena.
    if (!block) return 0;
    return block->bus + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cpu) -
                                                   reinterpret_cast<std::uintptr_t>(block->cpu.get()));
}

DmaArena::Block* DmaArena::block_at_bus(std::uint32_t bus, std::uint32_t len) {
    auto it = by_bus_.upper_bound(bus);
    if (it == by_bus_.begin()) return nullptr;
    --it;
    Block& block = it->second;
    std::uint64_t off = bus - block.bus;
    // The whole range must lie in one block: at offset 4000 of 4096 bytes, a length of 96 fits and
    // 97 does not.
    return off + len <= block.size ? &block : nullptr;
}

std::uint8_t* DmaArena::device_view(std::uint32_t bus, std::uint32_t len) {
    Block* block = block_at_bus(bus, len);
    return block ? block->dev.get() + (bus - block->bus) : nullptr;
}

std::uint8_t* DmaArena::cpu_view(std::uint32_t bus, std::uint32_t len) {
    Block* block = block_at_bus(bus, len);
    return block ? block->cpu.get() + (bus - block->bus) : nullptr;
}

template <typename Fn>
void DmaArena::for_overlap(const void* cpu, std::size_t len, Fn fn) {
    auto lo = reinterpret_cast<std::uintptr_t>(cpu);
    auto hi = lo + len;
    auto it = by_cpu_.upper_bound(lo);
    // The block that holds lo may start before it, so the walk begins one block earlier; if that
    // block ends before lo, the start < end test drops it.
    if (it != by_cpu_.begin()) --it;
    for (; it != by_cpu_.end() && it->first < hi; ++it) {
        Block& block = by_bus_.at(it->second);
        std::uintptr_t start = std::max(lo, it->first);
        std::uintptr_t end = std::min(hi, it->first + block.size);
        if (start < end) fn(block, start - it->first, end - start);
    }
}

void DmaArena::clean(const void* cpu, std::size_t len) {
    for_overlap(cpu, len, [](Block& b, std::size_t off, std::size_t n) {
        std::uint8_t* now = b.cpu.get();
        std::uint8_t* synced = b.synced.get();
        std::uint8_t* dev = b.dev.get();
        // Most of a buffer is unchanged between maintenances: whole lines that
        // are are skipped at memcmp's speed, the others go byte by byte.
        constexpr std::size_t kLine = 256;
        for (std::size_t at = off, end = off + n; at < end; at += kLine) {
            const std::size_t line = std::min(kLine, end - at);
            if (std::memcmp(now + at, synced + at, line) == 0) continue;
            // Only bytes the CPU changed since the last synchronisation go over. Copying the rest
            // would put old CPU bytes over what the device wrote beside them.
            for (std::size_t i = at; i < at + line; ++i)
                if (now[i] != synced[i]) dev[i] = synced[i] = now[i];
        }
    });
}

// CPU writes not cleaned before this are lost. The synchronised record follows too, or the next
// clean would take the device's bytes for CPU changes.
void DmaArena::invalidate(const void* cpu, std::size_t len) {
    for_overlap(cpu, len, [](Block& b, std::size_t off, std::size_t n) {
        std::memcpy(b.cpu.get() + off, b.dev.get() + off, n);
        std::memcpy(b.synced.get() + off, b.dev.get() + off, n);
    });
}

std::size_t DmaArena::live_bytes() const {
    std::size_t total = 0;
    for (const auto& [bus, block] : by_bus_) total += block.size;
    return total;
}

}  // namespace simnand
